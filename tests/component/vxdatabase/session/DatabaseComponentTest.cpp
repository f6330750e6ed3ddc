// The database component without a server: defaults, option lines, type couplings,
// INI settings, the wait cursor, the default component and the transaction log saver.

#include <gtest/gtest.h>

#include <QCursor>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "component/vxdatabase/vxDatabase.h"
#include "tests/component/vxdatabase/session/GuiEnvironment.h"

namespace {

// Registers GuiEnvironment with gtest, which takes ownership and runs its SetUp before any test,
// so the wait-cursor tests find a QGuiApplication; the pointer is kept only so the registration
// runs during static initialization.
[[maybe_unused]] ::testing::Environment* const gGui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// The component is only constructed, never connected, so these are the values before any setter
// runs; construction also enters it into DatabaseList, as the last check shows.
TEST(DatabaseComponent, ANewComponentHasTheDocumentedDefaults) {
  TvxDatabase db;
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.DatabaseType(), vxdbtMSSQL);
  EXPECT_EQ(db.ConnectionType(), ctSDAC);
  EXPECT_EQ(db.Encryption(), TMSEncryption::enRequire);
  EXPECT_EQ(db.anUserID(), -1);
  EXPECT_EQ(db.DatasetSettings().FetchCount(), 50);
  EXPECT_TRUE(db.DatasetSettings().QueryRecordCount());
  EXPECT_FALSE(db.DatasetSettings().FetchAll());
  EXPECT_TRUE(db.CanConnect());
  EXPECT_TRUE(db.AutoCommit());
  EXPECT_TRUE(db.VisualActive());
  EXPECT_EQ(db.AllowVxChangePKey(), cpkNull);
  EXPECT_EQ(db.ModifyFetchAll(), faDontModify);
  // QStringList equality compares order as well as content, so the defaults must be exactly these
  // three lines in this order; later tests expect setters to rewrite these lines in place.
  EXPECT_EQ(db.SpecificOptions().ToStringList(),
            (QStringList{QStringLiteral("AutoCommit=TRUE"), QStringLiteral("UseUnicode=FALSE"), QStringLiteral("Direct=TRUE")}));
  EXPECT_TRUE(DatabaseList().contains(&db));
}

// A non-empty charset adds a Charset=value line, and an empty one removes the line rather than
// leaving "Charset=" with no value.
TEST(DatabaseComponent, TheCharsetLineComesAndGoes) {
  TvxDatabase db;
  db.SetCharSet(QStringLiteral("cp1250"));
  EXPECT_EQ(db.SpecificOptions().Values(QStringLiteral("Charset")), QStringLiteral("cp1250"));
  db.SetCharSet(QString());
  // IndexOfName gives -1 when no line has that name.
  EXPECT_EQ(db.SpecificOptions().IndexOfName(QStringLiteral("Charset")), -1);
  db.SetSchema(QStringLiteral("dbo"));
  EXPECT_EQ(db.SpecificOptions().IndexOfName(QStringLiteral("Schema")), -1);   // Schema does not touch the list
}

TEST(DatabaseComponent, OptionLinesAreReadBackIntoTheSettings) {
  // Only a case-insensitive "true" turns AutoCommit on; "yes" and "1" read as false. The key is
  // written as lower-case "autocommit" and still matches the AutoCommit line.
  const struct {
    QString value;
    bool autoCommit;
  } cases[] = {{QStringLiteral("FALSE"), false}, {QStringLiteral("false"), false}, {QStringLiteral("True"), true},
               {QStringLiteral("TRUE"), true},   {QStringLiteral("yes"), false},   {QStringLiteral("1"), false}};
  // Each case gets a fresh component, so no value carries over from the case before it.
  for (const auto& c : cases) {
    TvxDatabase db;
    db.SpecificOptions().SetValues(QStringLiteral("autocommit"), c.value);
    // Streaming the value puts the failing case's text into the gtest output.
    EXPECT_EQ(db.AutoCommit(), c.autoCommit) << c.value.toStdString();
  }
  TvxDatabase db;
  // Replacing the whole list reads each known key back, matching names regardless of case
  // (SCHEMA). A count of 4 shows the list holds exactly the given lines, with no default line such
  // as AutoCommit added back.
  db.SetSpecificOptions({QStringLiteral("UseUnicode=true"), QStringLiteral("SCHEMA=sales"), QStringLiteral("Charset=utf8"),
                         QStringLiteral("Direct=FALSE")});
  EXPECT_TRUE(db.UseUnicode());
  EXPECT_EQ(db.Schema(), QStringLiteral("sales"));
  EXPECT_EQ(db.CharSet(), QStringLiteral("utf8"));
  EXPECT_EQ(db.SpecificOptions().Count(), 4);
  // The setter rewrites the existing UseUnicode line and writes its value in upper case, FALSE.
  db.SetUseUnicode(false);
  EXPECT_EQ(db.SpecificOptions().Values(QStringLiteral("UseUnicode")), QStringLiteral("FALSE"));
}

