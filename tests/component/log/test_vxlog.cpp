/*
 * Tests the application log. Each test points the log file into a temporary folder and writes
 * operation, exception, simple and SQL-monitor entries through the library's free functions and
 * the object AppLog returns. It then reads the SQLite file back through helpers that count or
 * fetch rows, and checks the debug-output mirror lines that DebugCapture collects. Operation
 * entries wait in a queue until Flush or a deferred flush writes them, while exception entries
 * reach the file at once. Several tests depend on that difference.
 */
#include "component/log/vxlog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <thread>

#include "LogTestSupport.h"
#include "component/log/vxLogSQLite.h"

namespace {

// A component that reports itself under any class name and can describe itself the
// way the data-access components do.
class TTestSender : public TComponent, public IvxLogSender {
public:
  // The name set here fills the ObjectName column. The class name is kept only to be returned by
  // ClassName, which selects how SenderProp describes the sender (see ExceptionEntryColumns, where
  // "TvxDatasetEx" gets no description although "TvxDataset" does).
  TTestSender(TComponent* owner, QString className, QString name) : TComponent(owner), FClassName(std::move(className)) {
    SetName(name);
  }
  QString ClassName() const override { return FClassName; }
  QString LogUpdatingTable() const override { return UpdatingTable; }
  QStringList LogSQLLines() const override {
    // Makes describing the sender fail. The expected row then keeps only the part of SenderProp
    // built before the throw ("DataSet --> qry\r\n") and records this message in Error in place of
    // the original "boom".
    if (FailOnSQL) throw EDatabaseError("SQL text unreadable");
    return SQL;
  }
  bool LogIsStoredProc() const override { return StoredProc; }
  QString LogStoredProcName() const override { return ProcName; }

  // Public so each case can set what the log reads back through the overrides above.
  QString UpdatingTable;
  QStringList SQL;
  bool StoredProc = false;
  QString ProcName;
  bool FailOnSQL = false;

private:
  QString FClassName;
};

class LogTest : public ::testing::Test {
protected:
  // LogFileName and the other globals are set before anything calls AppLog, so the log opens its
  // file in the temporary folder. FSender is owned by FOwner and deleted with it; the raw pointer
  // is only borrowed.
  void SetUp() override {
    EnsureApp();
    ASSERT_TRUE(FDir.isValid());
    FPath = FDir.filePath("app.log");
    LogFileName = FPath;
    LogAppName = "Tool";
    LogBuildNo = "512";
    LogOperations = true;
    // Clears the arguments so the mirror switch is off unless a test turns it on.
    SetLogCommandLineArguments({});
    FOwner = std::make_unique<TComponent>();
    FOwner->SetName("MainForm");
    FSender = new TTestSender(FOwner.get(), "TvxDataset", "qryUsers");
  }
  // Resets the hooks because several tests install lambdas that capture locals of the test body.
  // Those lambdas would dangle in the next test if left installed.
  void TearDown() override {
    LogFinalize();
    LogStoreClose();
    LogOperations = false;
    LogExceptionHook = nullptr;
    LogFlushErrorHook = nullptr;
    LogPreviewForm = nullptr;
    SetLogCommandLineArguments({});
  }
  // Writes an exception entry from inside a handler, as the library's callers do.
  template <class E>
  void LogFromHandler(const E& error, TComponent* sender, const QString& operation, const QString& bugReport = {}) {
    // Throwing first means LogException runs while an exception is being handled.
    // ExceptionEntryNamesTheExceptionBeingHandled shows that ExceptObject then comes from the
    // exception in flight, and the outside-handler test shows that no mirror line is written
    // otherwise.
    try {
      throw error;
    } catch (const Exception& e) {
      LogException(&e, sender, operation, bugReport);
    }
  }
  // ASSERT_NE in a void helper returns only from this helper, not from the calling test.
  void Flush() {
    ASSERT_NE(AppLog(), nullptr);
    AppLog()->FlushBuffer();
  }

