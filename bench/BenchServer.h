#pragma once
// The stand-in a benchmark program talks to (one per process, started on first use)
// and a database component logged on to it as sa.

#include <memory>

#include "component/vxdatabase/vxDatabase.h"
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

// The ODBC connection string of a plain C baseline: the same driver, TLS as the
// library's sessions use it, sa on master.
inline QByteArray PlainConnectionString() {
  return QStringLiteral("Driver={FreeTDS};Server=127.0.0.1;Port=%1;TDS_Version=7.4;ClientCharset=UTF-8;"
                        "Encryption=require;Database=master;UID=sa;PWD=%2")
      .arg(Server().Port())
      .arg(StandinServer::Password())
      .toUtf8();
}
