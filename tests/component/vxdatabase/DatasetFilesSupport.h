#pragma once
// A table with one column of every type the dataset text and file functions handle,
// filled with awkward values, and a variant that keeps its blobs compressed the way
// the query dataset does.

#include <QTemporaryDir>

#include "common/vxCBlob.h"
#include "platform/DateTime.h"
#include "platform/VirtualTable.h"

namespace datasetfiles {

// Blobs written through the compressed blob stream, as TvxDataset does with CompressBlobs.
class TCompressingTable : public TVirtualTable {
public:
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override {
    if (Field->DataType() != TFieldType::ftBlob) return TVirtualTable::CreateBlobStream(Field, Mode);
    const bool writing = Mode == TBlobStreamMode::bmWrite;
    auto s = std::make_unique<TCBlobStream>(TVirtualTable::CreateBlobStream(Field, Mode).release(), writing, true);
    if (writing) s->SetCompressed(true);
    return s;
  }
  // What the record holds for the field.
  QByteArray Stored(TField* Field) { return TVirtualTable::CreateBlobStream(Field, TBlobStreamMode::bmRead)->ReadBytes(); }
};

inline void DefineAllTypes(TDataSet& t) {
  t.FieldDefs().Add(QStringLiteral("Id"), TFieldType::ftInteger);
  t.FieldDefs().Add(QStringLiteral("Name"), TFieldType::ftString, 40);
  t.FieldDefs().Add(QStringLiteral("Wide"), TFieldType::ftWideString, 40);
  t.FieldDefs().Add(QStringLiteral("Small"), TFieldType::ftSmallint);
  t.FieldDefs().Add(QStringLiteral("Big"), TFieldType::ftLargeint);
  t.FieldDefs().Add(QStringLiteral("Ratio"), TFieldType::ftFloat);
  t.FieldDefs().Add(QStringLiteral("Price"), TFieldType::ftCurrency);
  t.FieldDefs().Add(QStringLiteral("Active"), TFieldType::ftBoolean);
  t.FieldDefs().Add(QStringLiteral("Born"), TFieldType::ftDate);
  t.FieldDefs().Add(QStringLiteral("Seen"), TFieldType::ftDateTime);
  t.FieldDefs().Add(QStringLiteral("At"), TFieldType::ftTime);
  t.FieldDefs().Add(QStringLiteral("Note"), TFieldType::ftMemo);
  t.FieldDefs().Add(QStringLiteral("Data"), TFieldType::ftBlob);
}

inline QByteArray BinaryBytes() {
  QByteArray b;
  for (int i = 0; i < 300; ++i) b += char((i * 7) & 0xFF);
  return b;
}

// Rows: ordinary values; nulls everywhere but Id; empty texts and blobs; quotes,
// delimiters, line breaks and non-Latin text; extremes.
inline void FillAllTypes(TDataSet& t) {
  using namespace DateTime;
  const auto row = [&t](const QVector<Variant>& v) {
    t.Append();
    for (int i = 0; i < v.size(); ++i) {
      TField* f = t.Fields(i);
      if (f->IsBlob() && !v[i].IsNull()) {
        TMemoryStream m;
        m.WriteBytes(v[i].IsStr() ? v[i].StrRef().toUtf8() : v[i].ToByteArray());
        m.SetPosition(0);
        static_cast<TBlobField*>(f)->LoadFromStream(m);
      } else {
        f->SetValue(v[i]);
      }
    }
    t.Post();
  };
  const Variant N = Variant::Null();
  row({1, "Anna", "Anna", 3, int64_t(1) << 40, 2.5, Currency{123456}, true, Variant::FromDate(EncodeDate(1990, 5, 17)),
       Variant::FromDate(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 0)), Variant::FromDate(EncodeTime(8, 5, 0, 0)),
       "A note", BinaryBytes()});
  row({2, N, N, N, N, N, N, N, N, N, N, N, N});
  row({3, "", "", 0, int64_t(0), 0.0, Currency{0}, false, N, N, N, "", QByteArray()});
  row({4, "O'Neil; \"x\", a;b", u"Zoë café ±", -32768, -(int64_t(1) << 62), -1.25e-7, Currency{-99999}, true,
       Variant::FromDate(EncodeDate(1899, 12, 30)), Variant::FromDate(Combine(EncodeDate(1753, 1, 1), EncodeTime(0, 0, 1, 0))),
       Variant::FromDate(EncodeTime(23, 59, 59, 0)), "two\r\nlines; 'quoted'", QByteArray("\0\x1f\x1a;'\r\n", 7)});
}

}  // namespace datasetfiles
