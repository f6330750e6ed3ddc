// TvxDataset against the SQL Server stand-in: the tool's road, the open-failure policy
// with its traces and log entries, Execute, Post in a transaction of its own, binding,
// number entry on opened fields, and the settings a new dataset starts with.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>

#include "common/vxCommonFunct.h"
#include "component/log/vxLogSQLite.h"
#include "component/vxdatabase/vxMSQuery.h"
#include "lib/vxLibSQL.h"
#include "platform/FormatSettings.h"
#include "tests/component/vxdatabase/dataset/DatasetFixture.h"

namespace {

::testing::Environment* const gGui = ::testing::AddGlobalTestEnvironment(new DatasetGuiEnvironment);

// Creates the tables once per suite through the administrator connection. Tests that change rows
// delete them first, because the rows outlive each test.
class DatasetServer : public ServerFixture {
protected:
  static void SetUpTestSuite() {
    StartServer();
    // With no server, table creation is skipped; the fixture's SetUp then fails each test with the
    // server error.
    if (server->Port() == 0) return;
    auto a = Admin();
    a->ExecSQL(QStringLiteral("create table vx_users (acUserID varchar(30), acSubject varchar(50), anNo int)"));
    a->ExecSQL(QStringLiteral("insert into vx_users values ('anna', 'Anna A', 1), ('bert', 'Bert B', 2)"));
    a->ExecSQL(QStringLiteral("create table vx_post (id int, name varchar(20))"));
    a->ExecSQL(QStringLiteral("create table vx_audit (id int)"));
  }
  static void TearDownTestSuite() { StopServer(); }

