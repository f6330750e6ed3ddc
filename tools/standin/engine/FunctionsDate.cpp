// Built-in date and time functions.
#include "tools/standin/engine/Exec.h"
#include "tools/standin/engine/Functions.h"
#include "tools/standin/engine/Text.h"

#include <climits>
#include <cstdio>

namespace standin::eng {

using text::w;

namespace {

// Result-type rules that ignore the argument types: every call typed by intType is int, and by
// dateType is date.
TypeInfo intType(const ArgTypes&) { return types::kInt; }
TypeInfo dateType(const ArgTypes&) { return types::kDate; }

// The canonical datepart of a DATEADD/DATEDIFF/DATEPART/DATENAME word, or "".
std::string datePart(const u16& p) {
  // Words are compared after ASCII upper-casing, so case does not matter, and the first matching
  // test wins. A lone "Y" therefore means day of year, not year, because the YEAR test lists only
  // YEAR, YY and YYYY. Likewise "W" means weekday and "M" means month.
  std::string s = text::upperAscii(text::toUtf8(p));
  if (s == "YEAR" || s == "YY" || s == "YYYY") return "Y";
  if (s == "QUARTER" || s == "QQ" || s == "Q") return "Q";
  if (s == "MONTH" || s == "MM" || s == "M") return "M";
  if (s == "DAYOFYEAR" || s == "DY" || s == "Y") return "DY";
  if (s == "DAY" || s == "DD" || s == "D") return "D";
  if (s == "WEEK" || s == "WK" || s == "WW") return "WK";
  if (s == "WEEKDAY" || s == "DW" || s == "W") return "DW";
  if (s == "HOUR" || s == "HH") return "H";
  if (s == "MINUTE" || s == "MI" || s == "N") return "MI";
  if (s == "SECOND" || s == "SS" || s == "S") return "S";
  if (s == "MILLISECOND" || s == "MS") return "MS";
  if (s == "MICROSECOND" || s == "MCS") return "MCS";
  if (s == "NANOSECOND" || s == "NS") return "NS";
  if (s == "TZOFFSET" || s == "TZ") return "TZ";
  return "";
}

// Argument 0 is read with word(0) as a bare keyword. An unknown word raises 155 with the function
// name in lower case, for example "'foo' is not a recognized dateadd option."
std::string partOf(FnCall& c) {
  u16 word = c.word(0);
  std::string part = datePart(word);
  if (part.empty()) raise(155, 15, w("'") + word + w("' is not a recognized ") + text::lower(w(c.name.c_str())) + w(" option."), true);
  return part;
}

// The value v of argument i as a date and time (strings read as datetime2). A
// datetimeoffset gives its local date and time, or with 'utc' its instant in UTC.
DateTimeValue dateValue(FnCall& c, size_t i, const Value& v, bool utc = false) {
  // A datetimeoffset skips type conversion entirely. Any other value is converted according to its
  // argument type.
  if (auto o = std::get_if<DateTimeOffsetValue>(&v)) return utc ? utcOf(*o) : o->local;
  TypeInfo t = c.typeOf(i, v);
  // datetime values, and anything that is neither a date type nor text (a number, for instance),
  // go through datetime. Text and the other date types go through datetime2, so text keeps up to 7
  // fractional digits.
  const TypeInfo& as = t.type == SqlType::DateTime || (!isDateType(t.type) && !isStringType(t.type)) ? types::kDateTime : types::kDateTime2;
  return std::get<DateTimeValue>(convert(v, t, as));
}

// Argument i as a date and time; 'null' tells whether it was NULL.
DateTimeValue dateArg(FnCall& c, size_t i, bool& null, bool utc = false) {
  // When the argument is NULL, the returned DateTimeValue is only a default, and callers must test
  // 'null' before using it.
  Value v = c.arg(i);
  null = isNull(v);
  return null ? DateTimeValue{} : dateValue(c, i, v, utc);
}

// Splits the day count into year, month and day. Callers index month tables with m - 1, so m is
// taken as 1-based.
void civil(const DateTimeValue& d, int64_t& y, unsigned& m, unsigned& day) { civilFromDays(d.days, y, m, day); }

// The clock runs in UTC, so local time is UTC and SYSDATETIMEOFFSET() is at +00:00.
Value now(FnCall& c) {
  // The result type chosen at registration decides the form of the value. datetime is converted
  // down from datetime2, datetimeoffset wraps the reading at offset 0, and every other type gets
  // the datetime2 reading unchanged. This is why GETUTCDATE and GETDATE share this code.
  DateTimeValue d = nowLocal();
  if (c.resultType.type == SqlType::DateTime) return convert(d, types::kDateTime2, types::kDateTime);
  if (c.resultType.type == SqlType::DateTimeOffset) return DateTimeOffsetValue{d, 0};
  return d;
}

// The time zone argument of TODATETIMEOFFSET / SWITCHOFFSET: minutes as a number or
// '{+|-}hh:mm' as text, within 14 hours either way (9812 otherwise).
int timeZoneArg(FnCall& c, size_t i, bool& null) {
  Value v = c.arg(i);
  null = isNull(v);
  if (null) return 0;
  int minutes = 0;
  bool ok;
  // Text is parsed by parseOffset. Every other kind of value is converted to int.
  if (auto s = std::get_if<u16>(&v)) ok = parseOffset(*s, minutes);
  else {
    Value m = convert(v, c.typeOf(i, v), types::kInt, 0, true);
    // The range -840..840 minutes is 14 hours. For example, 330 (+05:30) passes, while 841 or a
    // conversion that gives NULL raises 9812.
    ok = !isNull(m) && std::get<int64_t>(m) >= -840 && std::get<int64_t>(m) <= 840;
    if (ok) minutes = int(std::get<int64_t>(m));
  }
  if (!ok) raise(9812, 16, w("The timezone provided to builtin function ") + text::lower(w(c.name.c_str())) + w(" is invalid."));
  return minutes;
}

// The result of TODATETIMEOFFSET / SWITCHOFFSET, refused (9813) when its local time or its
// instant in UTC leaves the range of dates.
Value offsetResult(FnCall& c, const DateTimeOffsetValue& r) {
  // Both sides are checked, because a valid local time can still have a UTC instant that falls
  // outside the range once the offset is applied.
  if (!inDateRange(r.local) || !inDateRange(utcOf(r)))
    raise(9813, 16, w("The timezone provided to builtin function ") + text::lower(w(c.name.c_str())) +
                        w(" would cause the datetimeoffset to overflow the range of valid date range in either UTC or local time."));
  // The value is passed through convert with the result type on both sides, so that type's
  // conversion rules are applied to it.
  return convert(r, c.resultType, c.resultType);
}

// TODATETIMEOFFSET(datetime2, tz): the same local time at the given offset.
Value toDateTimeOffset(FnCall& c) {
  bool nul, tzNull;
  // Both arguments are read before the NULL test. A bad time zone therefore raises 9812 even when
  // the date is NULL. Because dateArg is called without 'utc', a datetimeoffset input contributes
  // its local time. For example, '10:00 +02:00' with 60 becomes 10:00 +01:00.
  DateTimeValue local = dateArg(c, 0, nul);
  int tz = timeZoneArg(c, 1, tzNull);
  if (nul || tzNull) return Value{};
  return offsetResult(c, DateTimeOffsetValue{local, tz});
}

// SWITCHOFFSET(datetimeoffset, tz): the same instant seen at another offset.
Value switchOffset(FnCall& c) {
  bool nul, tzNull;
  // Reading with utc=true turns the input into its UTC instant before atOffset moves it. For
  // example, '10:00 +02:00' becomes 08:00 UTC, which SWITCHOFFSET to 60 shows as 09:00 +01:00.
  DateTimeValue utc = dateArg(c, 0, nul, true);
  int tz = timeZoneArg(c, 1, tzNull);
  if (nul || tzNull) return Value{};
  return offsetResult(c, atOffset(utc, tz));
}

// datetimeoffset with the fractional digits of its date argument (datetime: 3).
TypeInfo offsetOfArg(const ArgTypes& a) {
  TypeInfo t = a.at(0);
  // datetime2, time and datetimeoffset keep their own scale. date and smalldatetime give 0, and
  // text or any other type gives 7.
  if (t.type == SqlType::DateTime2 || t.type == SqlType::Time || t.type == SqlType::DateTimeOffset) return dateTimeOffsetType(t.scale);
  return dateTimeOffsetType(t.type == SqlType::DateTime ? 3 : t.type == SqlType::Date || t.type == SqlType::SmallDateTime ? 0 : 7);
}

// Serves YEAR, MONTH and DAY by testing c.name. The argument is always converted through datetime,
// including text, and any name other than YEAR or MONTH yields the day.
Value yearMonthDay(FnCall& c) {
  Value v = c.arg(0);
  if (isNull(v)) return v;
  auto d = std::get<DateTimeValue>(convert(v, c.typeOf(0, v), types::kDateTime));
  int64_t y; unsigned m, dd;
  civil(d, y, m, dd);
  return int64_t(c.name == "YEAR" ? y : c.name == "MONTH" ? m : dd);
}

// DATEADD returns its date argument's type; a text or number is read as datetime.
TypeInfo dateAddType(const ArgTypes& a) {
  TypeInfo t = a.at(2);
  return isDateType(t.type) ? t : types::kDateTime;
}

Value dateAdd(FnCall& c) {
  std::string part = partOf(c);
  // tzoffset is refused before any argument is read, and the message names the result type.
  if (part == "TZ") raise(9810, 16, w("The datepart tzoffset is not supported by date function dateadd for data type ") + w(typeName(c.resultType.type)) + u".");
  bool nul;
  // The number is read before the date, so a NULL number returns NULL without converting the date.
  int64_t k = c.integer(1, nul); if (nul) return Value{};
  Value arg = c.arg(2);
  if (isNull(arg)) return arg;
  // The pointer is taken from the unconverted argument so that the original offset can be
  // reattached at the end. Meanwhile, dateValue yields its local time for the arithmetic.
  const auto* offset = std::get_if<DateTimeOffsetValue>(&arg);
  DateTimeValue d = dateValue(c, 2, arg);
  int64_t y; unsigned m, dd;
  civil(d, y, m, dd);
  // Works on an absolute month index and clamps the day to the new month's length, counting
  // Gregorian leap years. For example, Jan 31 2024 plus 1 month gives total 2024*12+1, which is
  // Feb 2024 with a limit of 29, so the result is Feb 29.
  auto addMonths = [&](int64_t months) {
    int64_t total = y * 12 + (m - 1) + months;
    int64_t ny = total / 12; unsigned nm = unsigned(total % 12) + 1;
    static const unsigned md[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned lim = md[nm - 1] + ((nm == 2 && ((ny % 4 == 0 && ny % 100 != 0) || ny % 400 == 0)) ? 1 : 0);
    d.days = daysFromCivil(ny, nm, std::min(dd, lim));
  };
  // Floor division carries the ticks into whole days. For example, t2 = -1 gives dayShift -1, and
  // the ticks become kTicksPerDay - 1 on the previous day.
  auto addTicks = [&](int64_t ticks) {
    int64_t t2 = d.ticks + ticks;
    int64_t dayShift = t2 >= 0 ? t2 / kTicksPerDay : -((-t2 + kTicksPerDay - 1) / kTicksPerDay);
    d.days += dayShift;
    d.ticks = t2 - dayShift * kTicksPerDay;
  };
  // The tick units imply 10,000,000 ticks per second. Day of year and weekday add plain days, and
  // a week adds 7 days. Nanoseconds become ticks by k / 100, truncated toward zero, so 150 ns adds
  // 1 tick and 99 ns adds none.
  if (part == "Y") addMonths(k * 12);
  else if (part == "Q") addMonths(k * 3);
  else if (part == "M") addMonths(k);
  else if (part == "D" || part == "DY" || part == "DW") d.days += k;
  else if (part == "WK") d.days += 7 * k;
  else if (part == "H") addTicks(k * 36000000000LL);
  else if (part == "MI") addTicks(k * 600000000LL);
  else if (part == "S") addTicks(k * 10000000LL);
  else if (part == "MS") addTicks(k * 10000LL);
  else if (part == "MCS") addTicks(k * 10LL);
  else addTicks(k / 100);
  // The result must lie between day 0 and the day number of 9999-12-31. The same message about
  // datetime is raised whatever the result type is.
  if (d.days < 0 || d.days > daysFromCivil(9999, 12, 31)) raise(517, 16, w("Adding a value to a 'datetime' column caused an overflow."));
  // a datetimeoffset moves its local time and keeps its offset
  if (offset) return convert(DateTimeOffsetValue{d, offset->offsetMinutes}, c.resultType, c.resultType);
  // Every non-offset result is built as datetime2 and then converted to the declared result type,
  // such as datetime or date.
  return convert(d, types::kDateTime2, c.resultType);
}

// DATEDIFF counts the boundaries between two instants; datetimeoffsets are compared in UTC.
Value dateDiff(FnCall& c) {
  std::string part = partOf(c);
  if (part == "TZ") raise(9810, 16, w("The datepart tzoffset is not supported by date function ") + text::lower(w(c.name.c_str())) + w(" for data type datetimeoffset."));
  bool n1, n2;
  // Both sides are read as UTC instants, so different offsets do not change the count.
  DateTimeValue a = dateArg(c, 1, n1, true), b = dateArg(c, 2, n2, true);
  if (n1 || n2) return Value{};
  int64_t ya, yb; unsigned ma, mb, da, db;
  civil(a, ya, ma, da);
  civil(b, yb, mb, db);
  // These parts count calendar boundaries, not elapsed time. For example, from 2023-12-31 to
  // 2024-01-01 gives 1 year, and Q compares year*4 plus the quarter index.
  if (part == "Y") return yb - ya;
  if (part == "Q") return int64_t((yb * 4 + (mb - 1) / 3) - (ya * 4 + (ma - 1) / 3));
  if (part == "M") return int64_t((yb * 12 + mb) - (ya * 12 + ma));
  if (part == "D" || part == "DY" || part == "DW") return b.days - a.days;
  // (days + 1) % 7 is 0 on a Sunday, as the weekday name table shows. Week boundaries therefore
  // fall on Sundays here, whatever @@DATEFIRST is.
  if (part == "WK") return ((b.days + 1) / 7) - ((a.days + 1) / 7);
  // Each instant becomes total ticks in 128-bit arithmetic. The count is then the difference of
  // the floored unit indexes, so 10:59:59 to 11:00:00 counts 1 hour.
  auto ticks = [](const DateTimeValue& x) { return (__int128)x.days * kTicksPerDay + x.ticks; };
  int64_t unit = part == "H" ? 36000000000LL : part == "MI" ? 600000000LL : part == "S" ? 10000000LL : part == "MS" ? 10000LL : 10LL;
  auto floorDiv = [&](__int128 x) { return x >= 0 ? x / unit : -((-x + unit - 1) / unit); };
  __int128 r = floorDiv(ticks(b)) - floorDiv(ticks(a));
  // Only DATEDIFF is held to the int range. DATEDIFF_BIG shares this code and returns the full
  // count.
  if (c.name == "DATEDIFF" && (r > INT32_MAX || r < INT32_MIN))
    raise(535, 16, w("The datediff function resulted in an overflow. The number of dateparts separating two date/time instances is too large. Try to use datediff with a less precise datepart."));
  return int64_t(r);
}

// DATEPART / DATENAME(tzoffset): the offset of a datetimeoffset (a text is read as one),
// in minutes or as +hh:mm; datetime2's is 0, other date and time types have none (9810).
Value offsetPart(FnCall& c) {
  Value v = c.arg(1);
  if (isNull(v)) return v;
  TypeInfo t = c.typeOf(1, v);
  // Text and non-date values pass this test and are read as a datetimeoffset(7) by convert.
  if (isDateType(t.type) && t.type != SqlType::DateTimeOffset && t.type != SqlType::DateTime2)
    raise(9810, 16, w("The datepart tzoffset is not supported by date function ") + text::lower(w(c.name.c_str())) +
                        w(" for data type ") + w(typeName(t.type)) + u".");
  int minutes = std::get<DateTimeOffsetValue>(convert(v, t, dateTimeOffsetType(7))).offsetMinutes;
  // DATENAME formats the minutes with offsetText, while DATEPART returns the number.
  if (c.name == "DATENAME") return offsetText(minutes);
  return int64_t(minutes);
}

Value datePartOrName(FnCall& c) {
  std::string part = partOf(c);
  if (part == "TZ") return offsetPart(c);
  bool nul;
  // A datetimeoffset is read as its local time here, not in UTC.
  DateTimeValue d = dateArg(c, 1, nul); if (nul) return Value{};
  int64_t y; unsigned m, dd;
  civil(d, y, m, dd);
  // secs counts whole seconds since midnight, and the smaller parts below work from d.ticks.
  int64_t secs = d.ticks / 10000000LL;
  // the place of a day in its week, from 0 for @@DATEFIRST's day; weeks begin on that day
  int dateFirst = c.ex.s.dateFirst % 7;
  auto weekday = [dateFirst](int64_t days) { return ((days + 1) % 7 - dateFirst + 7) % 7; };
  int64_t r;
  if (part == "Y") r = y;
  else if (part == "Q") r = (m - 1) / 3 + 1;
  else if (part == "M") r = m;
  else if (part == "D") r = dd;
  else if (part == "DY") r = d.days - daysFromCivil(y, 1, 1) + 1;
  else if (part == "DW") r = weekday(d.days) + 1;
  else if (part == "WK") { int64_t jan1 = daysFromCivil(y, 1, 1); r = (d.days - jan1 + weekday(jan1)) / 7 + 1; }
  else if (part == "H") r = secs / 3600;
  else if (part == "MI") r = secs / 60 % 60;
  else if (part == "S") r = secs % 60;
  else if (part == "MS") r = d.ticks / 10000 % 1000;
  else if (part == "MCS") r = d.ticks / 10 % 1000000;
  else r = d.ticks % 10000000 * 100;
  // Only month and weekday have names. The weekday name uses the Sunday-based index, so it ignores
  // @@DATEFIRST, and every other part is returned as its number in text.
  if (c.name == "DATENAME") {
    static const char* months[] = {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"};
    static const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    if (part == "M") return w(months[m - 1]);
    if (part == "DW") return w(days[(d.days + 1) % 7]);
    return text::num(r);
  }
  return r;
}

Value endOfMonth(FnCall& c) {
  Value v = c.arg(0);
  if (isNull(v)) return v;
  // The date is taken through date, so any time of day is dropped.
  auto d = std::get<DateTimeValue>(convert(v, c.typeOf(0, v), types::kDate));
  int64_t y; unsigned m, dd;
  civil(d, y, m, dd);
  bool nul;
  int64_t add = c.count() > 1 ? c.integer(1, nul) : 0;
  // total is the month index of the month after the target. Its first day minus one is the last
  // day of the target month. For example, 2024-01-15 with 1 gives March 2024, whose day before the
  // first is Feb 29.
  int64_t total = y * 12 + (m - 1) + add + 1;
  return DateTimeValue{daysFromCivil(total / 12, unsigned(total % 12) + 1, 1) - 1, 0};
}

Value dateFromParts(FnCall& c) {
  bool nul;
  int64_t y = c.integer(0, nul); if (nul) return Value{};
  int64_t m = c.integer(1, nul); if (nul) return Value{};
  int64_t d = c.integer(2, nul); if (nul) return Value{};
  DateTimeValue out;
  bool hasDate, hasTime;
  char b[64];
  // The parts are formatted as yyyy-mm-dd text, and parseDateTime decides validity. Whenever it
  // returns false, error 289 is raised.
  std::snprintf(b, sizeof b, "%04lld-%02lld-%02lld", (long long)y, (long long)m, (long long)d);
  if (!parseDateTime(text::fromUtf8(b), out, hasDate, hasTime))
    raise(289, 16, w("Cannot construct data type date, some of the arguments have values which are not valid."));
  return out;
}

Value isDate(FnCall& c) {
  Value v = c.arg(0);
  if (isNull(v)) return int64_t(0);
  // A NULL input gives 0 instead of NULL. Other values count as dates only if conversion to
  // datetime does not give NULL.
  return int64_t(isNull(convert(v, c.typeOf(0, v), types::kDateTime, 0, true)) ? 0 : 1);
}

}  // namespace

// Each entry holds the name, the minimum and maximum argument counts, the result-type rule and the
// implementation. The sixth field is set on exactly the functions whose first argument is a
// datepart keyword read by partOf, and the seventh on the clock functions.
void addDateFunctions(std::vector<ScalarFunction>& out) {
  auto datetime = [](const ArgTypes&) { return types::kDateTime; };
  auto datetime2 = [](const ArgTypes&) { return types::kDateTime2; };
  out.insert(out.end(), {
      {"GETDATE", 0, 0, datetime, now, false, true},
      {"GETUTCDATE", 0, 0, datetime, now, false, true},
      {"CURRENT_TIMESTAMP", 0, 0, datetime, now, false, true},
      {"SYSDATETIME", 0, 0, datetime2, now, false, true},
      {"SYSUTCDATETIME", 0, 0, datetime2, now, false, true},
      {"SYSDATETIMEOFFSET", 0, 0, [](const ArgTypes&) { return dateTimeOffsetType(7); }, now, false, true},
      {"TODATETIMEOFFSET", 2, 2, offsetOfArg, toDateTimeOffset},
      {"SWITCHOFFSET", 2, 2, offsetOfArg, switchOffset},
      {"YEAR", 1, 1, intType, yearMonthDay},
      {"MONTH", 1, 1, intType, yearMonthDay},
      {"DAY", 1, 1, intType, yearMonthDay},
      {"DATEADD", 3, 3, dateAddType, dateAdd, true},
      {"DATEDIFF", 3, 3, intType, dateDiff, true},
      {"DATEDIFF_BIG", 3, 3, [](const ArgTypes&) { return types::kBigInt; }, dateDiff, true},
      {"DATEPART", 2, 2, intType, datePartOrName, true},
      {"DATENAME", 2, 2, [](const ArgTypes&) { return types::nvarchar(30); }, datePartOrName, true},
      {"EOMONTH", 1, 2, dateType, endOfMonth},
      {"DATEFROMPARTS", 3, 3, dateType, dateFromParts},
      {"ISDATE", 1, 1, intType, isDate},
  });
}

}  // namespace standin::eng