  QTemporaryDir FDir;
  QString FPath;
  std::unique_ptr<TComponent> FOwner;
  TTestSender* FSender = nullptr;
};

// Expected rules: empty text or text made only of NUL characters becomes NULL; NUL characters are
// removed ("a\0b" gives 'ab'); each quote is doubled; withComma adds a trailing comma. For
// example, "O'Brien" with a comma gives 'O''Brien',.
TEST(LogSQLValueTest, Literals) {
  struct Case {
    QString text;
    bool withComma;
    const char* expected;
  };
  const Case cases[] = {
      {"", false, "NULL"},
      {"", true, "NULL,"},
      {QString(3, QChar(0)), false, "NULL"},
      {QString("a") + QChar(0) + "b", false, "'ab'"},
      {"O'Brien", true, "'O''Brien',"},
      {"''", false, "''''''"},
      {"select 1", false, "'select 1'"},
      {" ", false, "' '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(LogSQLValue(c.text, c.withComma), c.expected);
  }
}

// The switch matches with any letter case, after exactly one leading dash or slash, as a whole
// argument, at any position in the list. Backslash, double dash or extra letters do not match.
TEST(LogSwitchTest, WinDbgNeedsDashOrSlash) {
  struct Case {
    QStringList args;
    bool expected;
  };
  const Case cases[] = {
      {{"-windbg"}, true},  {{"/WinDbg"}, true},   {{"-WINDBG"}, true},   {{"file.txt", "/windbg"}, true},
      {{"WINDBG"}, false},  {{"--windbg"}, false}, {{"-windbgx"}, false}, {{"\\windbg"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    EXPECT_EQ(HasWinDbgSwitch(c.args), c.expected);
  }
}

// The line edit must really hold focus, because the ControlName column is expected to be
// "edtServer". Focus arrives asynchronously, hence the wait of up to two seconds.
TEST_F(LogTest, OperationEntryColumnsAndMirrorLine) {
  QWidget window;
  window.setObjectName("MainForm");
  auto* edit = new QLineEdit(&window);
  edit->setObjectName("edtServer");
  window.show();
  window.activateWindow();
  edit->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == edit; }, 2000));

  SetLogCommandLineArguments({"-windbg"});
  DebugCapture capture;
  LogOperation(FSender, "BeforeOpen", "SQL --> select 1");
  EXPECT_EQ(capture.Lines(),
            QStringList{"'MainForm','edtServer','TvxDataset','qryUsers','BeforeOpen','SQL --> select 1'"});
  // The mirror line appears immediately, but the row is still only queued.
  EXPECT_EQ(RowCount(FPath), 0);  // queued, not yet written
  Flush();
  // BuildNo "512" is stored as an integer. QueryRows shows SQL NULL as "<NULL>", so an operation
  // entry has no ExceptObject.
  auto rows = QueryRows(FPath,
                        "select FormName, ControlName, SenderName, ObjectName, AppName, BuildNo, typeof(BuildNo), "
                        "Operation, SenderProp, ExceptObject, TickCount > 0 from Log");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0], (QStringList{"MainForm", "edtServer", "TvxDataset", "qryUsers", "Tool", "512", "integer",
                                  "BeforeOpen", "SQL --> select 1", "<NULL>", "1"}));
}

TEST_F(LogTest, MirrorFollowsTheSwitch) {
  struct Case {
    QStringList args;
    bool mirrored;
  };
  // With the switch on, each of the three calls below adds exactly one mirror line, so three is
  // expected; with it off, none.
  for (const Case& c : {Case{{"/WinDbg"}, true}, Case{{"-windbg"}, true}, Case{{"WINDBG"}, false}, Case{{}, false}}) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    SetLogCommandLineArguments(c.args);
    DebugCapture capture;
    LogOperation(FSender, "AfterOpen", "");
    AppLog()->AddToLog_Simple("Unit", "Sender", "Obj", "EX", "Err", "Full", "Op");
    LogException(nullptr, FSender, "NoException");
    EXPECT_EQ(capture.Lines().size(), c.mirrored ? 3 : 0);
  }
}

// Turning LogOperations off drops operation entries without queueing them, but exception entries
// are still written.
TEST_F(LogTest, OperationsSwitchedOffStillWritesExceptions) {
  LogOperations = false;
  LogOperation(FSender, "BeforeOpen", "x");
  LogFromHandler(EDatabaseError("boom"), FSender, "IsRecordExists");
  Flush();
  EXPECT_EQ(RowCount(FPath), 1);
  EXPECT_EQ(RowCount(FPath, "Operation = 'IsRecordExists' and Error = 'boom'"), 1);
  EXPECT_EQ(AppLog()->QueuedCount(), 0);
}

