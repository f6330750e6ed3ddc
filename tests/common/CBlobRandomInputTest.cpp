// Bounded random inputs for the properties the blob fuzz target checks
// (fuzz/CBlobChecks.h), so that they run in every build. Stored blobs are built from
// the pieces the reader reacts to (the magic text, letters, size fields, real zlib
// streams) and from valid blobs with one thing broken; the seed is fixed, so a failure
// repeats.

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "fuzz/CBlobChecks.h"

namespace {

class CBlobRandomInput : public testing::Test {
protected:
  std::mt19937 rng{20240517};
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  QByteArray content(int maxSize) {
    static const QByteArray words[] = {"alpha ", "beta ", "gamma ", "PKZ#900", "Z", "\0\0\0", "\xff\xfe"};
    QByteArray b;
    const int size = below(maxSize + 1);
    const bool random = below(3) == 0;
    while (b.size() < size) b += random ? QByteArray(1, char(below(256))) : words[below(7)];
    return b.left(size);
  }

  QByteArray sizeField(uint32_t v) {
    QByteArray b;
    for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
    return b;
  }

  QByteArray zlibOf(const QByteArray& data) {
    uLongf len = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(len), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), below(10));
    return out.left(qsizetype(len));
  }

  // A stored blob: a header of some kind, then a zlib stream, random bytes or text.
  QByteArray storedBlob() {
    const QByteArray data = content(600);
    QByteArray b;
    switch (below(4)) {
      case 0: b = "PKZ#900"; break;
      case 1: b = "PKZ#90"; break;
      case 2: b = "pkz#900"; break;
      default: break;
    }
    if (!b.isEmpty()) {
      b += "ZZZBPMX\0"[below(8)];
      const int sizeKind = below(4);
      b += sizeField(sizeKind == 0   ? uint32_t(data.size())
                     : sizeKind == 1 ? uint32_t(data.size() + below(5) - 2)
                     : sizeKind == 2 ? uint32_t(rng())
                                     : 0u);
      b += below(4) == 0 ? sizeField(uint32_t(rng())) : QByteArray(4, '\0');
    }
    b += below(3) == 0 ? data : zlibOf(data);
    return b;
  }

  // A blob the writer made, with one thing broken.
  QByteArray brokenBlob() {
    QByteArray content(200 + below(2000), 'a');
    for (char& c : content)
      if (below(4) == 0) c = char('a' + below(6));
    TBytesStream stored;
    {
      TCBlobStream w(&stored, true, false);
      w.SetCompressed(true);
      w.WriteBytes(content);
    }
    QByteArray b = stored.Bytes();
    switch (below(4)) {
      case 0: b.truncate(below(int(b.size()))); break;
      case 1: b[below(int(b.size()))] = char(below(256)); break;
      case 2: b.insert(below(int(b.size())), char(below(256))); break;
      default: b += QByteArray(1 + below(8), char(below(256))); break;
    }
    return b;
  }
};

TEST_F(CBlobRandomInput, AnyStoredBlobReadsAsItselfAsContentOrAsAClearError) {
  for (int i = 0; i < 4000; ++i) {
    const QByteArray stored = i % 2 ? storedBlob() : brokenBlob();
    ASSERT_EQ(vxfuzz::CheckCBlobRead(stored), QString()) << "case " << i << ": " << stored.toHex().left(80).constData();
  }
}

TEST_F(CBlobRandomInput, AnyContentRoundTripsAtAnyLevel) {
  const TvxCompressionLevel levels[] = {clNone, clFastest, clNormal, clMax};
  for (int i = 0; i < 2000; ++i) {
    const QByteArray data = content(3000);
    ASSERT_EQ(vxfuzz::CheckCBlobRoundTrip(data, levels[below(4)]), QString()) << "case " << i;
  }
}

}  // namespace
