// TvxStoredProc, its parameter view and TvxScript against the SQL Server stand-in:
// parameters read from the server, the traces and the failure policy of ExecProc and
// Execute, RestoreParams, ParamSmallDateTime, fetch-all, several result sets, the
// script's row counts, failures and macros, and the database component's factories.

#include <gtest/gtest.h>

#include "common/vxCommonFunct.h"
#include "component/vxdatabase/vxScript.h"
#include "component/vxdatabase/vxStoredProc.h"
#include "tests/component/vxdatabase/dataset/DatasetFixture.h"
#include "tests/lib/TestSupport.h"

namespace {

::testing::Environment* const gGui = ::testing::AddGlobalTestEnvironment(new DatasetGuiEnvironment);

// Each test builds a fresh wrapper through the database component's factory. The procedures are
// created once per suite and left in place.
class StoredProcServer : public ServerFixture {
protected:
  // p_pair sets b to 'b' plus a, returns the rows a and a+1, and returns 5. p_raise sets n to 1,
  // then raises severity 16. p_stamp echoes its date. p_two_sets prints a message before each of
  // its two selects.
  static void SetUpTestSuite() {
    StartServer();
    if (server->Port() == 0) return;
    auto a = Admin();
    for (const char* sql : {
             "create table sp_log (id int primary key, note varchar(20))",
             "create procedure p_pair @a int, @b varchar(10) output as begin "
             "  set @b = 'b' + cast(@a as varchar(5)); select @a as a union all select @a + 1; return 5; end",
             "create procedure p_raise @n int output as begin set @n = 1; raiserror('p_raise failed', 16, 1); end",
             "create procedure p_stamp @when datetime, @count int as select @when as w",
             "create procedure p_two_sets as begin print 'first set'; select 1 as x; print 'second set'; "
             "  select 2 as y; end",
         })
      a->ExecSQL(QString::fromUtf8(sql));
  }
  static void TearDownTestSuite() { StopServer(); }

  // The reset destroys any previous wrapper before the factory makes the next one. The parameter
  // list can be used right after the name is set.
  TvxStoredProc& Proc(const QString& name) {
    proc.reset(db->CreateStoredProc(nullptr));
    proc->SetStoredProcName(name);
    return *proc;
  }
  // Picks the hook traces that begin with the prefix, in the order they were written.
  QStringList TracesOf(const QString& prefix) const {
    QStringList r;
    for (const QString& t : hooks->traces)
      if (t.startsWith(prefix)) r << t;
    return r;
  }
  // The wrapper is released before the base fixture's teardown runs.
  void TearDown() override {
    proc.reset();
    ServerFixture::TearDown();
  }