// An abort must leave no row and no mirror line. The non-numeric build number shows the entry is
// skipped before BuildNo would be converted.
TEST_F(LogTest, AbortWritesNothing) {
  SetLogCommandLineArguments({"-windbg"});
  LogBuildNo = "not a number";  // never converted for an abort
  DebugCapture capture;
  LogFromHandler(EAbort(), FSender, "Open");
  // Declares an exception class whose name differs from EAbort only in letter case; it is expected
  // to be treated as an abort too.
  VX_EXCEPTION_CLASS(eabort, Exception)
  LogFromHandler(eabort("quiet"), FSender, "Open");
  EXPECT_EQ(RowCount(FPath), 0);
  EXPECT_TRUE(capture.Lines().isEmpty());
}

// Order traced: two operations are queued, the exception row is written at once and a flush
// becomes pending, a third operation joins the queue, and the deferred flush writes all three.
// AnNo order therefore puts the exception row first.
TEST_F(LogTest, OperationEntriesWithinASecondGoInOneBatchAfterExceptionEntry) {
  LogOperation(FSender, "BeforeOpen", "1");
  LogOperation(FSender, "AfterOpen", "2");
  LogFromHandler(EDatabaseError("failed"), FSender, "OnOpen. SQL --> select 1");
  LogOperation(FSender, "BeforeExecute", "3");
  EXPECT_TRUE(AppLog()->FlushPending());
  EXPECT_EQ(RowCount(FPath), 1);  // the exception entry, at once
  ASSERT_TRUE(QTest::qWaitFor([] { return !AppLog()->FlushPending(); }, 3000));
  EXPECT_EQ(QueryRows(FPath, "select Operation from Log order by AnNo"),
            (QVector<QStringList>{{"OnOpen. SQL --> select 1"}, {"BeforeOpen"}, {"AfterOpen"}, {"BeforeExecute"}}));
  EXPECT_EQ(AppLog()->QueuedCount(), 0);
}

TEST_F(LogTest, ExceptionEntryColumns) {
  struct Case {
    const char* name;
    bool withSender;
    const char* className;
    QString updatingTable;
    bool storedProc;
    bool failOnSQL;
    bool withError;
    const char* bugReport;
    // The first six columns are compared per case; AppName and BuildNo are checked separately
    // below.
    QStringList expected;  // SenderName, ObjectName, Operation, ExceptObject, Error, SenderProp
  };
  const Case cases[] = {
      {"dataset", true, "TvxDataset", "", false, false, true, "",
       {"TvxDataset", "qry", "Op", "EDatabaseError", "boom", "DataSet --> qry\r\nSQL --> select 1\r\nfrom t\r\n"}},
      {"dataset updating a table", true, "TvxDataset", "tXQ_User", false, false, true, "",
       {"TvxDataset", "qry", "Op", "EDatabaseError", "boom", "TableName --> tXQ_User\r\nSQL --> select 1\r\nfrom t\r\n"}},
      {"dataset descendant", true, "TvxDatasetEx", "", false, false, true, "",
       {"TvxDatasetEx", "qry", "Op", "EDatabaseError", "boom", ""}},
      {"script", true, "TvxScript", "", false, false, true, "",
       {"TvxScript", "qry", "Op", "EDatabaseError", "boom", "SQL --> select 1\r\nfrom t\r\n"}},
      {"stored procedure descendant", true, "TMyProc", "", true, false, true, "",
       {"TMyProc", "qry", "Op", "EDatabaseError", "boom", "SP name --> pXQ_Do"}},
      {"helper step", true, "TIvraHelper", "", false, false, true, "",
       {"TIvraHelper", "qry", "ExecStep", "EDatabaseError", "boom", "Op"}},
      {"bug report", true, "TvxScript", "", false, false, true, "trace",
       {"TvxScript", "qry", "Op", "EDatabaseError", "boom", "SQL --> select 1\r\nfrom t\r\n\r\nBug Report --> trace"}},
      {"bug report alone", true, "TOther", "", false, false, true, "trace",
       {"TOther", "qry", "Op", "EDatabaseError", "boom", "Bug Report --> trace"}},
      {"no sender", false, "", "", false, false, true, "trace",
       {"<No sender>", "", "Op", "EDatabaseError", "boom", ""}},
      {"no exception", true, "TOther", "", false, false, false, "",
       {"TOther", "qry", "Op", "", "", ""}},
      {"describing the sender fails", true, "TvxDataset", "", false, true, true, "",
       {"TvxDataset", "qry", "Op", "EDatabaseError", "SQL text unreadable", "DataSet --> qry\r\n"}},
  };
  ASSERT_NE(AppLog(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the table keeps exactly one row per case. No Flush is needed because exception
    // entries are written immediately.
    LogStoreExec("delete from Log;");
    // Owner is null, so this sender belongs to no form.
    TTestSender sender(nullptr, c.className, "qry");
    sender.UpdatingTable = c.updatingTable;
    sender.SQL = QStringList{"select 1", "from t"};
    sender.StoredProc = c.storedProc;
    sender.ProcName = "pXQ_Do";
    sender.FailOnSQL = c.failOnSQL;
    TComponent* s = c.withSender ? &sender : nullptr;
    // The helper is used only when there is an error; with no error, LogException is called
    // directly with null, as a caller outside a handler would.
    if (c.withError) LogFromHandler(EDatabaseError("boom"), s, "Op", c.bugReport);
    else LogException(nullptr, s, "Op", c.bugReport);
    auto rows = QueryRows(FPath, "select SenderName, ObjectName, Operation, ExceptObject, Error, SenderProp, "
                                 "AppName, BuildNo, typeof(BuildNo) from Log");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].mid(0, 6), c.expected);
    EXPECT_EQ(rows[0].mid(6), (QStringList{"Tool", "512", "integer"}));
  }
}

