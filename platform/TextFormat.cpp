/*
 * Expands a format string in one pass, copying plain characters and replacing each placeholder
 * with a text argument, padded or cut as its spec says. A "%n:" prefix moves the argument cursor,
 * and later placeholders go on from there.
 */
#include "platform/TextFormat.h"

#include "platform/Exceptions.h"

namespace {

// Reads a decimal number at i; -1 when there is none.
int number(const QString& f, int& i) {
  // Starts at -1 so that "no digits" differs from 0. The cap of 1000000 keeps a long run of digits
  // from overflowing.
  int v = -1;
  while (i < f.size() && f[i].isDigit()) {
    v = (v < 0 ? 0 : v) * 10 + f[i].digitValue();
    if (v > 1000000) v = 1000000;
    ++i;
  }
  return v;
}

}  // namespace

QString Format(const QString& format, const QStringList& args) {
  QString out;
  int next = 0;
  for (int i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      out += format[i];
      continue;
    }
    const int start = i++;
    if (i < format.size() && format[i] == u'%') {
      out += u'%';
      continue;
    }
    // A number here is an index when ':' follows and a width otherwise: "%3:s" picks argument 3,
    // while "%5s" pads to 5.
    int index = number(format, i);
    if (index >= 0 && i < format.size() && format[i] == u':') {
      next = index;
      ++i;
      index = -1;
    }
    const bool left = i < format.size() && format[i] == u'-';
    if (left) ++i;
    const int width = index >= 0 ? index : number(format, i);
    int precision = -1;
    if (i < format.size() && format[i] == u'.') {
      ++i;
      precision = number(format, i);
    }
    const QString spec = format.mid(start, i + 1 - start);
    if (i >= format.size() || format[i].toLower() != u's')
      throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(spec));
    if (next >= args.size()) throw EConvertError(QStringLiteral("No argument for format '%1'").arg(spec));
    QString value = args[next++];
    if (precision >= 0) value.truncate(precision);
    if (width > value.size()) value = left ? value.leftJustified(width) : value.rightJustified(width);
    out += value;
  }
  return out;
}
