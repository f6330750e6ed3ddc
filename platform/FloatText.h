#pragma once
// The general float-to-text conversion every layer uses: 15 significant digits,
// no trailing zeros, plain notation while the decimal exponent lies in -4 ..14 and
// the "1.5E20" / "1E-5" form outside it (no plus sign, no leading exponent zeros).

#include <QChar>
#include <QString>

QString FloatToText(double value, QChar decimalSeparator);
QString FloatToText(double value, QChar decimalSeparator, int precision);