  // The traces of the dataset steps only (the database component traces its own).
  QStringList OpenTraces() const {
    // Keeps the recorded order. Each entry is "Operation|Text", so the prefix test matches the
    // operation name.
    QStringList r;
    for (const QString& t : hooks->traces)
      if (t.startsWith(QLatin1String("Before Open")) || t.startsWith(QLatin1String("After Open"))) r << t;
    return r;
  }
};

// These checks run on an unbound dataset, so they show the constructor's settings rather than
// anything copied from a database.
TEST_F(DatasetServer, NewDatasetDefaultsAndWriteIgnoringProperties) {
  TvxDataset d;
  EXPECT_TRUE(d.FloatFormatFix());
  EXPECT_TRUE(d.VisualActive());
  EXPECT_FALSE(d.DontHandleException());
  EXPECT_EQ(d.FetchRows(), 25);
  EXPECT_TRUE(d.FetchAll());
  EXPECT_FALSE(d.QueryRecCount());
  EXPECT_TRUE(d.TrimFixedChar());
  EXPECT_TRUE(d.TrimVarChar());
  EXPECT_FALSE(d.StrictUpdate());
  EXPECT_EQ(d.CompressionLevel(), clNormal);
  EXPECT_EQ(d.Database(), nullptr);
  EXPECT_NE(d.ViewUpdate(), nullptr);

  // These three setters are ignored: the checks below show the values they started with.
  d.SetQueryRecCount(true);
  d.SetTrimVarChar(false);
  d.SetTrimFixedChar(false);
  EXPECT_FALSE(d.QueryRecCount());
  EXPECT_TRUE(d.TrimVarChar());
  EXPECT_TRUE(d.TrimFixedChar());

  // FetchAll false needs a bound database that allows it.
  d.SetFetchAll(false);
  // No database is bound, so the request is refused and FetchAll stays true.
  EXPECT_TRUE(d.FetchAll());
  d.SetDatabase(db.get());
  // Now a database is bound, but it does not allow FetchAll false yet, so the request is still
  // refused.
  d.SetFetchAll(false);
  EXPECT_TRUE(d.FetchAll());
  db->SetAllowFetchAllFalse(true);
  d.SetFetchAll(false);
  EXPECT_FALSE(d.FetchAll());
  d.SetFetchAll(true);
  EXPECT_TRUE(d.FetchAll());
}

// The database's ModifyFetchAll setting overrides the dataset's own FetchAll each time the dataset
// opens.
TEST_F(DatasetServer, ModifyFetchAllOfTheDatabaseDecidesBeforeOpening) {
  db->SetAllowFetchAllFalse(true);
  db->SetModifyFetchAll(faFalse);
  TvxDataset& d = NewDataset(QStringLiteral("select acUserID from vx_users"));
  d.Open();
  EXPECT_FALSE(d.FetchAll());
  d.Close();
  db->SetAllowFetchAllFalse(false);   // also sets ModifyFetchAll to faTrue
  d.Open();
  EXPECT_TRUE(d.FetchAll());
  // Both rows of vx_users are counted because FetchAll is true again.
  EXPECT_EQ(d.RecordCount(), 2);
}

TEST_F(DatasetServer, TheToolsRoadReadsRowsByFieldName) {
  TvxDataset& d = NewDataset(QStringLiteral("select acUserID, acSubject, anNo from vx_users order by anNo"));
  d.Open();
  ASSERT_TRUE(d.Active());
  EXPECT_EQ(d.RecordCount(), 2);
  QStringList seen;
  // FieldByName ignores case: "ACSUBJECT" finds the column acSubject.
  for (d.First(); !d.Eof(); d.Next())
    seen << d.FieldByName(QStringLiteral("acUserID"))->AsString() + QLatin1Char('/') +
                d.FieldByName(QStringLiteral("ACSUBJECT"))->AsString() + QLatin1Char('/') +
                QString::number(d.FieldByName(QStringLiteral("anNo"))->AsInteger());
  EXPECT_EQ(seen, QStringList({"anna/Anna A/1", "bert/Bert B/2"}));
  d.Close();
  EXPECT_FALSE(d.Active());
  // Before Open carries the SQL text with a trailing CRLF, and After Open carries the record
  // count.
  EXPECT_EQ(OpenTraces(), QStringList({"Before Open|select acUserID, acSubject, anNo from vx_users order by anNo\r\n",
                                       "After Open|Records: 2"}));
  EXPECT_TRUE(hooks->errors.isEmpty());
  EXPECT_TRUE(hooks->logged.isEmpty());
}

// By default a failing open is caught. It is reported once to the error hook with the caption
// "Hidden Exception" and once to the log as "OnOpen. SQL --> " plus the text. After Open is still
// traced, with 0 records.
TEST_F(DatasetServer, ARejectedStatementIsLoggedDroppedAndLeavesTheDatasetClosed) {
  TvxDataset& d = NewDataset(QStringLiteral("selec broken from"));
  EXPECT_NO_THROW(d.Open());
  EXPECT_FALSE(d.Active());
  ASSERT_EQ(hooks->logged.size(), 1);
  EXPECT_TRUE(hooks->logged[0].startsWith(QLatin1String("OnOpen. SQL --> selec broken from\r\n|")))
      << hooks->logged[0].toStdString();
  EXPECT_EQ(hooks->errors, QStringList({"On Open SQL: selec broken from\r\n|Hidden Exception"}));
  EXPECT_EQ(OpenTraces().value(1), QStringLiteral("After Open|Records: 0"));
  // Navigating a dataset that never opened raises EDatabaseError.
  EXPECT_THROW(d.First(), EDatabaseError);
  EXPECT_EQ(d.RecordCount(), 0);
}

// With the log on, the open failure is written and still dropped, also when the build
// number setting is not a number: reporting a failure never raises on its own.
TEST_F(DatasetServer, AnOpenFailureIsLoggedAndDroppedWhateverTheBuildNumber) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The hook is cleared so that both failures are written to the log file set on the next line.
  LogExceptionHook = nullptr;
  LogFileName = dir.filePath(QStringLiteral("app.log"));
  // An empty value and a non-numeric value. Each pass builds a new dataset, replacing the previous
  // one.
  for (const char* build : {"", "r12"}) {
    LogBuildNo = QString::fromLatin1(build);
    TvxDataset& d = NewDataset(QStringLiteral("selec broken from"));
    EXPECT_NO_THROW(d.Open()) << build;
    EXPECT_FALSE(d.Active());
  }
  // Both calls run before the file is opened read-only, so the entries written above are in the
  // file when it is read.
  LogFinalize();
  LogStoreClose();
  sqlite3* store = nullptr;
  ASSERT_EQ(sqlite3_open_v2(dir.filePath(QStringLiteral("app.log")).toUtf8().constData(), &store,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(store, "select count(*) from Log where Operation like 'OnOpen. SQL --> selec broken from%'", -1,
                     &count, nullptr);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  // One row from each pass of the loop.
  EXPECT_EQ(sqlite3_column_int(count, 0), 2);
  sqlite3_finalize(count);
  sqlite3_close(store);
}

// DontHandleException lets the server's EMSError reach the caller. The error hook still fires,
// with an empty caption, nothing is logged, and only Before Open is traced.
TEST_F(DatasetServer, DontHandleExceptionLetsTheServersErrorThrough) {
  TvxDataset& d = NewDataset(QStringLiteral("select * from vx_no_such_table"));
  d.SetDontHandleException(true);
  EXPECT_THROW(d.Open(), EMSError);
  EXPECT_FALSE(d.Active());
  EXPECT_EQ(hooks->errors, QStringList({"On Open SQL: select * from vx_no_such_table\r\n|"}));
  EXPECT_TRUE(hooks->logged.isEmpty());
  EXPECT_EQ(OpenTraces().size(), 1);   // no "After Open"
}

// An exception from the AfterOpen handler is handled like a failed open: the dataset closes again,
// the message is logged, and data-aware controls are enabled again.
TEST_F(DatasetServer, AFailingAfterOpenStepClosesAgain) {
  TvxDataset& d = NewDataset(QStringLiteral("select 1 as a"));
  d.AfterOpen = [](TDataSet*) { throw EDatabaseError(QStringLiteral("after-open failed")); };
  d.Open();
  EXPECT_FALSE(d.Active());
  EXPECT_EQ(hooks->logged.value(0), QStringLiteral("OnOpen. SQL --> select 1 as a\r\n|after-open failed"));
  EXPECT_FALSE(d.ControlsDisabled());
}

// Close on a dataset that was never opened, Open on an open one and SetActive(true) on an open one
// are all no-ops, so none of them traces.
TEST_F(DatasetServer, ReopeningAnOpenOrClosingAClosedDatasetTracesNothing) {
  TvxDataset& d = NewDataset(QStringLiteral("select 1 as a"));
  d.Close();
  EXPECT_TRUE(hooks->traces.isEmpty());
  d.Open();
  // Drops the traces of the first open, so only the repeated calls are checked.
  hooks->traces.clear();
  d.Open();
  d.SetActive(true);
  EXPECT_TRUE(hooks->traces.isEmpty());
  d.Close();
  d.Close();
  EXPECT_TRUE(hooks->traces.isEmpty());
}

// Execute sends the whole text as a single batch and does not open the dataset. RowsAffected is 2:
// one row from each insert.
TEST_F(DatasetServer, ExecuteRunsABatchAndLetsErrorsThrough) {
  TvxDataset& d = NewDataset(QStringLiteral("insert into vx_audit values (1); insert into vx_audit values (2)"));
  d.Execute();
  EXPECT_FALSE(d.Active());
  EXPECT_EQ(d.RowsAffected(), 2);
  EXPECT_EQ(db->GetIntValue(QStringLiteral("select count(*) from vx_audit"), -1), 2);
  // Empties vx_audit again, because other tests in the suite count its rows.
  db->ExecSQL(QStringLiteral("delete from vx_audit"));

  d.SQL().SetText(QStringLiteral("insert into vx_no_such_table values (1)"));
  // Errors from Execute propagate without being logged, and the wait cursor count returns to 0.
  EXPECT_THROW(d.Execute(), EMSError);
  EXPECT_TRUE(hooks->logged.isEmpty());
  EXPECT_EQ(SQLWaitCursorCount(), 0);
}

// :name takes the edited value and :OLD_id the value the row had when it was read.
// countDuringUpdate starts at -2 so that a handler that never ran cannot be mistaken for a count.
TEST_F(DatasetServer, PostRunsInItsOwnTransactionUnlessOneIsOpen) {
  db->ExecSQL(QStringLiteral("delete from vx_post"));
  db->ExecSQL(QStringLiteral("insert into vx_post values (1, 'one')"));
  TvxDataset& d = NewDataset(QStringLiteral("select id, name from vx_post"));
  d.SetAutoTransactOnPost(true);
  d.SQLUpdate().SetText(QStringLiteral("update vx_post set name = :name where id = :OLD_id"));
  QList<bool> afterPost;
  d.AfterPostEx = [&](TDataSet*, bool fromError) { afterPost << fromError; };
  int countDuringUpdate = -2;
  d.AfterUpdateExecute = [&](TDataSet*, TStatementTypes, TParams&) { countDuringUpdate = db->TransactionCount(); };
  d.Open();

  d.Edit();
  d.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("uno"));
  d.Post();
  EXPECT_EQ(countDuringUpdate, 1);                 // inside "TvxDataset.Post"
  EXPECT_EQ(db->TransactionCount(), 0);            // committed
  EXPECT_EQ(db->GetStringValue(QStringLiteral("select name from vx_post where id = 1"), QString()), QStringLiteral("uno"));

  // A transaction of the caller: the post joins it and does not commit.
  ASSERT_TRUE(db->StartTransaction(QStringLiteral("outer")));
  d.Edit();
  d.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("eins"));
  d.Post();
  // The post joined the caller's transaction, so it is still the only one open and nothing was
  // committed.
  EXPECT_EQ(db->TransactionCount(), 1);
  EXPECT_EQ(db->OpenedTransactionName(), QStringLiteral("outer"));
  ASSERT_TRUE(db->Rollback(QStringLiteral("outer")));
  // Rolling back the outer transaction undoes "eins", leaving the value committed by the first
  // post.
  EXPECT_EQ(db->GetStringValue(QStringLiteral("select name from vx_post where id = 1"), QString()), QStringLiteral("uno"));
  // AfterPostEx ran once for each post, both times with fromError false.
  EXPECT_EQ(afterPost, QList<bool>({false, false}));
}

