// The compressed blob stream over an in-memory blob: what is stored for which content,
// the header's layout, reading old plain blobs, the algorithms that are not built, and
// damaged or truncated compressed blobs, which must never read as content.

#include <gtest/gtest.h>
#include <zlib.h>

#include <QTemporaryDir>
#include <random>

#include "common/vxCBlob.h"
#include "fuzz/CBlobChecks.h"

namespace {

QByteArray Text(int size) {
  QByteArray b;
  while (b.size() < size) b += "the quick brown fox jumps over the lazy dog ";
  return b.left(size);
}

QByteArray Random(int size, unsigned seed = 7) {
  std::mt19937 rng(seed);
  QByteArray b(size, Qt::Uninitialized);
  for (char& c : b) c = char(rng());
  return b;
}

// What a writing stream with compression on stores for the content.
QByteArray Store(const QByteArray& content, TvxCompressionLevel level = clNormal) {
  TBytesStream blob;
  TCBlobStream s(&blob, true, false);
  s.SetCompressed(true);
  s.SetCompressionLevel(level);
  s.WriteBytes(content);
  s.Flush();
  return blob.Bytes();
}

QByteArray Read(const QByteArray& stored) {
  TCBlobStream s(new TBytesStream(stored), false, true);
  return s.ReadBytes();
}

QByteArray Header(char letter, uint32_t size) {
  QByteArray h("PKZ#900");
  h += letter;
  for (int i = 0; i < 4; ++i) h += char(size >> (8 * i));
  h += QByteArray(4, '\0');
  return h;
}

QString ErrorOf(const QByteArray& stored) {
  try {
    Read(stored);
  } catch (const Exception& e) {
    return e.Message();
  }
  return QString();
}

struct StoreCase {
  const char* name;
  QByteArray content;
  bool compressed;
};
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class CBlobStore : public testing::TestWithParam<StoreCase> {};

TEST_P(CBlobStore, StoresTheRightFormAndReadsBack) {
  const StoreCase& c = GetParam();
  const QByteArray stored = Store(c.content);
  if (c.compressed) {
    ASSERT_TRUE(stored.startsWith("PKZ#900Z"));
    EXPECT_EQ(vxfuzz::SizeField(stored), uint32_t(c.content.size()));
    EXPECT_EQ(stored.mid(12, 4), QByteArray(4, '\0'));
    EXPECT_LT(stored.size(), c.content.size());
  } else {
    EXPECT_EQ(stored, c.content);
  }
  EXPECT_EQ(vxfuzz::CheckCBlobRoundTrip(c.content, clNormal), QString());
}

INSTANTIATE_TEST_SUITE_P(
    Contents, CBlobStore,
    testing::Values(StoreCase{"Empty", QByteArray(), false}, StoreCase{"NinetyNineBytes", Text(99), false},
                    StoreCase{"HundredBytesOfText", QByteArray(100, 'a'), true},
                    StoreCase{"TextOfAMegabyte", Text(1 << 20), true},
                    StoreCase{"RandomBytesDoNotShrink", Random(5000), false},
                    StoreCase{"ContentThatAlreadyHasAHeader", Header('Z', 300) + Text(300), false}),
    [](const testing::TestParamInfo<StoreCase>& i) { return std::string(i.param.name); });

TEST(CBlobStream, TheStoredDataIsAZlibStreamAtEveryLevel) {
  const QByteArray content = Text(20000);
  for (TvxCompressionLevel level : {clNone, clFastest, clNormal, clMax}) {
    SCOPED_TRACE(int(level));
    const QByteArray stored = Store(content, level);
    if (level == clNone) {
      // Level 0 only wraps the data: it does not shrink, so it is stored as it is.
      EXPECT_EQ(stored, content);
      continue;
    }
    ASSERT_TRUE(stored.startsWith("PKZ#900Z"));
    QByteArray plain(content.size(), Qt::Uninitialized);
    uLongf len = uLongf(plain.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &len,
                         reinterpret_cast<const Bytef*>(stored.constData() + 16), uLong(stored.size() - 16)),
              Z_OK);
    EXPECT_EQ(plain, content);
  }
  // A higher level never stores more than a lower one for this text.
  EXPECT_LE(Store(content, clMax).size(), Store(content, clFastest).size());
}

TEST(CBlobStream, WithCompressedLeftFalseWritesGoStraightToTheBlob) {
  TBytesStream blob;
  TCBlobStream s(&blob, true, false);
  s.WriteBytes(Text(500));
  EXPECT_EQ(blob.Bytes(), Text(500));   // no buffering, no header
  s.Flush();
  EXPECT_EQ(blob.Bytes(), Text(500));
}

TEST(CBlobStream, AShorterContentLeavesNoStaleTail) {
  TBytesStream blob(Random(4000));
  {
    TCBlobStream s(&blob, true, false);
    s.SetCompressed(true);
    s.WriteBytes(Text(1000));
  }   // freeing the stream stores its content
  EXPECT_EQ(Read(blob.Bytes()), Text(1000));
  EXPECT_LT(blob.Size(), 1000);
}

TEST(CBlobStream, CompressedCanOnlyBeSetBeforeTheFirstWrite) {
  TBytesStream blob;
  TCBlobStream w(&blob, true, false);
  w.WriteBytes("x");
  try {
    w.SetCompressed(true);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Modify Compressed property before first write"));
  }
  EXPECT_FALSE(w.Compressed());

  TCBlobStream r(new TBytesStream(Text(300)), false, true);
  r.SetCompressed(true);   // a reading stream ignores it
  EXPECT_FALSE(r.Compressed());
}

