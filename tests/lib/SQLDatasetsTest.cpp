#include <gtest/gtest.h>

#include "TestSupport.h"
#include "lib/vxLibSQL.h"
#include "platform/VirtualTable.h"

namespace {

// Three people in an in-memory table: Id, Name, Amount, and Note as a blob.
class People : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add(QStringLiteral("Id"), TFieldType::ftInteger);
    t.FieldDefs().Add(QStringLiteral("Name"), TFieldType::ftString, 30);
    t.FieldDefs().Add(QStringLiteral("Amount"), TFieldType::ftFloat);
    t.FieldDefs().Add(QStringLiteral("Note"), TFieldType::ftBlob);
    t.Open();
    add(1, "John Smith", 2.5);
    add(2, "it's", 10);
    add(3, "Ann", 0.25);
    t.First();
  }
  void add(int id, const QString& name, double amount) {
    t.Append();
    t.Fields(0)->SetAsInteger(id);
    t.Fields(1)->SetAsString(name);
    t.Fields(2)->SetAsFloat(amount);
    t.Post();
  }
  TVirtualTable t;
  TvxSQL sql;
};

TEST_F(People, GuardedStateChanges) {
  EXPECT_FALSE(TvxSQL::DatasetOpen(&t));   // open already: nothing happens
  EXPECT_FALSE(TvxSQL::DatasetIsEditing(&t));
  EXPECT_FALSE(TvxSQL::DatasetPost(&t));
  EXPECT_TRUE(TvxSQL::DatasetEdit(&t));
  EXPECT_TRUE(TvxSQL::DatasetIsEditing(&t));
  EXPECT_FALSE(TvxSQL::DatasetEdit(&t));
  t.Fields(1)->SetAsString("Jo");
  EXPECT_TRUE(TvxSQL::DatasetPost(&t));
  EXPECT_EQ(t.Fields(1)->AsString(), QStringLiteral("Jo"));
  EXPECT_TRUE(TvxSQL::DatasetRefresh(&t, false));   // rows in memory stay
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_TRUE(TvxSQL::DatasetClose(&t));
  EXPECT_FALSE(TvxSQL::DatasetClose(&t));
  EXPECT_FALSE(TvxSQL::DatasetRefresh(&t, false));
  EXPECT_FALSE(t.Active());
  EXPECT_TRUE(TvxSQL::DatasetRefresh(&t, true));
  EXPECT_TRUE(t.Active());
  for (auto* op : {&TvxSQL::DatasetPost, &TvxSQL::DatasetEdit, &TvxSQL::DatasetClose, &TvxSQL::DatasetOpen})
    EXPECT_FALSE(op(nullptr));
}

TEST_F(People, FieldNamesAndValuesAsText) {
  EXPECT_EQ(TvxSQL::DatasetFieldNames(&t, u';', QChar()), QStringLiteral("Id;Name;Amount;Note"));
  t.Fields(1)->SetFieldName(QStringLiteral("Full;Name"));
  EXPECT_EQ(TvxSQL::DatasetFieldNames(&t, u';', u'"'), QStringLiteral("Id;\"Full;Name\";Amount;Note"));
  t.Fields(1)->SetFieldName(QStringLiteral("Name"));
  t.First();
  EXPECT_EQ(TvxSQL::DatasetFieldsAndValuesToText(&t, "id,NAME", u','), QStringLiteral("Id=1,\"Name='John Smith'\""));
  t.Next();
  EXPECT_EQ(TvxSQL::DatasetFieldsAndValuesToText(&t, u','), QStringLiteral("Id=2,Name='it''s',Amount=10,Note=''"));
}

