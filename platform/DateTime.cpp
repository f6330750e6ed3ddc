/*
 * Converts between the framework's day-count date-time doubles, calendar fields, Qt date types and
 * text. The private split step turns a value into whole days and milliseconds of the day, and the
 * decoders, converters and formatter build on it. The encoders and the parser join date and time
 * back through Combine, so values before the epoch keep their time running forwards. Formatting
 * decodes a value once into TParts and walks the pattern, recursing for the composite codes.
 * Parsing tries the ISO form first, then the settings-driven local form, and checks ranges only at
 * the end.
 */
#include "platform/DateTime.h"

#include <QTimeZone>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/Exceptions.h"
#include "platform/FloatText.h"

namespace DateTime {
namespace {
// Day zero of every value; QDate arithmetic against it gives the whole-day part, so 1900-01-01 is
// 2.
const QDate kEpoch(1899, 12, 30);

// Splits a value into whole days from the epoch and milliseconds of that day.
// Negative values count days backwards while the fraction still runs forwards
// (the framework's convention: -1.25 is 1899-12-29 06:00).
void split(TDateTime dt, int64_t& days, int64_t& msOfDay) {
  // Truncating towards zero keeps -1.25 at day -1 with the fraction taken as a magnitude, 0.25,
  // which is 21600000 ms.
  const double whole = std::trunc(dt);
  days = static_cast<int64_t>(whole);
  msOfDay = static_cast<int64_t>(std::llround(std::fabs(dt - whole) * MSecsPerDay));
  // Rounding can reach a full day, as 0.9999999999 gives 86400000 ms; the day is then carried away
  // from zero so the time stays below 24:00.
  if (msOfDay >= static_cast<int64_t>(MSecsPerDay)) {
    msOfDay = 0;
    days += dt < 0 ? -1 : 1;
  }
}
}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  // Years outside 1..9999 are refused before QDate judges month and day, so 2023-02-29 fails at
  // the QDate check.
  if (year < 1 || year > 9999) return false;
  const QDate d(year, month, day);
  if (!d.isValid()) return false;
  out = static_cast<double>(kEpoch.daysTo(d));
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError(QStringLiteral("Invalid argument to date encode"));
  return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    throw EConvertError(QStringLiteral("Invalid argument to time encode"));
  // 12:30:15.250 gives 45015250 / 86400000, about 0.52101; 60 seconds or 1000 ms were refused
  // above.
  return ((hour * 60.0 + min) * 60.0 * 1000.0 + sec * 1000.0 + msec) / MSecsPerDay;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  int64_t days, ms;
  split(dt, days, ms);
  const QDate d = kEpoch.addDays(days);
  year = d.year();
  month = d.month();
  day = d.day();
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  int64_t days, ms;
  split(dt, days, ms);
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

TDateTime FromQDate(const QDate& d) { return static_cast<double>(kEpoch.daysTo(d)); }

// Only the wall-clock date and time are read; the QDateTime's zone or offset is not applied.
TDateTime FromQDateTime(const QDateTime& dt) {
  const QTime t = dt.time();
  return Combine(FromQDate(dt.date()), t.msecsSinceStartOfDay() / MSecsPerDay);
}

QDateTime ToQDateTime(TDateTime dt) {
  int64_t days, ms;
  split(dt, days, ms);
  // A QDateTime built from a date and time alone is in local time, so callers wanting another zone
  // set it afterwards, as UniversalToLocal does.
  return QDateTime(kEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

TDateTime UniversalToLocal(TDateTime utc) {
  QDateTime u = ToQDateTime(utc);
  // setTimeZone keeps the wall-clock fields and reads them as UTC; toLocalTime then shifts them
  // into the local zone.
  u.setTimeZone(QTimeZone::utc());
  return FromQDateTime(u.toLocalTime());
}

TDateTime Now() { return FromQDateTime(QDateTime::currentDateTime()); }
TDateTime Date() { return FromQDate(QDate::currentDate()); }

namespace {
// The parts of a value Format shows, decoded once.
struct TParts {
  int y, mo, d, h, mi, s, ms;
  int dow;  // 0 = Sunday
};

TParts decode(TDateTime dt) {
  int64_t days, ms;
  split(dt, days, ms);
  TParts p{};
  // From the date alone: a QDateTime would look up the local time zone on every call.
  const QDate date = kEpoch.addDays(days);
  date.getDate(&p.y, &p.mo, &p.d);
  // Qt numbers Monday 1 to Sunday 7; % 7 turns Sunday into 0 to index the day-name lists.
  p.dow = date.dayOfWeek() % 7;
  p.h = static_cast<int>(ms / 3600000);
  p.mi = static_cast<int>(ms / 60000 % 60);
  p.s = static_cast<int>(ms / 1000 % 60);
  p.ms = static_cast<int>(ms % 1000);
  return p;
}

// v in decimal, at least width digits (zeros in front).
void appendNumber(QString& out, int v, int width) {
  char buf[16];
  const int n = static_cast<int>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
  // Pads but never truncates: 7 with width 2 gives 07, while 2024 with width 2 gives 2024.
  for (int i = n; i < width; ++i) out += u'0';
  for (int i = 0; i < n; ++i) out += QLatin1Char(buf[i]);
}

bool startsWithAmPm(QStringView text) {
  // The first-character test spares the case-insensitive compare at most positions.
  return !text.isEmpty() && (text[0] == u'a' || text[0] == u'A') && text.startsWith(u"am/pm", Qt::CaseInsensitive);
}

// QChar::toLower, without the table lookup for ASCII.
QChar lower(QChar c) {
  if (c.unicode() >= 0x80) return c.toLower();
  return c >= u'A' && c <= u'Z' ? QChar(c.unicode() + 0x20) : c;
}

void appendFormatted(QString& out, QStringView pattern, TDateTime dt, const TParts& p, const TFormatSettings& fs) {
  bool ampm = false;
  // An am/pm anywhere in this pattern puts every h on the 12-hour clock, including h codes before
  // it, so the whole pattern is scanned first.
  for (qsizetype i = 0; i < pattern.size() && !ampm; ++i) ampm = startsWithAmPm(pattern.mid(i));
  const qsizetype n = pattern.size();
  bool lastWasHour = false;
  for (qsizetype i = 0; i < n;) {
    const QChar c = pattern[i];
    const QChar lc = lower(c);
    int run = 1;
    while (i + run < n && lower(pattern[i + run]) == lc) ++run;
    if (c == u'"' || c == u'\'') {
      // An unclosed quote copies the rest of the pattern and ends the loop.
      const qsizetype end = pattern.indexOf(c, i + 1);
      out += pattern.mid(i + 1, (end < 0 ? n : end) - i - 1);
      i = end < 0 ? n : end + 1;
      continue;
    }
    // Checked after quotes, so a quoted am/pm stays literal; it consumes five characters and
    // prints AM for hours 0 to 11.
    if (startsWithAmPm(pattern.mid(i))) {
      out += p.h < 12 ? u"AM" : u"PM";
      i += 5;
      continue;
    }
    switch (lc.unicode()) {
      // Only one c is consumed; the time is dropped when every time field is zero, so midnight
      // prints as the date alone.
      case 'c':
        appendFormatted(out, fs.ShortDateFormat, dt, p, fs);
        if (p.h || p.mi || p.s || p.ms) {
          out += u' ';
          appendFormatted(out, fs.LongTimeFormat, dt, p, fs);
        }
        i += 1;
        continue;
      case 'y':
        // y and yy give the year modulo 100 in two digits, 2024 giving 24; three or more letters
        // give at least four digits.
        if (run <= 2) appendNumber(out, p.y % 100, 2);
        else appendNumber(out, p.y, 4);
        break;
      case 'm':
        // Right after an hour code m and mm are minutes, so hh:mm shows minutes while mm/dd shows
        // months; mmm and mmmm always give month names.
        if (lastWasHour && run <= 2) appendNumber(out, p.mi, run);  // "h:m" means minutes in the framework's notation
        else if (run <= 2) appendNumber(out, p.mo, run);
        else out += (run == 3 ? fs.ShortMonthNames : fs.LongMonthNames).value(p.mo - 1);
        break;
      case 't':   // t: the short time, tt: the long time
        appendFormatted(out, run == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, dt, p, fs);
        // Only one or two t's are consumed, so ttt prints the long time and then the short time.
        i += std::min(run, 2);
        continue;
      case 'd':
        if (run >= 5) {   // ddddd: the short date, dddddd: the long date
          appendFormatted(out, run == 5 ? fs.ShortDateFormat : fs.LongDateFormat, dt, p, fs);
          // At most six d's are consumed; any beyond start a new run on the next pass.
          i += std::min(run, 6);
          continue;
        }
        if (run <= 2) appendNumber(out, p.d, run);
        else out += (run == 3 ? fs.ShortDayNames : fs.LongDayNames).value(p.dow);
        break;
      case 'h':
        // On the 12-hour clock hours 0 and 12 both show 12 and 13 shows 1.
        appendNumber(out, ampm ? (p.h % 12 == 0 ? 12 : p.h % 12) : p.h, std::min(run, 2));
        break;
      case 'n':
        appendNumber(out, p.mi, std::min(run, 2));
        break;
      case 's':
        appendNumber(out, p.s, std::min(run, 2));
        break;
      case 'z':
        // z shows milliseconds unpadded; zz and longer pad to three digits, 5 ms becoming 005.
        appendNumber(out, p.ms, run == 1 ? 1 : 3);
        break;
      case '/':
        for (int k = 0; k < run; ++k) out += fs.DateSeparator;
        break;
      case ':':
        for (int k = 0; k < run; ++k) out += fs.TimeSeparator;
        break;
      default:
        // Any other character, letters and spaces included, is copied as written.
        out += pattern.mid(i, run);
        break;
    }
    // Colons and spaces between hour and minute keep the hour context; any other run resets it,
    // while codes that continue above leave it unchanged.
    if (lc != u':' && lc != u' ') lastWasHour = (lc == u'h');
    i += run;
  }
}
}  // namespace

void AppendFormatted(QString& out, QStringView pattern, TDateTime dt, const TFormatSettings& fs) {
  // Decoding once here spares the recursive calls for composite codes from repeating the QDate
  // work.
  appendFormatted(out, pattern, dt, decode(dt), fs);
}

QString Format(const QString& pattern, TDateTime dt, const TFormatSettings& fs) {
  QString out;
  AppendFormatted(out, pattern, dt, fs);
  return out;
}

QString DateToStr(TDateTime dt, const TFormatSettings& fs) { return Format(fs.ShortDateFormat, dt, fs); }
QString TimeToStr(TDateTime dt, const TFormatSettings& fs) { return Format(fs.LongTimeFormat, dt, fs); }
QString DateTimeToStr(TDateTime dt, const TFormatSettings& fs) { return Format(QStringLiteral("c"), dt, fs); }

namespace {
// The numbers a date-time text names.
struct TReadParts {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
};

// Splits text at sep into parts (empty ones kept); answers how many there are, N + 1
// when there are more than N.
template <int N>
int splitInto(QStringView text, QChar sep, QStringView (&parts)[N]) {
  int count = 0;
  for (qsizetype from = 0;;) {
    // 1//3 gives 3 parts with the middle one empty; 1/2/3/4 with N of 3 gives 4, only three parts
    // being stored.
    if (count == N) return N + 1;
    const qsizetype at = text.indexOf(sep, from);
    parts[count++] = text.mid(from, at < 0 ? -1 : at - from);
    if (at < 0) return count;
    from = at + 1;
  }
}

// Reads from minDigits to maxDigits ASCII digits at t[at], moving at past them.
bool readDigits(QStringView t, qsizetype& at, int minDigits, int maxDigits, int& value) {
  // at advances past what was read even when too few digits are found; digits beyond maxDigits are
  // left for the caller.
  value = 0;
  int n = 0;
  for (; at < t.size() && n < maxDigits && t[at] >= u'0' && t[at] <= u'9'; ++at, ++n)
    value = value * 10 + (t[at].unicode() - u'0');
  return n >= minDigits;
}

// "yyyy-mm-dd[( |T)hh:nn[:ss[.zzz]]]", read by hand: this runs for every date of an
// imported file.
bool readIso(QStringView t, TReadParts& out) {
  qsizetype at = 0;
  const auto take = [&](char16_t c) {
    if (at >= t.size() || t[at] != c) return false;
    ++at;
    return true;
  };
  TReadParts p;
  // The year needs exactly four digits and month and day one or two, so 2024-1-5 is accepted while
  // 24-01-05 is left to readLocal.
  if (!readDigits(t, at, 4, 4, p.y) || !take(u'-') || !readDigits(t, at, 1, 2, p.mo) || !take(u'-') ||
      !readDigits(t, at, 1, 2, p.d))
    return false;
  // Anything after the date must be a time: hours and minutes are required, seconds and
  // milliseconds optional, and a trailing character rejects the text.
  if (at < t.size()) {
    if (!take(u' ') && !take(u'T')) return false;
    if (!readDigits(t, at, 1, 2, p.h) || !take(u':') || !readDigits(t, at, 1, 2, p.mi)) return false;
    if (at < t.size() && (!take(u':') || !readDigits(t, at, 1, 2, p.s))) return false;
    if (at < t.size()) {
      // from is where the first millisecond digit sits, so at - from counts the digits read: .05
      // scales 5 to 50 ms.
      const qsizetype from = at + 1;
      if (!take(u'.') || !readDigits(t, at, 1, 3, p.ms)) return false;
      for (qsizetype n = at - from; n < 3; ++n) p.ms *= 10;   // ".5" is 500 ms
    }
    if (at < t.size()) return false;
  }
  // out is written only on success, so a failed ISO try leaves the caller's parts untouched for
  // readLocal.
  out = p;
  return true;
}

// A date in the order of ShortDateFormat with DateSeparator, then optionally a time.
bool readLocal(QStringView t, const TFormatSettings& fs, TReadParts& p) {
  // Only the first space divides date from time; spaces around the time are trimmed.
  const qsizetype space = t.indexOf(u' ');
  const QStringView datePart = space < 0 ? t : t.left(space);
  const QStringView timePart = space < 0 ? QStringView() : t.mid(space + 1).trimmed();
  QStringView parts[3];
  if (splitInto(datePart, fs.DateSeparator, parts) != 3) return false;
  // Order of day, month and year follows the short date pattern.
  char order[3] = {};
  int known = 0;
  // The first d, m and y found in ShortDateFormat set the order, so dd/mm/yyyy reads 5/1/2024 as 5
  // January; if any of the three is missing the order is month, day, year.
  for (QChar c : fs.ShortDateFormat) {
    const char16_t lc = c.toLower().unicode();
    if ((lc == u'd' || lc == u'm' || lc == u'y') && std::find(order, order + known, lc) == order + known)
      order[known++] = static_cast<char>(lc);
    if (known == 3) break;
  }
  if (known != 3) std::copy_n("mdy", 3, order);
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    const int v = TextToInt(parts[i], &ok);
    if (order[i] == 'd') p.d = v;
    else if (order[i] == 'm') p.mo = v;
    else {
      p.y = v;
      // One- or two-digit years are windowed: below 50 are 2000s and the rest 1900s, so 24 is 2024
      // and 99 is 1999.
      if (parts[i].size() <= 2) p.y += p.y < 50 ? 2000 : 1900;
    }
  }
  if (!ok) return false;
  if (timePart.isEmpty()) return true;
  QStringView tp[3];
  const int n = splitInto(timePart, fs.TimeSeparator, tp);
  // Hours and minutes are required and seconds optional; a fourth part is refused.
  if (n < 2 || n > 3) return false;
  p.h = TextToInt(tp[0], &ok);
  if (ok) p.mi = TextToInt(tp[1], &ok);
  if (ok && n == 3) {
    QStringView sec[2];
    const int secParts = splitInto(tp[2], u'.', sec);
    p.s = TextToInt(sec[0], &ok);
    if (ok && secParts > 1) {
      // Milliseconds: the first three digits, zeros added behind fewer.
      QChar digits[3] = {u'0', u'0', u'0'};
      // Digits past the third are dropped: .5 gives 500 and .1234 gives 123.
      std::copy_n(sec[1].begin(), std::min<qsizetype>(sec[1].size(), 3), digits);
      p.ms = TextToInt(QStringView(digits, 3), &ok);
    }
  }
  return ok;
}
}  // namespace

bool TryStrToDateTime(const QString& text, TDateTime& out, const TFormatSettings& fs) {
  // Surrounding whitespace is ignored; ISO is tried first, so 2024-01-05 parses whatever
  // DateSeparator is.
  const QStringView t = QStringView(text).trimmed();
  if (t.isEmpty()) return false;
  TReadParts p;
  if (!readIso(t, p) && !readLocal(t, fs, p)) return false;
  TDateTime date;
  if (!TryEncodeDate(p.y, p.mo, p.d, date)) return false;
  // Calendar validity came from TryEncodeDate; here 24:00 and 12:60 are refused.
  if (p.h > 23 || p.mi > 59 || p.s > 59) return false;
  // 12:30 adds 45000000 / 86400000, about 0.520833; Combine subtracts it instead for days before
  // the epoch.
  out = Combine(date, ((p.h * 60.0 + p.mi) * 60000.0 + p.s * 1000.0 + p.ms) / MSecsPerDay);
  return true;
}

}  // namespace DateTime
