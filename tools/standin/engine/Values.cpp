/*
 * Implements the engine's value model: SQL type names and families, conversion of a Value between
 * SQL types, text forms, comparison, arithmetic and hash keys. A Value's index selects its stored
 * form: 0 NULL, 1 int64, 2 double, 3 Decimal, 4 u16 text, 5 Bytes, 6 DateTimeValue, 7 Guid, 8
 * DateTimeOffsetValue. A TypeInfo separately carries the declared type, length, precision and
 * scale. convert is the hub: compareValues and arith choose a common type through typePrecedence
 * and commonType, convert both sides to it, and text reaches other types through parseDateTime,
 * parseNumberText and toText. Errors leave as SqlError thrown by raise.
 */
#include "tools/standin/engine/Values.h"
#include "tools/standin/engine/Xml.h"

#include "tools/standin/CodePage.h"
#include "tools/standin/engine/Text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace standin {

using text::w;

// Never returns: the error always leaves as a thrown SqlError; abortsBatch is passed true by the
// conversion failures below and false by the arithmetic overflow and divide-by-zero errors.
void raise(int number, int severity, const u16& t, bool abortsBatch, int state) {
  SqlError e;
  e.number = number; e.severity = severity; e.text = t; e.abortsBatch = abortsBatch; e.state = state;
  throw e;
}

// Lower-case names used in error messages and by typeDisplay; a value outside the enum gives "?".
const char* typeName(SqlType t) {
  switch (t) {
    case SqlType::TinyInt: return "tinyint"; case SqlType::SmallInt: return "smallint";
    case SqlType::Int: return "int"; case SqlType::BigInt: return "bigint"; case SqlType::Bit: return "bit";
    case SqlType::Decimal: return "decimal"; case SqlType::Numeric: return "numeric";
    case SqlType::Money: return "money"; case SqlType::SmallMoney: return "smallmoney";
    case SqlType::Float: return "float"; case SqlType::Real: return "real";
    case SqlType::DateTime: return "datetime"; case SqlType::SmallDateTime: return "smalldatetime";
    case SqlType::DateTime2: return "datetime2"; case SqlType::Date: return "date"; case SqlType::Time: return "time";
    case SqlType::Char: return "char"; case SqlType::VarChar: return "varchar"; case SqlType::NChar: return "nchar";
    case SqlType::NVarChar: return "nvarchar"; case SqlType::Text: return "text"; case SqlType::NText: return "ntext";
    case SqlType::Binary: return "binary"; case SqlType::VarBinary: return "varbinary"; case SqlType::Image: return "image";
    case SqlType::UniqueIdentifier: return "uniqueidentifier"; case SqlType::Xml: return "xml";
    case SqlType::SqlVariant: return "sql_variant"; case SqlType::DateTimeOffset: return "datetimeoffset";
  }
  return "?";
}
// Xml, text and ntext count as strings, so they convert and concatenate along the text path;
// typeDisplay still leaves those three without a length.
bool isStringType(SqlType t) {
  return t == SqlType::Char || t == SqlType::VarChar || t == SqlType::NChar || t == SqlType::NVarChar ||
         t == SqlType::Text || t == SqlType::NText || t == SqlType::Xml;
}
bool isUnicodeType(SqlType t) { return t == SqlType::NChar || t == SqlType::NVarChar || t == SqlType::NText || t == SqlType::Xml; }
// Bit counts as an integer, so bit values take the integer paths of convert and arith; arith
// promotes a bit result of + - * / % to int.
bool isIntegerType(SqlType t) {
  return t == SqlType::TinyInt || t == SqlType::SmallInt || t == SqlType::Int || t == SqlType::BigInt || t == SqlType::Bit;
}
bool isNumericType(SqlType t) {
  return isIntegerType(t) || t == SqlType::Decimal || t == SqlType::Numeric || t == SqlType::Money ||
         t == SqlType::SmallMoney || t == SqlType::Float || t == SqlType::Real;
}
bool isDateType(SqlType t) {
  return t == SqlType::DateTime || t == SqlType::SmallDateTime || t == SqlType::DateTime2 || t == SqlType::Date ||
         t == SqlType::Time || t == SqlType::DateTimeOffset;
}
// Higher precedence wins in commonType. For example int (16) against decimal (20) gives decimal,
// and nvarchar (7) against int (16) gives int, so comparing text with a number converts the text
// to the number. Unknown types get 0.
int typePrecedence(SqlType t) {
  switch (t) {
    case SqlType::SqlVariant: return 30; case SqlType::Xml: return 29; case SqlType::DateTimeOffset: return 28;
    case SqlType::DateTime2: return 27; case SqlType::DateTime: return 26;
    case SqlType::SmallDateTime: return 25; case SqlType::Date: return 24; case SqlType::Time: return 23;
    case SqlType::Float: return 22; case SqlType::Real: return 21; case SqlType::Decimal: case SqlType::Numeric: return 20;
    case SqlType::Money: return 19; case SqlType::SmallMoney: return 18; case SqlType::BigInt: return 17;
    case SqlType::Int: return 16; case SqlType::SmallInt: return 15; case SqlType::TinyInt: return 14;
    case SqlType::Bit: return 13; case SqlType::NText: return 12; case SqlType::Text: return 11;
    case SqlType::Image: return 10; case SqlType::UniqueIdentifier: return 8; case SqlType::NVarChar: return 7;
    case SqlType::NChar: return 6; case SqlType::VarChar: return 5; case SqlType::Char: return 4;
    case SqlType::VarBinary: return 3; case SqlType::Binary: return 2;
  }
  return 0;
}

// Infers a type from the stored form alone, for when no declared type fits. An int64 of 42 is
// int(10), one of 5000000000 lies outside 32 bits and is bigint(19); empty text is reported as
// length 1, and text over 4000 characters or bytes over 8000 as max (-1).
TypeInfo typeOfValue(const Value& v) {
  switch (v.index()) {
    case 1: {
      int64_t x = std::get<int64_t>(v);
      return x >= INT32_MIN && x <= INT32_MAX ? TypeInfo{SqlType::Int, 4, 10, 0} : TypeInfo{SqlType::BigInt, 8, 19, 0};
    }
    case 2: return TypeInfo{SqlType::Float, 8, 53, 0};
    case 3: return TypeInfo{SqlType::Decimal, 17, 38, std::get<Decimal>(v).scale};
    case 4: { int n = int(std::get<u16>(v).size()); return TypeInfo{SqlType::NVarChar, n > 4000 ? -1 : std::max(n, 1), 0, 0}; }
    case 5: { int n = int(std::get<Bytes>(v).size()); return TypeInfo{SqlType::VarBinary, n > 8000 ? -1 : std::max(n, 1), 0, 0}; }
    case 6: return TypeInfo{SqlType::DateTime, 8, 23, 3};
    case 7: return TypeInfo{SqlType::UniqueIdentifier, 16, 0, 0};
    case 8: return dateTimeOffsetType(7);
    // NULL and any unlisted form fall back to int.
    default: return TypeInfo{SqlType::Int, 4, 10, 0};
  }
}

bool isDecimalType(SqlType t) {
  return t == SqlType::Decimal || t == SqlType::Numeric || t == SqlType::Money || t == SqlType::SmallMoney;
}
bool isBinaryType(SqlType t) { return t == SqlType::Binary || t == SqlType::VarBinary || t == SqlType::Image; }

// Keeps the declared type when it agrees with the stored form and otherwise infers one. A NULL
// keeps t; an int64 stored under a declared varchar becomes int; a DateTimeValue under a declared
// datetimeoffset becomes datetime.
TypeInfo valueType(const Value& v, const TypeInfo& t) {
  switch (v.index()) {
    case 0: return t;
    case 1: return isIntegerType(t.type) ? t : typeOfValue(v);
    case 2: return (t.type == SqlType::Float || t.type == SqlType::Real) ? t : typeOfValue(v);
    case 3: return isDecimalType(t.type) ? t : typeOfValue(v);
    case 4: return isStringType(t.type) ? t : typeOfValue(v);
    case 5: return isBinaryType(t.type) ? t : typeOfValue(v);
    case 6: return isDateType(t.type) && t.type != SqlType::DateTimeOffset ? t : typeOfValue(v);
    case 8: return t.type == SqlType::DateTimeOffset ? t : typeOfValue(v);
    default: return typeOfValue(v);
  }
}

// Length goes only on char, varchar, nchar, nvarchar, binary and varbinary: varchar length 10
// shows "varchar(10)", nvarchar length -1 shows "nvarchar(max)", and decimal precision 10 scale 2
// shows "decimal(10,2)".
u16 typeDisplay(const TypeInfo& t) {
  std::string s = typeName(t.type);
  const bool sized = (isStringType(t.type) && t.type != SqlType::Text && t.type != SqlType::NText && t.type != SqlType::Xml) ||
                    t.type == SqlType::Binary || t.type == SqlType::VarBinary;
  if (sized)
    s += t.length < 0 ? "(max)" : "(" + std::to_string(t.length) + ")";
  else if (t.type == SqlType::Decimal || t.type == SqlType::Numeric)
    s += "(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
  return w(s.c_str());
}

// ---------- decimals ----------
static const __int128 kPow10[] = {
  1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000LL,
  100000000000LL, 1000000000000LL, 10000000000000LL, 100000000000000LL, 1000000000000000LL,
  10000000000000000LL, 100000000000000000LL, 1000000000000000000LL};
// The table stops at 10^18, the largest power that fits a 64-bit literal; larger powers are
// multiplied out in 128 bits. 10^38 still fits a signed 128-bit integer, which tops out near 1.7 ×
// 10^38.
static __int128 pow10(int n) {
  if (n <= 18) return kPow10[n];
  __int128 r = kPow10[18];
  for (int i = 18; i < n; ++i) r *= 10;
  return r;
}
// The largest unscaled value with 38 digits, 10^38 - 1, computed once.
static __int128 maxDecimal() { static const __int128 m = pow10(38) - 1; return m; }