TEST_F(People, ValuesToTextUnderAFilterRestoresTheFilter) {
  t.SetFilter(QStringLiteral("Id > 1"));
  t.SetFiltered(false);
  EXPECT_EQ(TvxSQL::DatasetValuesToText(&t, "Name|Id", u'|', "Amount < 1"), QStringLiteral("3|Ann"));
  EXPECT_EQ(t.Filter(), QStringLiteral("Id > 1"));
  EXPECT_FALSE(t.Filtered());
  EXPECT_THROW(TvxSQL::DatasetValuesToText(&t, "Name", u'|', "Missing = 1"), EDatabaseError);
  EXPECT_EQ(t.Filter(), QStringLiteral("Id > 1"));
  EXPECT_FALSE(t.Filtered());
  t.First();
  EXPECT_EQ(TvxSQL::DatasetValuesToText(&t, QString(), u'|', QString()), QStringLiteral("1|John Smith|2.5|"));
}

TEST_F(People, ValuesAndSumsOverFilteredRecords) {
  t.Last();
  t.DisableControls();   // the caller's own disabling survives
  EXPECT_EQ(TvxSQL::DatasetValuesForField(&t, "Id", "", u';', false), QStringLiteral("1;2;3"));
  EXPECT_EQ(TvxSQL::DatasetValuesForField(&t, "Id", "", u';', true), QStringLiteral("'1';'2';'3'"));
  EXPECT_EQ(TvxSQL::DatasetValuesForField(&t, "Name", "Id <= 2", u',', true), QStringLiteral("'John Smith','it''s'"));
  EXPECT_DOUBLE_EQ(TvxSQL::DatasetSumForField(&t, "Amount", ""), 12.75);
  EXPECT_DOUBLE_EQ(TvxSQL::DatasetSumForField(&t, "Amount", "Name LIKE '%n%'"), 2.75);
  EXPECT_THROW(TvxSQL::DatasetSumForField(&t, "Missing", ""), EDatabaseError);
  EXPECT_EQ(t.Fields(0)->AsInteger(), 3);   // back on the record that was current
  EXPECT_FALSE(t.Filtered());
  EXPECT_TRUE(t.ControlsDisabled());
  t.EnableControls();
  EXPECT_FALSE(t.ControlsDisabled());
}

TEST_F(People, FieldValueAndMissingFields) {
  Variant v;
  EXPECT_TRUE(TvxSQL::DatasetFieldValue(&t, "name", v));
  EXPECT_EQ(v.ToString(), QStringLiteral("John Smith"));
  EXPECT_FALSE(TvxSQL::DatasetFieldValue(&t, "Foo", v));
  EXPECT_EQ(v.ToString(), QString());
  QString missing;
  EXPECT_TRUE(TvxSQL::DatasetFindMissingFields(&t, "Id;Foo", u';', missing));
  EXPECT_EQ(missing, QStringLiteral("Foo"));
  EXPECT_FALSE(TvxSQL::DatasetFindMissingFields(&t, "Id;name", u';', missing));
  EXPECT_EQ(missing, QString());
  t.Close();
  EXPECT_FALSE(TvxSQL::DatasetFieldValue(&t, "Id", v));
  EXPECT_FALSE(TvxSQL::DatasetFindMissingFields(&t, "Foo", u';', missing));
}

TEST_F(People, ModifiedFields) {
  TField* name = t.Fields(1);
  TField* note = t.Fields(3);
  EXPECT_FALSE(TvxSQL::IsFieldModified(name));
  EXPECT_FALSE(TvxSQL::IsFieldModified(note));   // both null
  t.Edit();
  name->SetAsString("John Smith");
  EXPECT_FALSE(TvxSQL::IsFieldModified(name));
  name->SetAsString("Jo");
  note->SetAsBytes("x");
  EXPECT_TRUE(TvxSQL::IsFieldModified(name));
  EXPECT_TRUE(TvxSQL::IsFieldModified(note));
  t.Cancel();
  t.Append();
  EXPECT_FALSE(TvxSQL::IsFieldModified(note));
  note->SetAsBytes(QByteArray());
  EXPECT_FALSE(TvxSQL::IsFieldModified(note));   // an empty blob in a new record
  note->SetAsBytes("y");
  EXPECT_TRUE(TvxSQL::IsFieldModified(note));
  t.Cancel();
  EXPECT_FALSE(TvxSQL::IsFieldModified(nullptr));
}

