// Stored procedures, output parameters and the results of a call through the access
// layer, against the SQL Server stand-in through the real FreeTDS driver: parameter
// discovery and its types, output values of every mapped type and NULL, the return
// value, several result sets with their messages and row counts, defaults, a failing
// statement in the middle of a batch, preparation, cancelling, macros, and output
// parameters of plain statements.

#include <gtest/gtest.h>

#include <QSet>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/odbc/MSConnection.h"
#include "platform/odbc/MSDataSet.h"
#include "platform/odbc/MSStatement.h"
#include "platform/odbc/MSStoredProc.h"
#include "tests/lib/TestSupport.h"
#include "tests/platform/odbc/StandinServer.h"

namespace {

class MSProcsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    server = new StandinServer();
    // A server that failed to start leaves the procedures uncreated; SetUp then fails each test
    // with the server's error text instead of the suite setup throwing.
    if (server->Port() == 0) return;
    // This connection lives only for the setup; the objects it creates stay on the server for
    // every test of the suite.
    auto c = NewConnection();
    // p_msgs mixes PRINT, a severity-10 RAISERROR (informational, not an error), an insert and a
    // delete between and after its two result sets. p_fail raises a severity-16 error but keeps
    // running, so @n ends at 2 and it returns 3. p_slow loops long enough to be cancelled; its
    // select is never expected to run.
    for (const char* sql : {
             "create table proc_log (id int primary key, note varchar(20))",
             "create procedure p_two @a int, @b int output, @c nvarchar(20) output as begin "
             "  select @a as first, N'row' as second; set @b = @a * 2; set @c = N'x' + cast(@a as nvarchar(10)); "
             "  return 7; end",
             "create procedure p_msgs as begin print 'one'; select 1 as x; print 'two'; "
             "  raiserror('info %d', 10, 1, 5); insert into proc_log values (100, 'msgs'); select 2 as y, 3 as z; "
             "  print 'three'; delete from proc_log where id = 100; end",
             "create procedure p_fail @n int output as begin set @n = 1; select 1 as x; "
             "  raiserror('the procedure failed', 16, 1); set @n = 2; return 3; end",
             "create procedure p_noreturn as begin return; end",
             "create procedure p_inner as select @@NESTLEVEL as inner_level",
             "create procedure p_outer as begin select @@NESTLEVEL as outer_level; exec p_inner; end",
             "create procedure p_slow as begin declare @i int = 0; while @i < 2000000000 set @i = @i + 1; "
             "  select 1 as never; end",
             "create procedure p_echo @v int, @twice int output as begin set @twice = @v * 2; end",
         })
      c->ExecSQL(QString::fromUtf8(sql));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // ASSERT in SetUp ends the test before conn is used, with the reason the server did not start.
    ASSERT_NE(server->Port(), 0) << server->Error().toStdString();
    conn = NewConnection();
    conn->Connect();
  }

  // Static so that SetUpTestSuite can use it; the connection returned is not yet connected and
  // logs into master as sa with a 10-second connection timeout.
  static std::unique_ptr<TMSConnection> NewConnection() {
    auto c = std::make_unique<TMSConnection>();
    c->SetServer(server->Server());
    c->SetDatabase(QStringLiteral("master"));
    c->SetUsername(QStringLiteral("sa"));
    c->SetPassword(StandinServer::Password());
    c->SetConnectionTimeout(10);
    return c;
  }
  // The connection must be set before the name, because setting the name asks the server for the
  // parameters; an unknown name therefore throws here, as the refusal test relies on.
  std::unique_ptr<TMSStoredProc> Proc(const QString& name) {
    auto p = std::make_unique<TMSStoredProc>();
    p->SetConnection(conn.get());
    // Fetch-all makes RecordCount count every row and lets a procedure's outputs arrive before the
    // test reads them.
    p->SetFetchAll(true);
    p->SetStoredProcName(name);
    return p;
  }
  std::unique_ptr<TMSQuery> Query(const QString& sql) {
    auto q = std::make_unique<TMSQuery>();
    q->SetConnection(conn.get());
    q->SetFetchAll(true);
    q->SQL().SetText(sql);
    return q;
  }
  static QStringList Texts(const QVector<TMSErrorItem>& items) {
    QStringList r;
    for (const TMSErrorItem& i : items) r << i.Message;
    return r;
  }
  // Used where the driver may deliver the messages of one result in any order.
  static QSet<QString> TextSet(const QVector<TMSErrorItem>& items) {
    const QStringList t = Texts(items);
    return QSet<QString>(t.begin(), t.end());
  }

  // Shared by every test of the suite; created in SetUpTestSuite and deleted in TearDownTestSuite.
  static StandinServer* server;
  std::unique_ptr<TMSConnection> conn;
};
StandinServer* MSProcsTest::server = nullptr;