// A Decimal stands for unscaled × 10^-scale. Raising the scale multiplies and raises 8115 when the
// result would pass 38 digits. Lowering it divides and rounds half away from zero: 1.25 (125,
// scale 2) to scale 1 gives q 12 and remainder 5, and 2·5 ≥ 10 gives 13, so 1.3; -1.25 gives -1.3.
Decimal rescale(const Decimal& d, int scale) {
  if (scale == d.scale) return d;
  if (scale > d.scale) {
    int k = scale - d.scale;
    // Checked before pow10, whose 128-bit product would itself overflow for such a k.
    if (k > 38) raise(8115, 16, w("Arithmetic overflow error converting expression to data type numeric."));
    __int128 m = pow10(k);
    __int128 lim = maxDecimal() / m;
    if (d.unscaled > lim || d.unscaled < -lim)
      raise(8115, 16, w("Arithmetic overflow error converting expression to data type numeric."));
    return Decimal{d.unscaled * m, scale};
  }
  __int128 m = pow10(d.scale - scale);
  __int128 q = d.unscaled / m, r = d.unscaled % m;
  if (r < 0) r = -r;
  if (r * 2 >= m) q += d.unscaled < 0 ? -1 : 1;
  return Decimal{q, scale};
}
// Exact only up to double's 15 to 17 significant digits.
double decimalToDouble(const Decimal& d) { return double(d.unscaled) / std::pow(10.0, d.scale); }
Decimal decimalFromDouble(double v, int scale) {
  double x = std::round(v * std::pow(10.0, scale));
  if (std::fabs(x) >= 1e38) raise(8115, 16, w("Arithmetic overflow error converting float to data type numeric."));
  return Decimal{__int128(x), scale};
}
// Digits are built from the least significant end, then zero-padded so one digit always precedes
// the point: (5, scale 3) goes "5", "05", "005", "0005", the point goes in at index 1 for "0.005",
// and -5 gives "-0.005".
u16 decimalText(const Decimal& d) {
  __int128 v = d.unscaled;
  bool neg = v < 0;
  if (neg) v = -v;
  std::string digits;
  do { digits.insert(digits.begin(), char('0' + int(v % 10))); v /= 10; } while (v > 0);
  while (int(digits.size()) <= d.scale) digits.insert(digits.begin(), '0');
  if (d.scale > 0) digits.insert(digits.size() - d.scale, ".");
  if (neg) digits.insert(digits.begin(), '-');
  return w(digits.c_str());
}
// Counts decimal digits of the magnitude, 1 for zero; the precision checks in convert and the
// division path of arith rely on it.
static int digitsOf(__int128 v) {
  if (v < 0) v = -v;
  int n = 1;
  while (v >= 10) { v /= 10; ++n; }
  return n;
}

// ---------- dates ----------
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts days since 0001-01-01 in the proleptic Gregorian calendar. The year is shifted to begin
  // in March so the leap day falls last, and 400-year eras of 146097 days make the count exact.
  // daysFromCivil(1970, 1, 1) is 719162 and daysFromCivil(1900, 1, 1) is 693595, the base of the
  // numeric forms of datetime.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // Day of the March-based year: (153 × month + 2) / 5 follows the 31/30 pattern from March, so
  // January 1 (shifted month 10) is day 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 counts from 0000-03-01 to 1970-01-01 and 719162 from 0001-01-01 to 1970-01-01, so the
  // result is rebased on 0001-01-01.
  return era * 146097 + int64_t(doe) - 719468 + 719162;   // days since 0001-01-01
}
// Inverse of daysFromCivil on the same epoch: civilFromDays(719162) gives 1970-01-01.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468 - 719162;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // The subtracted and added terms remove the leap days at the 4-, 100- and 400-year boundaries of
  // the era, so dividing by 365 gives the right year of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Maps the March-based month back to 1..12; January and February belong to the next calendar
  // year, which the following line adds.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// The clock's microseconds since 1970 are split into whole days and the rest of the day in 100 ns
// ticks, the unit the rest of the file uses (10,000,000 per second).
DateTimeValue nowLocal() {
  auto now = std::chrono::system_clock::now();
  int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  int64_t days = us / 86400000000LL;
  int64_t rem = us % 86400000000LL;
  DateTimeValue r;
  r.days = daysFromCivil(1970, 1, 1) + days;
  r.ticks = rem * 10;
  return r;
}

// Reads at most maxDigits digits and leaves i after them; it fails unless minDigits were read.
// Reading "2001-09" with maxDigits 4 gives 2001 and stops at '-'.
static bool readInt(const std::string& s, size_t& i, int maxDigits, int& out, int minDigits = 1) {
  int n = 0; out = 0;
  while (i < s.size() && n < maxDigits && s[i] >= '0' && s[i] <= '9') { out = out * 10 + (s[i] - '0'); ++i; ++n; }
  return n >= minDigits;
}

// The month-name forms of a date: "Sep 11 2001", "September 11, 2001", "11 Sep 2001".
static bool monthNameDate(const std::string& s, size_t& i, int& y, int& mo, int& d) {
  // A month word matches when it has at least three letters and is a prefix of a full name after
  // upper-casing, so "sep", "Sept" and "SEPTEMBER" all give 9.
  static const char* const names[] = {"JANUARY", "FEBRUARY", "MARCH", "APRIL", "MAY", "JUNE", "JULY",
                                      "AUGUST", "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
  auto month = [&](size_t& p) {
    size_t b = p;
    while (p < s.size() && std::isalpha(static_cast<unsigned char>(s[p]))) ++p;
    std::string word = text::upperAscii(s.substr(b, p - b));
    for (int m = 0; m < 12; ++m)
      if (word.size() >= 3 && std::string(names[m]).compare(0, word.size(), word) == 0) return m + 1;
    return 0;
  };
  // Commas count as blanks, which lets "September 11, 2001" parse.
  auto blanks = [&](size_t& p) { while (p < s.size() && (s[p] == ' ' || s[p] == ',')) ++p; };
  size_t p = i;
  int first;
  // A leading number means day-first, "11 Sep 2001"; otherwise the month word comes first.
  if (readInt(s, p, 2, first)) {            // dd Mon yyyy
    blanks(p);
    if (!(mo = month(p))) return false;
    d = first;
  } else {                                  // Mon dd[,] yyyy
    if (!(mo = month(p))) return false;
    blanks(p);
    if (!readInt(s, p, 2, d)) return false;
  }
  blanks(p);
  size_t yb = p;
  if (!readInt(s, p, 4, y)) return false;
  // One- or two-digit years are windowed: under 50 means 20xx, so "11 Sep 01" is 2001 and "Sep 11
  // 99" is 1999.
  if (p - yb <= 2) y = y < 50 ? 2000 + y : 1900 + y;
  // i moves only on success, so the caller can go back to its saved position.
  i = p;
  return true;
}

// Trims spaces; blank text gives 1900-01-01 midnight with neither part and still succeeds. The
// date part is tried as eight digits, then as numbers with '-', '/' or '.', then in month-name
// forms; an optional time follows. It fails when neither part is read or anything is left over.
bool parseDateTime(const u16& src, DateTimeValue& out, bool& hasDate, bool& hasTime) {
  std::string s = text::toUtf8(src);
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  if (b == std::string::npos) { out = DateTimeValue{daysFromCivil(1900, 1, 1), 0}; hasDate = hasTime = false; return true; }
  s = s.substr(b, e - b + 1);
  size_t i = 0;
  int y = 1900, mo = 1, d = 1;
  hasDate = false; hasTime = false;
  // date part
  if (s.size() >= 8 && std::all_of(s.begin(), s.begin() + 8, [](char c) { return c >= '0' && c <= '9'; }) &&
      (s.size() == 8 || s[8] == ' ' || s[8] == 'T')) {
    // Eight digits followed by the end, a space or 'T' read as yyyymmdd: "20010911" is 2001-09-11.
    y = std::stoi(s.substr(0, 4)); mo = std::stoi(s.substr(4, 2)); d = std::stoi(s.substr(6, 2));
    i = 8; hasDate = true;
  } else {
    size_t save = i;
    int a;
    // The numeric form needs the same separator twice; "2001-09/11" fails.
    if (readInt(s, i, 4, a) && i < s.size() && (s[i] == '-' || s[i] == '/' || s[i] == '.')) {
      char sep = s[i];
      int alen = int(i - save);
      ++i;
      int bb, cc;
      if (!readInt(s, i, 2, bb) || i >= s.size() || s[i] != sep) return false;
      ++i;
      if (!readInt(s, i, 4, cc)) return false;
      // A four-digit first group is year-month-day; otherwise it is month-day-year, so "09/11/01"
      // is 2001-09-11 after the two-digit year is windowed.
      if (alen == 4) { y = a; mo = bb; d = cc; }
      else { mo = a; d = bb; y = cc; if (cc < 100) y = cc < 50 ? 2000 + cc : 1900 + cc; }
      hasDate = true;
    } else {
      i = save;
      hasDate = monthNameDate(s, i, y, mo, d);
      if (!hasDate) i = save;
    }
  }
  if (hasDate) {
    // The day is checked against the month's length with the Gregorian leap rule: 2000-02-29
    // passes, 1900-02-29 and 2001-02-29 fail.
    if (mo < 1 || mo > 12 || d < 1 || y < 1 || y > 9999) return false;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int md = mdays[mo - 1] + ((mo == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) ? 1 : 0);
    if (d > md) return false;
    // One 'T' or space separates date from time, and extra spaces are skipped.
    if (i < s.size() && (s[i] == 'T' || s[i] == ' ')) ++i;
    while (i < s.size() && s[i] == ' ') ++i;
  }
  int64_t ticks = 0;
  // A time needs hh:mm; :ss may follow, then either :mmm in thousandths or a fraction of up to
  // seven digits. Digits past the seventh are read and dropped, and shorter fractions are padded,
  // so ".5" is 5000000 ticks, half a second.
  if (i < s.size()) {
    int hh, mm = 0, ss = 0;
    if (!readInt(s, i, 2, hh)) return false;
    if (i >= s.size() || s[i] != ':') return false;
    ++i;
    if (!readInt(s, i, 2, mm)) return false;
    int64_t frac = 0;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!readInt(s, i, 2, ss)) return false;
      if (i < s.size() && s[i] == ':') {   // hh:mm:ss:mmm, thousandths of a second
        ++i;
        int ms;
        if (!readInt(s, i, 3, ms)) return false;
        // Thousandths become ticks: ":123" is 1230000.
        frac = int64_t(ms) * 10000;
      } else if (i < s.size() && s[i] == '.') {
        ++i;
        int digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
          if (digits < 7) { frac = frac * 10 + (s[i] - '0'); ++digits; }
          ++i;
        }
        while (digits < 7) { frac *= 10; ++digits; }
      }
    }
    while (i < s.size() && s[i] == ' ') ++i;
    if (i + 1 < s.size() + 1 && i < s.size()) {
      std::string ap = text::upperAscii(s.substr(i));
      // 12 AM becomes hour 0 and 1 PM becomes 13, while 12 PM stays 12.
      if (ap == "AM") { if (hh == 12) hh = 0; i = s.size(); }
      else if (ap == "PM") { if (hh < 12) hh += 12; i = s.size(); }
    }
    // A trailing 'Z' is accepted and carries no offset here.
    if (i < s.size() && s[i] == 'Z') ++i;
    if (i != s.size()) return false;
    if (hh > 23 || mm > 59 || ss > 59) return false;
    // 10:30:15 gives (10 × 60 + 30) × 60 + 15 = 37815 seconds, times 10^7 ticks.
    ticks = ((int64_t(hh) * 60 + mm) * 60 + ss) * 10000000LL + frac;
    hasTime = true;
  }
  // A time alone keeps the defaults, so its date is 1900-01-01.
  out.days = daysFromCivil(y, unsigned(mo), unsigned(d));
  out.ticks = ticks;
  return hasDate || hasTime;
}

