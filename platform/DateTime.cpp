#include "platform/DateTime.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "platform/Exceptions.h"

namespace DateTime {
namespace {
const QDate kEpoch(1899, 12, 30);

// Splits a value into whole days from the epoch and milliseconds of that day.
// Negative values count days backwards while the fraction still runs forwards
// (the framework's convention: -1.25 is 1899-12-29 06:00).
void split(TDateTime dt, int64_t& days, int64_t& msOfDay) {
  const double whole = std::trunc(dt);
  days = static_cast<int64_t>(whole);
  msOfDay = static_cast<int64_t>(std::llround(std::fabs(dt - whole) * MSecsPerDay));
  if (msOfDay >= static_cast<int64_t>(MSecsPerDay)) {
    msOfDay = 0;
    days += dt < 0 ? -1 : 1;
  }
}
}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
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

TDateTime FromQDateTime(const QDateTime& dt) {
  const QTime t = dt.time();
  return Combine(FromQDate(dt.date()), t.msecsSinceStartOfDay() / MSecsPerDay);
}

QDateTime ToQDateTime(TDateTime dt) {
  int64_t days, ms;
  split(dt, days, ms);
  return QDateTime(kEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

TDateTime UniversalToLocal(TDateTime utc) {
  QDateTime u = ToQDateTime(utc);
  u.setTimeZone(QTimeZone::utc());
  return FromQDateTime(u.toLocalTime());
}

TDateTime Now() { return FromQDateTime(QDateTime::currentDateTime()); }
TDateTime Date() { return FromQDate(QDate::currentDate()); }

QString Format(const QString& pattern, TDateTime dt, const TFormatSettings& fs) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  int64_t days, dayMs;
  split(dt, days, dayMs);
  // From the date alone: a QDateTime would look up the local time zone on every call.
  const int dow = kEpoch.addDays(days).dayOfWeek() % 7;  // 0 = Sunday
  bool ampm = pattern.contains(QLatin1String("am/pm"), Qt::CaseInsensitive);
  QString out;
  const int n = pattern.size();
  bool lastWasHour = false;
  for (int i = 0; i < n;) {
    const QChar c = pattern[i];
    const QChar lc = c.toLower();
    int run = 1;
    while (i + run < n && pattern[i + run].toLower() == lc) ++run;
    if (c == u'"' || c == u'\'') {
      const int end = pattern.indexOf(c, i + 1);
      out += pattern.mid(i + 1, (end < 0 ? n : end) - i - 1);
      i = end < 0 ? n : end + 1;
      continue;
    }
    if (pattern.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
      out += h < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
      i += 5;
      continue;
    }
    switch (lc.unicode()) {
      case 'c':
        out += Format(fs.ShortDateFormat, dt, fs);
        if (h || mi || s || ms) out += u' ' + Format(fs.LongTimeFormat, dt, fs);
        i += 1;
        continue;
      case 'y':
        out += run <= 2 ? QString::number(y % 100).rightJustified(2, u'0') : QString::number(y).rightJustified(4, u'0');
        break;
      case 'm':
        if (lastWasHour && run <= 2) {  // "h:m" means minutes in the framework's notation
          out += run == 1 ? QString::number(mi) : QString::number(mi).rightJustified(2, u'0');
        } else if (run == 1) out += QString::number(mo);
        else if (run == 2) out += QString::number(mo).rightJustified(2, u'0');
        else if (run == 3) out += fs.ShortMonthNames.value(mo - 1);
        else out += fs.LongMonthNames.value(mo - 1);
        break;
      case 't':   // t: the short time, tt: the long time
        out += Format(run == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, dt, fs);
        i += std::min(run, 2);
        continue;
      case 'd':
        if (run >= 5) {   // ddddd: the short date, dddddd: the long date
          out += Format(run == 5 ? fs.ShortDateFormat : fs.LongDateFormat, dt, fs);
          i += std::min(run, 6);
          continue;
        }
        if (run == 1) out += QString::number(d);
        else if (run == 2) out += QString::number(d).rightJustified(2, u'0');
        else if (run == 3) out += fs.ShortDayNames.value(dow);
        else out += fs.LongDayNames.value(dow);
        break;
      case 'h': {
        int hh = ampm ? (h % 12 == 0 ? 12 : h % 12) : h;
        out += run == 1 ? QString::number(hh) : QString::number(hh).rightJustified(2, u'0');
        break;
      }
      case 'n':
        out += run == 1 ? QString::number(mi) : QString::number(mi).rightJustified(2, u'0');
        break;
      case 's':
        out += run == 1 ? QString::number(s) : QString::number(s).rightJustified(2, u'0');
        break;
      case 'z':
        out += run == 1 ? QString::number(ms) : QString::number(ms).rightJustified(3, u'0');
        break;
      case '/':
        out += QString(fs.DateSeparator).repeated(run);
        break;
      case ':':
        out += QString(fs.TimeSeparator).repeated(run);
        break;
      default:
        out += pattern.mid(i, run);
        break;
    }
    if (lc != u':' && lc != u' ') lastWasHour = (lc == u'h');
    i += run;
  }
  return out;
}

QString DateToStr(TDateTime dt, const TFormatSettings& fs) { return Format(fs.ShortDateFormat, dt, fs); }
QString TimeToStr(TDateTime dt, const TFormatSettings& fs) { return Format(fs.LongTimeFormat, dt, fs); }
QString DateTimeToStr(TDateTime dt, const TFormatSettings& fs) { return Format(QStringLiteral("c"), dt, fs); }

bool TryStrToDateTime(const QString& text, TDateTime& out, const TFormatSettings& fs) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  static const QRegularExpression iso(
      QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[ T](\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:\\.(\\d{1,3}))?)?)?$"));
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  auto m = iso.match(t);
  QString timePart;
  if (m.hasMatch()) {
    y = m.captured(1).toInt();
    mo = m.captured(2).toInt();
    d = m.captured(3).toInt();
    h = m.captured(4).toInt();
    mi = m.captured(5).toInt();
    s = m.captured(6).toInt();
    ms = m.captured(7).leftJustified(m.captured(7).isEmpty() ? 0 : 3, u'0').toInt();
  } else {
    const int space = t.indexOf(u' ');
    const QString datePart = space < 0 ? t : t.left(space);
    timePart = space < 0 ? QString() : t.mid(space + 1).trimmed();
    const QStringList parts = datePart.split(fs.DateSeparator);
    if (parts.size() != 3) return false;
    // Order of day, month and year follows the short date pattern.
    QString order;
    for (QChar c : fs.ShortDateFormat.toLower()) {
      if ((c == u'd' || c == u'm' || c == u'y') && !order.contains(c)) order += c;
    }
    if (order.size() != 3) order = QStringLiteral("mdy");
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      const int v = parts[i].toInt(&ok);
      if (order[i] == u'd') d = v;
      else if (order[i] == u'm') mo = v;
      else {
        y = v;
        if (parts[i].size() <= 2) y += y < 50 ? 2000 : 1900;
      }
    }
    if (!ok) return false;
    if (!timePart.isEmpty()) {
      const QStringList tp = timePart.split(fs.TimeSeparator);
      if (tp.size() < 2 || tp.size() > 3) return false;
      h = tp[0].toInt(&ok);
      if (ok) mi = tp[1].toInt(&ok);
      if (ok && tp.size() == 3) {
        const QStringList sec = tp[2].split(u'.');
        s = sec[0].toInt(&ok);
        if (ok && sec.size() > 1) ms = sec[1].leftJustified(3, u'0').left(3).toInt(&ok);
      }
      if (!ok) return false;
    }
  }
  TDateTime date;
  if (!TryEncodeDate(y, mo, d, date)) return false;
  if (h > 23 || mi > 59 || s > 59) return false;
  out = Combine(date, ((h * 60.0 + mi) * 60000.0 + s * 1000.0 + ms) / MSecsPerDay);
  return true;
}

}  // namespace DateTime
