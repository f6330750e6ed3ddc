// Field services without a server: the settings a data field keeps across a rebuild
// (by name, paired by type), and which fields may keep their blobs compressed.

#include <gtest/gtest.h>

#include "component/vxdatabase/vxDataset.h"

namespace {

TEST(SavedFieldSettings, DataFieldsAreFreedAndTheirSettingsGoToTheNewFieldsByName) {
  TDataSet ds;
  auto add = [&ds](const char* name, TFieldType type, TFieldKind kind = TFieldKind::fkData) {
    TField* f = CreateFieldOfType(type, &ds);
    f->SetFieldName(QLatin1String(name));
    f->SetFieldKind(kind);
    f->SetDataSet(&ds);
    return f;
  };
  TField* name = add("Name", TFieldType::ftString);
  name->SetEditMask(QStringLiteral(">cc"));
  name->SetDisplayFormat(QStringLiteral("not kept for strings"));
  TField* amount = add("Amount", TFieldType::ftBCD);
  amount->SetDisplayFormat(QStringLiteral("0.00"));
  amount->SetEditFormat(QStringLiteral("0"));
  amount->SetDisplayLabel(QStringLiteral("Amount due"));
  amount->SetOrigin(QStringLiteral("t.amount"));
  int validated = 0;
  amount->OnValidate = [&validated](TField*) { ++validated; };
  TField* born = add("Born", TFieldType::ftDateTime);
  born->SetDisplayFormat(QStringLiteral("yyyy"));
  born->SetEditMask(QStringLiteral("!9999"));
  TField* calc = add("Calc", TFieldType::ftInteger, TFieldKind::fkCalculated);

  TSavedFieldSettings saved;
  saved.SaveAndFreeDataFields(&ds);
  ASSERT_EQ(ds.FieldCount(), 1);
  EXPECT_EQ(ds.Fields(0), calc);

  // New columns: the amount became a float, the birth date a date, a column is new.
  TFieldDefs defs;
  defs.Add(QStringLiteral("NAME"), TFieldType::ftString, 20);
  defs.Add(QStringLiteral("AMOUNT"), TFieldType::ftFloat);
  defs.Add(QStringLiteral("BORN"), TFieldType::ftDate);
  defs.Add(QStringLiteral("NOTE"), TFieldType::ftString, 30);
  for (const TFieldDef& d : defs) saved.Restore(d.CreateField(&ds));
  TField* n = ds.FieldByName(QStringLiteral("name"));
  EXPECT_EQ(n->EditMask(), QStringLiteral(">cc"));
  EXPECT_EQ(n->DisplayFormat(), QString());
  EXPECT_EQ(n->DisplayLabel(), QStringLiteral("Name"));   // the old field's name was its label
  TField* a = ds.FieldByName(QStringLiteral("amount"));
  EXPECT_EQ(a->DisplayFormat(), QStringLiteral("0.00"));
  EXPECT_EQ(a->EditFormat(), QStringLiteral("0"));
  EXPECT_EQ(a->DisplayLabel(), QStringLiteral("Amount due"));
  EXPECT_EQ(a->Origin(), QStringLiteral("t.amount"));
  ASSERT_TRUE(a->OnValidate);
  a->OnValidate(a);
  EXPECT_EQ(validated, 1);
  TField* b = ds.FieldByName(QStringLiteral("born"));
  EXPECT_EQ(b->DisplayFormat(), QStringLiteral("yyyy"));
  EXPECT_EQ(b->EditMask(), QStringLiteral("!9999"));
  TField* note = ds.FieldByName(QStringLiteral("note"));
  EXPECT_EQ(note->DisplayLabel(), QStringLiteral("NOTE"));
  EXPECT_FALSE(note->OnValidate);
}

TEST(CanCompressField, BlobMemoAndGraphicFields) {
  TvxDataset ds;
  for (TFieldType t : {TFieldType::ftBlob, TFieldType::ftMemo, TFieldType::ftGraphic, TFieldType::ftWideMemo,
                       TFieldType::ftVarBytes, TFieldType::ftBytes, TFieldType::ftString, TFieldType::ftInteger}) {
    std::unique_ptr<TField> f(CreateFieldOfType(t, nullptr));
    EXPECT_EQ(ds.CanCompressField(f.get()),
              t == TFieldType::ftBlob || t == TFieldType::ftMemo || t == TFieldType::ftGraphic)
        << FieldTypeName(t).toStdString();
  }
}

}  // namespace