// --- discovery and the call --------------------------------------------------------

TEST_F(MSProcsTest, ParametersComeFromTheServerWithTheReturnValueAsResult) {
  // The schema-qualified name is accepted and kept as written in the generated call text.
  auto p = Proc(QStringLiteral("dbo.p_two"));
  TParams& params = p->Params();
  // Four entries: the return value first, then @a, @b and @c in declaration order.
  ASSERT_EQ(params.Count(), 4);
  EXPECT_EQ(params.Items(0).Name(), QStringLiteral("RESULT"));
  EXPECT_EQ(params.Items(0).ParamType(), TParamType::ptResult);
  EXPECT_EQ(params.Items(0).DataType(), TFieldType::ftInteger);
  EXPECT_EQ(params.Items(1).Name(), QStringLiteral("a"));
  EXPECT_EQ(params.Items(1).ParamType(), TParamType::ptInput);
  EXPECT_EQ(params.Items(2).Name(), QStringLiteral("b"));
  // The server reports every output parameter as in/out, so discovery marks @b ptInputOutput, not
  // ptOutput.
  EXPECT_EQ(params.Items(2).ParamType(), TParamType::ptInputOutput);
  EXPECT_EQ(params.Items(3).Name(), QStringLiteral("c"));
  EXPECT_EQ(params.Items(3).DataType(), TFieldType::ftWideString);
  // The size of an nvarchar(20) parameter is its 20 characters.
  EXPECT_EQ(params.Items(3).Size(), 20);
  // @a has no value yet: the call leaves it out and names the others; once it has one
  // the call is the plain remote procedure call.
  EXPECT_EQ(p->SQL().Text().trimmed(), QStringLiteral("exec :RESULT = dbo.p_two @b = :b OUTPUT, @c = :c OUTPUT"));
  p->ParamByName(QStringLiteral("a")).SetAsInteger(1);
  // PrepareSQL rebuilds the call text from the parameters' current values; with @a set, every
  // parameter is positional in the ODBC call escape.
  p->PrepareSQL();
  EXPECT_EQ(p->SQL().Text().trimmed(), QStringLiteral("{:RESULT = call dbo.p_two(:a, :b, :c)}"));
}

TEST_F(MSProcsTest, RowsFirstThenOutputsAndTheReturnValueAfterTheLastResult) {
  auto p = Proc(QStringLiteral("p_two"));
  // With @a = 21 the procedure selects 21 and 'row', sets @b to 21 * 2 = 42 and @c to 'x' + '21' =
  // 'x21', and returns 7.
  p->ParamByName(QStringLiteral("a")).SetAsInteger(21);
  p->ExecProc();
  ASSERT_TRUE(p->Active());   // the procedure's rows are readable
  EXPECT_EQ(p->RecordCount(), 1);
  EXPECT_EQ(p->FieldByName(QStringLiteral("first"))->AsInteger(), 21);
  EXPECT_EQ(p->FieldByName(QStringLiteral("second"))->AsString(), QStringLiteral("row"));
  // p_two has one result set, which is therefore also the last; fetch-all has read it through, so
  // outputs and the return value are already filled while it is open.
  EXPECT_EQ(p->ParamByName(QStringLiteral("b")).AsInteger(), 42);
  EXPECT_EQ(p->ParamByName(QStringLiteral("c")).AsString(), QStringLiteral("x21"));
  EXPECT_EQ(p->ParamByName(QStringLiteral("RESULT")).AsInteger(), 7);
  // No further result set: OpenNext returns false and closes the data set.
  EXPECT_FALSE(p->OpenNext());
  EXPECT_FALSE(p->Active());
}

TEST_F(MSProcsTest, ReturnWithoutAValueGivesZero) {
  auto p = Proc(QStringLiteral("p_noreturn"));
  // A value set beforehand proves the call overwrites RESULT with the server's 0.
  p->ParamByName(QStringLiteral("RESULT")).SetValue(99);
  p->ExecProc();
  // The procedure selects nothing, so the call opens no rows.
  EXPECT_FALSE(p->Active());
  EXPECT_EQ(p->ParamByName(QStringLiteral("RESULT")).Value(), Variant(0));
}

