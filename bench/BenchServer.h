#pragma once
// The stand-in a benchmark program talks to (one per process, started on first use),
// a database component logged on to it as sa, and what benchmarks of the tool share:
// batches run as sa, databases of the application's users, the thread's processor time.

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "component/vxdatabase/vxDatabase.h"
#include "platform/Exceptions.h"
#include "platform/odbc/MSStatement.h"
#include "tests/platform/odbc/StandinServer.h"

inline StandinServer& Server() {
  static StandinServer server;
  return server;
}

// Processor time the server has used so far (user and system), in seconds; a benchmark
// reports the difference over its loop to tell the server's share from its own.
inline double ServerCpuSeconds() {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(Server().ProcessId()));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  // Fields after the command name (which ends with ')'): utime and stime are the 12th and 13th.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Setup a benchmark program does once (tables, procedures): the first caller runs it; every
// caller is told whether it worked, and a benchmark is skipped with the reason when the
// server did not start or the setup raised.
class TOnceSetup {
public:
  bool Ready(benchmark::State& state, const std::function<void()>& setup) {
    if (FPrepared == 0) {
      FPrepared = -1;
      if (Server().Port() == 0) {
        FError = Server().Error().toStdString();
      } else {
        try {
          setup();
          FPrepared = 1;
        } catch (const Exception& e) {
          FError = e.Message().toStdString();
        } catch (const std::exception& e) {
          FError = e.what();
        }
      }
    }
    if (FPrepared != 1) state.SkipWithError(FError.c_str());
    return FPrepared == 1;
  }

private:
  int FPrepared = 0;   // 0 not yet, 1 done, -1 failed
  std::string FError;
};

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

// The ODBC connection string of a plain C baseline: the same driver, TLS as the
// library's sessions use it, sa on master.
inline QByteArray PlainConnectionString() {
  return QStringLiteral("Driver={FreeTDS};Server=127.0.0.1;Port=%1;TDS_Version=7.4;ClientCharset=UTF-8;"
                        "Encryption=require;Database=master;UID=sa;PWD=%2")
      .arg(Server().Port())
      .arg(StandinServer::Password())
      .toUtf8();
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

// The main of a benchmark program whose library needs Qt's core application (timers,
// events of the database components).
inline int RunWithQtCore(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