// ---------- datetimeoffset ----------
TypeInfo dateTimeOffsetType(int scale) {
  // Scale is clamped to 0..7. Storage length is 8, 9 or 10 bytes, and precision is 26 characters
  // plus the point and fraction digits: scale 7 gives 34, scale 0 gives 26.
  scale = std::clamp(scale, 0, 7);
  return TypeInfo{SqlType::DateTimeOffset, scale <= 2 ? 8 : scale <= 4 ? 9 : 10, 26 + (scale > 0 ? scale + 1 : 0), scale};
}

// Moves whole days out of ticks so ticks end in [0, kTicksPerDay); negative ticks round toward
// minus infinity, so ticks -1 becomes days - 1 with ticks kTicksPerDay - 1.
static void carryDays(DateTimeValue& d) {
  int64_t shift = d.ticks >= 0 ? d.ticks / kTicksPerDay : -((-d.ticks + kTicksPerDay - 1) / kTicksPerDay);
  d.days += shift;
  d.ticks -= shift * kTicksPerDay;
}

// 60 seconds of 10^7 ticks each.
static constexpr int64_t kTicksPerMinute = 600000000LL;

// Subtracts the offset: 10:00 at +05:30 is 04:30 UTC the same day, and 02:00 at +05:30 is 20:30
// UTC the day before.
DateTimeValue utcOf(const DateTimeOffsetValue& v) {
  DateTimeValue d{v.local.days, v.local.ticks - int64_t(v.offsetMinutes) * kTicksPerMinute};
  carryDays(d);
  return d;
}

// Inverse of utcOf: adds the offset to a UTC time and carries the day.
DateTimeOffsetValue atOffset(const DateTimeValue& utc, int offsetMinutes) {
  DateTimeOffsetValue r{DateTimeValue{utc.days, utc.ticks + int64_t(offsetMinutes) * kTicksPerMinute}, offsetMinutes};
  carryDays(r.local);
  return r;
}

// Day 0 is 0001-01-01, so the range is 0001-01-01 through 9999-12-31.
bool inDateRange(const DateTimeValue& d) { return d.days >= 0 && d.days <= daysFromCivil(9999, 12, 31); }

// Accepts a sign, one or two hour digits, ':' and exactly two minute digits, nothing else after
// trimming; "-05:30" gives -330. The total must lie within ±14:00, 840 minutes.
bool parseOffset(const u16& src, int& minutes) {
  std::string s = text::toUtf8(src);
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  if (b == std::string::npos) return false;
  s = s.substr(b, e - b + 1);
  if (s.size() < 4 || (s[0] != '+' && s[0] != '-')) return false;
  size_t i = 1;
  int hh, mm;
  if (!readInt(s, i, 2, hh) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!readInt(s, i, 2, mm, 2) || i != s.size() || mm > 59) return false;
  minutes = (hh * 60 + mm) * (s[0] == '-' ? -1 : 1);
  return minutes >= -840 && minutes <= 840;
}

u16 offsetText(int minutes) {
  char b[16];
  int m = std::abs(minutes);
  // Always a sign and two-digit fields: 330 gives "+05:30" and -30 gives "-00:30".
  std::snprintf(b, sizeof b, "%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
  return w(b);
}

// Trailing spaces go first so the offset test sees the last characters; a text without an offset
// keeps offsetMinutes 0 and hasOffset false.
bool parseDateTimeOffset(const u16& src, DateTimeOffsetValue& out, bool& hasOffset) {
  std::string s = text::toUtf8(src);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  out.offsetMinutes = 0;
  hasOffset = false;
  // a trailing {+|-}h[h]:mm is the offset ("2001-09-11 10:00 +05:30", "2001-09-11T10:00-05:00")
  if (s.size() >= 5 && s[s.size() - 3] == ':') {
    size_t p = s.size() - 3;
    size_t digits = 0;
    while (p > 0 && digits < 2 && std::isdigit(static_cast<unsigned char>(s[p - 1]))) { --p; ++digits; }
    if (digits > 0 && p > 0 && (s[p - 1] == '+' || s[p - 1] == '-')) {
      if (!parseOffset(text::fromUtf8(s.substr(p - 1)), out.offsetMinutes)) return false;
      hasOffset = true;
      s.resize(p - 1);
    }
  }
  bool hasDate, hasTime;
  // Whatever precedes the offset must parse as a date and/or time; a missing date becomes
  // 1900-01-01.
  if (!parseDateTime(text::fromUtf8(s), out.local, hasDate, hasTime) && !s.empty()) return false;
  if (!hasDate) out.local.days = daysFromCivil(1900, 1, 1);
  return true;
}

// Rounds half up to units of 10^(7 - scale) ticks; scale 3 rounds to 10000 ticks, one millisecond.
// At scale 0, 23:59:59.6 becomes 24:00:00, which wraps to 00:00:00 and moves to the next day only
// when carryDay is set, so a time value just wraps.
static void roundToScale(DateTimeValue& d, int scale, bool carryDay) {
  int64_t unit = int64_t(pow10(7 - std::clamp(scale, 0, 7)));
  d.ticks = (d.ticks + unit / 2) / unit * unit;
  if (d.ticks >= kTicksPerDay) { d.ticks -= kTicksPerDay; if (carryDay) ++d.days; }
}

// Two digits, zero-padded.
static std::string two(int v) { char b[16]; std::snprintf(b, sizeof b, "%02d", v); return b; }

// Formats a date or time for a CONVERT style. date shows only the date and time only the time with
// scale fraction digits; fracText keeps the leading digits of the seven-digit tick fraction, so
// 1230000 ticks at three digits is ".123".
static u16 dateText(const DateTimeValue& dt, SqlType t, int scale, int style) {
  int64_t y; unsigned m, d;
  civilFromDays(dt.days, y, m, d);
  int64_t secs = dt.ticks / 10000000LL, frac = dt.ticks % 10000000LL;
  int hh = int(secs / 3600), mi = int(secs / 60 % 60), ss = int(secs % 60);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", int(y), m, d);
  auto fracText = [&](int digits) {
    if (digits <= 0) return std::string();
    char f[16]; std::snprintf(f, sizeof f, "%07lld", (long long)frac);
    return "." + std::string(f).substr(0, digits);
  };
  std::string time = two(hh) + ":" + two(mi) + ":" + two(ss);
  if (t == SqlType::Date) return w(date);
  if (t == SqlType::Time) return w((time + fracText(scale)).c_str());
  // Style 0 gives datetime2 the ISO-like form; other types, and datetime2 under style 100, get the
  // month-name form.
  if (style == 0 || style == 100) {
    if (t == SqlType::DateTime2 && style == 0)
      return w((std::string(date) + " " + time + fracText(scale)).c_str());
    static const char* mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char b[40];
    int h12 = hh % 12 == 0 ? 12 : hh % 12;
    // hh 0 shows 12AM and hh 13 shows 1PM; the day and hour are space-padded, as in "Sep  1 2001
    // 1:05PM".
    std::snprintf(b, sizeof b, "%s %2u %04d %2d:%02d%s", mon[m - 1], d, int(y), h12, mi, hh < 12 ? "AM" : "PM");
    return w(b);
  }
  // Styles 120 and 20 give yyyy-mm-dd hh:mi:ss with no fraction.
  if (style == 120 || style == 20) return w((std::string(date) + " " + time).c_str());
  if (style == 23) return w(date);
  if (style == 108 || style == 8) return w(time.c_str());
  if (style == 112) { char b[16]; std::snprintf(b, sizeof b, "%04d%02u%02u", int(y), m, d); return w(b); }
  if (style == 126 || style == 127) {
    // The ISO styles show three fraction digits for datetime, the scale for datetime2 and none for
    // other types.
    int digits = t == SqlType::DateTime ? 3 : t == SqlType::DateTime2 ? scale : 0;
    return w((std::string(date) + "T" + time + fracText(digits)).c_str());
  }
  // Style 101 is mm/dd/yyyy, 103 dd/mm/yyyy and 104 dd.mm.yyyy.
  if (style == 101) { char b[16]; std::snprintf(b, sizeof b, "%02u/%02u/%04d", m, d, int(y)); return w(b); }
  if (style == 103) { char b[16]; std::snprintf(b, sizeof b, "%02u/%02u/%04d", d, m, int(y)); return w(b); }
  if (style == 104) { char b[16]; std::snprintf(b, sizeof b, "%02u.%02u.%04d", d, m, int(y)); return w(b); }
  // 121 and others: ODBC canonical with fraction
  int digits = t == SqlType::DateTime ? 3 : t == SqlType::DateTime2 ? scale : t == SqlType::SmallDateTime ? 0 : 3;
  // smalldatetime also shows three fraction digits in this fallback form.
  if (t == SqlType::SmallDateTime) digits = 3;
  return w((std::string(date) + " " + time + fracText(digits)).c_str());
}

// A datetimeoffset in a style: the local date and time in datetime2's form of that style
// and the offset; 127 gives the instant in UTC marked Z.
static u16 offsetDateText(const DateTimeOffsetValue& v, int scale, int style) {
  // Style 127 converts to UTC and marks it Z; 126 appends the offset with no space; date-only and
  // time-only styles omit the offset; all others append a space and the offset.
  if (style == 127) return dateText(utcOf(v), SqlType::DateTime2, scale, 126) + u"Z";
  u16 body = dateText(v.local, SqlType::DateTime2, scale, style);
  switch (style) {
    case 126: return body + offsetText(v.offsetMinutes);
    case 8: case 108: case 23: case 101: case 103: case 104: case 112: return body;   // date or time alone
    default: return body + u" " + offsetText(v.offsetMinutes);
  }
}

// ---------- guids ----------
u16 guidText(const Guid& g) {
  char b[40];
  // The 16 bytes print in stored order as upper-case hex in 8-4-4-4-12 groups; parseGuid reads the
  // same order back.
  std::snprintf(b, sizeof b, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[0], g[1], g[2],
                g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return w(b);
}
// Trailing spaces are trimmed and the braces of a 38-character form stripped. Only the first 36
// characters are read: dashes at 8, 13, 18 and 23, hex pairs elsewhere, giving bytes in text
// order.
bool parseGuid(const u16& src, Guid& g) {
  std::string s = text::toUtf8(src);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() < 36) return false;
  s = s.substr(0, 36);   // SQL Server ignores what follows 36 characters
  int k = 0;
  for (size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) { if (s[i] != '-') return false; continue; }
    if (!std::isxdigit(static_cast<unsigned char>(s[i])) || !std::isxdigit(static_cast<unsigned char>(s[i + 1]))) return false;
    g[k++] = uint8_t(std::stoi(s.substr(i, 2), nullptr, 16));
    ++i;
  }
  return k == 16;
}
// Each thread seeds its own 64-bit Mersenne Twister once from std::random_device. The two masked
// bytes set the version (4, random) and variant bits of a random GUID.
Guid newGuid() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  Guid g;
  uint64_t a = rng(), b = rng();
  std::memcpy(g.data(), &a, 8);
  std::memcpy(g.data() + 8, &b, 8);
  g[6] = uint8_t((g[6] & 0x0F) | 0x40);
  g[8] = uint8_t((g[8] & 0x3F) | 0x80);
  return g;
}

