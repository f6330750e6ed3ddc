#include "component/log/vxLogSQLite.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "LogTestSupport.h"
#include "component/log/vxlog.h"
#include "platform/Exceptions.h"

namespace {

class LogStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FPath = FDir.filePath("log.db");
    LogFileName = FPath;
  }
  void TearDown() override {
    LogStoreClose();
    LogFileName.clear();
  }
  void WriteFile(const QByteArray& content) {
    QFile f(FPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  QStringList Columns() {
    QStringList names;
    for (const QStringList& row : QueryRows(FPath, "select name from pragma_table_info('Log')")) names << row.first();
    return names;
  }
  // The database header's file change counter: one more per committed write transaction.
  int ChangeCounter() {
    QFile f(FPath);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(24)) return -1;
    const QByteArray b = f.read(4);
    if (b.size() != 4) return -1;
    return (uchar(b[0]) << 24) | (uchar(b[1]) << 16) | (uchar(b[2]) << 8) | uchar(b[3]);
  }
  bool Healthy() {
    auto rows = QueryRows(FPath, "PRAGMA quick_check;");
    return !rows.isEmpty() && rows.first().first() == "ok";
  }

  QTemporaryDir FDir;
  QString FPath;
};

const QStringList kColumns = {"AnNo",       "Cas",   "AppName",      "FormName", "ControlName",
                              "Sendername", "ObjectName", "Operation", "ExceptObject", "BuildNo",
                              "TickCount",  "Error", "SenderProp"};

TEST_F(LogStoreTest, NewStoreGetsEmptyLogTableWithAutoVacuum) {
  ASSERT_FALSE(QFile::exists(FPath));
  LogStoreOpen();
  EXPECT_TRUE(LogStoreIsOpen());
  EXPECT_TRUE(QFile::exists(FPath));
  EXPECT_EQ(Columns(), kColumns);
  EXPECT_EQ(RowCount(FPath), 0);
  EXPECT_EQ(QueryRows(FPath, "PRAGMA auto_vacuum;").value(0).value(0), "1");
}

TEST_F(LogStoreTest, EmptyOrDamagedFileIsReplacedByNewStore) {
  struct Case {
    const char* name;
    QByteArray content;
  };
  const Case cases[] = {
      {"zero-length file", QByteArray()},
      {"text file", QByteArray("this is not a database\n").repeated(200)},
      {"damaged header", QByteArray("SQLite format 3").append('\0').append(QByteArray(4080, '\x7f'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogStoreClose();
    QFile::remove(FPath);
    WriteFile(c.content);
    LogStoreOpen();
    EXPECT_TRUE(LogStoreIsOpen());
    EXPECT_TRUE(Healthy());
    EXPECT_EQ(Columns(), kColumns);
    EXPECT_EQ(RowCount(FPath), 0);
    LogStoreExec("insert into Log (Operation) values ('after');");
    EXPECT_EQ(RowCount(FPath, "Operation = 'after'"), 1);
  }
}

TEST_F(LogStoreTest, HealthyStoreKeepsItsRows) {
  LogStoreOpen();
  LogStoreExec("insert into Log (Operation) values ('one');\r\ninsert into Log (Operation) values ('two');");
  LogStoreClose();
  LogStoreOpen();
  EXPECT_EQ(RowCount(FPath), 2);
  EXPECT_EQ(QueryRows(FPath, "select Operation from Log order by AnNo"),
            (QVector<QStringList>{{"one"}, {"two"}}));
}

TEST_F(LogStoreTest, BatchOfThreeStatementsWritesThreeRows) {
  LogStoreOpen();
  LogStoreExec(" insert into log (Operation, BuildNo) values ('a','7'); \r\n"
               " insert into log (Operation) values ('b'); \r\n"
               " insert into log (Operation, SenderProp) values ('c', NULL); \r\n");
  auto rows = QueryRows(FPath, "select Operation, BuildNo, typeof(BuildNo), Cas is not null from Log order by AnNo");
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0], (QStringList{"a", "7", "integer", "1"}));
  EXPECT_EQ(rows[1].first(), "b");
  EXPECT_EQ(rows[2].first(), "c");
}

TEST_F(LogStoreTest, BatchErrorsReachTheCallerAfterWhatRanBeforeIsCommitted) {
  EXPECT_THROW(LogStoreExec("insert into Log (Operation) values ('x');"), EDatabaseError);  // never opened
  LogStoreOpen();
  const int before = ChangeCounter();
  EXPECT_THROW(LogStoreExec("insert into Log (Operation) values ('x'); insert into Log (Operation) values ('y');\r\n"
                            "insert into NoSuchTable values (1); insert into Log (Operation) values ('z');"),
               EDatabaseError);
  // The statements before the failing one stay written, the ones after it do not run.
  EXPECT_EQ(QueryRows(FPath, "select Operation from Log order by AnNo"), (QVector<QStringList>{{"x"}, {"y"}}));
  EXPECT_EQ(ChangeCounter() - before, 1);
  EXPECT_FALSE(LogStoreInTransaction());
  EXPECT_THROW(LogStoreExec("not sql;"), EDatabaseError);
  EXPECT_FALSE(LogStoreInTransaction());
}

// One disk sync per flushed batch, not one per row: the file's change counter (header
// offset 24) counts the write transactions.
TEST_F(LogStoreTest, ABatchIsOneTransaction) {
  LogStoreOpen();
  const int before = ChangeCounter();
  LogStoreExec(QString("insert into Log (Operation) values ('row');\r\n").repeated(50));
  EXPECT_EQ(RowCount(FPath), 50);
  EXPECT_EQ(ChangeCounter() - before, 1);
}

TEST_F(LogStoreTest, ParameterisedWriteBindsNamedParametersInOrder) {
  LogStoreOpen();
  LogStoreExecParams("insert into Log (Operation, BuildNo, TickCount, Error, SenderProp) "
                     "values (:Operation, :BuildNo, :TickCount, :Error, :SenderProp)",
                     {Variant("it's"), Variant(512), Variant::FromInt(4000000000LL, VarType::LongWord),
                      Variant::Null(), Variant("")});
  auto rows = QueryRows(FPath, "select Operation, BuildNo, TickCount, Error, typeof(Error), SenderProp from Log");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0], (QStringList{"it's", "512", "4000000000", "<NULL>", "null", ""}));
  EXPECT_FALSE(LogStoreInTransaction());
}

TEST_F(LogStoreTest, FailingParameterisedWriteLeavesNoRowNoTransactionNoError) {
  LogStoreOpen();
  EXPECT_NO_THROW(LogStoreExecParams("insert into Log (AnNo, Operation) values (:A, 'x'), (:B, 'y')",
                                     {Variant(5), Variant(5)}));
  EXPECT_EQ(RowCount(FPath), 0);
  EXPECT_FALSE(LogStoreInTransaction());
  EXPECT_NO_THROW(LogStoreExecParams("not sql at all", {}));
  EXPECT_FALSE(LogStoreInTransaction());
  // The connection is still usable afterwards.
  LogStoreExecParams("insert into Log (Operation) values (:Op)", {Variant("ok")});
  EXPECT_EQ(RowCount(FPath), 1);
}

TEST_F(LogStoreTest, ParameterisedWriteWithoutStoreIsSilent) {
  EXPECT_NO_THROW(LogStoreExecParams("insert into Log (Operation) values (:Op)", {Variant("x")}));
  EXPECT_FALSE(QFile::exists(FPath));
}

}  // namespace
