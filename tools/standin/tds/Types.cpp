/*
 * Converts between the engine's Value variant and the TDS wire encodings. normalizeType and
 * columnType clamp a TypeInfo to what the wire can carry. encodeTypeInfo writes its TYPE_INFO and
 * encodeValue writes one value for it, using the as* helpers to coerce whichever alternative the
 * Value holds. decodeTypeAndValue reads a TYPE_INFO followed by one value, checks the lengths and
 * ranges, and throws ProtocolError on malformed input; sql_variant is decoded by rebuilding a
 * TYPE_INFO for its base type and recursing. Dates are kept as a day count plus 100 ns ticks
 * within the day.
 */
#include "tools/standin/tds/Types.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "tools/standin/CodePage.h"
#include "tools/standin/tds/Text.h"

namespace standin::tds {

// The five collation bytes sent after every character type, both in column metadata and inside
// sql_variant.
const uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

namespace {

// PLP length markers: the all-ones value means NULL, and the value one below it means the total
// length is unknown.
constexpr uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFULL;
constexpr uint64_t kPlpUnknown = 0xFFFFFFFFFFFFFFFEULL;
// The largest chunk writePlp emits.
constexpr size_t kPlpChunk = 8000;

// 10^n as a 128-bit integer; n never exceeds 38 here, and 10^38 still fits.
__int128 pow10i(int n) {
  __int128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

// Wire bytes of a decimal value, including its sign byte: precision 1–9 takes 5, 10–19 takes 9,
// 20–28 takes 13 and 29–38 takes 17.
int decimalBytes(int precision) {
  if (precision <= 9) return 5;
  if (precision <= 19) return 9;
  if (precision <= 28) return 13;
  return 17;
}

// Bytes of a time part by scale: 0–2 takes 3, 3–4 takes 4, 5–7 takes 5.
int timeBytes(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

bool isMax(const TypeInfo& t) { return t.length < 0; }

// Widens each char as it stands, so it is only used on ASCII output from to_string, snprintf and
// decimalToString.
std::u16string asciiToU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string decimalToString(const Decimal& d) {
  __int128 v = d.unscaled;
  bool neg = v < 0;
  // Computing the magnitude as -(v+1)+1 avoids negating the most negative 128-bit value directly.
  unsigned __int128 mag = neg ? (unsigned __int128)(-(v + 1)) + 1 : (unsigned __int128)v;
  std::string digits;
  do { digits.insert(digits.begin(), char('0' + int(mag % 10))); mag /= 10; } while (mag);
  // A negative scale prints as an integer. The zero padding leaves at least one digit before the
  // point: unscaled -5 at scale 2 becomes "5", then "005", then "0.05", and finally "-0.05".
  int scale = d.scale < 0 ? 0 : d.scale;
  while (int(digits.size()) <= scale) digits.insert(digits.begin(), '0');
  if (scale > 0) digits.insert(digits.end() - scale, '.');
  return neg ? "-" + digits : digits;
}

// Moving to a larger scale multiplies by 10^k. Moving to a smaller one divides and rounds half
// away from zero: 125 at scale 2 becomes 13 at scale 1, and -125 becomes -13.
Decimal rescale(const Decimal& d, int scale) {
  Decimal out{d.unscaled, scale};
  if (d.scale == scale) return out;
  if (d.scale < scale) {
    out.unscaled = d.unscaled * pow10i(scale - d.scale);
  } else {
    __int128 div = pow10i(d.scale - scale);
    __int128 q = d.unscaled / div, rem = d.unscaled % div;
    // C++ division truncates toward zero, so the remainder has the dividend's sign; the two
    // branches cover positive and negative halves.
    if (rem * 2 >= div) ++q;            // round half away from zero
    else if (rem * 2 <= -div) --q;
    out.unscaled = q;
  }
  return out;
}

// Coerces to an integer. Doubles are rounded, and non-finite ones give 0. Decimals round half away
// from zero. Text is parsed with strtoll, so leading digits count and anything unparsable gives 0.
// Every other alternative gives 0.
int64_t asInt(const Value& v) {
  if (auto p = std::get_if<int64_t>(&v)) return *p;
  if (auto p = std::get_if<double>(&v)) return std::isfinite(*p) ? int64_t(std::llround(*p)) : 0;
  if (auto p = std::get_if<Decimal>(&v)) return int64_t(rescale(*p, 0).unscaled);
  if (auto p = std::get_if<u16>(&v)) {
    std::string s = utf16ToUtf8(*p);
    return std::strtoll(s.c_str(), nullptr, 10);
  }
  return 0;
}

double asDouble(const Value& v) {
  if (auto p = std::get_if<double>(&v)) return *p;
  if (auto p = std::get_if<int64_t>(&v)) return double(*p);
  // The unscaled integer divided by 10^scale, which can lose precision beyond a double's 53 bits.
  if (auto p = std::get_if<Decimal>(&v)) return double(p->unscaled) / std::pow(10.0, p->scale);
  if (auto p = std::get_if<u16>(&v)) return std::strtod(utf16ToUtf8(*p).c_str(), nullptr);
  return 0;
}

// Doubles are scaled and rounded, and a result that is non-finite or larger than 1e38 in magnitude
// becomes 0. Text and every other alternative not handled give 0 at the requested scale.
Decimal asDecimal(const Value& v, int scale) {
  if (auto p = std::get_if<Decimal>(&v)) return rescale(*p, scale);
  if (auto p = std::get_if<int64_t>(&v)) return Decimal{__int128(*p) * pow10i(scale), scale};
  if (auto p = std::get_if<double>(&v)) {
    double x = std::round(*p * std::pow(10.0, scale));
    if (!std::isfinite(x) || std::fabs(x) > 1e38) x = 0;
    return Decimal{__int128(x), scale};
  }
  return Decimal{0, scale};
}

DateTimeValue asDateTime(const Value& v) {
  if (auto p = std::get_if<DateTimeValue>(&v)) return *p;
  if (auto p = std::get_if<DateTimeOffsetValue>(&v)) return p->local;
  // Numbers count days from 1900, as SQL Server's datetime conversion does: the integer part gives
  // the day and the fraction the time. For example, 1.5 is day kDaysTo1900 + 1 at noon. Anything
  // else maps to the 1900 day at midnight.
  if (auto p = std::get_if<int64_t>(&v)) return DateTimeValue{kDaysTo1900 + *p, 0};
  if (auto p = std::get_if<double>(&v)) {
    double days = std::floor(*p);
    return DateTimeValue{kDaysTo1900 + int64_t(days), int64_t(std::llround((*p - days) * double(kTicksPerDay)))};
  }
  return DateTimeValue{kDaysTo1900, 0};
}

std::string asBytes(const Value& v) {
  if (auto p = std::get_if<Bytes>(&v)) return *p;
  if (auto p = std::get_if<u16>(&v)) return codepage::encode(*p);
  // For example, 1 becomes seven zero bytes followed by 0x01.
  if (auto p = std::get_if<int64_t>(&v)) {   // SQL Server: big-endian bytes of the integer
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[size_t(i)] = char(uint8_t(uint64_t(*p) >> (8 * (7 - i))));
    return s;
  }
  // The 16 bytes are taken in their stored order, with no swap.
  if (auto p = std::get_if<Guid>(&v)) return std::string(reinterpret_cast<const char*>(p->data()), 16);
  return {};
}

Guid asGuid(const Value& v) {
  if (auto p = std::get_if<Guid>(&v)) return *p;
  Guid g{};
  // Only a 16-byte binary converts; anything else yields the all-zero GUID.
  if (auto p = std::get_if<Bytes>(&v); p && p->size() == 16)
    for (size_t i = 0; i < 16; ++i) g[i] = uint8_t((*p)[i]);
  return g;
}

// Display order <-> wire order (first three groups little-endian).
Guid swapGuid(const Guid& g) {
  // The swap is its own inverse, so encoding and decoding both use it.
  Guid o = g;
  o[0] = g[3]; o[1] = g[2]; o[2] = g[1]; o[3] = g[0];
  o[4] = g[5]; o[5] = g[4];
  o[6] = g[7]; o[7] = g[6];
  return o;
}

// Writes the total length, then chunks of at most 8000 bytes, then a zero-length terminator. For
// example, 20000 bytes go as chunks of 8000, 8000 and 4000. An empty value is the total 0 followed
// directly by the terminator.
void writePlp(ByteWriter& w, const std::string& bytes) {
  w.u64le(bytes.size());
  for (size_t off = 0; off < bytes.size(); off += kPlpChunk) {
    size_t n = std::min(kPlpChunk, bytes.size() - off);
    w.u32le(uint32_t(n));
    w.raw(std::string_view(bytes).substr(off, n));
  }
  w.u32le(0);
}

std::string utf16Bytes(const std::u16string& s) {
  ByteWriter w;
  w.utf16(s);
  return std::move(w.buf);
}

// Values longer than the declared maximum are cut to it without error.
void writeUShortValue(ByteWriter& w, std::string bytes, size_t maxBytes) {
  if (bytes.size() > maxBytes) bytes.resize(maxBytes);
  w.u16le(uint16_t(bytes.size()));
  w.raw(bytes);
}

// Time of day in units of 10^-scale seconds from 100 ns ticks.
uint64_t timeUnits(int64_t ticks, int scale) {
  // Adds half a divisor before dividing, which rounds to the nearest unit. At scale 3 the divisor
  // is 10^4, so 12345 ticks become 1 unit. The result can equal a whole day, and the caller
  // carries that into the date.
  int64_t div = int64_t(pow10i(7 - scale));
  return uint64_t((ticks + div / 2) / div);
}

// Floor division moves whole days between ticks and days. With ticks = -1, d becomes -1 because
// the remainder is nonzero, so the day count drops by one and ticks become kTicksPerDay - 1.
void normalizeDateTime(DateTimeValue& dt) {
  if (dt.ticks < 0 || dt.ticks >= kTicksPerDay) {
    int64_t d = dt.ticks / kTicksPerDay;
    if (dt.ticks < 0 && dt.ticks % kTicksPerDay) --d;
    dt.days += d;
    dt.ticks -= d * kTicksPerDay;
  }
}

void writeDateTime2Parts(ByteWriter& w, DateTimeValue dt, int scale, bool withTime, bool withDate) {
  normalizeDateTime(dt);
  uint64_t units = timeUnits(dt.ticks, scale);
  uint64_t perDay = uint64_t(86400) * uint64_t(pow10i(scale));
  // Rounding 23:59:59.99999995 to scale 0 gives 86400 units, which is carried as the next day at
  // 0.
  if (units >= perDay) { units -= perDay; dt.days += 1; }
  if (withTime) w.leN(units, size_t(timeBytes(scale)));
  // Three little-endian date bytes; a day count before year 1 is written as 0.
  if (withDate) w.leN(uint64_t(dt.days < 0 ? 0 : dt.days), 3);
}

// A datetimeoffset's value: the time and date in UTC, then the offset in minutes.
void writeDateTimeOffset(ByteWriter& w, const Value& v, int scale) {
  DateTimeOffsetValue o;
  if (auto p = std::get_if<DateTimeOffsetValue>(&v)) o = *p;
  else o.local = asDateTime(v);
  // Subtracting the offset turns local time into UTC, at 600000000 ticks per minute. Local 00:30
  // at +60 becomes -30 minutes of ticks, which writeDateTime2Parts normalizes to 23:30 on the
  // previous day.
  DateTimeValue utc{o.local.days, o.local.ticks - int64_t(o.offsetMinutes) * 600000000LL};
  writeDateTime2Parts(w, utc, scale, true, true);
  // The offset is written as a two's-complement 16-bit value, so -300 fits.
  w.u16le(uint16_t(int16_t(o.offsetMinutes)));
}

// Writes the body's length and then the body: the base type code, its property byte count, the
// properties and the data. NULL writes only the length 0. Integers within the int range go as INT4
// and others as INT8. Strings and binaries stop at 8000 bytes, and both date-time kinds use scale
// 7.
void writeSqlVariant(ByteWriter& w, const Value& v) {
  ByteWriter body;
  if (valueIsNull(v)) { w.u32le(0); return; }
  if (auto p = std::get_if<int64_t>(&v)) {
    if (*p >= INT32_MIN && *p <= INT32_MAX) { body.u8(TY_INT4); body.u8(0); body.u32le(uint32_t(int32_t(*p))); }
    else { body.u8(TY_INT8); body.u8(0); body.u64le(uint64_t(*p)); }
  } else if (auto p = std::get_if<double>(&v)) {
    body.u8(TY_FLT8); body.u8(0);
    uint64_t bits; std::memcpy(&bits, p, 8); body.u64le(bits);
  } else if (auto p = std::get_if<Decimal>(&v)) {
    // Properties are precision 38 and the value's own scale. Then come a sign byte (1 for
    // non-negative, 0 for negative) and all 16 magnitude bytes, low byte first.
    body.u8(TY_NUMERICN); body.u8(2); body.u8(38); body.u8(uint8_t(p->scale));
    __int128 u = p->unscaled;
    body.u8(u < 0 ? 0 : 1);
    unsigned __int128 mag = u < 0 ? (unsigned __int128)(-u) : (unsigned __int128)u;
    for (int i = 0; i < 16; ++i) body.u8(uint8_t(mag >> (8 * i)));
  } else if (auto p = std::get_if<u16>(&v)) {
    std::string b = utf16Bytes(*p);
    if (b.size() > 8000) b.resize(8000);
    // The seven property bytes are the collation followed by a declared maximum of 8000 bytes.
    body.u8(TY_NVARCHAR); body.u8(7); body.raw(kCollation, 5); body.u16le(8000);
    body.raw(b);
  } else if (auto p = std::get_if<Bytes>(&v)) {
    std::string b = p->substr(0, 8000);
    body.u8(TY_BIGVARBIN); body.u8(2); body.u16le(8000);
    body.raw(b);
  } else if (auto p = std::get_if<DateTimeValue>(&v)) {
    body.u8(TY_DATETIME2N); body.u8(1); body.u8(7);
    writeDateTime2Parts(body, *p, 7, true, true);
  } else if (std::holds_alternative<DateTimeOffsetValue>(v)) {
    body.u8(TY_DATETIMEOFFSETN); body.u8(1); body.u8(7);
    writeDateTimeOffset(body, v, 7);
  } else if (auto p = std::get_if<Guid>(&v)) {
    body.u8(TY_GUID); body.u8(0);
    Guid g = swapGuid(*p);
    body.raw(g.data(), 16);
  }
  w.u32le(uint32_t(body.size()));
  w.raw(body.buf);
}

}  // namespace

bool valueIsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

std::u16string valueToText(const Value& v) {
  if (auto p = std::get_if<u16>(&v)) return *p;
  if (auto p = std::get_if<int64_t>(&v)) return asciiToU16(std::to_string(*p));
  if (auto p = std::get_if<double>(&v)) {
    char b[64];
    // Up to 15 significant digits; %g drops trailing zeros and switches to exponent form for very
    // large or small values.
    std::snprintf(b, sizeof b, "%.15g", *p);
    return asciiToU16(b);
  }
  if (auto p = std::get_if<Decimal>(&v)) return asciiToU16(decimalToString(*p));
  if (auto p = std::get_if<Bytes>(&v)) return codepage::decode(*p);
  if (auto p = std::get_if<Guid>(&v)) {
    char b[40];
    const Guid& g = *p;
    // Bytes are printed in their stored order as upper-case hex, in 8-4-4-4-12 groups.
    std::snprintf(b, sizeof b, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return asciiToU16(b);
  }
  if (auto p = std::get_if<DateTimeOffsetValue>(&v)) {
    int m = p->offsetMinutes < 0 ? -p->offsetMinutes : p->offsetMinutes;
    char b[16];
    // The offset is appended to the local time as " +hh:mm", with the sign taken from
    // offsetMinutes; -330 prints " -05:30".
    std::snprintf(b, sizeof b, " %c%02d:%02d", p->offsetMinutes < 0 ? '-' : '+', m / 60, m % 60);
    return valueToText(p->local) + asciiToU16(b);
  }
  if (auto p = std::get_if<DateTimeValue>(&v)) {
    // Civil date from days since 0001-01-01 (proleptic Gregorian).
    DateTimeValue dt = *p;
    normalizeDateTime(dt);
    int64_t z = dt.days - 719162 + 719468;   // shift to 0000-03-01 epoch (days from 1970 = days - 719162)
    // Eras are 400-year blocks of 146097 days. Subtracting 146096 first makes the division floor
    // for negative z.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Year of era from day of era, correcting for the leap days of each 4-, 100- and 400-year
    // cycle. For days = 719162, z = 719468, era 4, doe 135080 and yoe 369.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March so that February's leap day comes last. In the example, doy
    // 306 gives mp 10, day 1 and month 1.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp + (mp < 10 ? 3 : -9);
    // January and February belong to the next calendar year, so the example's year 1969 becomes
    // 1970, which gives 1970-01-01.
    if (m <= 2) ++y;
    // Ticks split into whole seconds and the seven-digit fraction printed after the point.
    int64_t secs = dt.ticks / 10000000, frac = dt.ticks % 10000000;
    char b[160];
    std::snprintf(b, sizeof b, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%07lld", (long long)y, (long long)m,
                  (long long)d, (long long)(secs / 3600), (long long)(secs / 60 % 60), (long long)(secs % 60),
                  (long long)frac);
    return asciiToU16(b);
  }
  return {};
}

static bool isLegacyLob(SqlType t) { return t == SqlType::Text || t == SqlType::NText || t == SqlType::Image; }

TypeInfo columnType(const TypeInfo& in) {
  // Keeps the legacy type and resets every other field. Column metadata therefore declares text,
  // ntext and image in their legacy form, while normalizeType maps them to max types for
  // everything else.
  if (isLegacyLob(in.type)) return TypeInfo{in.type, -1, 0, 0};
  return normalizeType(in);
}

TypeInfo normalizeType(const TypeInfo& in) {
  TypeInfo t = in;
  switch (t.type) {
    case SqlType::Decimal:
    case SqlType::Numeric:
      // A precision above 38 becomes 38, and a missing or zero one becomes 18. The scale is then
      // held within 0..precision: decimal(0, 5) becomes decimal(18, 5).
      if (t.precision < 1 || t.precision > 38) t.precision = t.precision > 38 ? 38 : 18;
      if (t.scale < 0) t.scale = 0;
      if (t.scale > t.precision) t.scale = t.precision;
      break;
    case SqlType::DateTime2:
    case SqlType::Time:
    case SqlType::DateTimeOffset:
      // A scale outside 0–7 becomes 7, the finest.
      if (t.scale < 0 || t.scale > 7) t.scale = 7;
      break;
    case SqlType::Text: t.type = SqlType::VarChar; t.length = -1; break;
    case SqlType::NText: t.type = SqlType::NVarChar; t.length = -1; break;
    case SqlType::Image: t.type = SqlType::VarBinary; t.length = -1; break;
    case SqlType::Char:
    case SqlType::VarChar:
    case SqlType::Binary:
    case SqlType::VarBinary:
      // Length 0 becomes 1. Lengths above 8000 or below -1 become 8000 for fixed types and max for
      // variable ones, and a max length on a fixed type becomes 8000. varchar(9000) becomes
      // varchar(max) and char(-1) becomes char(8000).
      if (t.length == 0) t.length = 1;
      if (t.length > 8000 || t.length < -1) t.length = (t.type == SqlType::Char || t.type == SqlType::Binary) ? 8000 : -1;
      if (t.length < 0 && (t.type == SqlType::Char || t.type == SqlType::Binary)) t.length = 8000;
      break;
    case SqlType::NChar:
    case SqlType::NVarChar:
      if (t.length == 0) t.length = 1;
      // The same rules counted in characters; the limit is 4000 because each character takes two
      // bytes.
      if (t.length > 4000 || t.length < -1) t.length = t.type == SqlType::NChar ? 4000 : -1;
      if (t.length < 0 && t.type == SqlType::NChar) t.length = 4000;
      break;
    default:
      break;
  }
  return t;
}

// Nonzero only for types that have a non-nullable fixed-length code; 0 means the type has none.
uint8_t fixedLengthCode(SqlType t) {
  switch (t) {
    case SqlType::TinyInt: return TY_INT1;
    case SqlType::SmallInt: return TY_INT2;
    case SqlType::Int: return TY_INT4;
    case SqlType::BigInt: return TY_INT8;
    case SqlType::Bit: return TY_BIT;
    case SqlType::Real: return TY_FLT4;
    case SqlType::Float: return TY_FLT8;
    case SqlType::SmallMoney: return TY_MONEY4;
    case SqlType::Money: return TY_MONEY;
    case SqlType::SmallDateTime: return TY_DATETIM4;
    case SqlType::DateTime: return TY_DATETIME;
    default: return 0;
  }
}

void encodeTypeInfo(ByteWriter& w, const TypeInfo& t, bool nullable) {
  // Non-nullable fixed types get a bare one-byte code with no length. Every other type, and any
  // nullable one, falls through to the nullable forms below.
  if (uint8_t code = nullable ? 0 : fixedLengthCode(t.type)) {
    w.u8(code);
    return;
  }
  switch (t.type) {
    case SqlType::TinyInt: w.u8(TY_INTN); w.u8(1); break;
    case SqlType::SmallInt: w.u8(TY_INTN); w.u8(2); break;
    case SqlType::Int: w.u8(TY_INTN); w.u8(4); break;
    case SqlType::BigInt: w.u8(TY_INTN); w.u8(8); break;
    case SqlType::Bit: w.u8(TY_BITN); w.u8(1); break;
    case SqlType::Decimal:
    case SqlType::Numeric:
      w.u8(t.type == SqlType::Decimal ? TY_DECIMALN : TY_NUMERICN);
      // The maximum length comes from decimalBytes: decimal(18,2) declares 9 bytes.
      w.u8(uint8_t(decimalBytes(t.precision)));
      w.u8(uint8_t(t.precision));
      w.u8(uint8_t(t.scale));
      break;
    case SqlType::Money: w.u8(TY_MONEYN); w.u8(8); break;
    case SqlType::SmallMoney: w.u8(TY_MONEYN); w.u8(4); break;
    case SqlType::Float: w.u8(TY_FLTN); w.u8(8); break;
    case SqlType::Real: w.u8(TY_FLTN); w.u8(4); break;
    case SqlType::DateTime: w.u8(TY_DATETIMN); w.u8(8); break;
    case SqlType::SmallDateTime: w.u8(TY_DATETIMN); w.u8(4); break;
    case SqlType::DateTime2: w.u8(TY_DATETIME2N); w.u8(uint8_t(t.scale)); break;
    case SqlType::Time: w.u8(TY_TIMEN); w.u8(uint8_t(t.scale)); break;
    case SqlType::DateTimeOffset: w.u8(TY_DATETIMEOFFSETN); w.u8(uint8_t(t.scale)); break;
    case SqlType::Date: w.u8(TY_DATEN); break;
    case SqlType::Char:
    case SqlType::VarChar:
      w.u8(t.type == SqlType::Char ? TY_BIGCHAR : TY_BIGVARCHR);
      w.u16le(isMax(t) ? 0xFFFF : uint16_t(t.length));
      w.raw(kCollation, 5);
      break;
    case SqlType::NChar:
    case SqlType::NVarChar:
      w.u8(t.type == SqlType::NChar ? TY_NCHAR : TY_NVARCHAR);
      // The maximum is sent in bytes, two per character, so nvarchar(50) declares 100.
      w.u16le(isMax(t) ? 0xFFFF : uint16_t(t.length * 2));
      w.raw(kCollation, 5);
      break;
    case SqlType::Binary:
    case SqlType::VarBinary:
      w.u8(t.type == SqlType::Binary ? TY_BIGBINARY : TY_BIGVARBIN);
      w.u16le(isMax(t) ? 0xFFFF : uint16_t(t.length));
      break;
    case SqlType::Text:
    case SqlType::NText:
    case SqlType::Image:
      // the legacy form: a four-byte maximum length in bytes, the collation of text
      // types, and the table name in parts (none: the stand-in does not say which table)
      w.u8(t.type == SqlType::Text ? TY_TEXT : t.type == SqlType::NText ? TY_NTEXT : TY_IMAGE);
      w.u32le(t.type == SqlType::NText ? 0x7FFFFFFE : 0x7FFFFFFF);
      if (t.type != SqlType::Image) w.raw(kCollation, 5);
      w.u8(0);
      break;
    case SqlType::UniqueIdentifier: w.u8(TY_GUID); w.u8(16); break;
    case SqlType::Xml: w.u8(TY_XML); w.u8(0); break;
    case SqlType::SqlVariant: w.u8(TY_SSVARIANT); w.u32le(8016); break;
  }
}

void encodeValue(ByteWriter& w, const TypeInfo& t, const Value& v, bool nullable) {
  bool null = valueIsNull(v);
  // A non-null value in a non-nullable fixed column is written in the nullable form, minus its
  // length byte. An int 5 encodes as 04 05 00 00 00 and is sent as 05 00 00 00.
  if (!nullable && !null && fixedLengthCode(t.type)) {
    // The variable-length form less its length byte.
    ByteWriter withLength;
    encodeValue(withLength, t, v, true);
    w.raw(std::string_view(withLength.buf).substr(1));
    return;
  }
  switch (t.type) {
    case SqlType::TinyInt:
    case SqlType::SmallInt:
    case SqlType::Int:
    case SqlType::BigInt: {
      // The wire width follows the declared type, not the size of the value.
      size_t n = t.type == SqlType::TinyInt ? 1 : t.type == SqlType::SmallInt ? 2 : t.type == SqlType::Int ? 4 : 8;
      if (null) { w.u8(0); break; }
      w.u8(uint8_t(n));
      w.leN(uint64_t(asInt(v)), n);
      break;
    }
    case SqlType::Bit:
      if (null) { w.u8(0); break; }
      w.u8(1);
      // Any nonzero value is written as 1.
      w.u8(asInt(v) != 0 ? 1 : 0);
      break;
    case SqlType::Decimal:
    case SqlType::Numeric: {
      if (null) { w.u8(0); break; }
      int n = decimalBytes(t.precision);
      Decimal d = asDecimal(v, t.scale);
      // The length byte is followed by a sign byte and then n-1 magnitude bytes, low byte first.
      // 12.34 as decimal(5,2) has unscaled value 1234 and is written as 05 01 D2 04 00 00.
      unsigned __int128 mag = d.unscaled < 0 ? (unsigned __int128)(-d.unscaled) : (unsigned __int128)d.unscaled;
      w.u8(uint8_t(n));
      w.u8(d.unscaled < 0 ? 0 : 1);
      for (int i = 0; i < n - 1; ++i) w.u8(uint8_t(mag >> (8 * i)));
      break;
    }
    case SqlType::Money:
    case SqlType::SmallMoney: {
      if (null) { w.u8(0); break; }
      // Money is an integer count of ten-thousandths. The 8-byte form sends the high 32 bits
      // before the low ones, so 1.5, which is 15000, goes as 0 then 15000.
      int64_t m = int64_t(asDecimal(v, 4).unscaled);
      if (t.type == SqlType::SmallMoney) { w.u8(4); w.u32le(uint32_t(int32_t(m))); }
      else { w.u8(8); w.u32le(uint32_t(uint64_t(m) >> 32)); w.u32le(uint32_t(uint64_t(m))); }
      break;
    }
    case SqlType::Float:
    case SqlType::Real: {
      if (null) { w.u8(0); break; }
      double d = asDouble(v);
      if (t.type == SqlType::Real) {
        float f = float(d);
        uint32_t bits; std::memcpy(&bits, &f, 4);
        w.u8(4); w.u32le(bits);
      } else {
        uint64_t bits; std::memcpy(&bits, &d, 8);
        w.u8(8); w.u64le(bits);
      }
      break;
    }
    case SqlType::DateTime:
    case SqlType::SmallDateTime: {
      if (null) { w.u8(0); break; }
      DateTimeValue dt = asDateTime(v);
      normalizeDateTime(dt);
      int64_t days = dt.days - kDaysTo1900;
      if (t.type == SqlType::SmallDateTime) {
        // Adding half a minute of ticks, 300000000, rounds to the nearest minute. 23:59:45 rounds
        // to 1440, which becomes minute 0 of the next day.
        int64_t mins = (dt.ticks + 300000000) / 600000000;   // round to the minute
        if (mins >= 1440) { mins -= 1440; ++days; }
        w.u8(4); w.u16le(uint16_t(days)); w.u16le(uint16_t(mins));
      } else {
        // Ticks times 3/100000 gives three-hundredths of a second, and the added 50000 rounds half
        // up. One second, 10^7 ticks, gives 300.
        int64_t t300 = (dt.ticks * 3 + 50000) / 100000;      // 1/300 s, rounded
        if (t300 >= 300LL * 86400) { t300 -= 300LL * 86400; ++days; }
        w.u8(8); w.u32le(uint32_t(int32_t(days))); w.u32le(uint32_t(t300));
      }
      break;
    }
    case SqlType::DateTime2:
      if (null) { w.u8(0); break; }
      // Time bytes plus three date bytes; scale 7 gives 8.
      w.u8(uint8_t(timeBytes(t.scale) + 3));
      writeDateTime2Parts(w, asDateTime(v), t.scale, true, true);
      break;
    case SqlType::Time:
      if (null) { w.u8(0); break; }
      w.u8(uint8_t(timeBytes(t.scale)));
      writeDateTime2Parts(w, asDateTime(v), t.scale, true, false);
      break;
    case SqlType::DateTimeOffset:
      if (null) { w.u8(0); break; }
      // Time bytes plus three date bytes plus the two-byte offset; scale 7 gives 10.
      w.u8(uint8_t(timeBytes(t.scale) + 5));
      writeDateTimeOffset(w, v, t.scale);
      break;
    case SqlType::Date:
      if (null) { w.u8(0); break; }
      w.u8(3);
      writeDateTime2Parts(w, asDateTime(v), 0, false, true);
      break;
    case SqlType::Text:
    case SqlType::NText:
    case SqlType::Image: {
      // a text pointer and timestamp, then the value with a four-byte length; NULL has
      // no text pointer
      if (null) { w.u8(0); break; }
      // Image takes bytes as asBytes gives them, ntext takes UTF-16 of the text, and text passes
      // binary values through unchanged while encoding anything else with the code page.
      std::string bytes = t.type == SqlType::Image  ? asBytes(v)
                          : t.type == SqlType::NText ? utf16Bytes(valueToText(v))
                          : std::holds_alternative<Bytes>(v) ? std::get<Bytes>(v)
                                                             : codepage::encode(valueToText(v));
      // A 16-byte text pointer (all zeros), then an all-zero timestamp and the value with a
      // four-byte length.
      w.u8(16);
      w.raw(std::string(16, '\0'));   // text pointer
      w.raw(std::string(8, '\0'));    // timestamp
      w.u32le(uint32_t(bytes.size()));
      w.raw(bytes);
      break;
    }
    case SqlType::Char:
    case SqlType::VarChar: {
      std::string bytes;
      if (!null) {
        if (auto p = std::get_if<Bytes>(&v)) bytes = *p;
        else bytes = codepage::encode(valueToText(v));
        // Char values shorter than the declared length are padded with spaces; longer ones are cut
        // by writeUShortValue.
        if (t.type == SqlType::Char && t.length > 0 && bytes.size() < size_t(t.length)) bytes.resize(size_t(t.length), ' ');
      }
      // Max types signal NULL with the PLP NULL marker, and sized types with a length of 0xFFFF.
      if (isMax(t)) { if (null) w.u64le(kPlpNull); else writePlp(w, bytes); }
      else if (null) w.u16le(0xFFFF);
      else writeUShortValue(w, bytes, size_t(t.length));
      break;
    }
    case SqlType::NChar:
    case SqlType::NVarChar:
    case SqlType::Xml: {
      std::u16string text;
      if (!null) {
        text = valueToText(v);
        // NChar is padded with spaces in characters, so nchar(5) holding "ab" sends five
        // characters, or 10 bytes.
        if (t.type == SqlType::NChar && t.length > 0 && text.size() < size_t(t.length)) text.resize(size_t(t.length), u' ');
      }
      // Xml always goes as PLP, whatever its length.
      if (isMax(t) || t.type == SqlType::Xml) { if (null) w.u64le(kPlpNull); else writePlp(w, utf16Bytes(text)); }
      else if (null) w.u16le(0xFFFF);
      else writeUShortValue(w, utf16Bytes(text), size_t(t.length) * 2);
      break;
    }
    case SqlType::Binary:
    case SqlType::VarBinary: {
      std::string bytes;
      if (!null) {
        bytes = asBytes(v);
        // Binary values shorter than the declared length are padded with zero bytes.
        if (t.type == SqlType::Binary && t.length > 0 && bytes.size() < size_t(t.length)) bytes.resize(size_t(t.length), '\0');
      }
      if (isMax(t)) { if (null) w.u64le(kPlpNull); else writePlp(w, bytes); }
      else if (null) w.u16le(0xFFFF);
      else writeUShortValue(w, bytes, size_t(t.length));
      break;
    }
    case SqlType::UniqueIdentifier: {
      if (null) { w.u8(0); break; }
      // GUIDs are held in display order and swapped to wire order here.
      Guid g = swapGuid(asGuid(v));
      w.u8(16);
      w.raw(g.data(), 16);
      break;
    }
    case SqlType::SqlVariant:
      writeSqlVariant(w, v);
      break;
  }
}

// ---------------------------------------------------------------- decoding

namespace {

// The upper bound on a decoded PLP value, 256 MiB.
constexpr size_t kMaxLob = 256u << 20;

std::string readPlp(ByteReader& r, bool& isNull) {
  uint64_t total = r.u64le();
  isNull = total == kPlpNull;
  std::string out;
  if (isNull) return out;
  // The declared total is used only to reserve memory, and only when it fits within the remaining
  // input. The chunks, not the declared total, decide the length.
  if (total != kPlpUnknown && total <= r.remaining()) out.reserve(size_t(total));
  for (;;) {
    uint32_t n = r.u32le();
    if (n == 0) break;
    // Checked before each chunk is appended, so the value never grows past kMaxLob.
    if (out.size() + n > kMaxLob) throw ProtocolError("PLP value too long");
    out += r.bytes(n);
  }
  return out;
}

std::u16string bytesToUtf16(const std::string& b) {
  // UTF-16 needs whole two-byte units; an odd count is rejected.
  if (b.size() % 2) throw ProtocolError("odd UTF-16 byte count");
  ByteReader r(b);
  return r.utf16(b.size() / 2);
}

// len counts the sign byte plus up to 16 magnitude bytes, low byte first. A sign byte of 0 means
// negative, matching the encoder.
Decimal readDecimalMag(ByteReader& r, size_t len, int scale) {
  if (len < 1 || len > 17) throw ProtocolError("bad decimal length");
  uint8_t sign = r.u8();
  unsigned __int128 mag = 0;
  for (size_t i = 0; i + 1 < len; ++i) mag |= (unsigned __int128)r.u8() << (8 * i);
  __int128 v = (__int128)mag;
  return Decimal{sign ? v : -v, scale};
}

DateTimeValue fromDateTime(int32_t days, uint32_t t300) {
  if (t300 > 300u * 86400u) throw ProtocolError("bad datetime");
  // Three-hundredths of a second to ticks is t300 × 100000 / 3, and the +1 rounds the thirds: 1
  // gives 33333, 2 gives 66667, and 300 gives exactly 10^7.
  return DateTimeValue{kDaysTo1900 + days, int64_t((uint64_t(t300) * 100000 + 1) / 3)};
}

int64_t unitsToTicks(uint64_t units, int scale) {
  if (scale < 0 || scale > 7) throw ProtocolError("bad time scale");
  // Units at scale s are 10^(7-s) ticks; a result outside a single day is rejected.
  int64_t t = int64_t(units) * int64_t(pow10i(7 - scale));
  if (t < 0 || t >= kTicksPerDay) throw ProtocolError("bad time value");
  return t;
}

void readFixed(ByteReader& r, uint8_t code, TypeInfo& type, Value& value) {
  switch (code) {
    // A bare NULL type decodes as a NULL int.
    case TY_NULL: type.type = SqlType::Int; value = std::monostate{}; break;
    case TY_INT1: type.type = SqlType::TinyInt; value = int64_t(r.u8()); break;
    case TY_BIT: type.type = SqlType::Bit; value = int64_t(r.u8() ? 1 : 0); break;
    case TY_INT2: type.type = SqlType::SmallInt; value = int64_t(int16_t(r.u16le())); break;
    case TY_INT4: type.type = SqlType::Int; value = int64_t(int32_t(r.u32le())); break;
    case TY_INT8: type.type = SqlType::BigInt; value = int64_t(r.u64le()); break;
    case TY_FLT4: { type.type = SqlType::Real; uint32_t b = r.u32le(); float f; std::memcpy(&f, &b, 4); value = double(f); break; }
    case TY_FLT8: { type.type = SqlType::Float; uint64_t b = r.u64le(); double d; std::memcpy(&d, &b, 8); value = d; break; }
    case TY_MONEY: {
      type.type = SqlType::Money;
      uint64_t hi = r.u32le(), lo = r.u32le();
      // The high 32 bits come first, so they are shifted up before the signed reinterpretation.
      value = Decimal{__int128(int64_t((hi << 32) | lo)), 4};
      break;
    }
    case TY_MONEY4: type.type = SqlType::SmallMoney; value = Decimal{__int128(int32_t(r.u32le())), 4}; break;
    case TY_DATETIME: {
      type.type = SqlType::DateTime;
      int32_t d = int32_t(r.u32le());
      uint32_t t = r.u32le();
      value = fromDateTime(d, t);
      break;
    }
    case TY_DATETIM4: {
      type.type = SqlType::SmallDateTime;
      uint16_t d = r.u16le(), m = r.u16le();
      // A minute count must lie within the day, 0–1439.
      if (m >= 1440) throw ProtocolError("bad smalldatetime");
      value = DateTimeValue{kDaysTo1900 + d, int64_t(m) * 600000000LL};
      break;
    }
    default: throw ProtocolError("unknown fixed type");
  }
}

}  // namespace

void decodeTypeAndValue(ByteReader& r, TypeInfo& type, Value& value) {
  uint8_t code = r.u8();
  // Both outputs are reset first, so every early return for a NULL leaves a NULL value with the
  // type read so far.
  type = TypeInfo{};
  value = std::monostate{};
  switch (code) {
    case TY_NULL: case TY_INT1: case TY_BIT: case TY_INT2: case TY_INT4: case TY_INT8:
    case TY_FLT4: case TY_FLT8: case TY_MONEY: case TY_MONEY4: case TY_DATETIME: case TY_DATETIM4:
      readFixed(r, code, type, value);
      return;
    case TY_INTN: case TY_BITN: case TY_FLTN: case TY_MONEYN: case TY_DATETIMN: case TY_GUID: {
      // The nullable fixed forms carry a maximum length, which must be legal for the type,
      // followed by the value's length. A value length of 0 means NULL, and any other must equal
      // the maximum.
      uint8_t maxLen = r.u8();
      uint8_t len = r.u8();
      auto check = [&](std::initializer_list<int> ok, uint8_t l) {
        for (int k : ok) if (k == l) return;
        throw ProtocolError("bad length of a fixed-size type");
      };
      switch (code) {
        case TY_INTN: check({1, 2, 4, 8}, maxLen);
          type.type = maxLen == 1 ? SqlType::TinyInt : maxLen == 2 ? SqlType::SmallInt : maxLen == 4 ? SqlType::Int : SqlType::BigInt; break;
        case TY_BITN: check({1}, maxLen); type.type = SqlType::Bit; break;
        case TY_FLTN: check({4, 8}, maxLen); type.type = maxLen == 4 ? SqlType::Real : SqlType::Float; break;
        case TY_MONEYN: check({4, 8}, maxLen); type.type = maxLen == 4 ? SqlType::SmallMoney : SqlType::Money; break;
        case TY_DATETIMN: check({4, 8}, maxLen); type.type = maxLen == 4 ? SqlType::SmallDateTime : SqlType::DateTime; break;
        case TY_GUID: check({16}, maxLen); type.type = SqlType::UniqueIdentifier; break;
      }
      if (len == 0) return;   // NULL
      check({maxLen}, len);
      if (code == TY_GUID) {
        Guid g{};
        std::string b = r.bytes(16);
        for (size_t i = 0; i < 16; ++i) g[i] = uint8_t(b[i]);
        value = swapGuid(g);
        return;
      }
      // Maps the nullable code and the length to the matching fixed code so that readFixed decodes
      // the value; the type set above is kept.
      uint8_t fixed = 0;
      switch (code) {
        case TY_INTN: fixed = len == 1 ? TY_INT1 : len == 2 ? TY_INT2 : len == 4 ? TY_INT4 : TY_INT8; break;
        case TY_BITN: fixed = TY_BIT; break;
        case TY_FLTN: fixed = len == 4 ? TY_FLT4 : TY_FLT8; break;
        case TY_MONEYN: fixed = len == 4 ? TY_MONEY4 : TY_MONEY; break;
        case TY_DATETIMN: fixed = len == 4 ? TY_DATETIM4 : TY_DATETIME; break;
      }
      TypeInfo ignored;
      readFixed(r, fixed, ignored, value);
      return;
    }
    case TY_DECIMALN: case TY_NUMERICN: case TY_DECIMAL: case TY_NUMERIC: {
      uint8_t maxLen = r.u8();
      uint8_t prec = r.u8();
      uint8_t scale = r.u8();
      // The maximum length must leave room for the sign byte, precision must be 1–38, and scale
      // must not exceed precision.
      if (maxLen < 2 || maxLen > 17 || prec < 1 || prec > 38 || scale > prec) throw ProtocolError("bad decimal type");
      type.type = (code == TY_DECIMALN || code == TY_DECIMAL) ? SqlType::Decimal : SqlType::Numeric;
      type.precision = prec;
      type.scale = scale;
      uint8_t len = r.u8();
      if (len == 0) return;
      if (len > maxLen) throw ProtocolError("decimal value longer than its type");
      value = readDecimalMag(r, len, scale);
      return;
    }
    case TY_DATEN: {
      type.type = SqlType::Date;
      uint8_t len = r.u8();
      if (len == 0) return;
      if (len != 3) throw ProtocolError("bad date length");
      // A date is three little-endian bytes counting days, at midnight.
      value = DateTimeValue{int64_t(r.uleN(3)), 0};
      return;
    }
    case TY_TIMEN: case TY_DATETIME2N: case TY_DATETIMEOFFSETN: {
      uint8_t scale = r.u8();
      if (scale > 7) throw ProtocolError("bad time scale");
      type.type = code == TY_TIMEN ? SqlType::Time : code == TY_DATETIMEOFFSETN ? SqlType::DateTimeOffset : SqlType::DateTime2;
      type.scale = scale;
      uint8_t len = r.u8();
      if (len == 0) return;
      size_t tb = size_t(timeBytes(scale));
      // Time bytes, plus three date bytes for datetime2 and datetimeoffset, plus two offset bytes
      // for datetimeoffset. datetimeoffset(7) expects 5 + 3 + 2 = 10.
      size_t expect = tb + (code == TY_TIMEN ? 0 : 3) + (code == TY_DATETIMEOFFSETN ? 2 : 0);
      if (len != expect) throw ProtocolError("bad time value length");
      int64_t ticks = unitsToTicks(r.uleN(tb), scale);
      if (code == TY_TIMEN) { value = DateTimeValue{0, ticks}; return; }
      DateTimeValue dt{int64_t(r.uleN(3)), ticks};
      if (code == TY_DATETIMEOFFSETN) {
        int16_t offsetMin = int16_t(r.u16le());
        // Offsets are limited to ±840 minutes (±14 hours).
        if (offsetMin < -840 || offsetMin > 840) throw ProtocolError("bad time zone offset");
        dt.ticks += int64_t(offsetMin) * 600000000LL;   // UTC to local time
        normalizeDateTime(dt);
        value = DateTimeOffsetValue{dt, offsetMin};
        return;
      }
      value = dt;
      return;
    }
    case TY_BIGVARCHR: case TY_BIGCHAR: case TY_NVARCHAR: case TY_NCHAR:
    case TY_BIGVARBIN: case TY_BIGBINARY: {
      uint16_t maxLen = r.u16le();
      bool text = code != TY_BIGVARBIN && code != TY_BIGBINARY;
      bool wide = code == TY_NVARCHAR || code == TY_NCHAR;
      if (text) r.skip(5);   // collation
      bool max = maxLen == 0xFFFF;
      switch (code) {
        case TY_BIGVARCHR: type.type = SqlType::VarChar; break;
        case TY_BIGCHAR: type.type = SqlType::Char; break;
        case TY_NVARCHAR: type.type = SqlType::NVarChar; break;
        case TY_NCHAR: type.type = SqlType::NChar; break;
        case TY_BIGVARBIN: type.type = SqlType::VarBinary; break;
        case TY_BIGBINARY: type.type = SqlType::Binary; break;
      }
      // Only the variable types may use the 0xFFFF maximum that selects PLP.
      if (max && (code == TY_BIGCHAR || code == TY_NCHAR || code == TY_BIGBINARY)) throw ProtocolError("fixed type with PLP length");
      // The wide types' maximum is in bytes on the wire but stored in characters, so 100 becomes
      // 50.
      type.length = max ? -1 : (wide ? maxLen / 2 : maxLen);
      std::string bytes;
      if (max) {
        bool isNull = false;
        bytes = readPlp(r, isNull);
        if (isNull) return;
      } else {
        uint16_t len = r.u16le();
        // For sized types a length of 0xFFFF marks NULL.
        if (len == 0xFFFF) return;
        if (len > maxLen) throw ProtocolError("value longer than its type");
        bytes = r.bytes(len);
      }
      if (!text) value = bytes;
      else if (wide) value = bytesToUtf16(bytes);
      else value = codepage::decode(bytes);
      return;
    }
    case TY_TEXT: case TY_NTEXT: case TY_IMAGE: {
      // The declared maximum and the collation are skipped, and the value follows directly as a
      // four-byte length; all ones marks NULL.
      uint32_t maxLen = r.u32le();
      (void)maxLen;
      if (code != TY_IMAGE) r.skip(5);
      type.type = code == TY_TEXT ? SqlType::Text : code == TY_NTEXT ? SqlType::NText : SqlType::Image;
      type.length = -1;
      uint32_t len = r.u32le();
      if (len == 0xFFFFFFFFu) return;
      std::string bytes = r.bytes(len);
      if (code == TY_IMAGE) value = bytes;
      else if (code == TY_NTEXT) value = bytesToUtf16(bytes);
      else value = codepage::decode(bytes);
      return;
    }
    case TY_XML: {
      uint8_t schemaPresent = r.u8();
      // Schema information, when present, is three names that are read and discarded.
      if (schemaPresent) { r.bVarchar(); r.bVarchar(); r.usVarchar(); }
      type.type = SqlType::Xml;
      type.length = -1;
      bool isNull = false;
      std::string bytes = readPlp(r, isNull);
      if (!isNull) value = bytesToUtf16(bytes);
      return;
    }
    // The body holds a base type code, the property byte count, the properties and then the data.
    // A TYPE_INFO and value are rebuilt from these in the form decodeTypeAndValue expects and
    // decoded recursively. No base type accepted here is sql_variant, so the recursion goes one
    // level deep at most.
    case TY_SSVARIANT: {
      r.u32le();   // max length
      type.type = SqlType::SqlVariant;
      uint32_t len = r.u32le();
      if (len == 0) return;
      std::string body = r.bytes(len);
      ByteReader b(body);
      uint8_t base = b.u8();
      uint8_t propLen = b.u8();
      std::string props = b.bytes(propLen);
      std::string data = b.bytes(b.remaining());
      // Re-decode the data with a synthetic TYPE_INFO of the base type.
      ByteWriter w;
      w.u8(base);
      switch (base) {
        case TY_INT1: case TY_BIT: case TY_INT2: case TY_INT4: case TY_INT8: case TY_FLT4: case TY_FLT8:
        case TY_MONEY: case TY_MONEY4: case TY_DATETIME: case TY_DATETIM4:
          w.raw(data);
          break;
        // GUIDs get a maximum length of 16, so the recursive length check rejects data of any
        // other size.
        case TY_GUID: w.u8(16); w.u8(uint8_t(data.size())); w.raw(data); break;
        case TY_DATEN: w.u8(uint8_t(data.size())); w.raw(data); break;
        case TY_TIMEN: case TY_DATETIME2N: case TY_DATETIMEOFFSETN:
          if (props.size() != 1) throw ProtocolError("bad sql_variant properties");
          w.u8(uint8_t(props[0])); w.u8(uint8_t(data.size())); w.raw(data); break;
        case TY_DECIMALN: case TY_NUMERICN:
          if (props.size() != 2) throw ProtocolError("bad sql_variant properties");
          // Decimals declare the widest maximum length, 17, and take precision and scale from the
          // two property bytes.
          w.u8(17); w.raw(props); w.u8(uint8_t(data.size())); w.raw(data); break;
        case TY_BIGVARCHR: case TY_BIGCHAR: case TY_NVARCHAR: case TY_NCHAR:
          if (props.size() != 7) throw ProtocolError("bad sql_variant properties");
          if (data.size() > 8000) throw ProtocolError("sql_variant too long");
          // Character types declare a maximum of 8000 and keep only the first five property bytes,
          // the collation; the remaining two, the variant's own maximum, are not used.
          w.u16le(8000); w.raw(props.substr(0, 5)); w.u16le(uint16_t(data.size())); w.raw(data); break;
        case TY_BIGVARBIN: case TY_BIGBINARY:
          if (props.size() != 2) throw ProtocolError("bad sql_variant properties");
          if (data.size() > 8000) throw ProtocolError("sql_variant too long");
          w.u16le(8000); w.u16le(uint16_t(data.size())); w.raw(data); break;
        default: throw ProtocolError("unsupported sql_variant base type");
      }
      ByteReader inner(w.buf);
      TypeInfo innerType;
      decodeTypeAndValue(inner, innerType, value);
      return;
    }
    default:
      // The unrecognized type code is passed along in the exception.
      throw UnknownTypeError(code);
  }
}

}  // namespace standin::tds