// ExceptObject is expected to name the exception in flight ("EConvertError"), while Error takes
// the message of the exception that was passed ("outer").
TEST_F(LogTest, ExceptionEntryNamesTheExceptionBeingHandled) {
  try {
    throw EConvertError("inner");
  } catch (const Exception&) {
    EDatabaseError other("outer");
    LogException(&other, FSender, "Op");
  }
  EXPECT_EQ(QueryRows(FPath, "select ExceptObject, Error from Log"), (QVector<QStringList>{{"EConvertError", "outer"}}));
}

// Outside a handler the row is still written but nothing is mirrored. A null exception and null
// sender mirror a line of NULL values with "<No sender>".
TEST_F(LogTest, ExceptionEntryOutsideHandlerIsWrittenWithoutMirrorLine) {
  SetLogCommandLineArguments({"-windbg"});
  DebugCapture capture;
  EDatabaseError error("boom");
  LogException(&error, FSender, "Op");
  EXPECT_EQ(RowCount(FPath, "ExceptObject = 'EDatabaseError'"), 1);
  EXPECT_TRUE(capture.Lines().isEmpty());
  LogException(nullptr, nullptr, "Op");
  EXPECT_EQ(capture.Lines(), QStringList{"NULL,NULL,'<No sender>',NULL,'Op',NULL,NULL,NULL"});
}

// The report of a failure never fails its caller: a build number that is not an
// integer is written the way the queued entries write it.
TEST_F(LogTest, ExceptionEntryKeepsABuildNumberThatIsNotAnInteger) {
  // The BuildNo value kept for each case: "" is stored as NULL, "12a" as text, "1.5" as real.
  struct Case {
    const char* build;
    const char* stored;
    const char* type;
  };
  ASSERT_NE(AppLog(), nullptr);
  for (const Case& c : {Case{"", "<NULL>", "null"}, Case{"12a", "12a", "text"}, Case{"1.5", "1.5", "real"}}) {
    SCOPED_TRACE(c.build);
    LogStoreExec("delete from Log;");
    LogBuildNo = c.build;
    EXPECT_NO_THROW(LogFromHandler(EDatabaseError("boom"), FSender, "Op"));
    EXPECT_EQ(QueryRows(FPath, "select Error, BuildNo, typeof(BuildNo) from Log"),
              (QVector<QStringList>{{"boom", c.stored, c.type}}));
  }
}

// The hook's exception is caught. Its message goes to debug output even though SetUp left the
// mirror switch off.
TEST_F(LogTest, AFailingExceptionHookDoesNotReachTheCaller) {
  LogExceptionHook = [](const Exception*, TComponent*, const QString&, const QString&) {
    throw EConvertError("hook failed");
  };
  DebugCapture capture;
  EXPECT_NO_THROW(LogFromHandler(EDatabaseError("boom"), FSender, "Op"));
  EXPECT_EQ(capture.Lines(), QStringList{"Log exception entry failed: hook failed"});
}

