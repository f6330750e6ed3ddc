#include "lib/vxLibAnsi.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/Exceptions.h"

namespace vxAnsi {
namespace {

struct Converter {
  iconv_t cd;
  Converter(const QString& to, const QString& from) {
    cd = iconv_open(to.toLatin1().constData(), from.toLatin1().constData());
  }
  ~Converter() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// A code page whose every character is one byte and every byte one UTF-16 unit,
// converted through two tables built once with iconv: the same text as iconv's, without
// a conversion call per text.
struct TSingleByte {
  char16_t ToUnicode[256];      // 0xFFFD for a byte the code page leaves undefined
  unsigned char FromUnicode[0x10000];  // by UTF-16 unit; '?' for characters it lacks
};

// Converts one character (or byte) alone, the shift state flushed: false when iconv
// gives more than one unit, or keeps it back for a character still to come.
bool convertOne(iconv_t cd, const char* in, size_t inSize, char* out, size_t unit, bool& undefined) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* i = const_cast<char*>(in);
  size_t inLeft = inSize;
  char* o = out;
  size_t outLeft = 8;
  undefined = iconv(cd, &i, &inLeft, &o, &outLeft) == static_cast<size_t>(-1);
  if (undefined) return errno == EILSEQ && o == out;
  iconv(cd, nullptr, nullptr, &o, &outLeft);
  return static_cast<size_t>(o - out) == unit;
}

std::shared_ptr<const TSingleByte> singleByteTables(const QString& ACodePage) {
  Converter to(ACodePage, QStringLiteral("UTF-16LE"));
  Converter from(QStringLiteral("UTF-16LE"), ACodePage);
  if (!to.ok() || !from.ok()) return nullptr;
  auto t = std::make_shared<TSingleByte>();
  char out[8];
  bool undefined = false;
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    if (!convertOne(from.cd, &byte, 1, out, 2, undefined)) return nullptr;
    char16_t u = 0xFFFD;
    if (!undefined) std::memcpy(&u, out, 2);
    t->ToUnicode[b] = u;
  }
  for (int c = 0; c < 0x10000; ++c) {
    if (QChar::isSurrogate(static_cast<char32_t>(c))) {
      t->FromUnicode[c] = '?';
      continue;
    }
    const char16_t u = static_cast<char16_t>(c);
    if (!convertOne(to.cd, reinterpret_cast<const char*>(&u), 2, out, 1, undefined)) return nullptr;
    t->FromUnicode[c] = undefined ? '?' : static_cast<unsigned char>(out[0]);
  }
  return t;
}

struct TCodePage {
  QString Name;
  std::shared_ptr<const TSingleByte> Tables;  // null: converted through iconv per text
};

std::mutex gLock;
QString gCodePage = QStringLiteral("WINDOWS-1252");  // guarded by gLock
std::shared_ptr<const TSingleByte> gTables;           // guarded by gLock; built on first use
bool gTablesBuilt = false;                           // guarded by gLock

TCodePage current() {
  std::lock_guard<std::mutex> g(gLock);
  if (!gTablesBuilt) {
    gTables = singleByteTables(gCodePage);
    gTablesBuilt = true;
  }
  return {gCodePage, gTables};
}

QByteArray fromUnicode(const TSingleByte& ATables, const QString& AText) {
  QByteArray out(AText.size(), Qt::Uninitialized);
  char* o = out.data();
  const char16_t* s = reinterpret_cast<const char16_t*>(AText.constData());
  const qsizetype n = AText.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = s[i];
    // A surrogate pair is one character the code page lacks: one "?" for it.
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) ++i;
    *o++ = static_cast<char>(ATables.FromUnicode[c]);
  }
  out.truncate(o - out.data());
  return out;
}

QString toUnicode(const TSingleByte& ATables, const QByteArray& ABytes) {
  QString out(ABytes.size(), Qt::Uninitialized);
  char16_t* o = reinterpret_cast<char16_t*>(out.data());
  for (const char b : ABytes) *o++ = ATables.ToUnicode[static_cast<unsigned char>(b)];
  return out;
}
}  // namespace

QString CodePage() { return current().Name; }

void SetCodePage(const QString& AName) {
  Converter probe(AName, QStringLiteral("UTF-16LE"));
  if (!probe.ok()) throw EConvertError(QStringLiteral("Unknown code page \"%1\"").arg(AName));
  std::lock_guard<std::mutex> g(gLock);
  if (gCodePage == AName) return;
  gCodePage = AName;
  gTables.reset();
  gTablesBuilt = false;
}

QByteArray FromUnicode(const QString& AText) {
  QByteArray out;
  if (AText.isEmpty()) return out;
  const TCodePage cp = current();
  if (cp.Tables) return fromUnicode(*cp.Tables, AText);
  Converter c(cp.Name, QStringLiteral("UTF-16LE"));
  if (!c.ok()) return AText.toLatin1();
  out.resize(AText.size() * 4 + 16);
  char* in = reinterpret_cast<char*>(const_cast<QChar*>(AText.constData()));
  size_t inLeft = static_cast<size_t>(AText.size()) * 2;
  char* o = out.data();
  size_t outLeft = static_cast<size_t>(out.size());
  while (inLeft > 0) {
    if (iconv(c.cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == EILSEQ || errno == EINVAL) {
      // A character the code page lacks (or half a surrogate pair): one "?" for it.
      const bool pair = inLeft >= 4 && QChar::isHighSurrogate(reinterpret_cast<QChar*>(in)->unicode()) &&
                        QChar::isLowSurrogate(reinterpret_cast<QChar*>(in)[1].unicode());
      const size_t skip = pair ? 4 : 2;
      in += skip;
      inLeft -= skip;
      *o++ = '?';
      --outLeft;
    } else {
      break;  // E2BIG cannot happen with four bytes per character
    }
  }
  out.truncate(static_cast<qsizetype>(o - out.data()));
  return out;
}

QString ToUnicode(const QByteArray& ABytes) {
  if (ABytes.isEmpty()) return QString();
  const TCodePage cp = current();
  if (cp.Tables) return toUnicode(*cp.Tables, ABytes);
  Converter c(QStringLiteral("UTF-16LE"), cp.Name);
  if (!c.ok()) return QString::fromLatin1(ABytes);
  QString out;
  out.resize(ABytes.size() * 2 + 4);
  char* in = const_cast<char*>(ABytes.constData());
  size_t inLeft = static_cast<size_t>(ABytes.size());
  char* o = reinterpret_cast<char*>(out.data());
  size_t outLeft = static_cast<size_t>(out.size()) * 2;
  while (inLeft > 0) {
    if (iconv(c.cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == EILSEQ || errno == EINVAL) {
      // An undefined byte (0x81 in Windows-1252, say): the replacement character.
      ++in;
      --inLeft;
      const char16_t r = 0xFFFD;
      std::memcpy(o, &r, 2);
      o += 2;
      outLeft -= 2;
    } else {
      break;
    }
  }
  out.truncate(static_cast<qsizetype>((o - reinterpret_cast<char*>(out.data())) / 2));
  return out;
}
}  // namespace vxAnsi