// The batch's insert succeeds, then converting "not a number" to int fails. The post's own
// transaction is rolled back, so the audit row disappears as well.
TEST_F(DatasetServer, AFailingPostIsRolledBackAndReported) {
  db->ExecSQL(QStringLiteral("delete from vx_post"));
  db->ExecSQL(QStringLiteral("delete from vx_audit"));
  db->ExecSQL(QStringLiteral("insert into vx_post values (1, 'one')"));
  TvxDataset& d = NewDataset(QStringLiteral("select id, name from vx_post"));
  d.SetAutoTransactOnPost(true);
  // The first statement of the batch runs; the second fails.
  d.SQLUpdate().SetText(QStringLiteral("insert into vx_audit values (:OLD_id); update vx_post set name = convert(int, :name)"));
  QList<bool> afterPost;
  d.AfterPostEx = [&](TDataSet*, bool fromError) { afterPost << fromError; };
  d.Open();
  d.Edit();
  d.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("not a number"));
  EXPECT_THROW(d.Post(), EMSError);
  // AfterPostEx still runs on failure, with fromError true.
  EXPECT_EQ(afterPost, QList<bool>({true}));
  EXPECT_EQ(db->TransactionCount(), 0);
  EXPECT_EQ(db->GetIntValue(QStringLiteral("select count(*) from vx_audit"), -1), 0);   // rolled back
  EXPECT_EQ(d.State(), TDataSetState::dsEdit);   // the edit is kept for the caller
  // Ends the edit that the failed post left open.
  d.Cancel();
}

