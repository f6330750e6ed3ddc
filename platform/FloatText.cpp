#include "platform/FloatText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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