// Each case starts from startConn and then sets either the connection type or the database type,
// then checks both. Starting at ctSDAC, setting vxdbtOracle picks ctODACNET, but starting at
// ctODAC it keeps ctODAC. From ctODAC, vxdbtMSSQL gives ctSDAC and vxdbtSQL leaves ctODAC as it
// was.
TEST(DatabaseComponent, TypeSettersCoupleConnectionAndDatabaseType) {
  const struct {
    TvxconnType startConn;
    bool setConn;
    // value is an int so that one table can hold either enum; the casts in the loop turn it into
    // the type the chosen setter takes.
    int value;
    TvxconnType conn;
    TvxdbType db;
  } cases[] = {
      {ctSDAC, true, ctODAC, ctODAC, vxdbtOracle},       {ctSDAC, true, ctODACNET, ctODACNET, vxdbtOracle},
      {ctODAC, true, ctSDAC, ctSDAC, vxdbtMSSQL},        {ctSDAC, false, vxdbtOracle, ctODACNET, vxdbtOracle},
      {ctODAC, false, vxdbtOracle, ctODAC, vxdbtOracle}, {ctODAC, false, vxdbtMSSQL, ctSDAC, vxdbtMSSQL},
      {ctODAC, false, vxdbtSQL, ctODAC, vxdbtSQL},
  };
  for (const auto& c : cases) {
    TvxDatabase db;
    db.SetConnectionType(c.startConn);
    if (c.setConn) db.SetConnectionType(TvxconnType(c.value));
    else db.SetDatabaseType(TvxdbType(c.value));
    EXPECT_EQ(db.ConnectionType(), c.conn);
    EXPECT_EQ(db.DatabaseType(), c.db);
  }
  TvxDatabase db;
  // Switching AllowFetchAllFalse off moves ModifyFetchAll from the default faDontModify to faTrue.
  db.SetAllowFetchAllFalse(false);
  EXPECT_EQ(db.ModifyFetchAll(), faTrue);
}

// Under ctODAC, Connect leaves the component closed even with a server set, and it creates neither
// a connection nor a main connection in the pool.
TEST(DatabaseComponent, AnotherConnectionTypeNeverConnects) {
  TvxDatabase db;
  db.SetConnectionType(ctODAC);
  db.SetServer(QStringLiteral("127.0.0.1,1"));
  db.Connect();
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.Connection(), nullptr);
  EXPECT_EQ(db.ConnectionPool()->MainConnection(), nullptr);
}

// Deleting the component that DefaultDatabase points at resets that global to null and takes the
// component out of DatabaseList, so neither keeps a pointer to freed memory.
TEST(DatabaseComponent, ADestroyedDefaultDatabaseLeavesTheVariable) {
  auto* db = new TvxDatabase();
  DefaultDatabase = db;
  delete db;
  EXPECT_EQ(DefaultDatabase, nullptr);
  // Only the pointer value is compared here; db is never dereferenced after the delete.
  EXPECT_FALSE(DatabaseList().contains(db));
}

// ---------------------------------------------------------------------------

class IniSettings : public ::testing::Test {
protected:
  // Each call replaces the content of db.ini in the fixture's temporary directory and returns its
  // path. The QFile closes as it leaves scope, before the component reads the file.
  QString Write(const QString& text) {
    const QString path = dir.filePath(QStringLiteral("db.ini"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Text);
    f.write(text.toUtf8());
    return path;
  }
  QString Read(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly | QIODevice::Text);
    return QString::fromUtf8(f.readAll());
  }
  // QTemporaryDir removes the directory and its files when the fixture is destroyed, so each test
  // starts with an empty directory.
  QTemporaryDir dir;
};

