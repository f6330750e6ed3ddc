// Rebuilding the data fields before every open (RebuildFieldsBeforeOpen) on the SQL
// Server stand-in: fields follow a table whose columns change between two opens and
// keep their formats, labels and handlers; names in upper case; the statement is
// described by the server, not run.
//
// The description comes from sys.sp_describe_first_result_set.

#include <gtest/gtest.h>

#include "tests/component/vxdatabase/dataset/DatasetFixture.h"

namespace {

::testing::Environment* const gGui = ::testing::AddGlobalTestEnvironment(new DatasetGuiEnvironment);

// vx_rebuild holds one row. vx_side_effect stays empty unless some statement really runs an insert
// into it.
class FieldRebuild : public ServerFixture {
protected:
  static void SetUpTestSuite() {
    StartServer();
    if (server->Port() == 0) return;
    auto a = Admin();
    a->ExecSQL(QStringLiteral("create table vx_rebuild (id int, amount decimal(12,2), name varchar(20), born datetime)"));
    a->ExecSQL(QStringLiteral("insert into vx_rebuild values (1, 12.5, 'anna', '2001-02-03')"));
    a->ExecSQL(QStringLiteral("create table vx_side_effect (id int)"));
  }
  static void TearDownTestSuite() { StopServer(); }
};

// DontHandleException makes any failure of the rebuild surface as an exception instead of being
// dropped silently.
TEST_F(FieldRebuild, FieldsFollowAChangedTableAndKeepTheirSettings) {
  TvxDataset& d = NewDataset(QStringLiteral("select * from vx_rebuild"));
  d.SetName(QStringLiteral("Users"));
  d.SetRebuildFieldsBeforeOpen(true);
  d.SetFieldNamesToUpperCase(true);
  d.SetDontHandleException(true);
  // A calculated field of the form survives every rebuild.
  auto* calc = new TStringField(&d);
  calc->SetFieldName(QStringLiteral("Shown"));
  calc->SetFieldKind(TFieldKind::fkCalculated);
  calc->SetDataSet(&d);
  d.Open();
  // The calculated field comes first; the data fields follow in column order with their names in
  // upper case.
  EXPECT_EQ(d.FieldNames(), QStringList({"Shown", "ID", "AMOUNT", "NAME", "BORN"}));
  TField* amount = d.FieldByName(QStringLiteral("amount"));
  // The component name is the dataset name followed by the upper-case field name.
  EXPECT_EQ(amount->Name(), QStringLiteral("UsersAMOUNT"));
  amount->SetDisplayFormat(QStringLiteral("0.000"));
  amount->SetEditFormat(QStringLiteral("0.0"));
  amount->SetDisplayLabel(QStringLiteral("Amount due"));
  int gotText = 0;
  amount->OnGetText = [&gotText](TField* f, QString& text, bool) {
    ++gotText;
    text = QStringLiteral("<") + f->AsString() + QStringLiteral(">");
  };
  d.FieldByName(QStringLiteral("name"))->SetEditMask(QStringLiteral(">ccc"));
  d.FieldByName(QStringLiteral("born"))->SetDisplayFormat(QStringLiteral("yyyy"));
  d.Close();

  // Changes the table between the two opens, so the second open has to rebuild the fields.
  db->ExecSQL(QStringLiteral("alter table vx_rebuild add note varchar(30)"));
  db->ExecSQL(QStringLiteral("update vx_rebuild set note = 'added'"));
  d.Open();
  ASSERT_TRUE(d.Active());
  EXPECT_EQ(d.FieldNames(), QStringList({"Shown", "ID", "AMOUNT", "NAME", "BORN", "NOTE"}));
  EXPECT_EQ(d.FieldByName(QStringLiteral("note"))->AsString(), QStringLiteral("added"));
  amount = d.FieldByName(QStringLiteral("amount"));
  EXPECT_EQ(amount->DisplayFormat(), QStringLiteral("0.000"));
  EXPECT_EQ(amount->EditFormat(), QStringLiteral("0.0"));
  EXPECT_EQ(amount->DisplayLabel(), QStringLiteral("Amount due"));
  // The carried-over OnGetText handler runs: gotText counts exactly one call, the one behind this
  // DisplayText.
  EXPECT_EQ(amount->DisplayText(), QStringLiteral("<12.5>"));
  EXPECT_EQ(gotText, 1);
  EXPECT_EQ(d.FieldByName(QStringLiteral("name"))->EditMask(), QStringLiteral(">ccc"));
  EXPECT_EQ(d.FieldByName(QStringLiteral("born"))->DisplayFormat(), QStringLiteral("yyyy"));
  // The new column has no saved settings, so its label is just its field name.
  EXPECT_EQ(d.FieldByName(QStringLiteral("note"))->DisplayLabel(), QStringLiteral("NOTE"));
  // The calculated field is the same object as before the rebuild.
  EXPECT_EQ(d.FieldByName(QStringLiteral("Shown")), calc);
  d.Close();
  // Drops the column so the table matches its suite setup again.
  db->ExecSQL(QStringLiteral("alter table vx_rebuild drop column note"));
}

// The text begins with an insert. Since vx_side_effect stays empty, UpdateFieldDefs only had the
// statement described and never ran it.
TEST_F(FieldRebuild, DescribingRunsNothingAndTypesParametersFromTheirValues) {
  db->ExecSQL(QStringLiteral("delete from vx_side_effect"));
  TvxDataset& d = NewDataset(
      QStringLiteral("insert into vx_side_effect values (1); select id, :label as label, :n + 1 as next from vx_rebuild "
                     "where id > :n"));
  d.ParamByName(QStringLiteral("label")).SetAsString(QStringLiteral("x"));
  d.ParamByName(QStringLiteral("n")).SetAsInteger(0);
  d.UpdateFieldDefs();
  EXPECT_FALSE(d.Active());
  EXPECT_EQ(db->GetIntValue(QStringLiteral("select count(*) from vx_side_effect"), -1), 0);
  ASSERT_EQ(d.FieldDefs().Count(), 3);
  EXPECT_EQ(d.FieldDefs().Items(0).DataType, TFieldType::ftInteger);
  // The :label parameter holds a string, so its column is typed ftWideString. :n + 1 is integer
  // because n was given an integer.
  EXPECT_EQ(d.FieldDefs().Items(1).DataType, TFieldType::ftWideString);
  EXPECT_EQ(d.FieldDefs().Items(2).DataType, TFieldType::ftInteger);
}

TEST_F(FieldRebuild, AStatementTheServerRejectsFailsTheOpenAndLeavesNoDataFields) {
  TvxDataset& d = NewDataset(QStringLiteral("select id from vx_rebuild"));
  d.SetRebuildFieldsBeforeOpen(true);
  d.Open();
  d.Close();
  ASSERT_EQ(d.FieldCount(), 1);
  d.SQL().SetText(QStringLiteral("select id from vx_no_such_table"));
  d.SetDontHandleException(true);
  EXPECT_THROW(d.Open(), EMSError);
  EXPECT_FALSE(d.Active());
  // After a failed describe, none of the fields from the previous successful open remain.
  EXPECT_EQ(d.FieldCount(), 0);
}

}  // namespace