  std::unique_ptr<TvxStoredProc> proc;
};

// --- the wrapper -----------------------------------------------------------------------

TEST_F(StoredProcServer, ExecProcTracesTheCallWithItsParameters) {
  TvxStoredProc& p = Proc(QStringLiteral("p_pair"));
  EXPECT_EQ(p.Database(), db.get());
  // Although the factory got nullptr, the wrapper's owner is the database component.
  EXPECT_EQ(proc->Owner(), db.get());
  p.ParamByName(QStringLiteral("a")).SetAsInteger(3);
  // The output b becomes 'b3'; the return value 5 is reached under the name return_value; the two
  // rows are 3 and 4.
  p.ExecProc();
  EXPECT_EQ(p.ParamByName(QStringLiteral("b")).AsString(), QStringLiteral("b3"));
  EXPECT_EQ(p.ParamsInterface().ParamByName(QStringLiteral("return_value")).AsInteger(), 5);
  EXPECT_EQ(p.RecordCount(), 2);
  // The trace lists @RESULT, @a and @b on separate CRLF lines, with empty values left blank.
  EXPECT_EQ(TracesOf(QStringLiteral("Before ExecProc")),
            QStringList{QStringLiteral("Before ExecProc p_pair|p_pair(@RESULT := \r\n@a := 3\r\n@b := )")});
  EXPECT_EQ(TracesOf(QStringLiteral("After ExecProc")), QStringList{QStringLiteral("After ExecProc p_pair|records: 2")});
}

// ExecProc lets the server error through and writes neither an After trace nor a log entry.
// Execute catches the same error, logs it with the parameters, reports a hidden exception, and
// still traces After with zero records.
TEST_F(StoredProcServer, ExecProcRaisesExecuteReportsAndDrops) {
  TvxStoredProc& p = Proc(QStringLiteral("p_raise"));
  EXPECT_THROW(p.ExecProc(), EMSError);
  EXPECT_TRUE(TracesOf(QStringLiteral("After ExecProc")).isEmpty());
  EXPECT_TRUE(hooks->logged.isEmpty());

  p.ParamByName(QStringLiteral("n")).SetAsInteger(0);
  EXPECT_NO_THROW(p.Execute());
  const QString text = QStringLiteral("Sp. name --> p_raise\r\nParameters -->@RESULT := \r\n@n := 0");
  ASSERT_EQ(hooks->logged.size(), 1);
  EXPECT_EQ(hooks->logged[0], QStringLiteral("OnExecute. ") + text + QStringLiteral("|p_raise failed"));
  EXPECT_EQ(hooks->errors, QStringList{QStringLiteral("On Execute SQL: ") + text + QStringLiteral("|Hidden Exception")});
  EXPECT_EQ(TracesOf(QStringLiteral("After Execute")), QStringList{QStringLiteral("After Execute p_raise|records: 0")});
  // The wait cursor is released on the failing path as well.
  EXPECT_EQ(SQLWaitCursorCount(), 0);

  // With DontHandleException set, Execute rethrows. Nothing new is logged, and the second error
  // entry ends in a bare '|'.
  p.SetDontHandleException(true);
  p.ParamByName(QStringLiteral("n")).SetAsInteger(0);
  EXPECT_THROW(p.Execute(), EMSError);
  EXPECT_EQ(hooks->logged.size(), 1);
  EXPECT_EQ(hooks->errors.value(1), QStringLiteral("On Execute SQL: ") + text + QLatin1Char('|'));
  EXPECT_EQ(SQLWaitCursorCount(), 0);
}

TEST_F(StoredProcServer, RestoreParamsBringsBackTheValuesAfterTheNameWasSet) {
  TvxStoredProc& p = Proc(QStringLiteral("p_pair"));
  p.ParamByName(QStringLiteral("a")).SetAsInteger(8);
  p.ExecProc();
  ASSERT_EQ(p.ParamByName(QStringLiteral("b")).AsString(), QStringLiteral("b8"));
  // RestoreParams goes back to the values captured when the name was set, which were all empty
  // even though ExecProc filled a, b and RESULT.
  p.RestoreParams();
  EXPECT_TRUE(p.ParamByName(QStringLiteral("a")).Value().IsEmpty());
  EXPECT_TRUE(p.ParamByName(QStringLiteral("b")).Value().IsEmpty());
  EXPECT_TRUE(p.ParamByName(QStringLiteral("RESULT")).Value().IsEmpty());
  // The snapshot is a copy: running again does not change it.
  EXPECT_TRUE(p.ParamsFirst().Items(1).Value().IsEmpty());
}

// A parameter that is not a date, or a name that is not found, returns false and leaves the value
// alone. For the date parameter, 0, an empty variant, Null and an empty string all become NULL and
// return true. A real date is stored as given.
TEST_F(StoredProcServer, ParamSmallDateTimeSendsZeroEmptyAndNullAsNull) {
  TvxStoredProc& p = Proc(QStringLiteral("p_stamp"));
  TParam& when = p.ParamByName(QStringLiteral("when"));
  TParam& count = p.ParamByName(QStringLiteral("count"));
  count.SetAsInteger(4);
  EXPECT_FALSE(p.ParamSmallDateTime(QStringLiteral("count"), Variant(0)));
  EXPECT_EQ(count.AsInteger(), 4);
  EXPECT_FALSE(p.ParamSmallDateTime(QStringLiteral("missing"), Variant(0)));
  const TDateTime day = DateTime::EncodeDate(2024, 5, 17);
  EXPECT_TRUE(p.ParamSmallDateTime(QStringLiteral("when"), Variant::FromDate(day)));
  EXPECT_EQ(when.AsDateTime(), day);
  for (const Variant& none : {Variant(0), Variant(), Variant::Null(), Variant(QStringLiteral(""))}) {
    when.SetAsDateTime(day);
    EXPECT_TRUE(p.ParamSmallDateTime(QStringLiteral("when"), none));
    EXPECT_TRUE(when.Value().IsNull());
  }
  // The last loop left when NULL, so the procedure echoes a NULL w.
  p.ExecProc();
  EXPECT_TRUE(p.FieldByName(QStringLiteral("w"))->IsNull());
}

// With multiple active result sets off, turning FetchAll off has no effect, whether or not the
// wrapper has a database.
TEST_F(StoredProcServer, FetchAllGoesOffOnlyWithMultipleActiveResultSets) {
  TvxStoredProc& p = Proc(QStringLiteral("p_pair"));
  ASSERT_FALSE(db->MultipleActiveResultSets());
  p.SetFetchAll(false);
  EXPECT_TRUE(p.FetchAll());
  TvxStoredProc unbound;
  unbound.SetFetchAll(false);
  EXPECT_TRUE(unbound.FetchAll());
}

// Each result set carries only the messages printed before it: Messages at index 0 changes from
// "first set" to "second set". A third OpenNext returns false and leaves the dataset empty.
TEST_F(StoredProcServer, SeveralResultSetsWithTheirMessages) {
  TvxStoredProc& p = Proc(QStringLiteral("p_two_sets"));
  p.Open();
  ASSERT_TRUE(p.Active());
  EXPECT_EQ(p.FieldByName(QStringLiteral("x"))->AsInteger(), 1);
  EXPECT_EQ(p.Dataset()->Messages().value(0).Message, QStringLiteral("first set"));
  ASSERT_TRUE(p.OpenNext());
  EXPECT_EQ(p.FieldByName(QStringLiteral("y"))->AsInteger(), 2);
  EXPECT_EQ(p.Dataset()->Messages().value(0).Message, QStringLiteral("second set"));
  EXPECT_FALSE(p.OpenNext());
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_EQ(SQLWaitCursorCount(), 0);
}

// The Unicode flag takes effect when the wrapper is built. The first wrapper keeps ftWideString
// for the varchar b after the flag is off again, and a wrapper built afterwards gets ftString.
TEST_F(StoredProcServer, UnicodeModeWidensTheStringParameters) {
  RedirectedFunctions()->WriteIsUnicode(true);
  TvxStoredProc& p = Proc(QStringLiteral("p_pair"));
  RedirectedFunctions()->WriteIsUnicode(false);
  EXPECT_EQ(p.ParamByName(QStringLiteral("b")).DataType(), TFieldType::ftWideString);
  EXPECT_EQ(Proc(QStringLiteral("p_pair")).ParamByName(QStringLiteral("b")).DataType(), TFieldType::ftString);
}

// Once the database component is destroyed, the wrapper's Database() reads nullptr instead of a
// dangling pointer.
TEST_F(StoredProcServer, TheWrapperForgetsItsDatabaseWhenItGoes) {
  auto other = std::make_unique<TvxDatabase>();
  Logon(*other);
  TvxStoredProc p;
  p.SetDatabase(other.get());
  EXPECT_TRUE(other->Connected());
  other.reset();
  EXPECT_EQ(p.Database(), nullptr);
}

// Index 1 always means the first parameter after any result parameter. Index 0 is the raw first
// item, which is RESULT when present. Count includes RESULT. return_value matches the result
// parameter in any case. When there is none, FindParam gives nullptr, while ParamByName and an
// out-of-range index raise.
TEST(ParamsInterface, IndexOneIsTheFirstParameterThatIsNotTheReturnValue) {
  TvxStoredProc withResult, without;
  for (TvxStoredProc* p : {&withResult, &without}) {
    if (p == &withResult) p->Params().Add(QStringLiteral("RESULT"), TParamType::ptResult);
    p->Params().Add(QStringLiteral("first"));
    p->Params().Add(QStringLiteral("second"));
  }
  EXPECT_EQ(withResult.ParamsInterface().Items(1).Name(), QStringLiteral("first"));
  EXPECT_EQ(without.ParamsInterface().Items(1).Name(), QStringLiteral("first"));
  EXPECT_EQ(without.ParamsInterface().Items(0).Name(), QStringLiteral("first"));
  EXPECT_EQ(withResult.ParamsInterface().Items(0).Name(), QStringLiteral("RESULT"));
  EXPECT_EQ(withResult.ParamsInterface().Count(), 3);
  EXPECT_EQ(withResult.ParamsInterface().FindParam(QStringLiteral("Return_Value")), &withResult.Params().Items(0));
  EXPECT_EQ(without.ParamsInterface().FindParam(QStringLiteral("RETURN_VALUE")), nullptr);
  EXPECT_THROW(without.ParamsInterface().ParamByName(QStringLiteral("return_value")), EDatabaseError);
  EXPECT_THROW(without.ParamsInterface().Items(5), EDatabaseError);
}

// --- the script -----------------------------------------------------------------------

TEST_F(StoredProcServer, AScriptReportsTheServersCountAndNoRecords) {
  // The script's RowsAffected adds the counts: 2 rows with id < 3 plus 1 with id = 3 is 3. The
  // After trace reports zero records, since no rows are returned.
  db->ExecSQL(QStringLiteral("delete from sp_log"));
  db->ExecSQL(QStringLiteral("insert into sp_log values (1, 'a'), (2, 'b'), (3, 'c')"));
  std::unique_ptr<TvxScript> s(db->CreateScript());
  EXPECT_EQ(s->Owner(), db.get());
  EXPECT_EQ(s->Database(), db.get());
  s->SQL()->SetText(QStringLiteral("update sp_log set note = 'x' where id < 3;\r\nupdate sp_log set note = 'y' where id = 3"));
  s->Execute();
  EXPECT_EQ(s->RowsAffected(), 3);
  EXPECT_EQ(TracesOf(QStringLiteral("After Execute")), QStringList{QStringLiteral("After Execute|Records: 0")});
  EXPECT_EQ(db->GetIntValue(QStringLiteral("select count(*) from sp_log where note in ('x', 'y')"), -1), 3);
}

// The third insert repeats key 1, and the server reports 2627. The script raises with no After
// trace and no log entry. Ids 1, 2 and 4 are stored, and three counts of one row come back.
TEST_F(StoredProcServer, AScriptWhoseThirdStatementFailsRaisesAfterTheServerRanTheRest) {
  db->ExecSQL(QStringLiteral("delete from sp_log"));
  std::unique_ptr<TvxScript> s(db->CreateScript());
  s->SQL()->SetText(QStringLiteral("insert into sp_log values (1, 'one');\r\n"
                                   "insert into sp_log values (2, 'two');\r\n"
                                   "insert into sp_log values (1, 'dup');\r\n"
                                   "insert into sp_log values (4, 'four')"));
  try {
    s->Execute();
    FAIL() << "no error";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.ErrorCode(), 2627);   // the duplicate key of the third statement
  }
  EXPECT_EQ(s->ErrorOffset(), 0);
  EXPECT_EQ(SQLWaitCursorCount(), 0);
  EXPECT_TRUE(TracesOf(QStringLiteral("After Execute")).isEmpty());
  EXPECT_TRUE(hooks->logged.isEmpty());
  // A failed statement does not end a T-SQL batch: the fourth ran as well.
  EXPECT_EQ(db->GetStringValues(QStringLiteral("select id from sp_log order by id"), QString()), QStringLiteral("1\r\n2\r\n4"));
  EXPECT_EQ(s->Query()->RowCounts(), (QVector<int64_t>{1, 1, 1}));
}

