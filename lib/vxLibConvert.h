#pragma once
// TvxConvert: conversions between texts, numbers, Booleans, dates and times; number
// formatting with chosen separators; numbers and dates as SQL Server literals; Base64.
//
// Two sets of format settings are used and are not interchangeable:
//  - the object's own copy (FormatSettings, taken from the user's locale at creation):
//    FormatNum without separators, ToStr of numbers, LongMonthName, and
//    ChangeNumSeparators / ChangeDateSeparator without a settings argument;
//  - the process-wide settings (FormatSettings() of the platform): FloatToStrSQL,
//    DateToStrSQL, DateTimeToStrSQL, ToNum, ToDateTime;
//  - FormatNum and TextToFloat with separator arguments make fresh locale settings per call.

#include <QByteArray>
#include <QString>
#include <memory>

#include "lib/vxLibBase.h"
#include "platform/DateTime.h"
#include "platform/FormatSettings.h"
#include "platform/Variant.h"

class TvxVrn;
using TTime = double;

class TvxConvert : public TvxLibBase {
public:
  TvxConvert();
  ~TvxConvert() override;

  TFormatSettings FormatSettings() const { return FFormatSettings; }
  void SetFormatSettings(const TFormatSettings& AValue) { FFormatSettings = AValue; }

  // A separator given as QChar(0) leaves that separator unchanged.
  void ChangeNumSeparators(QChar ASepThousand, QChar ASepDecimal);
  static void ChangeNumSeparators(QChar ASepThousand, QChar ASepDecimal, TFormatSettings& AFormatSettings);
  void ChangeDateSeparator(QChar ASeparator);
  static void ChangeDateSeparator(QChar ASeparator, TFormatSettings& AFormatSettings);

  // Number formatting with a pattern such as "#,##0.00" (the platform's FormatFloat).
  QString FormatNum(const QString& AFormat, double ANumber) const;
  static QString FormatNum(const QString& AFormat, QChar ASepThousand, QChar ASepDecimal, double ANumber);
  // Reads a number written with ASepDecimal (no thousand separators, optional exponent,
  // blanks around allowed). False when the text is not a number.
  static bool TextToFloat(QChar ASepThousand, QChar ASepDecimal, const QString& AStrNumber, double& AValue);
  static bool TextToFloat(QChar ASepThousand, QChar ASepDecimal, const QString& AStrNumber, Currency& AValue);

  static QString ToStr(bool AValue) { return AValue ? QStringLiteral("T") : QStringLiteral("F"); }
  static QString ToStrNum(bool AValue) { return AValue ? QStringLiteral("1") : QStringLiteral("0"); }
  QString ToStr(int AValue) const;
  QString ToStr(int64_t AValue) const;
  QString ToStr(double AValue) const;

  // SQL Server literals, unquoted.
  static QString FloatToStrSQL(double nNumber);
  static QString DateToStrSQL(TDateTime dDate);
  static QString DateTimeToStrSQL(TDateTime dDate);

  // True when the text starts with "T" in either case or equals "1".
  static bool ToBool(const QString& AValue);
  static double ToNum(const QString& AValue, double ADefault);
  static int ToInt(bool AValue) { return AValue ? 1 : 0; }
  static int ToInt(const QString& AValue, int ADefault) { return StrToIntDef(AValue, ADefault); }
  static QChar ToChar(const QString& AValue, QChar ADefault) { return AValue.isEmpty() ? ADefault : AValue[0]; }
  static TDateTime ToDateTime(const QString& AValue, TDateTime ADefault);
  QString LongMonthName(TDateTime ADate) const;

  // Base64, standard alphabet with "=" padding, no line breaks. The text forms carry one
  // byte per character (codes 0 to 255; higher codes keep their low byte).
  static QString Encode(const QByteArray& AData);
  static QString Encode(const char* AData, int ALength);
  static QString EncodeText(const QString& AData);
  // Empty for a length below 1 or not a multiple of 4; otherwise the bytes decoded
  // before the first character outside the alphabet (normally the "=" padding).
  static QByteArray Decode(const QString& AData);
  static QByteArray Decode(const char* AData, int ALength);
  static QString DecodeText(const QString& AData);

  static TTime MiliSecondsToTime(int AMiliSeconds) { return AMiliSeconds / DateTime::MSecsPerDay; }
  static TTime SecondsToTime(int ASeconds);
  static int TimeToSeconds(TTime ATime);

  // The platform's text-to-integer routine these conversions use (the text-to-number
  // one is TryTextToFloat of platform/FloatText.h).
  // Leading blanks, a sign, decimal digits or hexadecimal with "$" / "0x"; 32 bits.
  static bool TryStrToInt(const QString& AText, int& AValue);
  static int StrToIntDef(const QString& AText, int ADefault);

protected:
  void DoInit() override;
  void DoUnInit() override;

private:
  std::unique_ptr<TvxVrn> FVrn;
  TFormatSettings FFormatSettings;
};
