#pragma once
// Properties of the compressed blob stream that must hold for any input, shared by the
// libFuzzer target and the bounded random-input test. Each check returns an empty text
// when the property holds and a description of the failure otherwise.

#include <QByteArray>
#include <QString>
#include <cstring>

#include "common/vxCBlob.h"

namespace vxfuzz {

inline uint32_t SizeField(const QByteArray& stored) {
  return uint32_t(uint8_t(stored[8])) | uint32_t(uint8_t(stored[9])) << 8 | uint32_t(uint8_t(stored[10])) << 16 |
         uint32_t(uint8_t(stored[11])) << 24;
}

// Content written with compression on is stored as it is (under 100 bytes, when it
// does not shrink, when it already starts with a header) or behind a zlib header with
// its size and fewer bytes; content without a header reads back unchanged.
inline QString CheckCBlobRoundTrip(const QByteArray& content, TvxCompressionLevel level) {
  TBytesStream stored;
  {
    TCBlobStream w(&stored, true, false);
    w.SetCompressed(true);
    w.SetCompressionLevel(level);
    w.WriteBytes(content);
    w.Flush();
  }
  const QByteArray& bytes = stored.Bytes();
  const bool hasHeader = TCBlobStream::HasHeader(content.constData(), content.size());
  if (bytes != content) {
    if (content.size() < TCBlobStream::MinCompressSize || hasHeader)
      return QStringLiteral("content compressed that must be stored as it is");
    if (!bytes.startsWith("PKZ#900Z") || bytes.size() < TCBlobStream::HeaderSize)
      return QStringLiteral("stored form has no zlib header");
    if (SizeField(bytes) != uint32_t(content.size()))
      return QStringLiteral("size field differs from the content's size");
    if (bytes.size() - TCBlobStream::HeaderSize >= content.size())
      return QStringLiteral("compressed form does not shrink");
  }
  if (hasHeader) return QString();   // stored unchanged; reading it decodes the header it carries
  TCBlobStream r(new TBytesStream(bytes), false, true);
  if (r.ReadBytes() != content) return QStringLiteral("content did not read back unchanged");
  return QString();
}

// Reads a stored blob through a reading stream. What comes out is one of:
// - the stored bytes unchanged, when they carry no header with a known letter;
// - ECBlobError, only for a zlib header whose data is damaged;
// - "... compression not defined", only for the letters B, P and M;
// - content exactly as long as the header's size field, which writes and reads back.
inline QString CheckCBlobRead(const QByteArray& stored) {
  const bool known = TCBlobStream::HasHeader(stored.constData(), stored.size());
  const char letter = known ? stored.at(7) : '\0';
  QByteArray content;
  bool compressed = false;
  try {
    TCBlobStream s(new TBytesStream(stored), false, true);
    compressed = s.Compressed();
    content = s.ReadBytes();
  } catch (const ECBlobError&) {
    return letter == 'Z' ? QString() : QStringLiteral("damage reported for a blob without a zlib header");
  } catch (const Exception& e) {
    if (known && letter != 'Z' && e.Message().endsWith(QLatin1String("compression not defined"))) return QString();
    return QStringLiteral("unexpected error: ") + e.Message();
  }
  if (letter != 'Z') {
    if (compressed) return QStringLiteral("a blob without a zlib header read as compressed");
    return content == stored ? QString() : QStringLiteral("plain blob not read through unchanged");
  }
  if (!compressed) return QStringLiteral("zlib header read as plain data");
  if (uint32_t(content.size()) != SizeField(stored)) return QStringLiteral("content length differs from the header");
  return CheckCBlobRoundTrip(content, clNormal);
}

}  // namespace vxfuzz