// Saving and then loading into a fresh component must reproduce every setting for each connection
// type. The values include a backslash, a comma, a semicolon, quotes and '=', which an INI line or
// a connection string could split on.
TEST_F(IniSettings, SavedSettingsLoadIntoAFreshComponent) {
  const QString path = dir.filePath(QStringLiteral("round.ini"));
  const struct {
    TvxconnType conn;
    bool windowsAuth;
  } cases[] = {{ctSDAC, false}, {ctODAC, true}, {ctODACNET, false}};
  for (const auto& c : cases) {
    TvxDatabase a;
    a.SetServer(QStringLiteral("srv\\inst,1433"));
    a.SetDatabaseName(QStringLiteral("Sales; \"2024\""));
    a.SetUsername(QStringLiteral("admin"));
    a.SetPassword(QStringLiteral("p,w;d=x"));
    a.SetConnectionType(c.conn);
    a.SetUseWindowsAuthentication(c.windowsAuth);
    // Every case overwrites the same file and section, so b reads only the values that were just
    // saved.
    a.SaveSettingsToINI(path, QStringLiteral("DATABASE"));
    TvxDatabase b;
    b.LoadSettingsFromINI(path, QStringLiteral("DATABASE"));
    EXPECT_EQ(b.Server(), a.Server());
    EXPECT_EQ(b.DatabaseName(), a.DatabaseName());
    EXPECT_EQ(b.Username(), a.Username());
    EXPECT_EQ(b.Password(), a.Password());
    EXPECT_EQ(b.ConnectionType(), a.ConnectionType());
    EXPECT_EQ(b.DatabaseType(), a.DatabaseType());
    EXPECT_EQ(b.UseWindowsAuthentication(), a.UseWindowsAuthentication());
  }
}

TEST_F(IniSettings, TheConnectionTypeDecidesAndUnknownNumbersLeaveTheSetting) {
  // Both the section name ([database]) and the keys match regardless of case, spaces around '='
  // are trimmed, and the SERVER key of [other] is ignored. CONNECTION_TYPE=2 gives ctODAC, and the
  // database type follows it as vxdbtOracle even though DATABASE_TYPE=1 is written.
  const QString path = Write(QStringLiteral("[other]\nSERVER=x\n\n[database]\nserver = s1\nCONNECTION_TYPE=2\nDATABASE_TYPE=1\n"));
  TvxDatabase db;
  db.LoadSettingsFromINI(path, QStringLiteral("DATABASE"));
  EXPECT_EQ(db.Server(), QStringLiteral("s1"));
  EXPECT_EQ(db.ConnectionType(), ctODAC);
  EXPECT_EQ(db.DatabaseType(), vxdbtOracle);

  // The unknown numbers 9 and 7 leave ctSDAC and vxdbtMSSQL, while WINDOWS_AUTH=1 is still read as
  // true.
  const QString path2 = Write(QStringLiteral("[DATABASE]\nCONNECTION_TYPE=9\nDATABASE_TYPE=7\nWINDOWS_AUTH=1\n"));
  TvxDatabase db2;
  db2.LoadSettingsFromINI(path2, QStringLiteral("DATABASE"));
  EXPECT_EQ(db2.ConnectionType(), ctSDAC);
  EXPECT_EQ(db2.DatabaseType(), vxdbtMSSQL);
  EXPECT_TRUE(db2.UseWindowsAuthentication());
}

// A file that does not exist resets the settings instead of leaving them: the server set
// beforehand becomes empty, and ctODAC falls back to ctSDAC.
TEST_F(IniSettings, AMissingFileOrSectionGivesTheDefaults) {
  TvxDatabase db;
  db.SetServer(QStringLiteral("before"));
  db.SetConnectionType(ctODAC);
  db.LoadSettingsFromINI(dir.filePath(QStringLiteral("absent.ini")), QStringLiteral("DATABASE"));
  EXPECT_EQ(db.Server(), QString());
  EXPECT_EQ(db.ConnectionType(), ctSDAC);
  EXPECT_EQ(db.DatabaseType(), vxdbtMSSQL);
  EXPECT_FALSE(db.UseWindowsAuthentication());
}

// Saving rewrites only the keys it knows in the named section. The leading comment, the other
// sections and the unknown EXTRA key survive, SERVER=old is replaced, and empty values are written
// as "KEY=".
TEST_F(IniSettings, SavingKeepsTheRestOfTheFileAndWritesTheKnownKeys) {
  const QString path = Write(QStringLiteral("; settings\n[first]\nA=1\n\n[DATABASE]\nSERVER=old\nEXTRA=keep\n\n[last]\nB=2\n"));
  TvxDatabase db;
  db.SetServer(QStringLiteral("new"));
  db.SaveSettingsToINI(path, QStringLiteral("DATABASE"));
  const QString text = Read(path);
  // The default types are written as 1 and the default Windows authentication as 0.
  for (const char* expected : {"; settings", "[first]", "A=1", "EXTRA=keep", "[last]", "B=2", "SERVER=new", "USERNAME=",
                               "PASSWORD=", "DATABASE=", "DATABASE_TYPE=1", "CONNECTION_TYPE=1", "WINDOWS_AUTH=0"})
    EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected;
  EXPECT_FALSE(text.contains(QLatin1String("SERVER=old")));
  // The new SERVER line must come before [last], that is inside the DATABASE section rather than
  // appended at the end of the file.
  EXPECT_LT(text.indexOf(QLatin1String("SERVER=new")), text.indexOf(QLatin1String("[last]")));
}

