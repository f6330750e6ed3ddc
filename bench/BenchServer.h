#pragma once
// The stand-in a benchmark program talks to (one per process, started on first use)
// and a database component logged on to it as sa.

#include <unistd.h>

#include <QFile>
#include <memory>

#include "component/vxdatabase/vxDatabase.h"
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
