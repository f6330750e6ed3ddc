/*
 * Implements the tagged value. Constructors set the type tag and fill one union member, the string
 * field or the shared array payload. Every integer kind except UInt64 is stored, cast to its own
 * width, in the signed 64-bit member; UInt64 goes in the unsigned member and Currency as its
 * scaled integer. Each conversion switches on the tag, reading that storage directly or parsing
 * text with the current format settings. A failed conversion goes through cannotConvert, which
 * raises with both type names, and SameValue builds on the conversions to compare values of
 * different kinds.
 */
#include "platform/Variant.h"

#include <cmath>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/FloatText.h"

Currency Currency::FromDouble(double d) {
  // Rounds to the nearest ten-thousandth: 1.23456 becomes 12345.6 and then 12346. The negated
  // range test below also raises for NaN, which fails both comparisons.
  const double scaled = std::round(d * 10000.0);
  if (!(scaled >= -9.2233720368547758e18 && scaled <= 9.2233720368547758e18))
    throw EVariantError(QStringLiteral("Floating point value out of the range of currency"));
  return Currency{static_cast<int64_t>(scaled)};
}

namespace {
[[noreturn]] void cannotConvert(const Variant& v, const char* to) {
  throw EVariantError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                          .arg(v.TypeName(), QString::fromLatin1(to)));
}

// Reads a number written with the current decimal separator (only that one).
bool textToDouble(const QString& text, double& out) {
  return TryTextToFloat(text.trimmed(), FormatSettings().DecimalSeparator, out);
}

bool textToInt64(const QString& text, int64_t& out) {
  bool ok = false;
  const QString t = text.trimmed();
  // A leading '$' marks hexadecimal, so "$FF" gives 255. The unsigned parse is then cast, so
  // "$FFFFFFFFFFFFFFFF" gives -1.
  if (t.startsWith(u'$')) {
    out = static_cast<int64_t>(t.mid(1).toULongLong(&ok, 16));
    return ok;
  }
  out = t.toLongLong(&ok);
  return ok;
}
}  // namespace

Variant Variant::Null() {
  Variant v;
  v.FType = VarType::Null;
  return v;
}

Variant::Variant(bool v) : FType(VarType::Boolean) { FData.b = v; }
Variant::Variant(int v) : FType(VarType::Integer) { FData.i = v; }
Variant::Variant(int64_t v) : FType(VarType::Int64) { FData.i = v; }
Variant::Variant(uint64_t v) : FType(VarType::UInt64) { FData.u = v; }
Variant::Variant(double v) : FType(VarType::Double) { FData.d = v; }
Variant::Variant(Currency v) : FType(VarType::Currency) { FData.i = v.Scaled; }
Variant::Variant(const QString& v) : FType(VarType::String), FStr(v) {}
Variant::Variant(QString&& v) : FType(VarType::String), FStr(std::move(v)) {}
// Array constructors allocate a fresh payload, and copies of the Variant then share it through the
// explicitly shared pointer.
Variant::Variant(const QByteArray& v) : FType(VarType::ByteArray), FPayload(new VariantPayload) { FPayload->Bytes = v; }
Variant::Variant(const QVector<Variant>& items) : FType(VarType::Array), FPayload(new VariantPayload) {
  FPayload->Items = items;
}

Variant Variant::FromInt(int64_t v, VarType kind) {
  Variant r;
  r.FType = kind;
  // Each case casts to the kind's width before storing, so out-of-range input wraps: FromInt(300,
  // Byte) holds 44 and FromInt(200, ShortInt) holds -56.
  switch (kind) {
    case VarType::ShortInt: r.FData.i = static_cast<int8_t>(v); break;  // NOLINT(bugprone-signed-char-misuse): a signed 8-bit kind, sign kept
    case VarType::Byte: r.FData.i = static_cast<uint8_t>(v); break;
    case VarType::SmallInt: r.FData.i = static_cast<int16_t>(v); break;
    case VarType::Word: r.FData.i = static_cast<uint16_t>(v); break;
    case VarType::Integer: r.FData.i = static_cast<int32_t>(v); break;
    case VarType::LongWord: r.FData.i = static_cast<uint32_t>(v); break;
    case VarType::Int64: r.FData.i = v; break;
    case VarType::UInt64: r.FData.u = static_cast<uint64_t>(v); break;
    default: throw EVariantError(QStringLiteral("Invalid integer variant kind"));
  }
  return r;
}