TEST_F(MSProcsTest, AnUnknownProcedureAndATextThatIsNoNameAreRefused) {
  // Discovery finds no parameters for this name, so the construction in Proc throws.
  EXPECT_THROW(Proc(QStringLiteral("p_no_such_procedure")), EDatabaseError);
  // Rejected texts include statement separators, call syntax, an unclosed bracket, five dotted
  // parts, an empty name, a trailing statement and an empty leading part.
  for (const char* bad : {"p_two; drop table proc_log", "p_two(1)", "[p_two", "a.b.c.d.e", "", "p_two;x", ".p"}) {
    SCOPED_TRACE(bad);
    TMSStoredProc p;
    p.SetConnection(conn.get());
    EXPECT_THROW(p.SetStoredProcName(QString::fromUtf8(bad)), EDatabaseError);
  }
  // A fresh connection sees proc_log still present, so the text with a drop statement was never
  // run.
  EXPECT_EQ(NewConnection()->QueryValue(QStringLiteral("select count(*) from sys.tables where name = 'proc_log'")).ToInt(), 1);
}

// Runs without a server: SplitProcedureName alone parses the names.
TEST(ProcedureNames, PartsAreSplitAndUnquoted) {
  const struct {
    const char* name;
    const char* catalog;
    const char* schema;
    const char* procedure;
  } cases[] = {
      {"p", "", "", "p"},
      {"dbo.p_two", "", "dbo", "p_two"},
      {"[sales].[order total]", "", "sales", "order total"},
      {"db..p;2", "db", "", "p"},
      {"srv.db.\"s\"\"q\".[a]]b]", "db", "s\"q", "a]b"},
      {" #temp_proc ", "", "", "#temp_proc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString catalog, schema, procedure;
    // ASSERT stops this case when the split fails, since the parts would then be meaningless.
    ASSERT_TRUE(SplitProcedureName(QString::fromUtf8(c.name), catalog, schema, procedure));
    EXPECT_EQ(catalog, QString::fromUtf8(c.catalog));
    EXPECT_EQ(schema, QString::fromUtf8(c.schema));
    EXPECT_EQ(procedure, QString::fromUtf8(c.procedure));
  }
}

// --- output parameters of every mapped type ----------------------------------------

struct OutputCase {
  const char* name;        // names the case
  const char* sqlType;     // the procedure's parameter type
  TFieldType fieldType;    // what discovery maps it to
  Variant in;              // sent in
  Variant out;             // expected back (the server may round or pad)
};

// gtest prints a parameter with PrintTo, so failure output shows the case name instead of the raw
// bytes of the struct.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// Reuses the fixture's server, connection and helpers, with one OutputCase per test.
class OutputTypes : public MSProcsTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputTypes, TravelInAndOutAndAsNull) {
  const OutputCase& c = GetParam();
  const QString name = QStringLiteral("p_type_%1").arg(QString::fromUtf8(c.name));
  // Each case creates its own p_type_<name> procedure, so the cases do not collide; @null chooses
  // between echoing @in and setting NULL.
  conn->ExecSQL(QStringLiteral("create procedure %1 @in %2, @out %2 output, @null bit as begin "
                               "set @out = case when @null = 1 then null else @in end; end")
                    .arg(name, QString::fromUtf8(c.sqlType)));
  auto p = Proc(name);
  EXPECT_EQ(p->ParamByName(QStringLiteral("in")).DataType(), c.fieldType);
  EXPECT_EQ(p->ParamByName(QStringLiteral("out")).DataType(), c.fieldType);
  EXPECT_EQ(p->ParamByName(QStringLiteral("out")).ParamType(), TParamType::ptInputOutput);
  p->ParamByName(QStringLiteral("in")).SetValue(c.in);
  // The first call echoes the value; the NULL path is tested after it, with @out already holding a
  // value.
  p->ParamByName(QStringLiteral("null")).SetValue(false);
  p->ExecProc();
  const Variant back = p->ParamByName(QStringLiteral("out")).Value();
  // TDateTime counts days, so 1.5 / 86400000.0 is 1.5 ms expressed in days, about 1.7e-8; it
  // absorbs the rounding of the day fraction.
  if (c.out.Type() == VarType::Date) {
    EXPECT_NEAR(back.ToDate(), c.out.ToDate(), 1.5 / 86400000.0) << back.ToString().toStdString();
  } else if (c.out.Type() == VarType::Double) {
    // Doubles are compared within a few units in the last place; 1/3 goes through a float column,
    // and 2.25 is exact even in single precision, so it survives real.
    EXPECT_DOUBLE_EQ(back.ToDouble(), c.out.ToDouble());
  } else {
    // The failure text shows the returned type and only the first 60 characters, since some cases
    // carry 9000-character values.
    EXPECT_TRUE(back.SameValue(c.out)) << back.TypeName().toStdString() << " " << back.ToString().left(60).toStdString();
  }
  // A NULL comes back as NULL, also for an output that held a value before the call.
  p->ParamByName(QStringLiteral("null")).SetValue(true);
  p->ExecProc();
  EXPECT_TRUE(p->ParamByName(QStringLiteral("out")).Value().IsNull());
  // Neither procedure returns a value, so each call sets RESULT to 0.
  EXPECT_EQ(p->ParamByName(QStringLiteral("RESULT")).Value(), Variant(0));
}