// A bound dataset uses the database's internal SQL Server connection, and unbinding with nullptr
// does not clear it.
TEST_F(DatasetServer, BindingToNothingKeepsTheConnectionAndTheDatabasesEndClearsIt) {
  TvxDataset& d = NewDataset(QStringLiteral("select 1 as a"));
  TMSConnection* c = d.Connection();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c, db->IntConnectionMS());
  d.SetDatabase(nullptr);
  EXPECT_EQ(d.Database(), nullptr);
  EXPECT_EQ(d.Connection(), c);

  d.SetDatabase(db.get());
  d.Open();
  db.reset();   // destroys the component and its connections
  // Destroying the database unbinds the dataset and clears its connection, which closes the
  // dataset.
  EXPECT_EQ(d.Database(), nullptr);
  EXPECT_EQ(d.Connection(), nullptr);
  EXPECT_FALSE(d.Active());
  d.Open();   // nothing to run on: dropped, no crash
  EXPECT_FALSE(d.Active());
}

// Comma decimal separator and dot thousands separator. The fields are owned by form, not by the
// dataset.
TEST_F(DatasetServer, OpenedNumberFieldsTakeNormalisedTextAndEveryFieldIsWritable) {
  TFormatSettings comma = TFormatSettings::Invariant();
  comma.DecimalSeparator = u',';
  comma.ThousandSeparator = u'.';
  ScopedFormatSettings s(comma);
  TComponent form;
  ds = std::make_unique<TvxDataset>();
  ds->SetDatabase(db.get());
  ds->SQL().SetText(QStringLiteral("select cast(1.5 as float) as f, 7 as i, 'x' as s"));
  // Persistent fields of a form: a required float, an integer with its own handler, and
  // a read-only text.
  auto* f = new TFloatField(&form);
  f->SetFieldName(QStringLiteral("f"));
  f->SetRequired(true);
  auto* i = new TIntegerField(&form);
  i->SetFieldName(QStringLiteral("i"));
  QString seen;
  i->OnSetText = [&](TField* field, const QString& text) {
    seen = text;
    field->SetAsString(text);
  };
  auto* str = new TStringField(&form);
  str->SetFieldName(QStringLiteral("s"));
  str->SetReadOnly(true);
  for (TField* field : {static_cast<TField*>(f), static_cast<TField*>(i), static_cast<TField*>(str)})
    field->SetDataSet(ds.get());
  ds->Open();
  ASSERT_TRUE(ds->Active());
  EXPECT_FALSE(f->Required());
  EXPECT_FALSE(str->ReadOnly());
  ds->Edit();
  // With ',' as decimal separator and '.' for thousands, "1.234,5" is read as 1234.5.
  f->SetText(QStringLiteral("1.234,5"));
  EXPECT_DOUBLE_EQ(f->AsFloat(), 1234.5);
  i->SetText(QStringLiteral("1.234"));
  // The field's own handler receives the text with the thousands separator already removed:
  // "1.234" becomes "1234".
  EXPECT_EQ(seen, QStringLiteral("1234"));
  EXPECT_EQ(i->AsInteger(), 1234);
  str->SetAsString(QStringLiteral("y"));
  ds->Cancel();
  ds->Close();
  // After Close, the float field has no OnSetText left. The integer field keeps its own handler,
  // which is not the dataset's fixed one, and the dataset holds no helpers.
  EXPECT_FALSE(f->OnSetText);
  ASSERT_TRUE(i->OnSetText);
  EXPECT_FALSE(IsFixedSetText(i->OnSetText));
  EXPECT_TRUE(ds->HelperList().empty());
  // Destroys the dataset while form and its fields still exist. The fixture's TearDown would
  // otherwise do it after form had already deleted them.
  ds.reset();
}

