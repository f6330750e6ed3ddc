// Blob fields and their streams: a field's value travels through its dataset's blob
// stream while the record keeps the stored form, which is also what a change sends on
// (TParam::AssignField); the default stream's modes and edit checks.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/BlobStream.h"
#include "platform/Dataset.h"

namespace {

// Keeps binary blobs reversed: the stored form differs from the content, as a
// compressing dataset's does. Text stays as it is.
class ReversingDataSet : public TDataSet {
public:
  int streams = 0;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override {
    ++streams;
    if (Field->DataType() == TFieldType::ftMemo) return TDataSet::CreateBlobStream(Field, Mode);
    return std::make_unique<Reversing>(TDataSet::CreateBlobStream(Field, Mode), Mode);
  }

private:
  struct Reversing : TBytesStream {
    Reversing(std::unique_ptr<TStream> stored, TBlobStreamMode mode) : FStored(std::move(stored)), FMode(mode) {
      if (mode != TBlobStreamMode::bmRead) return;
      FData = FStored->ReadBytes();
      std::reverse(FData.begin(), FData.end());
    }
    void Flush() override {
      if (FMode == TBlobStreamMode::bmRead) return;
      QByteArray b = FData;
      std::reverse(b.begin(), b.end());
      FStored->SetSize(0);
      FStored->WriteBytes(b);
      FStored->Flush();
    }
    std::unique_ptr<TStream> FStored;
    TBlobStreamMode FMode;
  };
};

class BlobFields : public ::testing::Test {
protected:
  void SetUp() override {
    ds.FieldDefs().Add(QStringLiteral("Data"), TFieldType::ftBlob);
    ds.FieldDefs().Add(QStringLiteral("Note"), TFieldType::ftMemo);
    ds.Open();
    ds.Append();
  }
  TField* data() { return ds.FieldByName(QStringLiteral("Data")); }
  TField* note() { return ds.FieldByName(QStringLiteral("Note")); }
  ReversingDataSet ds;
};

TEST_F(BlobFields, ValuesGoThroughTheDatasetsStreamAndTheRecordKeepsTheStoredForm) {
  data()->SetAsBytes("abc");
  note()->SetAsString(QStringLiteral("größe"));
  EXPECT_EQ(ds.GetFieldValue(data()).ToByteArray(), QByteArray("cba"));
  EXPECT_EQ(data()->AsBytes(), QByteArray("abc"));
  EXPECT_EQ(note()->AsString(), QStringLiteral("größe"));
  EXPECT_EQ(ds.GetFieldValue(note()).ToString(), QStringLiteral("größe"));   // text through UTF-8 and back
  // A change statement gets the stored form.
  TParam p;
  p.AssignField(data());
  EXPECT_EQ(p.Value().ToByteArray(), QByteArray("cba"));

  TBytesStream out;
  static_cast<TBlobField*>(data())->SaveToStream(out);
  EXPECT_EQ(out.Bytes(), QByteArray("abc"));
  TBytesStream in(QByteArray("xyz"));
  in.Seek(0, soEnd);   // loading takes the whole stream, wherever it stands
  static_cast<TBlobField*>(data())->LoadFromStream(in);
  EXPECT_EQ(ds.GetFieldValue(data()).ToByteArray(), QByteArray("zyx"));
  ds.Post();
  EXPECT_EQ(data()->AsBytes(), QByteArray("xyz"));
}

TEST_F(BlobFields, NullNeedsNoStream) {
  const int before = ds.streams;
  EXPECT_TRUE(data()->IsNull());
  EXPECT_TRUE(data()->Value().IsNull());
  data()->Clear();
  EXPECT_EQ(ds.streams, before);
  data()->SetAsBytes(QByteArray());   // empty is not NULL
  EXPECT_FALSE(data()->IsNull());
  EXPECT_EQ(data()->AsBytes(), QByteArray());
}

TEST_F(BlobFields, WriteStreamsNeedAnEditableRecord) {
  data()->SetAsBytes("abc");
  ds.Post();
  EXPECT_THROW(ds.CreateBlobStream(data(), TBlobStreamMode::bmWrite), EDatabaseError);
  EXPECT_THROW(ds.CreateBlobStream(data(), TBlobStreamMode::bmReadWrite), EDatabaseError);
  auto r = ds.CreateBlobStream(data(), TBlobStreamMode::bmRead);
  EXPECT_EQ(r->ReadBytes(), QByteArray("abc"));
}

TEST(BlobStream, ModesOfTheDefaultStream) {
  TDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("Data"), TFieldType::ftBlob);
  ds.Open();
  ds.Append();
  TField* f = ds.Fields(0);
  f->SetAsBytes("stored");
  {
    TBlobStream rw(f, TBlobStreamMode::bmReadWrite);
    EXPECT_EQ(rw.ReadBytes(), QByteArray("stored"));
    rw.WriteBytes("!");
  }   // freed: stores what it holds
  EXPECT_EQ(f->AsBytes(), QByteArray("stored!"));
  {
    TBlobStream w(f, TBlobStreamMode::bmWrite);
    EXPECT_EQ(w.Size(), 0);
  }   // a write stream empties the field even when nothing is written
  EXPECT_EQ(f->AsBytes(), QByteArray());
  EXPECT_FALSE(f->IsNull());
  {
    TBlobStream w(f, TBlobStreamMode::bmWrite);
    w.WriteBytes("new");
    EXPECT_EQ(f->AsBytes(), QByteArray());   // not before it is flushed
    w.Flush();
    EXPECT_EQ(f->AsBytes(), QByteArray("new"));
  }
  TField loose;
  EXPECT_THROW(TBlobStream(&loose, TBlobStreamMode::bmRead), EDatabaseError);
}

}  // namespace
