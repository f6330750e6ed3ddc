/*
 * Converts doubles to text and back using a caller-given decimal separator. FloatToText and
 * AppendFloatText give up to a chosen number of significant digits in plain or E notation;
 * FloatToAscii builds that text as ASCII, and the separator is swapped in while widening.
 * FormatFloat applies ';'-separated sections: the first for any value, the second for negatives,
 * the third for zero. Within it, parseSection reads placeholders, toDecimal gives 15 significant
 * digits, roundDecimal rounds half away from zero, and formatSection lays out the result.
 * TryTextToFloat and TextToInt parse text back.
 */
#include "platform/FloatText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <QByteArray>
#include <QStringList>
#include <QVarLengthArray>
#include <algorithm>
#include <charconv>
#include <cstring>

QString FloatToText(double value, QChar decimalSeparator) { return FloatToText(value, decimalSeparator, 15); }

QString FloatToText(double value, QChar decimalSeparator, int precision) {
  QString out;
  AppendFloatText(out, value, decimalSeparator, precision);
  return out;
}

namespace {
// A minus sign, 18 digits, a point, 'E' and a three-digit negative exponent make at most 25 bytes,
// so 32 suffices.
constexpr int FloatAsciiMax = 32;

// The text of FloatToText in ASCII with '.' as the separator, into out (FloatAsciiMax
// bytes); answers its length.
int FloatToAscii(double value, int precision, char* out) {
  const auto literal = [out](const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    std::memcpy(out, text, static_cast<size_t>(n));
    return n;
  };
  if (std::isnan(value)) return literal("NAN");
  if (std::isinf(value)) return literal(value > 0 ? "INF" : "-INF");
  if (value == 0) return literal("0");
  precision = std::clamp(precision, 1, 18);
  // Round to the wanted significant digits first (exactly, as printf's "%.*e" does),
  // then choose the notation from the exponent of the rounded value.
  char sci[48];
  // precision - 1 digits after the point give precision significant digits, so 123.456 at 4 gives
  // "1.235e+02".
  const auto r = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific, precision - 1);
  // sci: d[.ddd]e[+-]xx
  const char* e = std::find(sci, r.ptr, 'e');
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exponent);
  char digits[24];
  int nDigits = 0;
  // Collects the mantissa digits without the point, then drops trailing zeros while keeping at
  // least one, so "1.000e+03" leaves "1".
  for (const char* p = sci; p < e; ++p)
    if (*p != '.') digits[nDigits++] = *p;
  while (nDigits > 1 && digits[nDigits - 1] == '0') --nDigits;

  char* o = out;
  if (value < 0) *o++ = '-';
  const auto put = [&o](const char* from, int n) {
    std::memcpy(o, from, static_cast<size_t>(n));
    o += n;
  };
  // As with printf's %g, E notation is used when the exponent reaches the precision or is below
  // -4. At 15 digits, 1e20 gives "1E20" and 0.00001 gives "1E-5", but 0.0001 stays "0.0001".
  if (exponent >= precision || exponent < -4) {
    *o++ = digits[0];
    if (nDigits > 1) {
      *o++ = '.';
      put(digits + 1, nDigits - 1);
    }
    *o++ = 'E';
    o = std::to_chars(o, o + 8, exponent).ptr;
  } else if (exponent < 0) {
    *o++ = '0';
    *o++ = '.';
    // 0.05 has exponent -2, so one zero follows "0." and then "5".
    for (int i = 0; i < -exponent - 1; ++i) *o++ = '0';
    put(digits, nDigits);
  } else {
    const int intDigits = exponent + 1;
    put(digits, std::min(nDigits, intDigits));
    // 1200 has digits "12" and exponent 3, so two zeros are added.
    for (int i = nDigits; i < intDigits; ++i) *o++ = '0';
    if (nDigits > intDigits) {
      *o++ = '.';
      put(digits + intDigits, nDigits - intDigits);
    }
  }
  return static_cast<int>(o - out);
}

}  // namespace