// The process-wide Unicode switches, restored whatever a test does.
class UnicodeMode {
public:
  // Switches both process-wide flags on.
  UnicodeMode() {
    FSQL.SetIsUnicode(true);
    RedirectedFunctions()->WriteIsUnicode(true);
  }
  // Switches both flags off on scope exit, whatever their value was before the constructor ran.
  ~UnicodeMode() {
    FSQL.SetIsUnicode(false);
    RedirectedFunctions()->WriteIsUnicode(false);
  }

private:
  // Used only to reach SetIsUnicode.
  TvxSQL FSQL;
};

// The rewrite happens in TvxMSQuery itself: after Open, its SQL text declares the variable as
// nvarchar(10), and the value still reads back as "x".
TEST_F(DatasetServer, UnicodeModeRewritesTheTextBeforeOpening) {
  UnicodeMode unicode;
  const QString text = QStringLiteral("declare @v varchar(10) = 'x'; select @v as v");
  TvxMSQuery q;
  q.SetConnection(db->IntConnectionMS());
  q.SetFetchAll(true);
  q.SQL().SetText(text);
  q.Open();
  EXPECT_TRUE(q.SQL().Text().contains(QLatin1String("nvarchar(10)"), Qt::CaseInsensitive)) << q.SQL().Text().toStdString();
  EXPECT_EQ(q.Fields(0)->AsString(), QStringLiteral("x"));
  q.Close();

  TvxDataset& d = NewDataset(text);
  d.Open();
  EXPECT_TRUE(d.SQL().Text().contains(QLatin1String("nvarchar(10)"), Qt::CaseInsensitive));
  EXPECT_EQ(d.DataTypeMap().Count(), 0);   // no persistent fields: no mapping rules
  d.Close();

  // Persistent single-byte string fields keep matching their varchar columns.
  TComponent form;
  ds = std::make_unique<TvxDataset>();
  ds->SetDatabase(db.get());
  ds->SQL().SetText(QStringLiteral("select acUserID from vx_users order by anNo"));
  auto* f = new TStringField(&form);
  f->SetFieldName(QStringLiteral("acUserID"));
  f->SetDataSet(ds.get());
  ds->Open();
  ASSERT_TRUE(ds->Active());
  // With a persistent string field there are three mapping rules. The first applies to varchar
  // columns and the third produces memo fields.
  ASSERT_EQ(ds->DataTypeMap().Count(), 3);
  EXPECT_EQ(ds->DataTypeMap().Items(0).DBType, MSDataTypes::msVarchar);
  EXPECT_EQ(ds->DataTypeMap().Items(2).FieldType, TFieldType::ftMemo);
  EXPECT_EQ(f->AsString(), QStringLiteral("anna"));
  ds.reset();
}

