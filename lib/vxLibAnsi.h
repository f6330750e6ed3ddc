#pragma once
// The ANSI code page the library writes 8-bit text in (files written by
// TvxStr::StringToFile, string parameters outside Unicode mode). A process-wide
// setting, Windows-1252 unless a host chooses another iconv encoding name.

#include <QByteArray>
#include <QString>

namespace vxAnsi {
QString CodePage();
// Raises EConvertError when iconv does not know the name.
void SetCodePage(const QString& AName);
// Characters the code page cannot hold become "?".
QByteArray FromUnicode(const QString& AText);
QString ToUnicode(const QByteArray& ABytes);
// Round trip through the code page: the text as an ANSI string would carry it.
inline QString Narrow(const QString& AText) { return ToUnicode(FromUnicode(AText)); }
}  // namespace vxAnsi