// ---------------------------------------------------------------------------

class WaitCursor : public ::testing::Test {
protected:
  // Balances any SQLWaitCursorOn left behind by a failed assertion, then pops every override
  // cursor, so the next test starts at count 0 with no override. The counter goes first because
  // its last Off restores a cursor itself.
  void TearDown() override {
    while (SQLWaitCursorCount() > 0) SQLWaitCursorOff();
    while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
  }
  // Returns the override cursor's shape as an int, or -1 when there is none, so "no override"
  // compares as a plain number.
  static int Shape() {
    const QCursor* c = QGuiApplication::overrideCursor();
    return c ? int(c->shape()) : -1;
  }
};

// Only the first of two nested On calls sets Qt::BusyCursor. The inner Off leaves it and the count
// at 1, the Off that reaches zero restores it, and one more Off keeps the count at 0.
TEST_F(WaitCursor, NestedWorkSetsItOnceAndTheOutermostEndRestores) {
  ASSERT_EQ(Shape(), -1);
  SQLWaitCursorOn();
  EXPECT_EQ(Shape(), int(Qt::BusyCursor));
  SQLWaitCursorOn();
  SQLWaitCursorOff();
  EXPECT_EQ(Shape(), int(Qt::BusyCursor));
  EXPECT_EQ(SQLWaitCursorCount(), 1);
  SQLWaitCursorOff();
  EXPECT_EQ(Shape(), -1);
  SQLWaitCursorOff();   // unbalanced: stays at zero
  EXPECT_EQ(SQLWaitCursorCount(), 0);
}

// When the application already shows Qt::WaitCursor, On does not push BusyCursor over it, and Off
// leaves the hourglass in place.
TEST_F(WaitCursor, TheHourglassIsLeftAsItIs) {
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  SQLWaitCursorOn();
  EXPECT_EQ(Shape(), int(Qt::WaitCursor));
  SQLWaitCursorOff();
  EXPECT_EQ(Shape(), int(Qt::WaitCursor));
}

TEST_F(WaitCursor, WorkerThreadsDoNothing) {
  // join guarantees the worker's call has finished before the checks. A call from a thread other
  // than the GUI thread neither counts nor changes the cursor.
  std::thread([] { SQLWaitCursorOn(); }).join();
  EXPECT_EQ(SQLWaitCursorCount(), 0);
  EXPECT_EQ(Shape(), -1);
}

// ---------------------------------------------------------------------------

TEST(SaveTransLogThread, HandsTheNumberedTrimmedTextToTheDefaultComponent) {
  TvxDatabase db;
  // The thread delivers its text to DefaultDatabase's OnSaveTransToLog, so this stack component is
  // made the default and is reset at the end.
  DefaultDatabase = &db;
  // The handler runs on the log thread, so got and senders are guarded by m, and cv wakes the
  // waiting test.
  std::mutex m;
  std::condition_variable cv;
  QStringList got;
  QVector<TComponent*> senders;
  db.OnSaveTransToLog = [&](TComponent* sender, const QString& text) {
    std::lock_guard<std::mutex> l(m);
    got << text;
    senders << sender;
    cv.notify_all();
  };
  // Blank text starts no thread, so the only delivery must come from case 5, numbered "5: " and
  // trimmed at both ends.
  TSaveTransLogThread::ExecuteThreaded(4, QStringLiteral("   "));   // blank: no thread
  TSaveTransLogThread::ExecuteThreaded(5, QStringLiteral("  Begin transaction @t;  "));
  {
    std::unique_lock<std::mutex> l(m);
    // Waits up to ten seconds for the first delivery; the ASSERT ends the test if nothing arrives.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return !got.isEmpty(); }));
  }
  // The pause gives any second delivery time to arrive, so the exact-list check below would see
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(got, QStringList{QStringLiteral("5: Begin transaction @t;")});
  // value(0) yields null instead of reading out of range when nothing was stored.
  EXPECT_EQ(senders.value(0), &db);
  DefaultDatabase = nullptr;
}

}  // namespace