// Once a hook is installed, it receives the arguments instead of a row being written.
TEST_F(LogTest, ExceptionHookReplacesTheEntry) {
  QString seen;
  LogExceptionHook = [&](const Exception* E, TComponent* Sender, const QString& Operation, const QString& Bug) {
    seen = E->Message() + "|" + Sender->Name() + "|" + Operation + "|" + Bug;
  };
  LogFromHandler(EDatabaseError("boom"), FSender, "Op", "bug");
  EXPECT_EQ(seen, "boom|qryUsers|Op|bug");
  ASSERT_NE(AppLog(), nullptr);
  EXPECT_EQ(RowCount(FPath), 0);
}

// Mapping shown by this row: the first argument goes to FormName, the exception class to
// ControlName, the message to Error, the full text to SenderProp, and ExceptObject stays NULL.
TEST_F(LogTest, SimpleEntryColumnMapping) {
  AppLog()->AddToLog_Simple("UnitX", "SenderX", "ObjX", "EConvertError", "bad value", "full text", "Convert");
  Flush();
  auto rows = QueryRows(FPath, "select FormName, ControlName, SenderName, ObjectName, AppName, BuildNo, Error, "
                               "SenderProp, Operation, ExceptObject from Log");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0], (QStringList{"UnitX", "EConvertError", "SenderX", "ObjX", "Tool", "512", "bad value",
                                  "full text", "Convert", "<NULL>"}));
}

// FormName comes from the sender's owner, "MainForm". With a null sender it is "<nil>" and
// SenderName is NULL. Destroy and pool traces have no Operation category. The trace made after
// disabling adds no row.
TEST_F(LogTest, SQLMonitorEntries) {
  AppLog()->SetSQLMonitorEnabled(true);
  EXPECT_TRUE(SqlMonitor::Active());
  SqlMonitor::Trace(FSender, "select 1", TDATraceFlag::tfQExecute);
  SqlMonitor::Trace(nullptr, "connect", TDATraceFlag::tfConnect);
  SqlMonitor::Trace(FSender, "gone", TDATraceFlag::tfObjDestroy);
  SqlMonitor::Trace(FSender, "pool", TDATraceFlag::tfPool);
  AppLog()->SetSQLMonitorEnabled(false);
  EXPECT_FALSE(SqlMonitor::Active());
  SqlMonitor::Trace(FSender, "after", TDATraceFlag::tfQExecute);
  Flush();
  EXPECT_EQ(QueryRows(FPath, "select FormName, ControlName, SenderName, Operation, SenderProp from Log order by AnNo"),
            (QVector<QStringList>{{"MainForm", "SQL monitor", "qryUsers", "Execute", "select 1"},
                                  {"<nil>", "SQL monitor", "<NULL>", "Connect", "connect"},
                                  {"MainForm", "SQL monitor", "qryUsers", "<NULL>", "gone"},
                                  {"MainForm", "SQL monitor", "qryUsers", "<NULL>", "pool"}}));
}

// The loop assumes the flags run without gaps from 0 to tfParams. Each flag maps, in order, to one
// of these eleven Operation names.
TEST_F(LogTest, SQLMonitorCategories) {
  const char* expected[] = {"Prepare", "Execute", "Fetch", "Error", "Statement", "Connect",
                            "Transact", "Blob", "Service", "Misc", "Params"};
  AppLog()->SetSQLMonitorEnabled(true);
  for (int flag = 0; flag <= int(TDATraceFlag::tfParams); ++flag)
    AppLog()->SQLMonitorEvent(FSender, "t", TDATraceFlag(flag));
  AppLog()->SetSQLMonitorEnabled(false);
  Flush();
  auto rows = QueryRows(FPath, "select Operation from Log order by AnNo");
  ASSERT_EQ(rows.size(), 11);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(rows[i].first(), expected[i]);
}