TEST_F(People, CopyOfADatasetIntoAnInMemoryTable) {
  TDataSet source;   // rows held by a plain dataset, not an in-memory table
  source.FieldDefs().Add(QStringLiteral("Code"), TFieldType::ftString, 10, true);
  source.FieldDefs().Add(QStringLiteral("Text"), TFieldType::ftWideString, 300);
  source.FieldDefs().Add(QStringLiteral("Qty"), TFieldType::ftInteger);
  source.Open();
  source.AppendRecord({Variant("a"), Variant(QString(300, u'x')), Variant(1)});
  source.AppendRecord({Variant("b"), Variant::Null(), Variant(2)});
  source.First();
  source.Next();
  TVirtualTable target;
  target.FieldDefs().Add(QStringLiteral("Old"), TFieldType::ftInteger);
  sql.DataSetCopyAndOpen(&source, &target);
  EXPECT_EQ(TvxSQL::DatasetFieldNames(&target, u';', QChar()), QStringLiteral("Code;Text;Qty"));
  EXPECT_EQ(target.FieldDefs().Items(0).DataType, TFieldType::ftString);
  EXPECT_TRUE(target.FieldDefs().Items(0).Required);
  EXPECT_EQ(target.FieldDefs().Items(1).DataType, TFieldType::ftMemo);
  EXPECT_EQ(target.RecordCount(), 2);
  EXPECT_EQ(target.RecNo(), 1);
  EXPECT_EQ(target.Fields(1)->AsString().size(), 300);
  target.Last();
  EXPECT_TRUE(target.Fields(1)->IsNull());
  EXPECT_EQ(target.Fields(2)->AsInteger(), 2);
  EXPECT_EQ(source.Fields(0)->AsString(), QStringLiteral("b"));   // the source stays where it was
  EXPECT_FALSE(source.ControlsDisabled());

  // An in-memory source is copied whole.
  TVirtualTable copy;
  sql.DataSetCopyAndOpen(static_cast<TDataSet*>(&t), &copy);
  EXPECT_EQ(copy.RecordCount(), 3);
}

TEST_F(People, CopyOfAnInMemoryTableHoldsBackTheTargetsHandlers) {
  TVirtualTable target;
  QStringList events;
  target.AfterOpen = [&](TDataSet*) { events << "AfterOpen"; };
  target.AfterScroll = [&](TDataSet*) { events << "AfterScroll"; };
  target.BeforePost = [&](TDataSet*) { events << "BeforePost"; };
  target.AfterPost = [&](TDataSet*) { events << "AfterPost"; };
  target.BeforeScroll = [&](TDataSet*) { events << "BeforeScroll"; };
  sql.DataSetCopyAndOpen(&t, &target);
  EXPECT_EQ(events, (QStringList{"AfterOpen", "AfterScroll"}));
  EXPECT_EQ(target.RecordCount(), 3);
  EXPECT_TRUE(target.BeforePost && target.AfterPost && target.BeforeScroll);
  target.Next();
  EXPECT_EQ(events.size(), 4);   // handlers are back
}

// ---- personal-data fields ----