// ---------- text forms ----------
static u16 floatText(double v, bool real) {
  // CAST(float AS varchar) keeps 6 significant digits and switches to exponent form
  char b[64];
  // Zero is answered first because log10(0) is minus infinity.
  if (v == 0) return u"0";
  int exp10 = int(std::floor(std::log10(std::fabs(v))));
  // From 1e6 up, or below 1e-5, the exponent form with six significant digits is used: trailing
  // mantissa zeros and a bare point go, and the exponent gets a sign and three digits, so 1234567
  // gives "1.23457e+006" and 1000000 gives "1e+006".
  if (exp10 >= 6 || exp10 < -5) {
    std::snprintf(b, sizeof b, "%.5e", v);
    std::string s = b;
    size_t e = s.find('e');
    std::string mant = s.substr(0, e), ex = s.substr(e + 1);
    while (mant.find('.') != std::string::npos && (mant.back() == '0' || mant.back() == '.')) {
      bool dot = mant.back() == '.'; mant.pop_back(); if (dot) break;
    }
    int en = std::stoi(ex);
    char eb[16]; std::snprintf(eb, sizeof eb, "e%c%03d", en < 0 ? '-' : '+', std::abs(en));
    return w((mant + eb).c_str());
  }
  // Otherwise 5 - exp10 decimals keep six significant digits, then trailing zeros and a bare point
  // go: 3.14159265 gives "3.14159", 100.5 gives "100.5", 0.000123456 gives "0.000123456".
  std::snprintf(b, sizeof b, "%.*f", std::max(0, 5 - exp10), v);
  std::string s = b;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  (void)real;
  return w(s.c_str());
}

// Bytes read as UTF-16LE (an odd last byte is dropped), as nvarchar reads binary data.
static u16 utf16le(const Bytes& b) {
  // Each pair of bytes is one character, low byte first, so the bytes 0x41 0x00 give "A".
  u16 r;
  r.reserve(b.size() / 2);
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    r.push_back(char16_t(static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8)));
  return r;
}

// Text form by stored form. NULL gives empty text. float styles 1, 2 and 3 print 8 or 16
// significant digits in exponent form or 17 significant digits. money and smallmoney under style 0
// show two decimals, so 12.3456 gives "12.35". Bytes under style 1 give 0x-prefixed hex, style 2
// bare hex, otherwise UTF-16LE text. A date under a non-date declared type formats as datetime,
// and only datetime2 and time use their own scale.
u16 toText(const Value& v, const TypeInfo& src, int style) {
  switch (v.index()) {
    case 0: return u"";
    case 1: return text::num(std::get<int64_t>(v));
    case 2: {
      double d = std::get<double>(v);
      if (style == 1 || style == 2 || style == 3) {
        char b[64]; std::snprintf(b, sizeof b, style == 1 ? "%.7e" : style == 2 ? "%.15e" : "%.17g", d);
        return w(b);
      }
      return floatText(d, src.type == SqlType::Real);
    }
    case 3: {
      const Decimal& d = std::get<Decimal>(v);
      if ((src.type == SqlType::Money || src.type == SqlType::SmallMoney) && style == 0) return decimalText(rescale(d, 2));
      return decimalText(d);
    }
    case 4: return std::get<u16>(v);
    case 5: {
      const Bytes& b = std::get<Bytes>(v);
      if (style == 1 || style == 2) {
        std::string s = style == 1 ? "0x" : "";
        char h[4];
        for (unsigned char c : b) { std::snprintf(h, sizeof h, "%02X", c); s += h; }
        return w(s.c_str());
      }
      return utf16le(b);
    }
    case 6: {
      SqlType t = isDateType(src.type) ? src.type : SqlType::DateTime;
      return dateText(std::get<DateTimeValue>(v), t, src.type == SqlType::DateTime2 || src.type == SqlType::Time ? src.scale : 3, style);
    }
    case 7: return guidText(std::get<Guid>(v));
    case 8: return offsetDateText(std::get<DateTimeOffsetValue>(v), src.type == SqlType::DateTimeOffset ? src.scale : 7, style);
  }
  return u"";
}

static u16 quoteForMsg(const Value& v, const TypeInfo& src) { return toText(v, src); }

// Picks SQL Server's message for a failed conversion. Text sources get a message chosen by the
// target type; any other source gets 529. Every branch aborts the batch, and 8114 reports a
// decimal target as numeric.
[[noreturn]] static void convFail(const Value& v, const TypeInfo& src, const TypeInfo& dst) {
  if (isStringType(src.type) || v.index() == 4) {
    // SQL Server's message depends on the target type
    if (dst.type == SqlType::SmallDateTime)
      raise(295, 16, w("Conversion failed when converting character string to smalldatetime data type."), true);
    if (isDateType(dst.type))
      raise(241, 16, w("Conversion failed when converting date and/or time from character string."), true);
    if (dst.type == SqlType::UniqueIdentifier)
      raise(8169, 16, w("Conversion failed when converting from a character string to uniqueidentifier."), true);
    if (dst.type == SqlType::Decimal || dst.type == SqlType::Numeric || dst.type == SqlType::Float || dst.type == SqlType::Real ||
        dst.type == SqlType::BigInt)
      raise(8114, 16, w("Error converting data type ") + w(typeName(isStringType(src.type) ? src.type : SqlType::NVarChar)) +
                          w(" to ") + w(typeName(dst.type == SqlType::Decimal ? SqlType::Numeric : dst.type)) + u".", true);
    if (dst.type == SqlType::Money || dst.type == SqlType::SmallMoney)
      raise(235, 16, w("Cannot convert a char value to money. The char value has incorrect syntax."), true);
    raise(245, 16, w("Conversion failed when converting the ") + w(typeName(isStringType(src.type) ? src.type : SqlType::NVarChar)) +
                       w(" value '") + quoteForMsg(v, src) + w("' to data type ") + w(typeName(dst.type)) + u".", true);
  }
  raise(529, 16, w("Explicit conversion from data type ") + w(typeName(src.type)) + w(" to ") + w(typeName(dst.type)) +
                     w(" is not allowed."), true);
}

[[noreturn]] static void overflow(SqlType dst, const Value& v, const TypeInfo& src) {
  // Integer targets name the "expression"; other targets name the source type.
  if (isIntegerType(dst))
    raise(8115, 16, w("Arithmetic overflow error converting expression to data type ") + w(typeName(dst)) + u".");
  raise(8115, 16, w("Arithmetic overflow error converting ") + w(typeName(src.type)) + w(" to data type ") + w(typeName(dst)) + u".");
}

// Only tinyint, smallint and int are bounded here; bigint and bit always pass, and callers handle
// bit before asking. 256 fails for tinyint.
static bool intRange(SqlType t, int64_t v) {
  switch (t) {
    case SqlType::TinyInt: return v >= 0 && v <= 255;
    case SqlType::SmallInt: return v >= -32768 && v <= 32767;
    case SqlType::Int: return v >= INT32_MIN && v <= INT32_MAX;
    default: return true;
  }
}