// Without a registered form, GetPreviewForm throws. Once a form is registered, it gets the log
// file path as its title, and Show makes it visible.
TEST_F(LogTest, PreviewForm) {
  EXPECT_FALSE(AppLog()->Clearing());
  AppLog()->SetClearing(true);
  EXPECT_TRUE(AppLog()->Clearing());
  try {
    AppLog()->GetPreviewForm(nullptr);
    FAIL() << "no form is registered";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Internal error: Log preview form not registered");
  }
  QWidget form;
  LogPreviewForm = &form;
  EXPECT_EQ(AppLog()->GetPreviewForm(nullptr), &form);
  EXPECT_EQ(form.windowTitle(), FPath);
  AppLog()->Show();
  EXPECT_TRUE(form.isVisible());
}

// Entries queued on another thread are written only after the main thread processes events, which
// qWaitFor does while it polls.
TEST_F(LogTest, EntriesFromAnotherThreadAreFlushedByTheMainThread) {
  std::thread worker([this] {
    for (int i = 0; i < 50; ++i) LogOperation(FSender, "Worker", QString::number(i));
  });
  worker.join();
  ASSERT_TRUE(QTest::qWaitFor([] { return !AppLog()->FlushPending(); }, 3000));
  EXPECT_EQ(RowCount(FPath, "Operation = 'Worker'"), 50);
}

// A failing batch is always dropped. A deferred flush reports the error to LogFlushErrorHook,
// while a direct Flush throws EDatabaseError to its caller.
TEST_F(LogTest, FailingBatchIsDroppedAndReported) {
  QString reported;
  LogFlushErrorHook = [&](const Exception& e) { reported = e.Message(); };
  AppLog()->AddToBuffer("insert into NoSuchTable values (1);");
  ASSERT_TRUE(QTest::qWaitFor([] { return !AppLog()->FlushPending(); }, 3000));
  EXPECT_TRUE(reported.contains("NoSuchTable")) << reported.toStdString();
  EXPECT_EQ(AppLog()->QueuedCount(), 0);
  AppLog()->AddToBuffer("insert into NoSuchTable values (1);");
  EXPECT_THROW(Flush(), EDatabaseError);
  EXPECT_EQ(AppLog()->QueuedCount(), 0);
}

// The folder does not exist, so the store cannot open. The exception entry is not kept, and the
// one queued item is the operation. The queue stops growing at LogMaxQueuedStatements, extra items
// are discarded, and no file is created.
TEST_F(LogTest, StoreNeverOpenedDropsBatchesAndBoundsTheQueue) {
  LogFileName = FDir.filePath("missing/folder/app.log");
  LogOperation(FSender, "BeforeOpen", "x");
  LogFromHandler(EDatabaseError("boom"), FSender, "Op");
  EXPECT_EQ(AppLog()->QueuedCount(), 1);
  EXPECT_NO_THROW(Flush());
  EXPECT_EQ(AppLog()->QueuedCount(), 0);
  for (int i = 0; i < LogMaxQueuedStatements + 10; ++i) AppLog()->AddToBuffer("x");
  EXPECT_EQ(AppLog()->QueuedCount(), LogMaxQueuedStatements);
  EXPECT_NO_THROW(Flush());
  EXPECT_FALSE(QFile::exists(LogFileName));
}

// With an empty file name, AppLog stays null and a TvxLog built directly does nothing: it returns
// null or zero, queues nothing, shows no form, starts no monitor, mirrors nothing, and writes no
// file.
TEST_F(LogTest, EmptyFileNameKeepsTheLogInert) {
  LogFileName.clear();
  SetLogCommandLineArguments({"-windbg"});
  DebugCapture capture;
  QWidget form;
  LogPreviewForm = &form;
  LogBuildNo = "not a number";
  EXPECT_EQ(AppLog(), nullptr);
  LogOperation(FSender, "BeforeOpen", "x");
  LogFromHandler(EDatabaseError("boom"), FSender, "Op");
  TvxLog log;
  EXPECT_EQ(log.GetPreviewForm(nullptr), nullptr);
  log.Show();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(log.AddToLog_Simple("u", "s", "o", "e", "m", "f", "op"), 0);
  EXPECT_EQ(log.FillErrorLocal(nullptr, FSender, "op", ""), 0);
  log.SetSQLMonitorEnabled(true);
  EXPECT_FALSE(SqlMonitor::Active());
  EXPECT_EQ(log.QueuedCount(), 0);
  EXPECT_EQ(AppLog(), nullptr);
  EXPECT_TRUE(capture.Lines().isEmpty());
  EXPECT_TRUE(QDir(FDir.path()).isEmpty());
}

}  // namespace