struct AlgCase {
  const char* name;
  TvxCompressionAlgorithm alg;
  char letter;
  const char* message;
};
void PrintTo(const AlgCase& c, std::ostream* os) { *os << c.name; }

class CBlobAlgorithm : public testing::TestWithParam<AlgCase> {};

TEST_P(CBlobAlgorithm, AlgorithmsThatAreNotBuiltAreRefusedForWritingAndReading) {
  const AlgCase& c = GetParam();
  TBytesStream blob;
  TCBlobStream w(&blob, true, false);
  try {
    w.SetCompressionAlg(c.alg);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
  }
  EXPECT_EQ(w.CompressionAlg(), caZLIB);
  // A stored blob that names the algorithm is refused, never read as plain data.
  EXPECT_EQ(ErrorOf(Header(c.letter, 200) + Text(50)), QString::fromLatin1(c.message));
}

INSTANTIATE_TEST_SUITE_P(NotBuilt, CBlobAlgorithm,
                         testing::Values(AlgCase{"BZIP", caBZIP, 'B', "BZIP compression not defined"},
                                         AlgCase{"PPM", caPPM, 'P', "PPM compression not defined"},
                                         AlgCase{"LZMA", caLZMA, 'M', "LZMA compression not defined"}),
                         [](const testing::TestParamInfo<AlgCase>& i) { return std::string(i.param.name); });

TEST(CBlobStream, AnAlgorithmOutOfRangeIsRefused) {
  EXPECT_THROW(CheckCompressionAlg(TvxCompressionAlgorithm(7)), Exception);
}

struct PlainCase {
  const char* name;
  QByteArray stored;
};
void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class CBlobPlain : public testing::TestWithParam<PlainCase> {};

TEST_P(CBlobPlain, BlobsWithoutAHeaderReadThroughUnchanged) {
  const QByteArray& stored = GetParam().stored;
  TCBlobStream s(new TBytesStream(stored), false, true);
  EXPECT_FALSE(s.Compressed());
  EXPECT_EQ(s.Size(), stored.size());
  EXPECT_EQ(s.ReadBytes(), stored);
  EXPECT_EQ(s.UnCompressedSize(), stored.size());
}

INSTANTIATE_TEST_SUITE_P(
    OldBlobs, CBlobPlain,
    testing::Values(PlainCase{"Empty", QByteArray()}, PlainCase{"ShorterThanAHeader", QByteArray("PKZ#900Z1234")},
                    PlainCase{"Text", Text(3000)}, PlainCase{"RandomBytes", Random(3000)},
                    PlainCase{"UnknownLetter", Header('X', 100) + Text(100)},
                    PlainCase{"NulLetter", Header('\0', 100) + Text(100)},
                    PlainCase{"MagicNotAtTheStart", " " + Header('Z', 100) + Text(100)}),
    [](const testing::TestParamInfo<PlainCase>& i) { return std::string(i.param.name); });

QByteArray Damaged(const char* how) {
  const QByteArray good = Store(Text(10000));
  QByteArray b = good;
  const QByteArray kind(how);
  if (kind == "Truncated") return good.left(good.size() / 2);
  if (kind == "OnlyTheHeader") return good.left(16);
  if (kind == "FlippedByte") b[good.size() / 2] = char(b[good.size() / 2] ^ 0x55);
  if (kind == "BadChecksum") b[b.size() - 1] = char(b[b.size() - 1] ^ 1);
  if (kind == "SizeTooSmall") b.replace(8, 4, Header('Z', 9999).mid(8, 4));
  if (kind == "SizeTooLarge") b.replace(8, 4, Header('Z', 10001).mid(8, 4));
  if (kind == "SizeBeyondAnyRatio") b.replace(8, 4, Header('Z', 0xFFFFFFFFu).mid(8, 4));
  if (kind == "NotZlib") b = Header('Z', 10000) + Text(500);
  return b;
}

class CBlobDamage : public testing::TestWithParam<const char*> {};

TEST_P(CBlobDamage, IsReportedAndNeverReadAsContent) {
  const QString error = ErrorOf(Damaged(GetParam()));
  EXPECT_TRUE(error.startsWith(QStringLiteral("The compressed blob is damaged: "))) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Damage, CBlobDamage,
                         testing::Values("Truncated", "OnlyTheHeader", "FlippedByte", "BadChecksum", "SizeTooSmall",
                                         "SizeTooLarge", "SizeBeyondAnyRatio", "NotZlib"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST(CBlobStream, DecompressesABlobKeptInAFile) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("blob"));
  {
    TFileStream f(name, fmCreate);
    f.WriteBytes(Store(Text(70000)));
  }
  TCBlobStream s(new TFileStream(name, fmOpenRead), false, true);
  EXPECT_TRUE(s.Compressed());
  EXPECT_EQ(s.UnCompressedSize(), 70000);
  s.Seek(-3, soEnd);
  EXPECT_EQ(s.ReadBytes(), Text(70000).right(3));
}

TEST(CBlobStream, FreeStreamDecidesWhoFreesTheBlob) {
  struct Probe : TBytesStream {
    explicit Probe(bool& freed, const QByteArray& b) : TBytesStream(b), FFreed(freed) {}
    ~Probe() override { FFreed = true; }
    bool& FFreed;
  };
  bool freed = false;
  { TCBlobStream s(new Probe(freed, Text(10)), false, true); }
  EXPECT_TRUE(freed);
  freed = false;
  EXPECT_THROW(TCBlobStream(new Probe(freed, Damaged("Truncated")), false, true), ECBlobError);
  EXPECT_TRUE(freed);   // also when loading fails
  freed = false;
  Probe kept(freed, Text(10));
  { TCBlobStream s(&kept, false, false); }
  EXPECT_FALSE(freed);
}

}  // namespace
