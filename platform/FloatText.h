#pragma once
// The general float-to-text conversion every layer uses: 15 significant digits,
// no trailing zeros, plain notation while the decimal exponent lies in -4 ..14 and
// the "1.5E20" / "1E-5" form outside it (no plus sign, no leading exponent zeros).

#include <QChar>
#include <QString>

QString FloatToText(double value, QChar decimalSeparator);
QString FloatToText(double value, QChar decimalSeparator, int precision);
// The same text appended to AOut, without a text of its own per value.
void AppendFloatText(QString& AOut, double value, QChar decimalSeparator, int precision = 15);

// Formats with a numeric pattern of the framework: '0' a digit always shown, '#' a
// digit shown when significant, '.' the decimal separator, ',' thousands grouping,
// "E+0"/"E-0" scientific form, quoted literals, and up to three ';'-separated
// sections (positive; negative; zero). Separators come from the arguments.
QString FormatFloat(const QString& pattern, double value, QChar decimalSeparator, QChar thousandSeparator);

// The text-to-number routine every layer uses: blanks around, an optional sign, decimal
// digits with at most one decimal separator (the given one only), an optional exponent
// ("E", sign, digits). False for anything else and for values out of range.
bool TryTextToFloat(QStringView AText, QChar decimalSeparator, double& AValue);

// QStringView::toInt (base 10), with the plain form (an optional minus and up to nine
// ASCII digits) read here without Qt's general number parser.
int TextToInt(QStringView AText, bool* ok);
