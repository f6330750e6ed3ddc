// Blob fields of TvxDataset stored compressed on the SQL Server stand-in: round trips
// through varbinary(max) and image columns, blobs stored before compression was on,
// damaged and truncated compressed blobs, text (memo) fields, per-field options and the
// algorithms that are not built. What the server holds is read with the access layer's
// plain query, which does not decompress.

#include <gtest/gtest.h>

#include <random>

#include "common/vxCBlob.h"
#include "tests/component/vxdatabase/dataset/DatasetFixture.h"

namespace {

::testing::Environment* const gGui = ::testing::AddGlobalTestEnvironment(new DatasetGuiEnvironment);

// Text of random words: compresses, though not to nothing.
QByteArray Words(int size, unsigned seed = 3) {
  static const char* const words[] = {"user ", "login ", "role ", "grant ", "server ", "database ", "member ",
                                      "admin ", "password ", "schema ", "table ", "column ", "\n", "12 ", "x7 "};
  std::mt19937 rng(seed);
  QByteArray b;
  b.reserve(size + 16);
  while (b.size() < size) b += words[rng() % 15];
  return b.left(size);
}

QByteArray Random(int size) {
  std::mt19937 rng(11);
  QByteArray b(size, Qt::Uninitialized);
  for (char& c : b) c = char(rng());
  return b;
}

class BlobServer : public ServerFixture {
protected:
  static void SetUpTestSuite() {
    StartServer();
    if (server->Port() == 0) return;
    Admin()->ExecSQL(QStringLiteral("create table vx_blob (id int, b varbinary(max), i image, m varchar(max))"));
  }
  static void TearDownTestSuite() { StopServer(); }

  void SetUp() override {
    ServerFixture::SetUp();
    db->ExecSQL(QStringLiteral("delete from vx_blob"));
  }

  // A dataset over the blob table that inserts and updates every column.
  TvxDataset& BlobDataset(bool compress) {
    TvxDataset& d = NewDataset(QStringLiteral("select id, b, i, m from vx_blob order by id"));
    d.SQLInsert().SetText(QStringLiteral("insert into vx_blob (id, b, i, m) values (:id, :b, :i, :m)"));
    d.SQLUpdate().SetText(QStringLiteral("update vx_blob set b = :b, i = :i, m = :m where id = :OLD_id"));
    d.SetCompressBlobs(compress);
    return d;
  }

  void Insert(TvxDataset& d, int id, const QByteArray& bytes) {
    d.Append();
    d.FieldByName(QStringLiteral("id"))->SetAsInteger(id);
    d.FieldByName(QStringLiteral("b"))->SetAsBytes(bytes);
    d.FieldByName(QStringLiteral("i"))->SetAsBytes(bytes);
    d.Post();
  }

  // What the server holds, read without decompressing.
  QByteArray Stored(int id, const char* column) {
    TMSQuery q;
    q.SetConnection(db->IntConnectionMS());
    q.SQL().SetText(QStringLiteral("select %1 from vx_blob where id = %2").arg(QLatin1String(column)).arg(id));
    q.Open();
    return q.Fields(0)->AsBytes();
  }

  void StoreRaw(int id, const QByteArray& bytes) {
    db->ExecSQL(QStringLiteral("insert into vx_blob (id, b, i) values (:id, :b, :i)"),
                {Variant(id), Variant(bytes), Variant(bytes)});
  }

