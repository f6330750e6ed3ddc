#include <gtest/gtest.h>

#include "common/vxCommonFunct.h"
#include "component/vxdatabase/vxVirtualTable.h"
#include "lib/vxLibSQL.h"

namespace {

class UnicodeMode {
public:
  explicit UnicodeMode(bool on) : FSaved(TvxSQL::GetIsUnicode()) { TvxSQL().SetIsUnicode(on); }
  ~UnicodeMode() { TvxSQL().SetIsUnicode(FSaved); }

private:
  bool FSaved;
};

void defineColumns(TDataSet& t) {
  t.FieldDefs().Add(QStringLiteral("Code"), TFieldType::ftString, 5);
  t.FieldDefs().Add(QStringLiteral("Note"), TFieldType::ftMemo);
  t.FieldDefs().Add(QStringLiteral("Qty"), TFieldType::ftInteger);
}

TEST(VirtualTable, OutsideUnicodeModeDefinitionsStayAsTheyAre) {
  UnicodeMode off(false);
  TvxVirtualTable t;
  EXPECT_FALSE(t.ChangeToUnicode());
  defineColumns(t);
  t.CreateTableFields();
  EXPECT_EQ(t.FieldDefs().Items(0).DataType, TFieldType::ftString);
  EXPECT_EQ(t.FieldByName(QStringLiteral("Code"))->DataType(), TFieldType::ftString);
}

TEST(VirtualTable, UnicodeModeWidensStringsOnFieldCreationBeforeTheFirstOpen) {
  UnicodeMode on(true);
  TvxVirtualTable t;
  EXPECT_TRUE(t.ChangeToUnicode());
  defineColumns(t);
  t.CreateTableFields();
  EXPECT_EQ(t.FieldDefs().Items(0).DataType, TFieldType::ftWideString);
  EXPECT_EQ(t.FieldDefs().Items(0).Size, 5);
  EXPECT_EQ(t.FieldDefs().Items(1).DataType, TFieldType::ftMemo);
  EXPECT_EQ(t.FieldByName(QStringLiteral("Code"))->DataType(), TFieldType::ftWideString);
  t.Open();
  EXPECT_FALSE(t.ChangeToUnicode()) << "never while active";
  t.Close();
  EXPECT_FALSE(t.ChangeToUnicode()) << "the first activation ends the conversion for good";
}

// The host's hooks can put the program in Unicode mode as well; the conversion itself
// follows the SQL helper's mode.
TEST(VirtualTable, TheHostsUnicodeAnswerAlsoAsksForTheConversion) {
  UnicodeMode off(false);
  RedirectedFunctions()->WriteIsUnicode(true);
  TvxVirtualTable t;
  RedirectedFunctions()->WriteIsUnicode(false);
  EXPECT_TRUE(t.ChangeToUnicode());
  defineColumns(t);
  t.CreateTableFields();
  EXPECT_EQ(t.FieldDefs().Items(0).DataType, TFieldType::ftString);
  t.Open();
  EXPECT_FALSE(t.ChangeToUnicode());
}

TEST(VirtualTable, OpeningItselfDoesNotConvert) {
  UnicodeMode on(true);
  TvxVirtualTable t;
  defineColumns(t);
  t.Open();
  EXPECT_EQ(t.FieldByName(QStringLiteral("Code"))->DataType(), TFieldType::ftString);
}

TEST(VirtualTable, AssignCopiesStructureAndRowsAndEndsTheConversion) {
  UnicodeMode on(true);
  TVirtualTable source;
  defineColumns(source);
  source.Open();
  for (int i = 0; i < 3; ++i) source.AppendRecord({Variant(QStringLiteral("C%1").arg(i)), Variant("n"), Variant(i)});
  source.SetRecNo(2);

  TvxVirtualTable copy;
  copy.Assign(&source);
  EXPECT_FALSE(copy.ChangeToUnicode());
  EXPECT_TRUE(copy.Active());
  EXPECT_EQ(copy.RecordCount(), 3);
  EXPECT_EQ(copy.FieldByName(QStringLiteral("Code"))->DataType(), TFieldType::ftString);
  copy.Last();
  EXPECT_EQ(copy.FieldByName(QStringLiteral("Qty"))->AsInteger(), 2);
  EXPECT_EQ(source.RecNo(), 2) << "the source's cursor is put back";
}

TEST(VirtualTable, PersistentFieldsDefineTheTableAndDeletingFromTheFrontEmptiesIt) {
  TComponent form;
  TvxVirtualTable t(&form);
  for (const char* name : {"Marked", "UserName"}) {
    auto* f = new TStringField(&form);
    f->SetFieldName(QString::fromLatin1(name));
    f->SetSize(name[0] == 'M' ? 1 : 128);
    f->SetDataSet(&t);
  }
  t.Open();
  EXPECT_EQ(t.FieldDefs().Count(), 2);
  for (int i = 0; i < 1000; ++i) {
    t.Append();
    t.FieldByName(QStringLiteral("Marked"))->SetAsString(QStringLiteral("T"));
    t.FieldByName(QStringLiteral("UserName"))->SetAsString(QStringLiteral("user%1").arg(i));
    t.Post();
  }
  t.First();
  while (!t.Eof()) t.Delete();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.RecordCount(), 0);
}

}  // namespace
