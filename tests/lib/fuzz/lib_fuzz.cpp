// libFuzzer target for the batch rewrite, the item-list reader and writer, ItemNext
// and Base64 decoding. The first byte chooses the subject; the rest is the input.
//   cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14
//   cmake --build build-clang --target lib_fuzz && build-clang/tests/lib/fuzz/lib_fuzz -max_total_time=60

#include "FuzzSupport.h"
#include "LibFuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static TvxSQL sql;
  sql.SetIsUnicode(true);
  const uint8_t mode = data[0] % 4;
  ++data;
  --size;
  switch (mode) {
    case 0:
      vxfuzz::Check(vxfuzz::CheckNConvert(vxfuzz::TextOf(data, size)));
      break;
    case 1: {
      if (size < 3) return 0;
      const QChar d(static_cast<char16_t>(data[0])), q(static_cast<char16_t>(data[1]));
      const bool strict = data[2] & 1;
      vxfuzz::Check(vxfuzz::CheckItemList(vxfuzz::TextOf(data + 3, size - 3), d, q, strict));
      break;
    }
    case 2: {
      if (size < 1) return 0;
      const int dl = data[0] % 4;
      if (size < 1 + static_cast<size_t>(dl)) return 0;
      const QString text = vxfuzz::TextOf(data + 1 + dl, size - 1 - dl);
      vxfuzz::Check(vxfuzz::CheckItemNext(text, vxfuzz::TextOf(data + 1, dl)));
      break;
    }
    default: {
      const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
      vxfuzz::Check(vxfuzz::CheckBase64(bytes, vxfuzz::TextOf(data, size)));
      break;
    }
  }
  return 0;
}
