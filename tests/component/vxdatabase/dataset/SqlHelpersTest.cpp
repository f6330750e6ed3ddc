// The SQL text and dataset helpers that talk to a server, against the SQL Server
// stand-in: IsRecordExists through the default database component, and the dataset
// helpers, filters and refresh on a query dataset.

#include <gtest/gtest.h>

#include "component/vxdatabase/vxDbFunctions.h"
#include "component/vxdatabase/vxVirtualTable.h"
#include "lib/vxLibSQL.h"
#include "tests/component/vxdatabase/dataset/DatasetFixture.h"

namespace {

::testing::Environment* const gGui = ::testing::AddGlobalTestEnvironment(new DatasetGuiEnvironment);

class SqlHelpers : public ServerFixture {
protected:
  static void SetUpTestSuite() {
    StartServer();
    if (server->Port() == 0) return;
    auto a = Admin();
    a->ExecSQL(QStringLiteral("create table vx_items (anQId int, acName nvarchar(20), anQty float, acNote "
                              "nvarchar(400))"));
    a->ExecSQL(QStringLiteral("insert into vx_items values (1, N'it''s', 2.5, null), (2, N'where', 10, N'x'), "
                              "(3, N'Ann', 0.25, null)"));
  }
  static void TearDownTestSuite() { StopServer(); }

  void SetUp() override {
    ServerFixture::SetUp();
    DefaultDatabase = db.get();
  }
  void TearDown() override {
    DefaultDatabase = nullptr;
    ServerFixture::TearDown();
  }
  TvxSQL sql;
};

TEST_F(SqlHelpers, IsRecordExistsAsksTheServer) {
  EXPECT_TRUE(TdbFunctions::IsRecordExists("vx_items", ""));
  EXPECT_TRUE(TdbFunctions::IsRecordExists("vx_items", "acName = N'it''s'"));
  EXPECT_FALSE(TdbFunctions::IsRecordExists("vx_items", "anQId > 3"));
  EXPECT_TRUE(TdbFunctions::IsRecordExists("(select anQId from vx_items where anQty > 5) x", "x.anQId = 2"));
  EXPECT_TRUE(hooks->logged.isEmpty());
}

TEST_F(SqlHelpers, IsRecordExistsFailuresAreFalse) {
  // The server's error is reported by the query dataset and dropped: the answer is the
  // default.
  EXPECT_FALSE(TdbFunctions::IsRecordExists("vx_missing", ""));
  ASSERT_EQ(hooks->logged.size(), 1);
  EXPECT_EQ(hooks->logged[0].toStdString(),
            "OnOpen. SQL -->  select   case when (select count(*) from vx_missing ) > 0 then 1 else 0 end \r\n"
            "|Invalid object name 'vx_missing'.");
  // Without a table no query is sent at all.
  hooks->traces.clear();
  EXPECT_FALSE(TdbFunctions::IsRecordExists("", "anQId = 1"));
  EXPECT_TRUE(hooks->traces.isEmpty());
  DefaultDatabase = nullptr;
  EXPECT_FALSE(TdbFunctions::IsRecordExists("vx_items", ""));
}

TEST_F(SqlHelpers, FilteredQueryDataset) {
  TvxDataset& d = NewDataset(QStringLiteral("select anQId, acName, anQty from vx_items order by anQId"));
  d.SetFetchRows(1);   // rows arrive one at a time while the filter looks for the next one
  d.Open();
  ASSERT_TRUE(d.Active());
  EXPECT_EQ(TvxSQL::DatasetValuesForField(&d, "acName", "anQty < 5", u';', true), QStringLiteral("'it''s';'Ann'"));
  EXPECT_DOUBLE_EQ(TvxSQL::DatasetSumForField(&d, "anQty", "acName <> 'Ann'"), 12.5);
  EXPECT_EQ(d.RecNo(), 1);
  EXPECT_FALSE(d.Filtered());
}

TEST_F(SqlHelpers, RefreshRunsTheStatementAgain) {
  TvxDataset& d = NewDataset(QStringLiteral("select anQId from vx_items order by anQId"));
  d.Open();
  d.Next();
  db->ExecSQL(QStringLiteral("insert into vx_items values (4, N'new', 1, null)"));
  EXPECT_EQ(d.RecordCount(), 3);
  EXPECT_TRUE(TvxSQL::DatasetRefresh(&d, false));
  EXPECT_EQ(d.RecordCount(), 4);
  EXPECT_EQ(d.Fields(0)->AsInteger(), 2);   // same row number as before
  db->ExecSQL(QStringLiteral("delete from vx_items where anQId = 4"));
}

TEST_F(SqlHelpers, CopyOfAQueryDataset) {
  TvxDataset& d = NewDataset(QStringLiteral("select anQId, acName, acNote from vx_items order by anQId"));
  TvxVirtualTable copy;
  sql.DataSetCopyAndOpen(&d, &copy);   // opens the source itself
  ASSERT_TRUE(d.Active());
  EXPECT_EQ(copy.RecordCount(), 3);
  EXPECT_EQ(copy.FieldByName("acNote")->DataType(), TFieldType::ftMemo);   // nvarchar(400)
  EXPECT_EQ(copy.FieldByName("acName")->DataType(), d.FieldByName("acName")->DataType());
  copy.Next();
  EXPECT_EQ(copy.FieldByName("acName")->AsString(), QStringLiteral("where"));
  EXPECT_EQ(copy.FieldByName("acNote")->AsString(), QStringLiteral("x"));
}

}  // namespace
