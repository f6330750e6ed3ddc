#include "lib/vxLibAnsi.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/Exceptions.h"

namespace vxAnsi {
namespace {
std::mutex gLock;
QString gCodePage = QStringLiteral("WINDOWS-1252");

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

QString current() {
  std::lock_guard<std::mutex> g(gLock);
  return gCodePage;
}
}  // namespace

QString CodePage() { return current(); }

void SetCodePage(const QString& AName) {
  Converter probe(AName, QStringLiteral("UTF-16LE"));
  if (!probe.ok()) throw EConvertError(QStringLiteral("Unknown code page \"%1\"").arg(AName));
  std::lock_guard<std::mutex> g(gLock);
  gCodePage = AName;
}

QByteArray FromUnicode(const QString& AText) {
  QByteArray out;
  if (AText.isEmpty()) return out;
  Converter c(current(), QStringLiteral("UTF-16LE"));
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
  Converter c(QStringLiteral("UTF-16LE"), current());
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
