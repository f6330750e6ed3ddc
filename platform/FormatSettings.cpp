#include "platform/FormatSettings.h"

#include <QLocale>

namespace {
QString toFrameworkDatePattern(QString qt) {
  // Qt writes months as M and minutes as m; the framework writes months as m and minutes as n.
  QString out;
  for (int i = 0; i < qt.size(); ++i) {
    const QChar c = qt[i];
    if (c == u'M') out += u'm';
    else if (c == u'm') out += u'n';
    else out += c;
  }
  return out;
}
}  // namespace

TFormatSettings TFormatSettings::Invariant() {
  TFormatSettings s;
  const QLocale c(QLocale::English, QLocale::UnitedStates);
  for (int m = 1; m <= 12; ++m) {
    s.ShortMonthNames << c.monthName(m, QLocale::ShortFormat);
    s.LongMonthNames << c.monthName(m, QLocale::LongFormat);
  }
  for (int d = 0; d < 7; ++d) {
    const int qtDay = d == 0 ? 7 : d;  // Qt: Monday = 1 ... Sunday = 7
    s.ShortDayNames << c.dayName(qtDay, QLocale::ShortFormat);
    s.LongDayNames << c.dayName(qtDay, QLocale::LongFormat);
  }
  return s;
}

TFormatSettings TFormatSettings::FromSystemLocale() {
  TFormatSettings s = Invariant();
  const QLocale loc = QLocale::system();
  if (loc.language() == QLocale::C) return s;
  const QString dec = loc.decimalPoint();
  const QString grp = loc.groupSeparator();
  if (dec.size() == 1) s.DecimalSeparator = dec[0];
  if (grp.size() == 1) s.ThousandSeparator = grp[0];
  const QString shortDate = toFrameworkDatePattern(loc.dateFormat(QLocale::ShortFormat));
  for (QChar c : shortDate) {
    if (!c.isLetter()) {
      s.DateSeparator = c;
      break;
    }
  }
  QString pattern = shortDate;
  pattern.replace(s.DateSeparator, u'/');
  s.ShortDateFormat = pattern;
  s.ShortMonthNames.clear();
  s.LongMonthNames.clear();
  for (int m = 1; m <= 12; ++m) {
    s.ShortMonthNames << loc.monthName(m, QLocale::ShortFormat);
    s.LongMonthNames << loc.monthName(m, QLocale::LongFormat);
  }
  return s;
}

TFormatSettings& FormatSettings() {
  static TFormatSettings settings = TFormatSettings::FromSystemLocale();
  return settings;
}