TEST(PersonalData, MarkedFieldTexts) {
  QString name, marker, detail;
  EXPECT_TRUE(TvxSQL::ParseGDPRFieldNameAndSpecif("GDPR2:acMail", name, marker));
  EXPECT_EQ(name, QStringLiteral("acMail"));
  EXPECT_EQ(marker, QStringLiteral("GDPR2"));
  EXPECT_FALSE(TvxSQL::ParseGDPRFieldNameAndSpecif("acMail", name, marker));
  EXPECT_EQ(name, QStringLiteral("acMail"));
  EXPECT_EQ(marker, QString());
  EXPECT_TRUE(TvxSQL::ParseGDPRFieldSpecifDtl("gdpr7", detail));
  EXPECT_EQ(detail, QStringLiteral("7"));
  EXPECT_FALSE(TvxSQL::ParseGDPRFieldSpecifDtl("GDPR", detail));
  EXPECT_FALSE(TvxSQL::ParseGDPRFieldSpecifDtl("X1", detail));
  QString removed;
  EXPECT_EQ(TvxSQL::GDPRFieldRemoveSpecif("GDPR1:acAddress", removed), QStringLiteral("acAddress"));
  EXPECT_EQ(removed, QStringLiteral("GDPR1"));
  EXPECT_EQ(TvxSQL::GDPRFieldRemoveSpecif("acAddress", removed), QStringLiteral("acAddress"));
  EXPECT_EQ(removed, QString());
  QString field;
  EXPECT_TRUE(TvxSQL::IsGDPRField("gdpr:acName", field));
  EXPECT_EQ(field, QStringLiteral("acName"));
  EXPECT_TRUE(TvxSQL::IsGDPRField("GDPR1:acName", field));
  EXPECT_EQ(field, QStringLiteral("1:acName"));
  EXPECT_TRUE(TvxSQL::IsGDPRField("acGDPName", field));   // "GDPR*" finds "GDP" anywhere
  EXPECT_FALSE(TvxSQL::IsGDPRField("acName", field));
  EXPECT_EQ(field, QString());
}

TEST(PersonalData, MarkersLeaveTheSelectList) {
  TvxSQL sql;
  QString s = QStringLiteral("SELECT GDPR1:acName, acCode, gdpr:acMail FROM t");
  EXPECT_EQ(sql.ReturnGDPRFieldsRemoveSpecif(s), QStringLiteral("1:acName;acMail"));
  EXPECT_EQ(s, QStringLiteral("SELECT acName, acCode, acMail FROM t"));
  s = QStringLiteral("SELECT acCode FROM t");
  EXPECT_EQ(sql.ReturnGDPRFieldsRemoveSpecif(s), QString());
  EXPECT_EQ(s, QStringLiteral("SELECT acCode FROM t"));
}

TEST(PersonalData, CompanionFlagColumns) {
  TVirtualTable t;
  for (const char* n : {"acName", "acMail", "acNaturalPersonGDPR1", "ACNATURALPERSONGDPR2"})
    t.FieldDefs().Add(QString::fromUtf8(n), TFieldType::ftString, 10);
  t.Open();
  t.AppendRecord({Variant("x"), Variant("y"), Variant("F"), Variant("T")});
  const QString specs = QStringLiteral("GDPR1:acName;GDPR2:acName;GDPR3:acMail");
  EXPECT_TRUE(TvxSQL::IsGDPRPersonalData("ACNAME", specs, u';', &t));   // the second marker's flag is "T"
  EXPECT_FALSE(TvxSQL::IsGDPRPersonalData("acMail", specs, u';', &t));   // no acNaturalPersonGDPR3 column
  EXPECT_EQ(TvxSQL::IsGDPRData("acName", specs, u';', &t), t.Fields(2));
  EXPECT_EQ(TvxSQL::IsGDPRData("acMail", specs, u';', &t), nullptr);
  QString flag;
  EXPECT_TRUE(TvxSQL::IsGDPRPersonalDataField("acMail", specs, u';', flag));
  EXPECT_EQ(flag, QStringLiteral("acNaturalPersonGDPR3"));
  EXPECT_FALSE(TvxSQL::IsGDPRPersonalDataField("acCode", specs, u';', flag));
  EXPECT_EQ(TvxSQL::AddGDPRPersonalDataFields(&t, "acName,acnaturalpersongdpr1", u';'),
            QStringLiteral("acName,acnaturalpersongdpr1,ACNATURALPERSONGDPR2"));
}

}  // namespace
