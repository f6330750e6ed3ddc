#pragma once
// Properties that must hold for any input, shared by the libFuzzer target and the
// bounded random-input test. Each check returns an empty text when the property
// holds and a description of the failure otherwise.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "lib/vxLibConvert.h"
#include "lib/vxLibSQL.h"
#include "lib/vxLibStr.h"
#include "platform/StringList.h"

namespace vxfuzz {

// NConvert with the Unicode mode on (the caller switches it): no change reported means
// an unchanged text; a converted batch converts to itself; every change adds "N" or
// caps a size, so the text stripped of the added "N"s compares in length.
inline QString CheckNConvert(const QString& sql) {
  QString once = sql;
  const int n = TvxSQL::NConvert(once, QStringLiteral("fuzz"));
  if (n < 0) return QStringLiteral("negative count");
  if (n == 0 && once != sql) return QStringLiteral("text changed without a reported change");
  if (n > 0 && once == sql) return QStringLiteral("change reported but text unchanged");
  QString twice = once;
  const int m = TvxSQL::NConvert(twice, QStringLiteral("fuzz"));
  if (m != 0 || twice != once) return QStringLiteral("second run changed the text again: ") + twice;
  return QString();
}

// Reading an item list and writing it back gives the same items when read again.
inline QString CheckItemList(const QString& text, QChar d, QChar q, bool strict) {
  if (q.isNull() || d == q) return QString();                       // not a usable list configuration
  if (!strict && (d.unicode() <= u' ' || q.unicode() <= u' ')) return QString();  // blanks separate items there
  QStringList items;
  TStrings::ReadDelimited(text, d, q, strict, [&items](QString&& s) { items.append(std::move(s)); });
  if (strict) {
    if (TvxStr::ItemCount(text, d, q) != items.size()) return QStringLiteral("ItemCount differs from the reader");
  }
  const QString written = TStrings::WriteDelimited(items, d, q, strict);
  QStringList back;
  TStrings::ReadDelimited(written, d, q, strict, [&back](QString&& s) { back.append(std::move(s)); });
  if (back != items) return QStringLiteral("round trip lost items: ") + written;
  if (TStrings::WriteDelimited(back, d, q, strict) != written) return QStringLiteral("writing is not stable");
  return QString();
}

// ItemNext always consumes: a loop over it ends within the text's length.
inline QString CheckItemNext(const QString& text, const QString& delimiter) {
  QString rest = text, next;
  int guard = text.size() + 2;
  while (TvxStr::ItemNext(rest, delimiter, next)) {
    if (--guard < 0) return QStringLiteral("ItemNext does not consume the text");
  }
  return QString();
}

// Any text decodes without failing, to at most three bytes per four characters; bytes
// survive Encode then Decode.
inline QString CheckBase64(const QByteArray& bytes, const QString& text) {
  const QByteArray decoded = TvxConvert::Decode(text);
  if (decoded.size() > text.size() / 4 * 3) return QStringLiteral("decoded more bytes than the text holds");
  if (TvxConvert::Decode(TvxConvert::Encode(bytes)) != bytes) return QStringLiteral("Encode/Decode round trip failed");
  const QString reencoded = TvxConvert::Encode(decoded);
  if (!decoded.isEmpty() && TvxConvert::Decode(reencoded) != decoded) return QStringLiteral("re-encoding failed");
  return QString();
}

}  // namespace vxfuzz
