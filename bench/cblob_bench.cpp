// Writing and reading 10 MB through the compressed blob stream against a plain C
// program calling zlib's compress2 / uncompress on the same bytes (plain_zlib.c), in the
// same run. The stream adds a header, its memory buffer and the copy into the blob; the
// target is at most 1.2 times zlib's own time. Run: ./bench/cblob_bench (from the build
// folder).

#include <benchmark/benchmark.h>

#include <random>

#include "common/vxCBlob.h"

extern "C" {
size_t plain_zlib_compress(const unsigned char* src, size_t n, int level);
size_t plain_zlib_uncompress(const unsigned char* src, size_t n, size_t expected, unsigned long* checksum);
}

namespace {

constexpr int kSize = 10 * 1024 * 1024;

// Text of random words (about 4:1 under zlib), the kind of content a blob field holds.
const QByteArray& Content() {
  static const QByteArray data = [] {
    static const char* const words[] = {"user ", "login ", "role ", "grant ", "server ", "database ", "member ",
                                        "admin ", "password ", "schema ", "table ", "column ", "\n", "12 ", "x7 "};
    std::mt19937 rng(3);
    QByteArray b;
    b.reserve(kSize + 16);
    while (b.size() < kSize) b += words[rng() % 15];
    b.truncate(kSize);
    return b;
  }();
  return data;
}

QByteArray StoredBlob() {
  TBytesStream blob;
  TCBlobStream s(&blob, true, false);
  s.SetCompressed(true);
  s.WriteBytes(Content());
  s.Flush();
  return blob.Bytes();
}

void BM_StreamWrite(benchmark::State& state) {
  const QByteArray& content = Content();
  for (auto _ : state) {
    TBytesStream blob;
    TCBlobStream s(&blob, true, false);
    s.SetCompressed(true);
    s.WriteBytes(content);
    s.Flush();
    benchmark::DoNotOptimize(blob.Size());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_StreamWrite)->Unit(benchmark::kMillisecond);

void BM_PlainZlibCompress(benchmark::State& state) {
  const QByteArray& content = Content();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        plain_zlib_compress(reinterpret_cast<const unsigned char*>(content.constData()), size_t(content.size()), 6));
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_PlainZlibCompress)->Unit(benchmark::kMillisecond);

void BM_StreamRead(benchmark::State& state) {
  const QByteArray stored = StoredBlob();
  for (auto _ : state) {
    TCBlobStream s(new TBytesStream(stored), false, true);
    const QByteArray content = s.ReadBytes();
    benchmark::DoNotOptimize(content.constData()[content.size() / 2]);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_StreamRead)->Unit(benchmark::kMillisecond);

void BM_PlainZlibUncompress(benchmark::State& state) {
  const QByteArray stored = StoredBlob();
  const auto* zlibStream = reinterpret_cast<const unsigned char*>(stored.constData() + TCBlobStream::HeaderSize);
  unsigned long checksum = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        plain_zlib_uncompress(zlibStream, size_t(stored.size() - TCBlobStream::HeaderSize), kSize, &checksum));
  }
  benchmark::DoNotOptimize(checksum);
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_PlainZlibUncompress)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
