#include "platform/FloatText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <QByteArray>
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

// A non-negative value as its 15 significant decimal digits: value = 0.d1d2d3... * 10^point.
struct Decimal {
  QString digits;   // no leading zeros; empty for zero
  int point = 0;
};

Decimal toDecimal(double value) {
  Decimal d;
  if (value == 0) return d;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", value);
  const QString text = QString::fromLatin1(buf);
  const int e = text.indexOf(u'e');
  d.digits = text.left(e).remove(u'.');
  d.point = text.mid(e + 1).toInt() + 1;
  while (d.digits.endsWith(u'0')) d.digits.chop(1);
  return d;
}

// Rounds half away from zero so that at most 'frac' digits stand after the point.
Decimal roundDecimal(Decimal d, int frac) {
  const int keep = d.point + frac;
  if (keep >= d.digits.size()) return d;
  if (keep < 0) return Decimal{};
  const bool up = d.digits[keep] >= u'5';
  d.digits.truncate(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == u'9') d.digits[i--] = u'0';
    if (i < 0) {
      d.digits.prepend(u'1');
      ++d.point;
    } else {
      d.digits[i] = QChar(d.digits[i].unicode() + 1);
    }
  }
  while (d.digits.endsWith(u'0')) d.digits.chop(1);
  if (d.digits.isEmpty()) d.point = 0;
  return d;
}

QString formatSection(const Section& s, const Decimal& value, QChar dec, QChar thou) {
  if (!s.hasNumber) return s.prefix + s.suffix;
  Decimal d = value;
  int exponent = 0;
  if (s.expDigits >= 0 && !d.digits.isEmpty()) {
    // Scientific: as many integer digits as the pattern asks for (at least one).
    const int intDigits = std::max(s.minInt, 1);
    exponent = d.point - intDigits;
    d.point = intDigits;
    d = roundDecimal(d, s.maxFrac);
    if (d.point > intDigits) {   // rounding carried into a new digit: 9.999 -> 10.0
      ++exponent;
      d.point = intDigits;
    }
  } else {
    d = roundDecimal(d, s.maxFrac);
  }
  QString intPart, frac;
  for (int i = 0; i < d.point; ++i) intPart += i < d.digits.size() ? d.digits[i] : u'0';
  for (int i = d.point; i < d.digits.size(); ++i) frac += i < 0 ? u'0' : d.digits[i];
  if (d.point < 0) frac = QString(-d.point, u'0') + d.digits;
  while (frac.size() < s.minFrac) frac += u'0';
  if (intPart.size() < s.minInt) intPart = QString(s.minInt - intPart.size(), u'0') + intPart;
  if (s.grouping) {
    for (int i = intPart.size() - 3; i > 0; i -= 3) intPart.insert(i, thou);
  }
  QString out = intPart;
  if (!frac.isEmpty()) out += dec + frac;
  if (s.expDigits >= 0) {
    const QString e = QString::number(std::abs(exponent)).rightJustified(s.expDigits, u'0');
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
  // The section follows the sign; a value that rounds to zero in the first section's
  // format takes the zero section when there is one.
  const Section first = parseSection(sections[0]);
  const Decimal magnitude = toDecimal(std::fabs(value));
  Decimal shown = roundDecimal(magnitude, first.expDigits >= 0 ? 15 : first.maxFrac);
  if (shown.digits.isEmpty()) {
    if (sections.size() >= 3 && !sections[2].isEmpty())
      return formatSection(parseSection(sections[2]), Decimal{}, decimalSeparator, thousandSeparator);
    return formatSection(first, Decimal{}, decimalSeparator, thousandSeparator);
  }
  if (value < 0 && sections.size() >= 2 && !sections[1].isEmpty())
    return formatSection(parseSection(sections[1]), magnitude, decimalSeparator, thousandSeparator);
  const QString out = formatSection(first, magnitude, decimalSeparator, thousandSeparator);
  return value < 0 ? u'-' + out : out;
}

bool TryTextToFloat(const QString& AText, QChar dec, double& AValue) {
  // Checked by hand rather than with a locale's parser: only the given separator counts.
  int i = 0, n = AText.size();
  while (i < n && AText[i] == u' ') ++i;
  while (n > i && AText[n - 1] == u' ') --n;
  if (i >= n) return false;
  QByteArray buf;
  buf.reserve(n - i + 2);
  if (AText[i] == u'+' || AText[i] == u'-') buf.append(static_cast<char>(AText[i++].unicode()));
  int digits = 0;
  while (i < n && AText[i] >= u'0' && AText[i] <= u'9') {
    buf.append(static_cast<char>(AText[i++].unicode()));
    ++digits;
  }
  if (i < n && AText[i] == dec) {
    buf.append('.');
    ++i;
    while (i < n && AText[i] >= u'0' && AText[i] <= u'9') {
      buf.append(static_cast<char>(AText[i++].unicode()));
      ++digits;
    }
  }
  if (digits == 0) return false;
  if (i < n && (AText[i] == u'e' || AText[i] == u'E')) {
    buf.append('e');
    ++i;
    if (i < n && (AText[i] == u'+' || AText[i] == u'-')) buf.append(static_cast<char>(AText[i++].unicode()));
    int expDigits = 0;
    while (i < n && AText[i] >= u'0' && AText[i] <= u'9') {
      buf.append(static_cast<char>(AText[i++].unicode()));
      ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  if (i != n) return false;
  // Independent of the C library's locale, which may want a decimal comma.
  bool ok = false;
  const double v = buf.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return false;
  AValue = v;
  return true;
}