// @n is declared in the first statement and used in the third, which only works when the text is
// sent as one batch. The &note macro is replaced by its text, quotes included.
TEST_F(StoredProcServer, AScriptsMacrosAndItsWholeTextAsOneBatch) {
  std::unique_ptr<TvxScript> s(db->CreateScript());
  s->SQL()->SetText(QStringLiteral("declare @n int = 2;\r\ndelete from sp_log;\r\ninsert into sp_log values (@n, &note)"));
  ASSERT_NE(s->MacroByName(QStringLiteral("note")), nullptr);
  s->MacroByName(QStringLiteral("note"))->SetValue(QStringLiteral("'macro'"));
  s->Execute();
  EXPECT_EQ(db->GetStringValue(QStringLiteral("select note from sp_log where id = 2"), QString()), QStringLiteral("macro"));
}

// Blank text runs nothing and raises nothing. Key 7 already exists, so the third call raises
// EMSError. The idle component, given only Logon, runs nothing: no error, and the count stays 2.
TEST_F(StoredProcServer, ExecScriptRunsOnlyNonBlankTextOnAConnectedComponent) {
  db->ExecSQL(QStringLiteral("delete from sp_log"));
  db->ExecScript(QStringLiteral("insert into sp_log values (7, 'exec');\r\ninsert into sp_log values (8, 'exec')"));
  EXPECT_EQ(db->GetIntValue(QStringLiteral("select count(*) from sp_log"), -1), 2);
  EXPECT_NO_THROW(db->ExecScript(QStringLiteral("  \r\n ")));
  EXPECT_THROW(db->ExecScript(QStringLiteral("insert into sp_log values (7, 'again')")), EMSError);
  EXPECT_EQ(SQLWaitCursorCount(), 0);
  TvxDatabase idle;
  Logon(idle);
  EXPECT_NO_THROW(idle.ExecScript(QStringLiteral("insert into sp_log values (9, 'idle')")));
  EXPECT_EQ(db->GetIntValue(QStringLiteral("select count(*) from sp_log"), -1), 2);
}

