// libFuzzer target for the compressed blob stream: the first byte chooses reading the
// input as a stored blob or writing it as content (at the level the byte names).
//   cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14
//   cmake --build build-clang --target cblob_fuzz && build-clang/tests/common/fuzz/cblob_fuzz -max_total_time=60

#include <cstdio>
#include <cstdlib>

#include "CBlobChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const QString error = mode & 1 ? vxfuzz::CheckCBlobRoundTrip(input, TvxCompressionLevel((mode >> 1) % 4))
                                 : vxfuzz::CheckCBlobRead(input);
  if (!error.isEmpty()) {
    std::fprintf(stderr, "property failed: %s\n", error.toUtf8().constData());
    std::abort();
  }
  return 0;
}
