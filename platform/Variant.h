#pragma once
// A tagged value with the semantics the library relies on: Empty (never assigned)
// differs from Null (a database NULL); integers keep their width; Currency is a
// fixed-point number with four decimals; Date is a TDateTime; arrays hold bytes or
// variants. Conversions follow the framework's rules and raise EVariantError when a
// value cannot be converted (a text that is not a number, Null to a number).

#include <QByteArray>
#include <QExplicitlySharedDataPointer>
#include <QString>
#include <QVector>
#include <cstdint>
#include <memory>

#include "platform/DateTime.h"

enum class VarType {
  Empty, Null,
  ShortInt, Byte, SmallInt, Word, Integer, LongWord, Int64, UInt64,
  Single, Double, Currency, Date, Boolean,
  String, ByteArray, Array
};

// Currency: value * 10000 held exactly in 64 bits.
struct Currency {
  int64_t Scaled = 0;
  static Currency FromDouble(double d);
  double ToDouble() const { return Scaled / 10000.0; }
  bool operator==(const Currency& o) const { return Scaled == o.Scaled; }
};

struct VariantPayload;   // bytes or items of an array value, shared between copies

class Variant {
public:
  Variant();   // Empty
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();
  static Variant Null();
  Variant(bool v);
  Variant(int v);
  Variant(int64_t v);
  Variant(uint64_t v);
  Variant(double v);
  Variant(Currency v);
  Variant(const QString& v);
  Variant(QString&& v);
  Variant(const char16_t* v) : Variant(QString::fromUtf16(v)) {}
  Variant(const char* v) : Variant(QString::fromUtf8(v)) {}
  Variant(const QByteArray& v);
  Variant(const QVector<Variant>& items);
  static Variant FromInt(int64_t v, VarType kind);   // a specific integer kind
  static Variant FromSingle(float v);
  static Variant FromDate(TDateTime v);

  VarType Type() const { return FType; }
  bool IsEmpty() const { return FType == VarType::Empty; }
  bool IsNull() const { return FType == VarType::Null; }
  bool IsEmptyOrNull() const { return FType == VarType::Empty || FType == VarType::Null; }
  bool IsOrdinal() const;     // any integer kind or Boolean
  bool IsNumeric() const;     // integer kinds, Single, Double, Currency
  bool IsFloat() const;       // Single, Double, Currency
  bool IsStr() const { return FType == VarType::String; }
  bool IsArray() const { return FType == VarType::Array || FType == VarType::ByteArray; }

  // Conversions. Empty converts to 0 / "" / false; Null raises, except ToString (empty
  // text when nullAsEmpty, else raises).
  QString ToString() const;
  // The text of a String variant without conversion (empty for other kinds).
  const QString& StrRef() const { return FStr; }
  int64_t ToInt64() const;
  int ToInt() const { return static_cast<int>(ToInt64()); }
  double ToDouble() const;
  Currency ToCurrency() const;
  TDateTime ToDate() const;
  bool ToBool() const;
  QByteArray ToByteArray() const;

  // Array access (ByteArray items are Byte variants).
  int ArrayLowBound() const { return 0; }
  int ArrayHighBound() const;
  Variant ArrayItem(int i) const;
  void SetArrayItem(int i, const Variant& v);
  const QVector<Variant>& Items() const;

  // The same-value test: both Empty, both Null, or neither Empty nor Null and equal after
  // conversion (texts compare exactly, numbers by value, a text against another kind as
  // that kind). Raises EVariantError for values that cannot be compared: a text that is
  // not a number against a number, not a date against a date, not a Boolean against one.
  bool SameValue(const Variant& other) const;
  bool operator==(const Variant& other) const { return SameValue(other); }
  bool operator!=(const Variant& other) const { return !SameValue(other); }

  QString TypeName() const;

private:
  VarType FType = VarType::Empty;
  union {
    int64_t i;
    uint64_t u;
    double d;
    float f;
    bool b;
  } FData{};
  QString FStr;
  // Byte and variant arrays live in a shared payload so that a Variant stays small
  // (rows of a table hold one per field).
  QExplicitlySharedDataPointer<VariantPayload> FPayload;
};

// Bytes or items of an array value, shared between copies of a Variant.
struct VariantPayload : QSharedData {
  QByteArray Bytes;
  QVector<Variant> Items;
};

// Copies and moves are on every row operation of a dataset: keep them inline.
inline Variant::Variant() = default;
inline Variant::Variant(const Variant& other) = default;
inline Variant::Variant(Variant&& other) noexcept = default;
inline Variant& Variant::operator=(const Variant& other) = default;
inline Variant& Variant::operator=(Variant&& other) noexcept = default;
inline Variant::~Variant() = default;

// Convenience for code that reads like the framework's.
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarSameValue(const Variant& a, const Variant& b) { return a.SameValue(b); }
