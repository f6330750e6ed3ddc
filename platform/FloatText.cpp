#include "platform/FloatText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <QStringList>
#include <algorithm>

QString FloatToText(double value, QChar decimalSeparator) { return FloatToText(value, decimalSeparator, 15); }

QString FloatToText(double value, QChar decimalSeparator, int precision) {
  if (std::isnan(value)) return QStringLiteral("NAN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  if (value == 0) return QStringLiteral("0");
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  // Round to the wanted significant digits first, then choose the notation from the
  // exponent of the rounded value.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", precision - 1, value);
  // buf: [-]d.ddddde[+-]xx
  QString s = QString::fromLatin1(buf);
  const int ePos = s.indexOf(u'e');
  const int exponent = s.mid(ePos + 1).toInt();
  QString mantissa = s.left(ePos);
  const bool negative = mantissa.startsWith(u'-');
  if (negative) mantissa.remove(0, 1);
  QString digits = mantissa;
  digits.remove(u'.');
  while (digits.size() > 1 && digits.endsWith(u'0')) digits.chop(1);

  QString out;
  if (exponent >= precision || exponent < -4) {
    out = digits.left(1);
    if (digits.size() > 1) out += decimalSeparator + digits.mid(1);
    out += u'E' + QString::number(exponent);
  } else if (exponent < 0) {
    out = QStringLiteral("0") + decimalSeparator + QString(-exponent - 1, u'0') + digits;
  } else {
    const int intDigits = exponent + 1;
    if (digits.size() <= intDigits) {
      out = digits + QString(intDigits - digits.size(), u'0');
    } else {
      out = digits.left(intDigits) + decimalSeparator + digits.mid(intDigits);
    }
  }
  return negative ? u'-' + out : out;
}

namespace {
struct Section {
  QString prefix, suffix;   // literal text around the number
  int minInt = 0, maxFrac = 0, minFrac = 0;
  bool grouping = false, hasNumber = false;
  int expDigits = -1;       // -1: no exponent
  bool expPlus = false;
};

Section parseSection(const QString& p) {
  Section s;
  bool inNumber = false, afterPoint = false, done = false;
  for (int i = 0; i < p.size(); ++i) {
    const QChar c = p[i];
    if (c == u'"' || c == u'\'') {
      const int end = p.indexOf(c, i + 1);
      const QString lit = p.mid(i + 1, (end < 0 ? p.size() : end) - i - 1);
      (s.hasNumber ? s.suffix : s.prefix) += lit;
      i = end < 0 ? p.size() : end;
      continue;
    }
    if (!done && (c == u'0' || c == u'#')) {
      inNumber = s.hasNumber = true;
      if (afterPoint) {
        ++s.maxFrac;
        if (c == u'0') s.minFrac = s.maxFrac;
      } else if (c == u'0') {
        ++s.minInt;
      }
      continue;
    }
    if (!done && c == u'.' ) { afterPoint = true; s.hasNumber = true; inNumber = true; continue; }
    if (!done && c == u',' && inNumber) { s.grouping = true; continue; }
    if (!done && (c == u'E' || c == u'e') && i + 1 < p.size() && (p[i + 1] == u'+' || p[i + 1] == u'-')) {
      s.expPlus = p[i + 1] == u'+';
      i += 2;
      s.expDigits = 0;
      while (i < p.size() && p[i] == u'0') { ++s.expDigits; ++i; }
      --i;
      done = true;
      continue;
    }
    if (inNumber) done = true;
    (s.hasNumber ? s.suffix : s.prefix) += c;
  }
  return s;
}

QString formatSection(const Section& s, double value, QChar dec, QChar thou) {
  if (!s.hasNumber) return s.prefix + s.suffix;
  int exponent = 0;
  if (s.expDigits >= 0 && value != 0) {
    exponent = static_cast<int>(std::floor(std::log10(value))) - (std::max(s.minInt, 1) - 1);
    value /= std::pow(10.0, exponent);
  }
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", s.maxFrac, value);
  QString num = QString::fromLatin1(buf);
  QString intPart = num.section(u'.', 0, 0);
  QString frac = num.section(u'.', 1, 1);
  while (frac.size() > s.minFrac && frac.endsWith(u'0')) frac.chop(1);
  if (intPart == QLatin1String("0") && s.minInt == 0) intPart.clear();
  if (intPart.size() < s.minInt) intPart = QString(s.minInt - intPart.size(), u'0') + intPart;
  if (s.grouping) {
    for (int i = intPart.size() - 3; i > 0; i -= 3) intPart.insert(i, thou);
  }
  QString out = intPart;
  if (!frac.isEmpty()) out += dec + frac;
  if (out.isEmpty()) out = QStringLiteral("0");
  if (s.expDigits >= 0) {
    QString e = QString::number(std::abs(exponent)).rightJustified(s.expDigits, u'0');
    out += u'E' + QString(exponent < 0 ? QStringLiteral("-") : (s.expPlus ? QStringLiteral("+") : QString())) + e;
  }
  return s.prefix + out + s.suffix;
}
}  // namespace

QString FormatFloat(const QString& pattern, double value, QChar decimalSeparator, QChar thousandSeparator) {
  if (pattern.isEmpty()) return FloatToText(value, decimalSeparator);
  // Split into sections outside quotes.
  QStringList sections;
  QString cur;
  QChar quote;
  for (QChar c : pattern) {
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u';') {
      sections << cur;
      cur.clear();
      continue;
    }
    cur += c;
  }
  sections << cur;
  if (value == 0 && sections.size() >= 3 && !sections[2].isEmpty())
    return formatSection(parseSection(sections[2]), 0, decimalSeparator, thousandSeparator);
  if (value < 0 && sections.size() >= 2 && !sections[1].isEmpty())
    return formatSection(parseSection(sections[1]), -value, decimalSeparator, thousandSeparator);
  const Section s = parseSection(sections[0]);
  QString out = formatSection(s, std::fabs(value), decimalSeparator, thousandSeparator);
  // A negative value that rounds to zero is shown without its sign.
  bool allZero = true;
  for (QChar c : out) if (c.isDigit() && c != u'0') { allZero = false; break; }
  return value < 0 && !allZero ? u'-' + out : out;
}