void AppendFloatText(QString& out, double value, QChar decimalSeparator, int precision) {
  char text[FloatAsciiMax];
  const int n = FloatToAscii(value, precision, text);
  const qsizetype at = out.size();
  out.resize(at + n);
  QChar* o = out.data() + at;
  for (int i = 0; i < n; ++i) o[i] = text[i] == '.' ? decimalSeparator : QChar(QLatin1Char(text[i]));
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
      // Every placeholder after the point raises maxFrac, and a '0' raises minFrac to it, so
      // "0.0#" gives minInt 1, maxFrac 2 and minFrac 1.
      if (afterPoint) {
        ++s.maxFrac;
        if (c == u'0') s.minFrac = s.maxFrac;
      } else if (c == u'0') {
        ++s.minInt;
      }
      continue;
    }
    if (!done && c == u'.' ) { afterPoint = true; s.hasNumber = true; inNumber = true; continue; }
    // A comma anywhere inside the number turns on grouping; it marks no position.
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
    // Any other character ends the number, and later placeholders then count as literal suffix
    // text.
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
  // 123.45 prints as "1.23450000000000e+02", giving digits "12345" and point 3 once zeros are
  // trimmed.
  d.digits = text.left(e).remove(u'.');
  d.point = text.mid(e + 1).toInt() + 1;
  while (d.digits.endsWith(u'0')) d.digits.chop(1);
  return d;
}

// Rounds half away from zero so that at most 'frac' digits stand after the point.
Decimal roundDecimal(Decimal d, int frac) {
  const int keep = d.point + frac;
  // keep is how many digits survive. At or past the end nothing needs rounding; below zero the
  // value rounds to zero.
  if (keep >= d.digits.size()) return d;
  if (keep < 0) return Decimal{};
  const bool up = d.digits[keep] >= u'5';
  d.digits.truncate(keep);
  if (up) {
    // Carry: 9.996 to 2 places keeps "999" with a '6' next, every 9 becomes 0, and a '1' is
    // prepended with the point moved, giving 10.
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
    // With "0.00E+00", 12345 has point 5 and one integer digit, so the exponent is 4 and the
    // digits round to 1.23. 99960 rounds to 10.00, and the carry makes it 1.00E+05.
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
  // Pads to minInt; with no '0' before the point, "#.##" shows 0.5 as ".5".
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
  // Quoted text is copied with its quotes, so a ';' inside quotes does not split sections.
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
  // The zero test rounds with the first section's places (15 for scientific), so with "0.00",
  // -0.001 counts as zero and shows without a sign.
  Decimal shown = roundDecimal(magnitude, first.expDigits >= 0 ? 15 : first.maxFrac);
  if (shown.digits.isEmpty()) {
    if (sections.size() >= 3 && !sections[2].isEmpty())
      return formatSection(parseSection(sections[2]), Decimal{}, decimalSeparator, thousandSeparator);
    return formatSection(first, Decimal{}, decimalSeparator, thousandSeparator);
  }
  // A negative section shows the magnitude, with any sign written as literal text, so
  // "0.00;(0.00)" gives (1.50) for -1.5.
  if (value < 0 && sections.size() >= 2 && !sections[1].isEmpty())
    return formatSection(parseSection(sections[1]), magnitude, decimalSeparator, thousandSeparator);
  const QString out = formatSection(first, magnitude, decimalSeparator, thousandSeparator);
  return value < 0 ? u'-' + out : out;
}

bool TryTextToFloat(QStringView AText, QChar dec, double& AValue) {
  // Checked by hand rather than with a locale's parser: only the given separator counts.
  int i = 0, n = AText.size();
  while (i < n && AText[i] == u' ') ++i;
  while (n > i && AText[n - 1] == u' ') --n;
  if (i >= n) return false;
  QVarLengthArray<char, 64> buf;
  // The text is copied into buf in C form, with the given separator becoming '.'. With ',' as
  // separator, "1,5" reads 1.5 while "1.5" fails.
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
  // At least one digit must stand before or after the separator, so ".5" passes and "." fails.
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
  const double v = QByteArrayView(buf.data(), buf.size()).toDouble(&ok);
  if (!ok || !std::isfinite(v)) return false;
  AValue = v;
  return true;
}

int TextToInt(QStringView AText, bool* ok) {
  const qsizetype sign = !AText.isEmpty() && AText[0] == u'-' ? 1 : 0;
  const qsizetype digits = AText.size() - sign;
  // Up to nine digits with an optional '-' cannot overflow an int, so they are summed directly.
  // Longer text, a '+', blanks or any other character go to QStringView::toInt.
  if (digits < 1 || digits > 9) return AText.toInt(ok);
  int v = 0;
  for (qsizetype i = sign; i < AText.size(); ++i) {
    const char16_t c = AText[i].unicode();
    if (c < u'0' || c > u'9') return AText.toInt(ok);
    v = v * 10 + (c - u'0');
  }
  if (ok) *ok = true;
  return sign ? -v : v;
}