// 'ab  ' is read as "ab", and a null varchar stays null rather than becoming an empty string.
TEST_F(DatasetServer, VarcharTrailingBlanksAreTrimmed) {
  TvxDataset& d = NewDataset(QStringLiteral("select cast('ab  ' as varchar(10)) as v, cast(null as varchar(10)) as n"));
  d.Open();
  EXPECT_EQ(d.FieldByName(QStringLiteral("v"))->AsString(), QStringLiteral("ab"));
  EXPECT_TRUE(d.FieldByName(QStringLiteral("n"))->IsNull());
}

// With a null owner, the created dataset is owned by the database and bound to it, and FetchRows
// comes from the database's DatasetSettings.
TEST_F(DatasetServer, CreateDatasetAndAssignTo) {
  db->DatasetSettings().SetFetchCount(40);
  std::unique_ptr<TvxDataset> made(db->CreateDataset(nullptr));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Owner(), db.get());
  EXPECT_EQ(made->Database(), db.get());
  EXPECT_TRUE(made->FetchAll());
  EXPECT_EQ(made->FetchRows(), 40);
  made->SQL().SetText(QStringLiteral("select 2 as two"));
  made->SetUpdatingTable(QStringLiteral("tXQ_User"));
  made->SetDontHandleException(true);
  made->SetAutoTransactOnPost(true);

  TvxDataset copy;
  made->AssignTo(&copy);
  EXPECT_EQ(copy.SQL().Text(), made->SQL().Text());
  EXPECT_EQ(copy.UpdatingTable(), QStringLiteral("tXQ_User"));
  EXPECT_TRUE(copy.DontHandleException());
  EXPECT_TRUE(copy.AutoTransactOnPost());
  EXPECT_EQ(copy.Database(), DefaultDatabase);   // the copy binds to the default component

  // For the ctODAC connection type, CreateDataset returns no dataset.
  db->SetConnectionType(ctODAC);
  EXPECT_EQ(db->CreateDataset(nullptr), nullptr);
}

}  // namespace
