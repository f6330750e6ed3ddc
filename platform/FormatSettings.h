#pragma once
// Locale format settings: separators and date formats that number and date texts
// follow. Read from the user's locale at start; a test overrides them with
// ScopedFormatSettings.

#include <QChar>
#include <QString>
#include <QStringList>

struct TFormatSettings {
  QChar DecimalSeparator = u'.';
  QChar ThousandSeparator = u',';
  QChar DateSeparator = u'/';
  QChar TimeSeparator = u':';
  // Patterns in the framework's notation: d, dd, m, mm, mmm, mmmm, yy, yyyy, with the
  // separator written as '/' (replaced by DateSeparator) and h, hh, nn, ss, zzz.
  QString ShortDateFormat = QStringLiteral("m/d/yyyy");
  QString LongDateFormat = QStringLiteral("dddd, mmmm d, yyyy");
  QString ShortTimeFormat = QStringLiteral("h:nn");
  QString LongTimeFormat = QStringLiteral("h:nn:ss");
  QString CurrencyString = QStringLiteral("$");
  QStringList ShortMonthNames;   // 12 entries
  QStringList LongMonthNames;    // 12 entries
  QStringList ShortDayNames;     // 7 entries, Sunday first
  QStringList LongDayNames;      // 7 entries, Sunday first

  // Neutral settings (decimal point, US English names), independent of the machine.
  static TFormatSettings Invariant();
  // Settings read from the user's default locale.
  static TFormatSettings FromSystemLocale();
};

// The process-wide settings. Initialised from the system locale on first use.
TFormatSettings& FormatSettings();

// Replaces the process-wide settings for its lifetime (tests).
class ScopedFormatSettings {
public:
  explicit ScopedFormatSettings(const TFormatSettings& s) : FSaved(FormatSettings()) { FormatSettings() = s; }
  ~ScopedFormatSettings() { FormatSettings() = FSaved; }
  ScopedFormatSettings(const ScopedFormatSettings&) = delete;
  ScopedFormatSettings& operator=(const ScopedFormatSettings&) = delete;

private:
  TFormatSettings FSaved;
};
