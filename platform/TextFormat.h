#pragma once
// The framework's Format for text arguments: "%s" takes the next argument, "%2:s" the third,
// "%-10s" / "%10s" pad to a width (left / right aligned), "%.3s" cuts to a length, "%%" is
// a percent sign. A placeholder of another type, or one without an argument, raises
// EConvertError, as the framework's Format does for an argument it cannot take.

#include <QString>
#include <QStringList>

QString Format(const QString& format, const QStringList& args);