// Trims whitespace, reads an optional sign and digits with at most one point into a 128-bit
// unscaled value and its scale: "  -12.50 " gives -1250 at scale 2. Leading zeros are not counted
// toward 38 digits; past 38, more integer digits fail and more fraction digits are dropped. "." or
// a sign alone fails.
static bool parseNumberText(const u16& s16, Decimal& out, bool& isFloat, double& fl) {
  std::string s = text::toUtf8(s16);
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  s = s.substr(b, e - b + 1);
  size_t i = 0;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') { neg = s[i] == '-'; ++i; }
  __int128 v = 0; int scale = 0, digits = 0; bool dot = false, any = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      any = true;
      if (digits < 38) { v = v * 10 + (c - '0'); if (v) ++digits; if (dot) ++scale; }
      else if (!dot) return false;
    } else if (c == '.' && !dot) dot = true;
    else if (c == 'e' || c == 'E') {
      isFloat = true;
      // Once an 'e' or 'E' appears, the whole trimmed text goes to std::stod and the result is
      // reported as a float.
      try { fl = std::stod(s); } catch (...) { return false; }
      return any;
    } else return false;
  }
  if (!any) return false;
  isFloat = false;
  out = Decimal{neg ? -v : v, scale};
  return true;
}

// A value as datetimeoffset: other date and time types take the offset +00:00 (a time the
// date 1900-01-01), text may carry its offset.
static DateTimeOffsetValue toDateTimeOffset(const Value& v, const TypeInfo& src, const TypeInfo& dst) {
  DateTimeOffsetValue r;
  switch (v.index()) {
    case 8: r = std::get<DateTimeOffsetValue>(v); break;
    case 6:
      r.local = std::get<DateTimeValue>(v);
      // A time carries no date, so it takes 1900-01-01.
      if (src.type == SqlType::Time) r.local.days = daysFromCivil(1900, 1, 1);
      break;
    case 4: {
      bool hasOffset;
      if (!parseDateTimeOffset(std::get<u16>(v), r, hasOffset)) convFail(v, src, dst);
      break;
    }
    default: convFail(v, src, dst);
  }
  // Rounds to the target scale with day carry; the local time and its UTC instant must both lie in
  // 0001 to 9999.
  roundToScale(r.local, dst.scale, true);
  if (!inDateRange(r.local) || !inDateRange(utcOf(r))) convFail(v, src, dst);
  return r;
}

// NULL passes through unchanged whatever the target. Otherwise the target's type family picks a
// branch and the stored form picks the conversion inside it. With tryOnly set, any SqlError raised
// on the way is turned into NULL instead of leaving.
Value convert(const Value& v, const TypeInfo& src, const TypeInfo& dst, int style, bool tryOnly) {
  if (isNull(v)) return v;
  try {
    SqlType t = dst.type;
    if (isStringType(t)) {
      // bytes become characters of the target: UTF-16LE, or the code page of char types
      bool codePage = v.index() == 5 && style == 0 && !isUnicodeType(t);
      u16 s = codePage ? codepage::decode(std::get<Bytes>(v)) : toText(v, src, style);
      // Text becomes xml in xml::canonical's form; a source already typed xml is kept as it is.
      if (t == SqlType::Xml) return src.type == SqlType::Xml ? s : xml::canonical(s);   // parsed, in its stored form
      // A bit becomes "1" or "0".
      if (src.type == SqlType::Bit && v.index() == 1) s = std::get<int64_t>(v) ? u"1" : u"0";
      // Too-long text is cut to the length, but numbers are not cut: nchar and nvarchar raise
      // 8115, and char types give "*", so CAST(123 AS varchar(2)) is "*". A length of 0 or less
      // sets no limit.
      if (dst.length > 0 && int(s.size()) > dst.length) {
        if (v.index() == 1 || v.index() == 3 || v.index() == 2) {
          if (t == SqlType::NChar || t == SqlType::NVarChar)
            raise(8115, 16, w("Arithmetic overflow error converting expression to data type ") + w(typeName(t)) + u".");
          return u16(u"*");
        }
        s.resize(size_t(dst.length));
      }
      // char and nchar are padded with spaces to their length: 'ab' as char(4) is "ab  ".
      if ((t == SqlType::Char || t == SqlType::NChar) && dst.length > 0 && int(s.size()) < dst.length)
        s.append(size_t(dst.length) - s.size(), u' ');
      return s;
    }
    if (isIntegerType(t)) {
      int64_t r;
      switch (v.index()) {
        case 1: r = std::get<int64_t>(v); break;
        case 2: {
          double d = std::get<double>(v);
          // Any non-zero float is bit 1.
          if (t == SqlType::Bit) return int64_t(d != 0);
          // Truncation toward zero, 2.9 to 2 and -2.9 to -2; the bounds are ±2^63, the int64
          // range.
          d = std::trunc(d);
          if (d >= 9.2233720368547758e18 || d < -9.2233720368547758e18) overflow(t, v, src);
          r = int64_t(d); break;
        }
        case 3: {
          const Decimal& d = std::get<Decimal>(v);
          // Integer division truncates toward zero: 12.75 (1275, scale 2) gives 12.
          __int128 q = d.unscaled / pow10(d.scale);
          if (t == SqlType::Bit) return int64_t(d.unscaled != 0);
          if (q > INT64_MAX || q < INT64_MIN) overflow(t, v, src);
          r = int64_t(q); break;
        }
        case 4: {
          const u16& s = std::get<u16>(v);
          // The text's collation key, without leading spaces, is compared with TRUE and FALSE
          // before any numeric reading.
          if (t == SqlType::Bit) {
            u16 k = text::key(s);
            size_t b = k.find_first_not_of(u' ');
            if (b != u16::npos) k = k.substr(b);
            if (k == u"TRUE") return int64_t(1);
            if (k == u"FALSE") return int64_t(0);
          }
          Decimal d; bool isF = false; double fl = 0;
          // Only whole-number text: "12" passes, while "12.0" (scale 1) and "1e3" (float) fail.
          if (!parseNumberText(s, d, isF, fl) || isF || d.scale > 0) {
            // integers accept only whole-number text
            convFail(v, src, dst);
          }
          if (d.unscaled > INT64_MAX || d.unscaled < INT64_MIN) overflow(t, v, src);
          r = int64_t(d.unscaled);
          if (t == SqlType::Bit) return int64_t(r != 0);
          // Text out of range gets 244 quoting the text, as '300' to tinyint does.
          if (!intRange(t, r)) {
            raise(244, 16, w("The conversion of the ") + w(typeName(isStringType(src.type) ? src.type : SqlType::NVarChar)) +
                               w(" value '") + s + w("' overflowed an ") + w(typeName(t)) + w(" column. Use a larger integer column."));
          }
          return r;
        }
        case 5: {
          const Bytes& b = std::get<Bytes>(v);
          uint64_t x = 0;
          // Bytes are read big-endian into 64 bits, so 0x0102 gives 258; with more than 8 bytes
          // only the last 8 remain.
          for (unsigned char c : b) x = (x << 8) | c;
          r = int64_t(x); break;
        }
        case 6: {
          const auto& d = std::get<DateTimeValue>(v);
          // Days since 1900-01-01, rounded up from noon: 1900-01-02 18:00 gives 2.
          r = d.days - daysFromCivil(1900, 1, 1) + (d.ticks >= kTicksPerDay / 2 ? 1 : 0); break;
        }
        default: convFail(v, src, dst);
      }
      if (t == SqlType::Bit) return int64_t(r != 0);
      if (!intRange(t, r)) overflow(t, v, src);
      return r;
    }
    if (t == SqlType::Decimal || t == SqlType::Numeric || t == SqlType::Money || t == SqlType::SmallMoney) {
      // money keeps scale 4 and precision 19, smallmoney precision 10; decimal with precision 0
      // uses 18.
      int scale = (t == SqlType::Money || t == SqlType::SmallMoney) ? 4 : dst.scale;
      int prec = (t == SqlType::Money) ? 19 : t == SqlType::SmallMoney ? 10 : (dst.precision ? dst.precision : 18);
      Decimal r;
      switch (v.index()) {
        case 1: r = rescale(Decimal{std::get<int64_t>(v), 0}, scale); break;
        case 2: r = decimalFromDouble(std::get<double>(v), scale); break;
        case 3: r = rescale(std::get<Decimal>(v), scale); break;
        case 4: {
          Decimal d; bool isF = false; double fl = 0;
          u16 s = std::get<u16>(v);
          if ((t == SqlType::Money || t == SqlType::SmallMoney)) {
            // Commas and dollar signs are dropped for money, so "$1,234.5" reads as 1234.5.
            u16 c; for (char16_t ch : s) if (ch != ',' && ch != '$') c.push_back(ch);
            s = c;
          }
          if (!parseNumberText(s, d, isF, fl)) convFail(v, src, dst);
          r = isF ? decimalFromDouble(fl, scale) : rescale(d, scale);
          break;
        }
        default: convFail(v, src, dst);
      }
      // Checked after rescaling to the target scale: 1234.5 to decimal(5,2) is 123450, six digits
      // against five, so 8115; a text source is named varchar.
      if (digitsOf(r.unscaled) > prec && r.unscaled != 0) {
        raise(8115, 16, w("Arithmetic overflow error converting ") + w(typeName(v.index() == 4 ? SqlType::VarChar : src.type)) +
                            w(" to data type ") + w(typeName(t)) + u".");
      }
      return r;
    }
    if (t == SqlType::Float || t == SqlType::Real) {
      double r;
      switch (v.index()) {
        case 1: r = double(std::get<int64_t>(v)); break;
        case 2: r = std::get<double>(v); break;
        case 3: r = decimalToDouble(std::get<Decimal>(v)); break;
        case 4: {
          Decimal d; bool isF = false; double fl = 0;
          if (!parseNumberText(std::get<u16>(v), d, isF, fl)) convFail(v, src, dst);
          r = isF ? fl : decimalToDouble(d);
          break;
        }
        // Days since 1900-01-01 plus the fraction of the day: 1900-01-02 06:00 gives 1.25.
        case 6: { const auto& d = std::get<DateTimeValue>(v); r = double(d.days - daysFromCivil(1900, 1, 1)) + double(d.ticks) / double(kTicksPerDay); break; }
        default: convFail(v, src, dst);
      }
      // real is rounded through a 32-bit float.
      if (t == SqlType::Real) r = double(float(r));
      return r;
    }
    if (t == SqlType::DateTimeOffset) return toDateTimeOffset(v, src, dst);
    if (isDateType(t)) {
      DateTimeValue d;
      switch (v.index()) {
        case 6: d = std::get<DateTimeValue>(v); break;
        // A datetimeoffset keeps its local time and drops the offset.
        case 8: d = std::get<DateTimeOffsetValue>(v).local; break;
        case 4: {
          // date, time and datetime2 read a text's offset and keep its local time
          DateTimeOffsetValue o;
          bool hasOffset = false, hd = true, ht;
          // date, time and datetime2 accept a trailing offset and keep the local time; datetime
          // and smalldatetime read plain date and time text only.
          bool ok = t == SqlType::Date || t == SqlType::Time || t == SqlType::DateTime2
                        ? parseDateTimeOffset(std::get<u16>(v), o, hasOffset)
                        : parseDateTime(std::get<u16>(v), o.local, hd, ht);
          if (!ok) convFail(v, src, dst);
          d = o.local;
          if (!hd) d.days = daysFromCivil(1900, 1, 1);
          break;
        }
        case 1: case 2: case 3: {
          // Numbers convert only to datetime and smalldatetime; date, datetime2 and time refuse
          // them with 529.
          if (t == SqlType::Date || t == SqlType::DateTime2 || t == SqlType::Time)
            raise(529, 16, w("Explicit conversion from data type ") + w(typeName(src.type)) + w(" to ") + w(typeName(t)) + w(" is not allowed."), true);
          double x = v.index() == 1 ? double(std::get<int64_t>(v)) : v.index() == 2 ? std::get<double>(v) : decimalToDouble(std::get<Decimal>(v));
          // The whole part counts days from 1900-01-01 and the fraction is the time of day: 1.5 is
          // 1900-01-02 12:00, and -1 is 1899-12-31 because floor rounds down.
          double days = std::floor(x);
          d.days = daysFromCivil(1900, 1, 1) + int64_t(days);
          d.ticks = int64_t(std::llround((x - days) * double(kTicksPerDay)));
          break;
        }
        default: convFail(v, src, dst);
      }
      // date drops the time and time fixes the date at 1900-01-01.
      if (t == SqlType::Date) d.ticks = 0;
      else if (t == SqlType::Time) d.days = daysFromCivil(1900, 1, 1);
      else if (t == SqlType::DateTime) {
        // 1/300 s resolution
        int64_t ms3 = (d.ticks * 3 + 50000) / 100000;   // in 1/300 s
        d.ticks = ms3 * 100000 / 3;
        if (d.ticks >= kTicksPerDay) { d.ticks -= kTicksPerDay; ++d.days; }
        if (d.days < daysFromCivil(1753, 1, 1))
          raise(242, 16, w("The conversion of a ") + w(typeName(src.type == SqlType::DateTime ? SqlType::VarChar : src.type)) +
                             w(" data type to a datetime data type resulted in an out-of-range value."), true);
      } else if (t == SqlType::SmallDateTime) {
        // Rounds to the nearest minute; 30 seconds (300000000 ticks) rounds up.
        int64_t mins = (d.ticks + 300000000LL) / 600000000LL;
        d.ticks = mins * 600000000LL;
        if (d.ticks >= kTicksPerDay) { d.ticks -= kTicksPerDay; ++d.days; }
      } else if (t == SqlType::DateTime2 || t == SqlType::Time) {
        // time rounds without day carry, so a time rounded past midnight wraps to 00:00.
        roundToScale(d, dst.scale, t != SqlType::Time);
      }
      return d;
    }
    if (t == SqlType::UniqueIdentifier) {
      if (v.index() == 7) return v;
      if (v.index() == 4) {
        Guid g;
        if (!parseGuid(std::get<u16>(v), g)) convFail(v, src, dst);
        return g;
      }
      // Binary gives its first 16 bytes in stored order; shorter binary fails.
      if (v.index() == 5 && std::get<Bytes>(v).size() >= 16) {
        Guid g; std::memcpy(g.data(), std::get<Bytes>(v).data(), 16); return g;
      }
      convFail(v, src, dst);
    }
    if (t == SqlType::Binary || t == SqlType::VarBinary || t == SqlType::Image) {
      Bytes b;
      switch (v.index()) {
        case 5: b = std::get<Bytes>(v); break;
        case 4: {
          const u16& s = std::get<u16>(v);
          // Style 1 takes hex with an optional 0x, style 2 bare hex; an odd count of hex digits or
          // a non-hex pair fails.
          if (style == 1 || style == 2) {
            std::string h = text::toUtf8(s);
            if (style == 1 && h.size() >= 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) h = h.substr(2);
            if (h.size() % 2) convFail(v, src, dst);
            for (size_t i = 0; i < h.size(); i += 2) {
              if (!std::isxdigit(static_cast<unsigned char>(h[i])) || !std::isxdigit(static_cast<unsigned char>(h[i + 1]))) convFail(v, src, dst);
              b.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
            }
          } else if (isUnicodeType(src.type)) {
            // Unicode text gives two bytes per character, low byte first; other text is encoded
            // through the code page.
            for (char16_t c : s) { b.push_back(char(c & 0xFF)); b.push_back(char(c >> 8)); }
          } else {
            b = codepage::encode(s);
          }
          break;
        }
        case 1: {
          int64_t x = std::get<int64_t>(v);
          // An integer fills the byte width of its source type, big-endian: int 1 gives 00 00 00
          // 01, bigint 8 bytes, tinyint and bit 1 byte.
          int n = src.type == SqlType::BigInt ? 8 : src.type == SqlType::SmallInt ? 2 : src.type == SqlType::TinyInt || src.type == SqlType::Bit ? 1 : 4;
          for (int i = n - 1; i >= 0; --i) b.push_back(char((x >> (8 * i)) & 0xFF));
          break;
        }
        case 7: { const Guid& g = std::get<Guid>(v); b.assign(reinterpret_cast<const char*>(g.data()), 16); break; }
        default: convFail(v, src, dst);
      }
      // 258 as binary(1) gives 0x02; text and other values keep their leading bytes.
      if (dst.length > 0 && int(b.size()) > dst.length) {
        // numbers keep their low-order bytes, other values their leading bytes
        if (v.index() == 1) b = b.substr(b.size() - size_t(dst.length));
        else b.resize(size_t(dst.length));
      }
      // binary is padded with zero bytes to its length; varbinary is not.
      if (t == SqlType::Binary && dst.length > 0 && int(b.size()) < dst.length) b.append(size_t(dst.length) - b.size(), '\0');
      return b;
    }
    // A sql_variant target keeps the value and its stored form as they are.
    if (t == SqlType::SqlVariant) return v;
    convFail(v, src, dst);
  } catch (SqlError&) {
    if (tryOnly) return std::monostate{};
    throw;
  }
}