// For an ODAC component the factory gives a script with no inner query: SQL and Macros are null,
// Execute does nothing but still traces, and RowsAffected stays -1.
TEST_F(StoredProcServer, AScriptOfAnotherConnectionTypeHasNoInnerQuery) {
  TvxDatabase odac;
  odac.SetConnectionType(ctODAC);
  std::unique_ptr<TvxScript> s(odac.CreateScript());
  EXPECT_EQ(s->SQL(), nullptr);
  EXPECT_EQ(s->Macros(), nullptr);
  EXPECT_FALSE(s->Debug());
  EXPECT_NO_THROW(s->Execute());
  EXPECT_EQ(s->RowsAffected(), -1);
  EXPECT_EQ(TracesOf(QStringLiteral("After Execute")), QStringList{QStringLiteral("After Execute|Records: 0")});
  // Outside CreateScript the inner query is always built.
  TvxScript plain;
  // A script made directly always has its inner query, so Execute reaches it and fails for lack of
  // a connection.
  EXPECT_NE(plain.SQL(), nullptr);
  EXPECT_THROW(plain.Execute(), EDatabaseError);   // no connection
}

// --- the new key of an inserted row comes back through an output parameter -------------

TEST_F(StoredProcServer, AnInsertReturnsTheNewIdentityIntoTheRow) {
  // The identity starts at 10. The insert's second statement writes scope_identity() into :anQId
  // when it is null, and Post copies that output back into the row, so the field reads 10.
  db->ExecSQL(QStringLiteral("create table sp_keyed (anQId int identity(10, 1) primary key, acName varchar(20))"));
  TvxDataset& d = NewDataset(QStringLiteral("select anQId, acName from sp_keyed"));
  d.SQLInsert().SetText(QStringLiteral("insert into sp_keyed (acName) values (:acName);\r\n"
                                       "if (:anQId is null) set :anQId = scope_identity()"));
  d.Open();
  d.Append();
  d.FieldByName(QStringLiteral("acName"))->SetAsString(QStringLiteral("first"));
  d.Post();
  EXPECT_EQ(d.FieldByName(QStringLiteral("anQId"))->AsInteger(), 10);
  EXPECT_EQ(db->GetIntValue(QStringLiteral("select anQId from sp_keyed where acName = 'first'"), -1), 10);
}

}  // namespace