  // The content of a row as the dataset reads it.
  QByteArray Content(TvxDataset& d, int id, const char* column) {
    EXPECT_TRUE(d.Locate(QStringLiteral("id"), {Variant(id)}));
    return d.FieldByName(QLatin1String(column))->AsBytes();
  }
};

struct Payload {
  const char* name;
  QByteArray (*make)();   // made when the case runs, not when the program starts
  bool compressed;        // stored behind the header
};
void PrintTo(const Payload& p, std::ostream* os) { *os << p.name; }

class BlobRoundTrip : public BlobServer, public testing::WithParamInterface<Payload> {
protected:
  static void SetUpTestSuite() { BlobServer::SetUpTestSuite(); }
  static void TearDownTestSuite() { BlobServer::TearDownTestSuite(); }
};

TEST_P(BlobRoundTrip, VarbinaryMaxAndImageColumns) {
  const Payload& p = GetParam();
  const QByteArray bytes = p.make();
  TvxDataset& w = BlobDataset(true);
  w.Open();
  ASSERT_TRUE(w.Active());
  Insert(w, 1, bytes);
  w.Close();

  for (const char* column : {"b", "i"}) {
    SCOPED_TRACE(column);
    const QByteArray stored = Stored(1, column);
    if (p.compressed) {
      EXPECT_TRUE(stored.startsWith("PKZ#900Z"));
      EXPECT_LT(stored.size(), bytes.size());
    } else {
      EXPECT_EQ(stored, bytes);
    }
  }
  // Reading decompresses whatever CompressBlobs says.
  for (bool compress : {true, false}) {
    TvxDataset& r = BlobDataset(compress);
    r.Open();
    EXPECT_EQ(Content(r, 1, "b"), bytes);
    EXPECT_EQ(Content(r, 1, "i"), bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Payloads, BlobRoundTrip,
                         testing::Values(Payload{"Empty", [] { return QByteArray(); }, false},
                                         Payload{"Small", [] { return QByteArray("forty-two bytes of a small blob"); }, false},
                                         Payload{"TenMegabytes", [] { return Words(10 << 20); }, true},
                                         Payload{"Incompressible", [] { return Random(300000); }, false}),
                         [](const testing::TestParamInfo<Payload>& i) { return std::string(i.param.name); });

TEST_F(BlobServer, UpdatingACompressedBlobStoresTheNewContentCompressed) {
  TvxDataset& d = BlobDataset(true);
  d.Open();
  Insert(d, 1, Words(5000));
  d.Edit();
  d.FieldByName(QStringLiteral("b"))->SetAsBytes(Words(8000, 9));
  d.Post();
  EXPECT_EQ(Stored(1, "b").mid(8, 4), QByteArray::fromHex("401f0000"));   // 8000, little-endian
  d.Close();
  d.Open();
  EXPECT_EQ(Content(d, 1, "b"), Words(8000, 9));
}

TEST_F(BlobServer, BlobsStoredBeforeCompressionWasOnReadUnchanged) {
  const QByteArray old = Words(200000);
  // Written by a dataset without compression: stored as it is.
  TvxDataset& w = BlobDataset(false);
  w.Open();
  Insert(w, 1, old);
  w.Close();
  EXPECT_EQ(Stored(1, "b"), old);
  // Written by another program; one starts like a header with a letter nobody uses.
  StoreRaw(2, Random(70000));
  StoreRaw(3, QByteArray("PKZ#900X") + Words(500));

  TvxDataset& r = BlobDataset(true);
  r.Open();
  EXPECT_EQ(Content(r, 1, "b"), old);
  EXPECT_EQ(Content(r, 2, "i"), Random(70000));
  EXPECT_EQ(Content(r, 3, "b"), QByteArray("PKZ#900X") + Words(500));
}

TEST_F(BlobServer, DamagedAndTruncatedCompressedBlobsAreRejected) {
  TvxDataset& w = BlobDataset(true);
  w.Open();
  Insert(w, 1, Words(100000));
  w.Close();
  const QByteArray good = Stored(1, "b");
  ASSERT_TRUE(good.startsWith("PKZ#900Z"));
  QByteArray wrongSize = good;
  wrongSize[8] = char(wrongSize[8] ^ 1);
  StoreRaw(2, good.left(good.size() / 2));              // truncated
  StoreRaw(3, good.left(16) + Words(3000));             // a header over data that is no zlib stream
  StoreRaw(4, wrongSize);                               // the size field does not match

  TvxDataset& r = BlobDataset(true);
  r.Open();
  for (int id : {2, 3, 4}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(r.Locate(QStringLiteral("id"), {Variant(id)}));
    try {
      const QByteArray content = r.FieldByName(QStringLiteral("b"))->AsBytes();
      ADD_FAILURE() << "read " << content.size() << " bytes";
    } catch (const ECBlobError& e) {
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("The compressed blob is damaged: "))) << e.what();
    }
  }
  EXPECT_EQ(Content(r, 1, "b"), Words(100000));
}

TEST_F(BlobServer, TextFieldsRefuseCompressionAndReadOldTextUnchanged) {
  TvxDataset& plain = BlobDataset(false);
  plain.Open();
  ASSERT_EQ(plain.FieldByName(QStringLiteral("m"))->DataType(), TFieldType::ftMemo);
  EXPECT_TRUE(plain.CanCompressField(plain.FieldByName(QStringLiteral("m"))));
  plain.Append();
  plain.FieldByName(QStringLiteral("id"))->SetAsInteger(1);
  plain.FieldByName(QStringLiteral("m"))->SetAsString(QString::fromLatin1(Words(3000)));
  plain.Post();
  plain.Close();

  TvxDataset& d = BlobDataset(true);
  d.Open();
  TField* m = d.FieldByName(QStringLiteral("m"));
  EXPECT_EQ(m->AsString(), QString::fromLatin1(Words(3000)));
  d.Edit();
  try {
    m->SetAsString(QStringLiteral("new text"));
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Field 'm' holds text: its content cannot be stored compressed"));
  }
  EXPECT_EQ(m->AsString(), QString::fromLatin1(Words(3000)));   // unchanged
  d.Cancel();
}

TEST_F(BlobServer, OptionsPerFieldAndAlgorithmsThatAreNotBuilt) {
  TvxDataset& d = BlobDataset(false);
  EXPECT_THROW(d.SetCompressionAlg(caLZMA), Exception);
  EXPECT_EQ(d.CompressionAlg(), caZLIB);
  TvxCompressionAlgorithm algForI = caZLIB;
  d.OnGetCompressionOptions = [&](TField* f, bool& compress, TvxCompressionAlgorithm& alg,
                                  TvxCompressionLevel& level) {
    compress = f->FieldName() == QLatin1String("b") || f->FieldName() == QLatin1String("i");
    if (f->FieldName() == QLatin1String("i")) alg = algForI;
    level = clMax;
  };
  d.Open();
  Insert(d, 1, Words(4000));
  EXPECT_TRUE(Stored(1, "b").startsWith("PKZ#900Z"));

  algForI = caBZIP;
  d.Edit();
  try {
    d.FieldByName(QStringLiteral("i"))->SetAsBytes(Words(100));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("BZIP compression not defined"));
  }
  EXPECT_EQ(d.FieldByName(QStringLiteral("i"))->AsBytes(), Words(4000));   // not emptied
  d.Cancel();
  // Reading and writing in one stream cannot keep a blob compressed.
  d.Edit();
  EXPECT_THROW(d.CreateBlobStream(d.FieldByName(QStringLiteral("b")), TBlobStreamMode::bmReadWrite), EDatabaseError);
  d.Cancel();
}

}  // namespace