// The type of higher precedence wins. Two strings take the longer length, or max if either is max,
// and become nvarchar when only the losing side is Unicode. Two decimals keep the larger scale and
// the larger count of integer digits, capped at 38: decimal(5,3) with decimal(6,1) gives scale 3
// and 5 + 3 = 8 precision.
TypeInfo commonType(const TypeInfo& a, const TypeInfo& b) {
  if (typePrecedence(a.type) >= typePrecedence(b.type)) {
    TypeInfo r = a;
    if (isStringType(a.type) && isStringType(b.type)) {
      r.length = (a.length < 0 || b.length < 0) ? -1 : std::max(a.length, b.length);
      if (isUnicodeType(b.type) && !isUnicodeType(a.type)) r.type = SqlType::NVarChar;
    }
    if ((a.type == SqlType::Decimal || a.type == SqlType::Numeric) && (b.type == SqlType::Decimal || b.type == SqlType::Numeric)) {
      r.scale = std::max(a.scale, b.scale);
      r.precision = std::min(38, std::max(a.precision - a.scale, b.precision - b.scale) + r.scale);
    }
    return r;
  }
  // Ties go to a, so swapping makes the choice symmetric.
  return commonType(b, a);
}

// Returns -1, 0 or 1. Values of the same stored form compare directly whatever their declared
// types.
int compareValues(const Value& a, const TypeInfo& ta0, const Value& b, const TypeInfo& tb0) {
  TypeInfo ta = ta0, tb = tb0;
  // fast paths on the stored representation
  if (a.index() == b.index()) {
    switch (a.index()) {
      case 1: { int64_t x = std::get<int64_t>(a), y = std::get<int64_t>(b); return x < y ? -1 : x > y; }
      case 2: { double x = std::get<double>(a), y = std::get<double>(b); return x < y ? -1 : x > y; }
      // Text order follows text::compare.
      case 4: return text::compare(std::get<u16>(a), std::get<u16>(b));
      case 3: {
        const Decimal& x = std::get<Decimal>(a); const Decimal& y = std::get<Decimal>(b);
        // Both sides are aligned to the larger scale: 1.5 (15, scale 1) and 1.50 (150, scale 2)
        // both become 150, so they are equal.
        int s = std::max(x.scale, y.scale);
        __int128 xv = x.unscaled * pow10(s - x.scale), yv = y.unscaled * pow10(s - y.scale);
        return xv < yv ? -1 : xv > yv;
      }
      case 5: {
        // Trailing zero bytes are dropped first, so 0x0100 equals 0x01; valueKey drops them the
        // same way.
        Bytes x = std::get<Bytes>(a), y = std::get<Bytes>(b);
        while (!x.empty() && x.back() == 0) x.pop_back();
        while (!y.empty() && y.back() == 0) y.pop_back();
        return x < y ? -1 : x > y;
      }
      case 6: {
        const auto& x = std::get<DateTimeValue>(a); const auto& y = std::get<DateTimeValue>(b);
        if (x.days != y.days) return x.days < y.days ? -1 : 1;
        return x.ticks < y.ticks ? -1 : x.ticks > y.ticks;
      }
      case 8: {   // by the instant in UTC
        // Two datetimeoffsets compare by UTC instant, so 10:00 +05:30 equals 04:30 +00:00.
        DateTimeValue x = utcOf(std::get<DateTimeOffsetValue>(a)), y = utcOf(std::get<DateTimeOffsetValue>(b));
        if (x.days != y.days) return x.days < y.days ? -1 : 1;
        return x.ticks < y.ticks ? -1 : x.ticks > y.ticks;
      }
      case 7: {
        // SQL Server orders uniqueidentifier by byte groups 10-15, 8-9, 6-7, 4-5, 0-3
        const Guid& x = std::get<Guid>(a); const Guid& y = std::get<Guid>(b);
        static const int order[] = {10, 11, 12, 13, 14, 15, 8, 9, 6, 7, 4, 5, 0, 1, 2, 3};
        for (int i : order) if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
        return 0;
      }
    }
  }
  // NULL sorts before any other value, and two NULLs are equal.
  if (a.index() == 0 || b.index() == 0) return a.index() == b.index() ? 0 : a.index() == 0 ? -1 : 1;
  // A declared string type over a non-text stored value is replaced by the inferred type; stored
  // text under a non-string type is treated as nvarchar(max).
  if (a.index() != 4 && ta.type != SqlType::SqlVariant && isStringType(ta.type)) ta = typeOfValue(a);
  if (b.index() != 4 && tb.type != SqlType::SqlVariant && isStringType(tb.type)) tb = typeOfValue(b);
  if (a.index() == 4 && !isStringType(ta.type)) ta = TypeInfo{SqlType::NVarChar, -1, 0, 0};
  if (b.index() == 4 && !isStringType(tb.type)) tb = TypeInfo{SqlType::NVarChar, -1, 0, 0};
  // A declared type that disagrees with the stored form is replaced, except for int64 and
  // DateTimeValue forms, whose declared type (bit, smalldatetime and the like) is kept.
  if (a.index() != 4 && a.index() != 0 && !isStringType(ta.type) && typeOfValue(a).type != ta.type && a.index() != 1 && a.index() != 6) ta = typeOfValue(a);
  if (b.index() != 4 && b.index() != 0 && !isStringType(tb.type) && typeOfValue(b).type != tb.type && b.index() != 1 && b.index() != 6) tb = typeOfValue(b);
  TypeInfo ct = commonType(ta, tb);
  // The common type is widened so neither conversion truncates or rounds: strings become max,
  // decimals precision 38, integers bigint, and every date and time type datetime2(7).
  if (isStringType(ct.type)) ct.length = -1;
  if (ct.type == SqlType::Decimal || ct.type == SqlType::Numeric) { ct.precision = 38; }
  if (isIntegerType(ct.type)) ct.type = SqlType::BigInt;
  if (ct.type == SqlType::Date || ct.type == SqlType::Time || ct.type == SqlType::SmallDateTime) ct.type = SqlType::DateTime2, ct.scale = 7;
  if (ct.type == SqlType::DateTime) ct.type = SqlType::DateTime2, ct.scale = 7;
  if (ct.type == SqlType::DateTimeOffset) ct.scale = 7;
  // Converted values of the same form are compared by the fast paths above; if they still differ
  // in form, the result is 0.
  Value x = convert(a, ta, ct), y = convert(b, tb, ct);
  if (x.index() == y.index()) return compareValues(x, ct, y, ct);
  return 0;
}

