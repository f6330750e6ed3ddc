#pragma once
// The stand-in a benchmark program talks to (one per process, started on first use),
// a database component logged on to it as sa, and what benchmarks of the tool share:
// batches run as sa, databases of the application's users, the thread's processor time.

#include <QStringList>
#include <ctime>
#include <functional>
#include <memory>

#include "component/vxdatabase/vxDatabase.h"
#include "platform/odbc/MSStatement.h"
#include "tests/platform/odbc/StandinServer.h"

inline StandinServer& Server() {
  static StandinServer server;
  return server;
}

inline std::unique_ptr<TvxDatabase> NewDatabase() {
  auto db = std::make_unique<TvxDatabase>();
  db->SetServer(Server().Server());
  db->SetDatabaseName(QStringLiteral("master"));
  db->SetUsername(QStringLiteral("sa"));
  db->SetPassword(StandinServer::Password());
  db->SetVisualActive(false);
  db->Connect();
  return db;
}

// Runs a batch as sa in the database db, reading every result.
inline void RunAsSa(const QString& db, const QString& sql) {
  TMSConnection c;
  c.SetServer(Server().Server());
  c.SetDatabase(db);
  c.SetUsername(QStringLiteral("sa"));
  c.SetPassword(StandinServer::Password());
  c.Connect();
  TMSStatement st(&c);
  st.Execute(sql);
  while (st.MoreResults()) {
  }
}

// Creates the database db with the application's user table tXQ_User, the roles
// XQAdminRole and XQUserRole, and n rows of users named idOf(0..n-1).
inline void MakeUserDatabase(const QString& db, int n, const std::function<QString(int)>& idOf) {
  RunAsSa(QStringLiteral("master"), QStringLiteral("CREATE DATABASE %1").arg(db));
  RunAsSa(db, QStringLiteral("CREATE TABLE tXQ_User (acUserID varchar(30) NOT NULL PRIMARY KEY, acSubject nvarchar(60) NULL)"));
  RunAsSa(db, QStringLiteral("CREATE ROLE XQAdminRole"));
  RunAsSa(db, QStringLiteral("CREATE ROLE XQUserRole"));
  for (int from = 0; from < n; from += 1000) {
    QStringList values;
    for (int i = from; i < std::min(n, from + 1000); ++i) values << QStringLiteral("('%1', N'User number %2')").arg(idOf(i)).arg(i);
    RunAsSa(db, QStringLiteral("INSERT INTO tXQ_User VALUES ") + values.join(u','));
  }
}

// The calling thread's processor time in milliseconds: its own work, apart from waiting
// for the server or for a processor.
inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}
