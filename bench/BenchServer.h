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