// The name SQL Server's messages give an arithmetic operator.
static const char* operatorName(const std::string& op) {
  // Any operator not matched earlier is named "modulo".
  return op == "+" ? "add" : op == "-" ? "subtract" : op == "*" ? "multiply" : op == "/" ? "divide" : "modulo";
}

// Each returns true on overflow and leaves the wrapped result in r.
static bool addOverflow(int64_t a, int64_t b, int64_t& r) { return __builtin_add_overflow(a, b, &r); }
static bool subOverflow(int64_t a, int64_t b, int64_t& r) { return __builtin_sub_overflow(a, b, &r); }
static bool mulOverflow(int64_t a, int64_t b, int64_t& r) { return __builtin_mul_overflow(a, b, &r); }

// Returns the result and sets rt to its type. Operands are normalised first, then the first
// matching case decides: string concatenation, datetimeoffset refusal, date plus number, string or
// binary types, integer, float, date subtraction, and otherwise decimal or money.
Value arith(const std::string& op, const Value& a, const TypeInfo& ta0, const Value& b, const TypeInfo& tb0, TypeInfo& rt) {
  TypeInfo ta = ta0, tb = tb0;
  // an untyped NULL takes the type of the other operand
  if (ta.type == SqlType::SqlVariant && isNull(a)) ta = tb.type == SqlType::SqlVariant ? TypeInfo{SqlType::Int, 4, 10, 0} : tb;
  if (tb.type == SqlType::SqlVariant && isNull(b)) tb = ta;
  if (!isNull(a) && a.index() != 4 && isStringType(ta.type)) ta = typeOfValue(a);
  if (!isNull(b) && b.index() != 4 && isStringType(tb.type)) tb = typeOfValue(b);
  // string concatenation
  if (op == "+" && isStringType(ta.type) && isStringType(tb.type)) {
    rt = commonType(ta, tb);
    rt.type = (isUnicodeType(ta.type) || isUnicodeType(tb.type)) ? SqlType::NVarChar : SqlType::VarChar;
    rt.length = (ta.length < 0 || tb.length < 0) ? -1 : ta.length + tb.length;
    if (rt.length > (rt.type == SqlType::NVarChar ? 4000 : 8000)) rt.length = -1;
    if (isNull(a) || isNull(b)) return std::monostate{};
    return toText(a, ta) + toText(b, tb);
  }
  if (ta.type == SqlType::DateTimeOffset || tb.type == SqlType::DateTimeOffset) {
    // no arithmetic on datetimeoffset: DATEADD and DATEDIFF do it
    const TypeInfo& other = ta.type == SqlType::DateTimeOffset ? tb : ta;
    // datetimeoffset with another datetimeoffset or with text gets 8117; with anything else it
    // gets 206.
    if (other.type == SqlType::DateTimeOffset || isStringType(other.type))
      raise(8117, 16, w("Operand data type datetimeoffset is invalid for ") + w(operatorName(op)) + w(" operator."), true);
    raise(206, 16, w("Operand type clash: ") + w(typeName(ta.type)) + w(" is incompatible with ") + w(typeName(tb.type)), true);
  }
  // A date plus a number, either way round, adds days through datetime, and the result keeps the
  // date's type: '2001-09-11' + 1.5 is 2001-09-12 12:00.
  if (op == "+" && (isDateType(ta.type) || isDateType(tb.type)) && !(isDateType(ta.type) && isDateType(tb.type))) {
    const Value& dv = isDateType(ta.type) ? a : b;
    const TypeInfo& dt = isDateType(ta.type) ? ta : tb;
    const Value& nv = isDateType(ta.type) ? b : a;
    const TypeInfo& nt = isDateType(ta.type) ? tb : ta;
    rt = dt;
    if (isNull(dv) || isNull(nv)) return std::monostate{};
    double x = std::get<double>(convert(nv, nt, TypeInfo{SqlType::Float, 8, 53, 0}));
    DateTimeValue d = std::get<DateTimeValue>(convert(dv, dt, TypeInfo{SqlType::DateTime, 8, 23, 3}));
    double total = double(d.days) + double(d.ticks) / double(kTicksPerDay) + x;
    DateTimeValue r; r.days = int64_t(std::floor(total)); r.ticks = int64_t(std::llround((total - std::floor(total)) * double(kTicksPerDay)));
    return r;
  }
  rt = commonType(ta, tb);
  // Here a string, uniqueidentifier or binary common type refuses arithmetic, except binary '+',
  // which concatenates into varbinary(max).
  if (isStringType(rt.type) || rt.type == SqlType::UniqueIdentifier || rt.type == SqlType::Binary || rt.type == SqlType::VarBinary) {
    if (op == "+" && (rt.type == SqlType::Binary || rt.type == SqlType::VarBinary)) {
      rt = TypeInfo{SqlType::VarBinary, -1, 0, 0};
      if (isNull(a) || isNull(b)) return std::monostate{};
      return std::get<Bytes>(convert(a, ta, rt)) + std::get<Bytes>(convert(b, tb, rt));
    }
    raise(8117, 16, w("Operand data type ") + w(typeName(rt.type)) + w(" is invalid for ") + w(operatorName(op)) +
                        w(" operator."), true);
  }
  // bit operands give an int result for + - * / %; bitwise operators keep bit.
  if (rt.type == SqlType::Bit && (op == "+" || op == "-" || op == "*" || op == "/" || op == "%")) rt = TypeInfo{SqlType::Int, 4, 10, 0};
  // A NULL result still converts the non-null side, so text that cannot become the result type
  // raises an error.
  if (isNull(a) || isNull(b)) {
    // still validate the conversion of the non-null side
    if (!isNull(a)) convert(a, ta, rt);
    if (!isNull(b)) convert(b, tb, rt);
    return std::monostate{};
  }
  // Integers are computed in 64 bits, and the result is then checked against the result type.
  // tinyint and smallint arithmetic results are int, so tinyint 200 + tinyint 100 is 300, while
  // int 2147483647 + 1 raises 8115. INT64_MIN / -1 overflows and % -1 gives 0.
  if (isIntegerType(rt.type)) {
    int64_t x = std::get<int64_t>(convert(a, ta, TypeInfo{SqlType::BigInt, 8, 19, 0}));
    int64_t y = std::get<int64_t>(convert(b, tb, TypeInfo{SqlType::BigInt, 8, 19, 0}));
    int64_t r = 0;
    bool of = false;
    if (op == "+") of = addOverflow(x, y, r);
    else if (op == "-") of = subOverflow(x, y, r);
    else if (op == "*") of = mulOverflow(x, y, r);
    else if (op == "/") {
      if (y == 0) raise(8134, 16, w("Divide by zero error encountered."));
      if (x == INT64_MIN && y == -1) of = true; else r = x / y;
    } else if (op == "%") {
      if (y == 0) raise(8134, 16, w("Divide by zero error encountered."));
      r = (y == -1) ? 0 : x % y;
    } else if (op == "&") r = x & y;
    else if (op == "|") r = x | y;
    else if (op == "^") r = x ^ y;
    if (rt.type == SqlType::TinyInt || rt.type == SqlType::SmallInt) {
      if (op != "&" && op != "|" && op != "^") rt = TypeInfo{SqlType::Int, 4, 10, 0};
    }
    if (of || !intRange(rt.type, r))
      raise(8115, 16, w("Arithmetic overflow error converting expression to data type ") + w(typeName(rt.type)) + u".");
    return r;
  }
  // Bitwise operators need integer operands; anything else gets 402.
  if (op == "&" || op == "|" || op == "^")
    raise(402, 16, w("The data types ") + w(typeName(ta.type)) + w(" and ") + w(typeName(tb.type)) +
                       w(" are incompatible in the ") + w(op == "&" ? "'&'" : op == "|" ? "'|'" : "'^'") + w(" operator."), true);
  // Floating arithmetic always yields float; dividing or taking the modulo by zero raises 8134,
  // and % uses std::fmod.
  if (rt.type == SqlType::Float || rt.type == SqlType::Real) {
    double x = std::get<double>(convert(a, ta, TypeInfo{SqlType::Float, 8, 53, 0}));
    double y = std::get<double>(convert(b, tb, TypeInfo{SqlType::Float, 8, 53, 0}));
    rt = TypeInfo{SqlType::Float, 8, 53, 0};
    if ((op == "/" || op == "%") && y == 0) raise(8134, 16, w("Divide by zero error encountered."));
    if (op == "+") return x + y;
    if (op == "-") return x - y;
    if (op == "*") return x * y;
    if (op == "/") return x / y;
    return std::fmod(x, y);
  }
  // Dates only subtract, giving the difference in days as a datetime: '2001-09-12' - '2001-09-11'
  // is 1.0, which is 1900-01-02.
  if (isDateType(rt.type)) {
    if (op == "-") {
      double x = std::get<double>(convert(a, ta, TypeInfo{SqlType::Float, 8, 53, 0}));
      double y = std::get<double>(convert(b, tb, TypeInfo{SqlType::Float, 8, 53, 0}));
      TypeInfo d{SqlType::DateTime, 8, 23, 3};
      rt = d;
      return convert(x - y, TypeInfo{SqlType::Float, 8, 53, 0}, d);
    }
    raise(8117, 16, w("Operand data type ") + w(typeName(rt.type)) + w(" is invalid for ") + w(operatorName(op)) +
                        w(" operator."), true);
  }
  // decimal / money arithmetic
  bool money = rt.type == SqlType::Money || rt.type == SqlType::SmallMoney;
  // Decimals and integers (scale 0) are used as they are; anything else is converted to decimal at
  // scale 10, or 0 for an integer type.
  auto toDec = [&](const Value& v, const TypeInfo& t) {
    if (v.index() == 3) return std::get<Decimal>(v);
    if (v.index() == 1) return Decimal{std::get<int64_t>(v), 0};
    return std::get<Decimal>(convert(v, t, TypeInfo{SqlType::Decimal, 17, 38, isIntegerType(t.type) ? 0 : 10}));
  };
  Decimal x = toDec(a, ta), y = toDec(b, tb);
  // bigint counts as 19 digits and other integers as 10; decimals use their declared precision, at
  // least 1.
  int p1 = isIntegerType(ta.type) ? (ta.type == SqlType::BigInt ? 19 : 10) : std::max(ta.precision, 1);
  int p2 = isIntegerType(tb.type) ? (tb.type == SqlType::BigInt ? 19 : 10) : std::max(tb.precision, 1);
  int s1 = x.scale, s2 = y.scale;
  Decimal r;
  // +, - and % align both sides to the larger scale; precision is the larger count of integer
  // digits plus the scale plus 1: decimal(5,2) + decimal(7,4) gives scale 4 and max(3, 3) + 4 + 1
  // = 8.
  if (op == "+" || op == "-" || op == "%") {
    int s = std::max(s1, s2);
    Decimal xa = rescale(x, s), ya = rescale(y, s);
    if (op == "%") {
      if (ya.unscaled == 0) raise(8134, 16, w("Divide by zero error encountered."));
      r = Decimal{xa.unscaled % ya.unscaled, s};
    } else {
      r = Decimal{op == "+" ? xa.unscaled + ya.unscaled : xa.unscaled - ya.unscaled, s};
    }
    rt.precision = std::min(38, std::max(p1 - s1, p2 - s2) + s + 1); rt.scale = s;
  } else if (op == "*") {
    // The product is exact at scale s1 + s2 with precision p1 + p2 + 1. Past 38 the scale is cut
    // but kept at least min(s, 6): decimal(38,10) × decimal(38,10) gives p 77 and s 20, cut to
    // scale 6 and precision 38, and the product is rounded to that scale.
    __int128 m;
    if (__builtin_mul_overflow(x.unscaled, y.unscaled, &m)) raise(8115, 16, w("Arithmetic overflow error converting expression to data type numeric."));
    r = Decimal{m, s1 + s2};
    int p = p1 + p2 + 1, s = s1 + s2;
    if (p > 38) { s = std::max(std::min(s, 6), s - (p - 38)); p = 38; }
    r = rescale(r, s);
    rt.precision = p; rt.scale = s;
  } else {  // '/'
    if (y.unscaled == 0) raise(8134, 16, w("Divide by zero error encountered."));
    // The scale is at least 6, s1 + p2 + 1, cut like the product's when the precision passes 38.
    int s = std::max(6, s1 + p2 + 1);
    int p = p1 - s1 + s2 + s;
    if (p > 38) { s = std::max(std::min(s, 6), s - (p - 38)); p = 38; }
    // result = x / y at scale s: (x.u * 10^(s + s2 - s1)) / y.u
    int k = s + s2 - s1;
    __int128 num = x.unscaled;
    long double approx = (long double)x.unscaled / (long double)y.unscaled;
    // Exact when the shifted numerator fits 38 digits, rounding half away from zero; otherwise a
    // long double quotient is used. decimal(5,2) 1.00 / int 3 gives s = max(6, 2 + 10 + 1) = 13
    // and k = 11, so 10^13 / 3 is 3333333333333, read as 0.3333333333333.
    if (k >= 0 && digitsOf(num) + k <= 38) {
      num *= pow10(k);
      __int128 q = num / y.unscaled, rem = num % y.unscaled;
      if (rem < 0) rem = -rem;
      __int128 yd = y.unscaled < 0 ? -y.unscaled : y.unscaled;
      if (rem * 2 >= yd) q += ((num < 0) != (y.unscaled < 0)) ? -1 : 1;
      r = Decimal{q, s};
    } else {
      r = Decimal{__int128(approx * std::pow(10.0L, s + s2 - s1)), s};
    }
    rt.precision = p; rt.scale = s;
  }
  // money results are rounded to scale 4 and typed money(19,4) or smallmoney; all others are typed
  // decimal.
  if (money) { r = rescale(r, 4); rt = TypeInfo{rt.type, 8, 19, 4}; }
  else rt.type = SqlType::Decimal;
  return r;
}

