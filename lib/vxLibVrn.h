#pragma once
// TvxVrn: tests and conversions of variant values, and one-dimensional variant arrays.
// Conversions never raise for bad input: they return the caller's default.

#include <QString>
#include <QVector>

#include "lib/vxLibBase.h"
#include "platform/Variant.h"

class TMemoryStream;

class TvxVrn : public TvxLibBase {
public:
  TvxVrn();
  ~TvxVrn() override;

  // Tests.
  static bool IsBoolean(const Variant& AValue);
  static bool IsNumber(const Variant& AValue);   // integer kinds, single, double, currency (not a date)
  static bool IsString(const Variant& AValue);
  static bool IsArray(const Variant& AValue);    // an array of variants (not an array of bytes)
  // A string is empty when its text (trimmed of blanks and control characters when ATrim)
  // is empty; any other kind when it is null or unassigned.
  static bool IsEmpty(const Variant& AValue, bool ATrim = true);
  static Variant IsNull(const Variant& AValue, const Variant& ADefault);
  static bool AreSame(const QVector<Variant>& AValues);
  static bool ItemInArray(const Variant& AItem, const Variant& AArray);
  static int ArraySize(const Variant& AArray);

  // Conversions.
  virtual QString ToStr(const Variant& AValue, const QString& ADefResult = QString()) const;
  QChar ToChar(const Variant& AValue, QChar ADefResult) const;
  int ToInt(const Variant& AValue, int ADefResult) const;
  double ToFloat(const Variant& AValue, double ADefResult) const;
  bool ToBoolean(const Variant& AValue, bool ADefResult) const;
  Variant Coalesce(const QVector<Variant>& AValues, const Variant& AReturnIfNoReult, int AStartWithIndex) const;
  Variant Coalesce(const QVector<Variant>& AValues) const { return Coalesce(AValues, Variant(), -1); }
  QString VarArrayToStr(const Variant& ASource) const;

  // Arrays.
  static void ArrayEmpty(Variant& AArray);
  static Variant Array2VarArray(const QVector<Variant>& AValues);
  // A followed by the elements of B equal to no element of A, the first one found last.
  static Variant ArraysAddUp(const Variant& A, const Variant& B);
  // The elements of B, in B's order, equal to some element of A.
  static Variant ArraysIntersect(const Variant& A, const Variant& B);
  // The stream's whole content as an array of bytes; unassigned when absent or empty.
  static Variant Stream2VarArray(const TMemoryStream* AStream);

protected:
  void DoInit() override {}
  void DoUnInit() override {}

private:
  static bool SamePair(const Variant& A, const Variant& B);
};
