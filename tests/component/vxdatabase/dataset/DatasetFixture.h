/*
 * Shared fixture for the dataset tests. StartServer creates one server per suite, and each test
 * gets a TvxDatabase logged on to master and connected, plus a fresh HookRecord that the three
 * global hooks append to. SetUp installs the hooks before Connect, so anything the database traces
 * while connecting is recorded too. TearDown destroys the dataset before its database, then clears
 * the hooks and TraceSQL so no lambda outlives its test. NewDataset replaces the single ds member
 * on each call.
 */
#pragma once
// A connected database component on the SQL Server stand-in (one server per test
// suite), with the dataset unit's hooks and the log's exception hook recorded.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <memory>

#include "component/log/vxlog.h"
#include "component/vxdatabase/vxDatabase.h"
#include "component/vxdatabase/vxDataset.h"
#include "tests/platform/odbc/StandinServer.h"

// The wait cursor and the pool's timer want an application object.
class DatasetGuiEnvironment : public ::testing::Environment {
public:
  // Creates the application only when none exists yet, on the offscreen platform so no display is
  // needed. argc and argv are static because QGuiApplication keeps referring to them for its whole
  // lifetime. The object is never deleted here, so it lives until the process ends.
  void SetUp() override {
    if (!QCoreApplication::instance()) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      static int argc = 1;
      static char name[] = "vxdatabase_dataset_test";
      static char* argv[] = {name, nullptr};
      new QGuiApplication(argc, argv);
    }
  }
};

// Each list gets one entry per hook call, with the hook's arguments joined by '|' as shown beside
// each field.
struct HookRecord {
  QStringList traces;   // "Operation|Text"
  QStringList errors;   // "Text|Caption"
  QStringList logged;   // "Operation|Message"
};

class ServerFixture : public ::testing::Test {
protected:
  // Subclasses call this from SetUpTestSuite. A Port() of 0 afterwards means the server did not
  // come up, and Error() then holds the reason.
  static void StartServer() {
    server = new StandinServer();
  }
  static void StopServer() {
    delete server;
    server = nullptr;
  }
  // An administrator connection to master that suites use to create their tables. The caller owns
  // the returned object.
  static std::unique_ptr<TMSConnection> Admin() {
    auto c = std::make_unique<TMSConnection>();
    c->SetServer(server->Server());
    c->SetDatabase(QStringLiteral("master"));
    c->SetUsername(QStringLiteral("sa"));
    c->SetPassword(StandinServer::Password());
    return c;
  }
  static void Logon(TvxDatabase& d) {
    d.SetServer(server->Server());
    d.SetDatabaseName(QStringLiteral("master"));
    d.SetUsername(QStringLiteral("sa"));
    d.SetPassword(StandinServer::Password());
  }

  // If the server has no port, every test stops here and reports the server's error text. The
  // lambdas capture the copy h rather than this, so each one keeps its own HookRecord alive for as
  // long as the global hook holds it.
  void SetUp() override {
    ASSERT_NE(server->Port(), 0) << server->Error().toStdString();
    hooks = std::make_shared<HookRecord>();
    auto h = hooks;
    OperationTraceHook = [h](TComponent*, const QString& op, const QString& text, int64_t, uint32_t) {
      h->traces << op + QLatin1Char('|') + text;
    };
    OperationErrorHook = [h](const Exception&, TComponent*, const QString& text, int64_t, uint32_t,
                             const QString& caption) { h->errors << text + QLatin1Char('|') + caption; };
    LogExceptionHook = [h](const Exception* e, TComponent*, const QString& op, const QString&) {
      h->logged << op + QLatin1Char('|') + (e ? e->Message() : QString());
    };
    db = std::make_unique<TvxDatabase>();
    Logon(*db);
    db->Connect();
  }
  // The dataset goes first, while the database it is bound to still exists. The global hooks are
  // then reset so later tests start with none installed.
  void TearDown() override {
    ds.reset();
    db.reset();
    OperationTraceHook = nullptr;
    OperationErrorHook = nullptr;
    LogExceptionHook = nullptr;
    TraceSQL = false;
  }
  // A dataset bound the way the tool binds it.
  TvxDataset& NewDataset(const QString& sql) {
    // Assigning a new dataset destroys the one a previous call made, so a reference returned
    // earlier no longer refers to a live dataset.
    ds = std::make_unique<TvxDataset>();
    ds->SetDatabase(db.get());
    ds->SQL().SetText(sql);
    return *ds;
  }

  // One pointer shared by every test of a suite, set by StartServer and cleared by StopServer.
  static inline StandinServer* server = nullptr;
  std::shared_ptr<HookRecord> hooks;
  std::unique_ptr<TvxDatabase> db;
  std::unique_ptr<TvxDataset> ds;
};
