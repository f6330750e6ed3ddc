// libFuzzer target for the batch rewrite, the item-list reader and writer, ItemNext
// and Base64 decoding. The first byte chooses the subject; the rest is the input.
//   cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14
//   cmake --build build-clang --target lib_fuzz && build-clang/tests/lib/fuzz/lib_fuzz -max_total_time=60

#include <cstdio>
#include <cstdlib>

#include "LibFuzzChecks.h"

namespace {
void check(const QString& error) {
  if (error.isEmpty()) return;
  std::fprintf(stderr, "property failed: %s\n", error.toUtf8().constData());
  std::abort();
}

QString textOf(const uint8_t* data, size_t size) {
  // Pairs of bytes as UTF-16 units reach every character, lone surrogates included.
  QString s;
  s.reserve(static_cast<qsizetype>(size));
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == 0xFF && i + 2 < size) {
      s += QChar(static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8)));
      i += 2;
    } else {
      s += QChar(static_cast<char16_t>(b));
    }
  }
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static TvxSQL sql;
  sql.SetIsUnicode(true);
  const uint8_t mode = data[0] % 4;
  ++data;
  --size;
  switch (mode) {
    case 0:
      check(vxfuzz::CheckNConvert(textOf(data, size)));
      break;
    case 1: {
      if (size < 3) return 0;
      const QChar d(static_cast<char16_t>(data[0])), q(static_cast<char16_t>(data[1]));
      const bool strict = data[2] & 1;
      check(vxfuzz::CheckItemList(textOf(data + 3, size - 3), d, q, strict));
      break;
    }
    case 2: {
      if (size < 1) return 0;
      const int dl = data[0] % 4;
      if (size < 1 + static_cast<size_t>(dl)) return 0;
      const QString text = textOf(data + 1 + dl, size - 1 - dl);
      check(vxfuzz::CheckItemNext(text, textOf(data + 1, dl)));
      break;
    }
    default: {
      const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
      check(vxfuzz::CheckBase64(bytes, textOf(data, size)));
      break;
    }
  }
  return 0;
}
