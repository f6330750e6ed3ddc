#pragma once
// Date-time values as the framework keeps them: a double counting days since
// 1899-12-30, the fraction being the time of day.

#include <QDate>
#include <QDateTime>
#include <QString>

#include "platform/FormatSettings.h"

using TDateTime = double;

namespace DateTime {
constexpr double MSecsPerDay = 86400000.0;

TDateTime EncodeDate(int year, int month, int day);           // raises EConvertError for an invalid date
TDateTime EncodeTime(int hour, int min, int sec, int msec);   // raises EConvertError for an invalid time
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
TDateTime FromQDateTime(const QDateTime& dt);                 // local wall-clock time
QDateTime ToQDateTime(TDateTime dt);
TDateTime UniversalToLocal(TDateTime utc);                    // a UTC time as local wall-clock time
TDateTime FromQDate(const QDate& d);
// Joins a whole-day date and a time-of-day fraction (days before the epoch count the time forwards).
inline TDateTime Combine(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }
TDateTime Now();
TDateTime Date();

// Formats with the framework's patterns (d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz
// am/pm, '/' date separator, ':' time separator, "quoted" and 'quoted' literals; "c" = short date
// then long time when the time is not zero; "ddddd" / "dddddd" = short / long date, "t" / "tt" =
// short / long time).
QString Format(const QString& pattern, TDateTime dt, const TFormatSettings& fs = FormatSettings());
// The same text appended to out, without a text of its own per value.
void AppendFormatted(QString& out, QStringView pattern, TDateTime dt, const TFormatSettings& fs = FormatSettings());
QString DateToStr(TDateTime dt, const TFormatSettings& fs = FormatSettings());
QString TimeToStr(TDateTime dt, const TFormatSettings& fs = FormatSettings());
QString DateTimeToStr(TDateTime dt, const TFormatSettings& fs = FormatSettings());
// Reads a date, optionally followed by a time, in the order of ShortDateFormat with
// DateSeparator; also accepts ISO "yyyy-mm-dd[ hh:nn[:ss[.zzz]]]". False when it is not one.
bool TryStrToDateTime(const QString& text, TDateTime& out, const TFormatSettings& fs = FormatSettings());
}  // namespace DateTime