Variant Variant::FromSingle(float v) {
  Variant r;
  r.FType = VarType::Single;
  r.FData.f = v;
  return r;
}

Variant Variant::FromDate(TDateTime v) {
  Variant r;
  r.FType = VarType::Date;
  r.FData.d = v;
  return r;
}

bool Variant::IsOrdinal() const {
  switch (FType) {
    case VarType::ShortInt: case VarType::Byte: case VarType::SmallInt: case VarType::Word:
    case VarType::Integer: case VarType::LongWord: case VarType::Int64: case VarType::UInt64:
    case VarType::Boolean:
      return true;
    default:
      return false;
  }
}

bool Variant::IsNumeric() const { return (IsOrdinal() && FType != VarType::Boolean) || IsFloat(); }
bool Variant::IsFloat() const {
  return FType == VarType::Single || FType == VarType::Double || FType == VarType::Currency;
}

QString Variant::ToString() const {
  const TFormatSettings& fs = FormatSettings();
  switch (FType) {
    case VarType::Empty: return QString();
    // cannotConvert never returns, so this case cannot fall through into the next.
    case VarType::Null: cannotConvert(*this, "String");
    case VarType::UInt64: return QString::number(FData.u);
    case VarType::ShortInt: case VarType::Byte: case VarType::SmallInt: case VarType::Word:
    case VarType::Integer: case VarType::LongWord: case VarType::Int64:
      return QString::number(FData.i);
    case VarType::Single: return FloatToText(FData.f, fs.DecimalSeparator, 7);
    case VarType::Double: return FloatToText(FData.d, fs.DecimalSeparator);
    case VarType::Currency: {
      // Exact: the integer part, then up to four decimals without trailing zeros.
      const bool neg = FData.i < 0;
      // Negating in unsigned arithmetic keeps the most negative value representable. Example:
      // Scaled -12345 gives mag 12345, integer part "1" and fraction "2345", so "-1.2345". Scaled
      // 15000 gives "1" and "5000", trimmed to "5", so "1.5".
      const uint64_t mag = neg ? 0 - static_cast<uint64_t>(FData.i) : static_cast<uint64_t>(FData.i);
      QString out = QString::number(mag / 10000);
      QString frac = QString::number(mag % 10000).rightJustified(4, u'0');
      while (frac.endsWith(u'0')) frac.chop(1);
      if (!frac.isEmpty()) out += fs.DecimalSeparator + frac;
      return neg ? u'-' + out : out;
    }
    case VarType::Date: return DateTime::DateTimeToStr(FData.d, fs);
    case VarType::Boolean: return FData.b ? QStringLiteral("True") : QStringLiteral("False");
    case VarType::String: return FStr;
    case VarType::ByteArray: case VarType::Array: cannotConvert(*this, "String");
  }
  return QString();
}