// Builds a byte key in which equal values give equal keys across stored forms. The first character
// is '0' plus the index. A whole float, and a decimal that is whole after trailing fraction zeros
// are dropped and fits int64, take the int64 form, so 2, 2.0 and 2.00 share a key; 1.50 keys as
// 1.5. Text keys by its collation key, bytes without trailing zeros, and datetimeoffset by its UTC
// instant.
std::string valueKey(const Value& v) {
  std::string k;
  k.push_back(char('0' + v.index()));
  switch (v.index()) {
    case 1: { int64_t x = std::get<int64_t>(v); k.append(reinterpret_cast<const char*>(&x), 8); break; }
    case 2: { double x = std::get<double>(v); if (x == double(int64_t(x)) && std::fabs(x) < 9e18) { k[0] = '1'; int64_t i = int64_t(x); k.append(reinterpret_cast<const char*>(&i), 8); } else k.append(reinterpret_cast<const char*>(&x), 8); break; }
    case 3: {
      Decimal d = std::get<Decimal>(v);
      while (d.scale > 0 && d.unscaled % 10 == 0) { d.unscaled /= 10; --d.scale; }
      if (d.scale == 0 && d.unscaled <= INT64_MAX && d.unscaled >= INT64_MIN) {
        k[0] = '1'; int64_t i = int64_t(d.unscaled); k.append(reinterpret_cast<const char*>(&i), 8);
      } else { k.append(reinterpret_cast<const char*>(&d.unscaled), 16); k.push_back(char(d.scale)); }
      break;
    }
    case 4: { u16 s = text::key(std::get<u16>(v)); k.append(reinterpret_cast<const char*>(s.data()), s.size() * 2); break; }
    case 5: { Bytes b = std::get<Bytes>(v); while (!b.empty() && b.back() == 0) b.pop_back(); k += b; break; }
    case 6: { auto d = std::get<DateTimeValue>(v); k.append(reinterpret_cast<const char*>(&d.days), 8); k.append(reinterpret_cast<const char*>(&d.ticks), 8); break; }
    case 7: { const Guid& g = std::get<Guid>(v); k.append(reinterpret_cast<const char*>(g.data()), 16); break; }
    case 8: { auto d = utcOf(std::get<DateTimeOffsetValue>(v)); k.append(reinterpret_cast<const char*>(&d.days), 8); k.append(reinterpret_cast<const char*>(&d.ticks), 8); break; }
  }
  return k;
}

}  // namespace standin