// Builds the Currency from its scaled integer directly, so no floating-point conversion enters the
// expected value.
Currency Money(int64_t scaled) {
  Currency c;
  c.Scaled = scaled;
  return c;
}
// A TDateTime is the sum of its date part and its time-of-day fraction.
TDateTime Stamp(int y, int mo, int d, int h, int mi, int s, int ms) {
  return DateTime::EncodeDate(y, mo, d) + DateTime::EncodeTime(h, mi, s, ms);
}

// The generator names each test after OutputCase::name, so names such as numeric_wide use only
// letters, digits and underscores. The char(5), nchar(4) and binary(4) cases expect padding to the
// declared length: "ab" gains three spaces and 0102 gains two zero bytes. smalldatetime keeps only
// minutes, so its stamp has zero seconds; 200 is outside a signed byte, 9000000000 outside 32
// bits, and 9000 characters exceed the 8000 limit of a non-max varchar.
INSTANTIATE_TEST_SUITE_P(
    Procedures, OutputTypes,
    ::testing::Values(
        OutputCase{"int", "int", TFieldType::ftInteger, Variant(-42), Variant(-42)},
        OutputCase{"smallint", "smallint", TFieldType::ftSmallint, Variant(-7), Variant(-7)},
        OutputCase{"tinyint", "tinyint", TFieldType::ftByte, Variant(200), Variant(200)},
        OutputCase{"bigint", "bigint", TFieldType::ftLargeint, Variant(int64_t(9000000000)), Variant(int64_t(9000000000))},
        OutputCase{"bit", "bit", TFieldType::ftBoolean, Variant(true), Variant(true)},
        OutputCase{"float", "float", TFieldType::ftFloat, Variant(1.0 / 3), Variant(1.0 / 3)},
        OutputCase{"real", "real", TFieldType::ftFloat, Variant(2.25), Variant(2.25)},
        OutputCase{"decimal", "decimal(10,2)", TFieldType::ftBCD, Variant(Money(123400)), Variant(Money(123400))},
        OutputCase{"numeric_wide", "numeric(38,10)", TFieldType::ftFMTBcd, Variant(123456789.0123),
                   Variant(123456789.0123)},
        OutputCase{"money", "money", TFieldType::ftCurrency, Variant(Money(-1234567)), Variant(Money(-1234567))},
        OutputCase{"smallmoney", "smallmoney", TFieldType::ftCurrency, Variant(Money(15000)), Variant(Money(15000))},
        OutputCase{"datetime", "datetime", TFieldType::ftDateTime, Variant::FromDate(Stamp(2024, 2, 29, 13, 14, 15, 123)),
                   Variant::FromDate(Stamp(2024, 2, 29, 13, 14, 15, 123))},
        OutputCase{"smalldatetime", "smalldatetime", TFieldType::ftDateTime,
                   Variant::FromDate(Stamp(2024, 2, 29, 13, 14, 0, 0)), Variant::FromDate(Stamp(2024, 2, 29, 13, 14, 0, 0))},
        OutputCase{"datetime2", "datetime2", TFieldType::ftDateTime, Variant::FromDate(Stamp(1999, 12, 31, 23, 59, 59, 998)),
                   Variant::FromDate(Stamp(1999, 12, 31, 23, 59, 59, 998))},
        OutputCase{"date", "date", TFieldType::ftDate, Variant::FromDate(DateTime::EncodeDate(2024, 2, 29)),
                   Variant::FromDate(DateTime::EncodeDate(2024, 2, 29))},
        OutputCase{"time", "time", TFieldType::ftTime, Variant::FromDate(DateTime::EncodeTime(13, 14, 15, 500)),
                   Variant::FromDate(DateTime::EncodeTime(13, 14, 15, 500))},
        OutputCase{"char", "char(5)", TFieldType::ftFixedChar, Variant("ab"), Variant("ab   ")},
        OutputCase{"varchar", "varchar(20)", TFieldType::ftString, Variant("abc"), Variant("abc")},
        OutputCase{"nchar", "nchar(4)", TFieldType::ftFixedWideChar, Variant(u"\u017E"), Variant(u"\u017E   ")},
        OutputCase{"nvarchar", "nvarchar(30)", TFieldType::ftWideString, Variant(u"\u010D\u0107\u017E \u20AC"),
                   Variant(u"\u010D\u0107\u017E \u20AC")},
        OutputCase{"varchar_max", "varchar(max)", TFieldType::ftMemo, Variant(QString(9000, u'x')),
                   Variant(QString(9000, u'x'))},
        OutputCase{"nvarchar_max", "nvarchar(max)", TFieldType::ftWideMemo, Variant(QString(5000, u'\u0161')),
                   Variant(QString(5000, u'\u0161'))},
        OutputCase{"binary", "binary(4)", TFieldType::ftBytes, Variant(QByteArray::fromHex("0102")),
                   Variant(QByteArray::fromHex("01020000"))},
        OutputCase{"varbinary", "varbinary(10)", TFieldType::ftVarBytes, Variant(QByteArray::fromHex("abcd00")),
                   Variant(QByteArray::fromHex("abcd00"))},
        OutputCase{"varbinary_max", "varbinary(max)", TFieldType::ftBlob, Variant(QByteArray(9000, '\x7a')),
                   Variant(QByteArray(9000, '\x7a'))},
        OutputCase{"uniqueidentifier", "uniqueidentifier", TFieldType::ftGuid,
                   Variant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), Variant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

TEST_F(MSProcsTest, AnOutputLongerThanItsRoomRaisesInsteadOfArrivingCut) {
  // A (max) output has no declared size: it gets kMaxOutputBytes of room.
  conn->ExecSQL(QStringLiteral("create procedure p_big @n int, @out nvarchar(max) output as "
                               "set @out = replicate(cast(N'x' as nvarchar(max)), @n)"));
  auto p = Proc(QStringLiteral("p_big"));
  // An nvarchar character takes two bytes, so n = kMaxOutputBytes / 2 - 1 characters take
  // kMaxOutputBytes - 2 bytes and fit the room.
  p->ParamByName(QStringLiteral("n")).SetAsInteger(int(kMaxOutputBytes / 2) - 1);
  p->ExecProc();
  EXPECT_EQ(p->ParamByName(QStringLiteral("out")).AsString().size(), kMaxOutputBytes / 2 - 1);
  // Now n = kMaxOutputBytes / 2 + 10 characters need kMaxOutputBytes + 20 bytes, more than the
  // room.
  p->ParamByName(QStringLiteral("n")).SetAsInteger(int(kMaxOutputBytes / 2) + 10);
  try {
    p->ExecProc();
    FAIL() << "a cut value was accepted";
  } catch (const EMSError& e) {
    // The error names the parameter in quotes so the caller can tell which output was too long.
    EXPECT_TRUE(e.Message().contains(QLatin1String("'out'"))) << e.Message().toStdString();
  }
  // The connection still runs statements after the refused output.
  EXPECT_EQ(conn->QueryValue(QStringLiteral("select 9")).ToInt(), 9);
}

// --- several results, messages, counts ---------------------------------------------

TEST_F(MSProcsTest, SeveralResultSetsEachWithItsMessagesAndTheStatementsCounts) {
  auto p = Proc(QStringLiteral("p_msgs"));
  QStringList heard;
  // The handler collects every informational message of the call, whatever result set it belongs
  // to.
  conn->OnInfoMessage = [&](TComponent*, const EMSError& e) { heard << e.Message(); };
  p->ExecProc();
  ASSERT_TRUE(p->Active());
  EXPECT_EQ(p->FieldByName(QStringLiteral("x"))->AsInteger(), 1);
  // Messages() holds only what came before the current result set: here the first PRINT.
  EXPECT_EQ(Texts(p->Messages()), QStringList{QStringLiteral("one")});
  ASSERT_TRUE(p->OpenNext());
  EXPECT_EQ(p->FieldCount(), 2);
  EXPECT_EQ(p->FieldByName(QStringLiteral("z"))->AsInteger(), 3);
  // The messages before this result set, and those after it (it is the last one); the
  // driver may order the messages of one result its own way.
  EXPECT_EQ(TextSet(p->Messages()), (QSet<QString>{QStringLiteral("two"), QStringLiteral("info 5"), QStringLiteral("three")}));
  EXPECT_FALSE(p->OpenNext());
  EXPECT_FALSE(p->Active());
  // The insert between the result sets is counted. The delete after the last one follows
  // a PRINT with a DONEINPROC of its own (no count); FreeTDS may leave the delete's count
  // out after it, so it is not required here.
  ASSERT_FALSE(p->RowCounts().isEmpty());
  // The one insert between the result sets touches one row.
  EXPECT_EQ(p->RowCounts().front(), 1);
  EXPECT_LE(p->RowCounts().size(), 2);
  for (int64_t c : p->RowCounts()) EXPECT_EQ(c, 1);
  // The four are "one", "two", "info 5" and "three"; a severity-10 RAISERROR arrives as a message,
  // not an error.
  EXPECT_EQ(heard.size(), 4);
}

TEST_F(MSProcsTest, NestedCallsReturnTheirResultSetsInOrder) {
  auto p = Proc(QStringLiteral("p_outer"));
  p->ExecProc();
  ASSERT_TRUE(p->Active());
  const int outer = p->FieldByName(QStringLiteral("outer_level"))->AsInteger();
  // Only at least 1 is required, since the level the outer procedure sees depends on how the call
  // is made.
  EXPECT_GE(outer, 1);
  ASSERT_TRUE(p->OpenNext());
  // p_inner runs one level deeper than p_outer, so its @@NESTLEVEL is the outer value plus one.
  EXPECT_EQ(p->FieldByName(QStringLiteral("inner_level"))->AsInteger(), outer + 1);
  EXPECT_FALSE(p->OpenNext());
}

TEST_F(MSProcsTest, OpenNextSkipsTheRowsNotReadYet) {
  auto q = Query(QStringLiteral("select 1 as a union all select 2 union all select 3; select 'b' as b"));
  q->SetFetchAll(false);
  // Fetching one row at a time leaves rows 2 and 3 unread after Open.
  q->SetFetchRows(1);
  q->Open();
  EXPECT_EQ(q->FieldByName(QStringLiteral("a"))->AsInteger(), 1);
  EXPECT_FALSE(q->Fetched());
  // OpenNext discards the unread rows of the first result set before moving to the second.
  ASSERT_TRUE(q->OpenNext());
  EXPECT_EQ(q->FieldByName(QStringLiteral("b"))->AsString(), QStringLiteral("b"));
  EXPECT_FALSE(q->OpenNext());
  // The call is over: the connection runs other statements.
  EXPECT_EQ(conn->QueryValue(QStringLiteral("select 5")).ToInt(), 5);
}

TEST_F(MSProcsTest, AFailingProcedureRaisesAfterTheCallIsRead) {
  auto p = Proc(QStringLiteral("p_fail"));
  try {
    // ExecProc throws only after it has read the whole call, so the outputs below are already set.
    p->ExecProc();
    FAIL() << "no error";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("the procedure failed"));
    // RAISERROR with a message text reports error number 50000.
    EXPECT_EQ(e.ErrorCode(), 50000);
  }
  EXPECT_FALSE(p->Active());
  // The server ran the procedure to its end (RAISERROR does not stop it).
  EXPECT_EQ(p->ParamByName(QStringLiteral("n")).Value(), Variant(2));
  // The return value 3 arrives despite the error, as does @n = 2.
  EXPECT_EQ(p->ParamByName(QStringLiteral("RESULT")).Value(), Variant(3));
  EXPECT_EQ(conn->QueryValue(QStringLiteral("select 6")).ToInt(), 6);
}

TEST_F(MSProcsTest, ABatchGoesOnAfterAFailingStatementAndTheCallerGetsTheError) {
  conn->ExecSQL(QStringLiteral("delete from proc_log"));
  auto q = Query(QStringLiteral("insert into proc_log values (1, 'a'); insert into proc_log values (2, 'b'); "
                                "insert into proc_log values (1, 'dup'); insert into proc_log values (4, 'd')"));
  try {
    q->Execute();
    FAIL() << "no error";
  } catch (const EMSError& e) {
    // 2627 is SQL Server's primary key violation, raised by the third insert with id 1.
    EXPECT_EQ(e.ErrorCode(), 2627);
    EXPECT_EQ(e.ErrorCount(), 1);
  }
  // Only the three successful inserts report a count; the failed insert has none, and RowsAffected
  // sums them: 1 + 1 + 1 = 3.
  EXPECT_EQ(q->RowCounts(), (QVector<int64_t>{1, 1, 1}));
  EXPECT_EQ(q->RowsAffected(), 3);
  // A plain statement reads the table back without the data-set layer.
  TMSStatement st(conn.get());
  st.Execute(QStringLiteral("select id from proc_log order by id"));
  QVector<int> ids;
  while (st.Fetch()) ids << int(*st.GetInt64(0));
  // Id 4 is present, so the fourth insert ran after the failed third one.
  EXPECT_EQ(ids, (QVector<int>{1, 2, 4}));
}

TEST_F(MSProcsTest, AllErrorsOfABatchArriveInOrder) {
  conn->ExecSQL(QStringLiteral("delete from proc_log"));
  auto q = Query(QStringLiteral("select 1 as a; raiserror('first', 16, 1); insert into proc_log values (50, 'after'); "
                                "raiserror('second', 16, 2)"));
  try {
    q->Open();
    FAIL() << "no error";
  } catch (const EMSError& e) {
    // The exception's own message is the first error; Errors() keeps every error of the batch in
    // the order the server sent them.
    EXPECT_EQ(e.Message(), QStringLiteral("first"));
    QStringList texts;
    for (const TMSErrorItem& i : e.Errors()) texts << i.Message;
    EXPECT_EQ(texts, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
  }
  // The select's rows came before the first error, yet the failed Open leaves the data set closed.
  EXPECT_FALSE(q->Active());
  // The single count is the insert's, run between the two errors.
  EXPECT_EQ(q->RowCounts(), QVector<int64_t>{1});
  EXPECT_EQ(conn->QueryValue(QStringLiteral("select count(*) from proc_log where id = 50")).ToInt(), 1);
}

TEST_F(MSProcsTest, WhenTheFirstStatementFailsTheServerStillRunsTheBatch) {
  // FreeTDS gives up the results of a call whose first statement failed (its
  // SQLMoreResults then reports no more): the caller gets the first error only, the
  // server runs the rest anyway, and the connection stays usable.
  conn->ExecSQL(QStringLiteral("delete from proc_log"));
  auto q = Query(QStringLiteral("raiserror('first', 16, 1); insert into proc_log values (51, 'after')"));
  try {
    q->Execute();
    FAIL() << "no error";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("first"));
  }
  // The insert after the failing first statement ran on the server.
  EXPECT_EQ(conn->QueryValue(QStringLiteral("select count(*) from proc_log where id = 51")).ToInt(), 1);
}

// --- defaults ---------------------------------------------------------------------------

TEST_F(MSProcsTest, InputsWithoutAValueTakeTheProceduresDefaults) {
  // With all defaults, @sum = @a + @c = 5 + 7 = 12.
  conn->ExecSQL(QStringLiteral("create procedure p_defaults @a int = 5, @b varchar(10) = 'dflt', @c int = 7, "
                               "@sum int output as begin set @sum = @a + @c; select @a as a, @b as b, @c as c; end"));
  auto p = Proc(QStringLiteral("p_defaults"));
  // Nothing given: every input is left out of the call.
  p->ExecProc();
  EXPECT_EQ(p->FieldByName(QStringLiteral("a"))->AsInteger(), 5);
  EXPECT_EQ(p->FieldByName(QStringLiteral("b"))->AsString(), QStringLiteral("dflt"));
  EXPECT_EQ(p->ParamByName(QStringLiteral("sum")).AsInteger(), 12);
  // One in the middle given: the call names its parameters.
  p->ParamByName(QStringLiteral("b")).SetAsString(QStringLiteral("given"));
  p->ExecProc();
  EXPECT_TRUE(p->SQL().Text().startsWith(QLatin1String("exec :RESULT = p_defaults @b = :b")));
  EXPECT_EQ(p->FieldByName(QStringLiteral("a"))->AsInteger(), 5);
  EXPECT_EQ(p->FieldByName(QStringLiteral("b"))->AsString(), QStringLiteral("given"));
  EXPECT_EQ(p->ParamByName(QStringLiteral("sum")).AsInteger(), 12);
  // An explicit NULL is sent as NULL, not as the default.
  p->ParamByName(QStringLiteral("a")).Clear();
  p->ExecProc();
  EXPECT_TRUE(p->FieldByName(QStringLiteral("a"))->IsNull());
  EXPECT_TRUE(p->ParamByName(QStringLiteral("sum")).Value().IsNull());
}

// --- preparing and cancelling -----------------------------------------------------------

TEST_F(MSProcsTest, APreparedProcedureRunsAgainWithNewValues) {
  auto p = Proc(QStringLiteral("p_echo"));
  // Preparing keeps the call across the executions below; only the parameter values change.
  p->Prepare();
  EXPECT_TRUE(p->Prepared());
  // Each value comes back doubled: 1 gives 2, 20 gives 40, -300 gives -600.
  for (int v : {1, 20, -300}) {
    p->ParamByName(QStringLiteral("v")).SetAsInteger(v);
    p->ExecProc();
    EXPECT_EQ(p->ParamByName(QStringLiteral("twice")).AsInteger(), 2 * v);
  }
  // After UnPrepare the call still runs, unprepared: 4 gives 8.
  p->UnPrepare();
  EXPECT_FALSE(p->Prepared());
  p->ParamByName(QStringLiteral("v")).SetAsInteger(4);
  p->ExecProc();
  EXPECT_EQ(p->ParamByName(QStringLiteral("twice")).AsInteger(), 8);
}

TEST_F(MSProcsTest, BreakExecStopsARunningProcedure) {
  auto p = Proc(QStringLiteral("p_slow"));
  // A second thread calls BreakExec while ExecProc blocks the test thread inside p_slow's loop.
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    p->BreakExec();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(p->ExecProc(), EMSError);
  breaker.join();
  // The cancelled call must end within 15 seconds of its start.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_FALSE(p->Active());
  // The connection runs another statement after the cancel.
  EXPECT_EQ(conn->QueryValue(QStringLiteral("select 8")).ToInt(), 8);
  p->BreakExec();   // nothing running: nothing happens
}

// --- output parameters of statements ---------------------------------------------------

TEST_F(MSProcsTest, AStatementsOutputParametersComeBack) {
  // The placeholders become parameters of the statement; twice and label are made outputs before
  // the call.
  auto q = Query(QStringLiteral("set :twice = :v * 2; set :label = N'v=' + cast(:v as nvarchar(10))"));
  q->ParamByName(QStringLiteral("v")).SetAsInteger(21);
  TParam& twice = q->ParamByName(QStringLiteral("twice"));
  twice.SetParamType(TParamType::ptOutput);
  twice.SetDataType(TFieldType::ftInteger);
  TParam& label = q->ParamByName(QStringLiteral("label"));
  label.SetParamType(TParamType::ptInputOutput);
  // label's input value "before" is sent and then overwritten by the server with "v=21".
  label.SetAsWideString(QStringLiteral("before"));
  q->Execute();
  EXPECT_EQ(q->ParamByName(QStringLiteral("twice")).Value(), Variant(42));
  EXPECT_EQ(q->ParamByName(QStringLiteral("label")).Value(), Variant(QStringLiteral("v=21")));
  // An output without a type cannot be declared.
  auto bad = Query(QStringLiteral("set :x = 1"));
  bad->ParamByName(QStringLiteral("x")).SetParamType(TParamType::ptOutput);
  // The x parameter has an output type but no data type, so Execute refuses the statement.
  EXPECT_THROW(bad->Execute(), EDatabaseError);
}

// --- macros -------------------------------------------------------------------------------

TEST_F(MSProcsTest, MacrosPutTheirTextInPlace) {
  // "6 & 3" has a space after its ampersand and stays the operator; the macro inside the comment
  // is not found, so only col and cond count.
  auto q = Query(QStringLiteral("select 6 & 3 as bits, &col as c from (select 1 as one, 2 as two) t &cond -- &x"));
  ASSERT_EQ(q->Macros().Count(), 2);
  q->MacroByName(QStringLiteral("col")).SetValue(QStringLiteral("two"));
  // The lookup ignores case: "COND" finds cond.
  q->MacroByName(QStringLiteral("COND")).SetValue(QStringLiteral("where one = 0"));
  // An inactive macro adds none of its text, so the where clause is gone and the one row comes
  // back.
  q->MacroByName(QStringLiteral("cond")).SetActive(false);
  q->Open();
  ASSERT_EQ(q->RecordCount(), 1);
  // 6 & 3 is binary 110 & 011 = 010, that is 2; c reads column two, also 2.
  EXPECT_EQ(q->FieldByName(QStringLiteral("bits"))->AsInteger(), 2);
  EXPECT_EQ(q->FieldByName(QStringLiteral("c"))->AsInteger(), 2);
  q->Close();
  q->MacroByName(QStringLiteral("cond")).SetActive(true);
  // Active again, "where one = 0" matches no row.
  q->Open();
  EXPECT_EQ(q->RecordCount(), 0);
  EXPECT_EQ(q->FindMacro(QStringLiteral("x")), nullptr);   // in a comment
  // FindMacro returns null for an unknown name, while MacroByName throws.
  EXPECT_THROW(q->MacroByName(QStringLiteral("x")), EDatabaseError);
}

TEST(Macros, UnassignedMacrosStayAsWrittenAndValuesSurviveATextChange) {
  TMacros m;
  // "a&b" is T-SQL's bitwise and, never a macro; "a &b" names one.
  const QString text = QStringLiteral("select a&c, a &b, '&lit', [&n] from t &w");
  m.Rebuild(text);
  ASSERT_EQ(m.Count(), 2);
  EXPECT_EQ(m.Items(0).Name(), QStringLiteral("b"));
  // Unassigned macros expand to their own text, so the whole text comes back unchanged.
  EXPECT_EQ(m.Expand(text), text);
  m.MacroByName(QStringLiteral("w")).SetAsInteger(5);
  // Rebuilding from a new text keeps the value of a macro that is still named, here w = 5, and
  // adds v without a value.
  m.Rebuild(QStringLiteral("select &w, &v"));
  EXPECT_EQ(m.Expand(QStringLiteral("select &w, &v")), QStringLiteral("select 5, &v"));
  // A float value expands to its plain text, 0.5.
  m.MacroByName(QStringLiteral("v")).SetAsFloat(0.5);
  EXPECT_EQ(m.Expand(QStringLiteral("select &w, &v")), QStringLiteral("select 5, 0.5"));
}

}  // namespace