int64_t Variant::ToInt64() const {
  switch (FType) {
    case VarType::Empty: return 0;
    case VarType::Boolean: return FData.b ? -1 : 0;   // the framework's True is -1 as an integer
    case VarType::UInt64: return static_cast<int64_t>(FData.u);
    case VarType::ShortInt: case VarType::Byte: case VarType::SmallInt: case VarType::Word:
    case VarType::Integer: case VarType::LongWord: case VarType::Int64:
      return FData.i;
    case VarType::Currency: {
      // Banker's rounding, as the framework rounds currency to an integer.
      const double r = std::nearbyint(FData.i / 10000.0);
      return static_cast<int64_t>(r);
    }
    case VarType::Single: case VarType::Double: case VarType::Date: {
      const double d = FType == VarType::Single ? FData.f : FData.d;
      const double r = std::nearbyint(d);
      // Values outside the tested range raise instead of being cast, and so does NaN, which fails
      // both comparisons.
      if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) cannotConvert(*this, "Int64");
      return static_cast<int64_t>(r);
    }
    case VarType::String: {
      int64_t v;
      // Integer text, decimal or '$' hex, is tried first so that large integers keep full
      // precision. Otherwise decimal text is rounded to nearest, so "2.5" gives 2.
      if (textToInt64(FStr, v)) return v;
      double d;
      if (textToDouble(FStr, d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(std::nearbyint(d));
      cannotConvert(*this, "Int64");
    }
    default: cannotConvert(*this, "Int64");
  }
}

double Variant::ToDouble() const {
  switch (FType) {
    case VarType::Empty: return 0;
    case VarType::Single: return FData.f;
    case VarType::Double: case VarType::Date: return FData.d;
    case VarType::Currency: return FData.i / 10000.0;
    case VarType::UInt64: return static_cast<double>(FData.u);
    case VarType::Boolean: return FData.b ? -1 : 0;
    case VarType::String: {
      double d;
      if (textToDouble(FStr, d)) return d;
      cannotConvert(*this, "Double");
    }
    default:
      // Every remaining ordinal kind is held in the signed member; Null and the array kinds raise.
      if (IsOrdinal()) return static_cast<double>(FData.i);
      cannotConvert(*this, "Double");
  }
}

Currency Variant::ToCurrency() const {
  if (FType == VarType::Currency) return Currency{FData.i};
  // The bound keeps value * 10000 inside int64. UInt64 and Boolean take the double path, so True
  // becomes a Currency of -1.
  if (IsOrdinal() && FType != VarType::UInt64 && FType != VarType::Boolean) {
    if (FData.i > 922337203685477LL || FData.i < -922337203685477LL) cannotConvert(*this, "Currency");
    return Currency{FData.i * 10000};
  }
  return Currency::FromDouble(ToDouble());
}

TDateTime Variant::ToDate() const {
  switch (FType) {
    case VarType::Empty: return 0;
    case VarType::Date: return FData.d;
    case VarType::String: {
      TDateTime dt;
      if (DateTime::TryStrToDateTime(FStr, dt)) return dt;
      cannotConvert(*this, "Date");
    }
    default:
      if (IsNumeric()) return ToDouble();
      cannotConvert(*this, "Date");
  }
}

bool Variant::ToBool() const {
  switch (FType) {
    case VarType::Empty: return false;
    case VarType::Boolean: return FData.b;
    case VarType::String: {
      const QString t = FStr.trimmed();
      // A case-insensitive "True" or "False" is checked first. Any other text must be a number,
      // with non-zero meaning true, so " 0 " is false and "2" is true.
      if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
      if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
      double d;
      if (textToDouble(t, d)) return d != 0;
      cannotConvert(*this, "Boolean");
    }
    default:
      if (IsNumeric() || FType == VarType::Date) return ToDouble() != 0;
      cannotConvert(*this, "Boolean");
  }
}

QByteArray Variant::ToByteArray() const {
  switch (FType) {
    case VarType::Empty: return QByteArray();
    case VarType::ByteArray: return FPayload->Bytes;
    case VarType::String: return FStr.toUtf8();
    case VarType::Array: {
      QByteArray out;
      out.reserve(FPayload->Items.size());
      // Each item is converted to an integer and only its low 8 bits are kept, so 300 is stored as
      // 44.
      for (const Variant& v : FPayload->Items) out.append(static_cast<char>(v.ToInt64()));
      return out;
    }
    default: cannotConvert(*this, "Array of Byte");
  }
}

int Variant::ArrayHighBound() const {
  // An empty array has high bound -1, so loops that start at the low bound 0 run no times.
  if (FType == VarType::ByteArray) return FPayload->Bytes.size() - 1;
  if (FType == VarType::Array) return FPayload->Items.size() - 1;
  throw EVariantError(QStringLiteral("Variant is not an array"));
}

Variant Variant::ArrayItem(int i) const {
  if (i < 0 || i > ArrayHighBound()) throw EVariantError(QStringLiteral("Variant array index out of bounds"));
  // The unsigned cast returns each byte as a Byte variant from 0 to 255, never as a negative char.
  if (FType == VarType::ByteArray) return FromInt(static_cast<uint8_t>(FPayload->Bytes[i]), VarType::Byte);
  return FPayload->Items[i];
}

void Variant::SetArrayItem(int i, const Variant& v) {
  if (i < 0 || i > ArrayHighBound()) throw EVariantError(QStringLiteral("Variant array index out of bounds"));
  FPayload.detach();   // copies share the payload until one of them changes
  if (FType == VarType::ByteArray) {
    FPayload->Bytes[i] = static_cast<char>(v.ToInt64());
    return;
  }
  FPayload->Items[i] = v;
}

const QVector<Variant>& Variant::Items() const {
  static const QVector<Variant> none;
  // A function-local static empty vector lets any non-Array value, ByteArray included, return a
  // reference without allocating.
  return FType == VarType::Array ? FPayload->Items : none;
}

bool Variant::SameValue(const Variant& other) const {
  // The checks run in a fixed order. Empty and Null equal only themselves, two texts compare
  // exactly and case-sensitively, and arrays compare item by item. Only after that are mixed kinds
  // converted.
  if (IsEmpty() || other.IsEmpty()) return IsEmpty() && other.IsEmpty();
  if (IsNull() || other.IsNull()) return IsNull() && other.IsNull();
  if (FType == VarType::String && other.FType == VarType::String) return FStr == other.FStr;
  if (IsArray() || other.IsArray()) {
    // A ByteArray and an Array holding the same numbers compare equal, since byte items come back
    // as Byte variants that are compared by value.
    if (!IsArray() || !other.IsArray() || ArrayHighBound() != other.ArrayHighBound()) return false;
    for (int i = 0; i <= ArrayHighBound(); ++i)
      if (!ArrayItem(i).SameValue(other.ArrayItem(i))) return false;
    return true;
  }
  if (FType == VarType::Boolean && other.FType == VarType::Boolean) return FData.b == other.FData.b;
  // When neither side is a String, str names other, so the branch below is skipped.
  const Variant& str = FType == VarType::String ? *this : other;
  const Variant& num = FType == VarType::String ? other : *this;
  if (str.FType == VarType::String) {
    // The text is read as the other kind; a text that is not one cannot be compared.
    if (num.FType == VarType::Boolean) return str.ToBool() == num.FData.b;
    double d;
    // Example: "1.5" against Double 1.5 gives true, while "abc" against Integer 1 raises instead
    // of returning false.
    if (textToDouble(str.FStr, d)) return d == num.ToDouble();
    TDateTime dt;
    if (num.FType == VarType::Date && DateTime::TryStrToDateTime(str.FStr, dt)) return dt == num.FData.d;
    cannotConvert(str, num.FType == VarType::Date ? "Date" : "Double");
  }
  // Ordinals compare as Int64, so Boolean True equals Integer -1. UInt64 is left out because its
  // values above the int64 range would wrap, so it falls through to the double comparison.
  if (IsOrdinal() && other.IsOrdinal() && FType != VarType::UInt64 && other.FType != VarType::UInt64)
    return ToInt64() == other.ToInt64();
  // Two Currency values compare their scaled integers exactly, which avoids rounding in the
  // division.
  if (FType == VarType::Currency && other.FType == VarType::Currency) return FData.i == other.FData.i;
  return ToDouble() == other.ToDouble();
}

QString Variant::TypeName() const {
  switch (FType) {
    case VarType::Empty: return QStringLiteral("Empty");
    case VarType::Null: return QStringLiteral("Null");
    case VarType::ShortInt: return QStringLiteral("ShortInt");
    case VarType::Byte: return QStringLiteral("Byte");
    case VarType::SmallInt: return QStringLiteral("SmallInt");
    case VarType::Word: return QStringLiteral("Word");
    case VarType::Integer: return QStringLiteral("Integer");
    // These names appear in conversion error messages; note that LongWord reports itself as
    // "Cardinal".
    case VarType::LongWord: return QStringLiteral("Cardinal");
    case VarType::Int64: return QStringLiteral("Int64");
    case VarType::UInt64: return QStringLiteral("UInt64");
    case VarType::Single: return QStringLiteral("Single");
    case VarType::Double: return QStringLiteral("Double");
    case VarType::Currency: return QStringLiteral("Currency");
    case VarType::Date: return QStringLiteral("Date");
    case VarType::Boolean: return QStringLiteral("Boolean");
    case VarType::String: return QStringLiteral("UnicodeString");
    case VarType::ByteArray: return QStringLiteral("Array Byte");
    case VarType::Array: return QStringLiteral("Array Variant");
  }
  return QString();
}
