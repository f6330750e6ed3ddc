#pragma once
// Helpers for the log tests: the application object, reading a store file through a
// connection of its own, and collecting the debug-output channel.

#include <sqlite3.h>

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <mutex>

#include "platform/DebugOutput.h"

inline QApplication* EnsureApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  static int argc = 1;
  static char name[] = "vxlog_tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return new QApplication(argc, argv);  // lives for the whole test program
}

// Rows of a query on the file, each column as text; NULL reads as "<NULL>".
inline QVector<QStringList> QueryRows(const QString& path, const QString& sql) {
  QVector<QStringList> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      QStringList row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row << (text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QStringLiteral("<NULL>"));
      }
      rows << row;
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

inline int RowCount(const QString& path, const QString& where = QString()) {
  auto rows = QueryRows(path, "select count(*) from Log" + (where.isEmpty() ? QString() : " where " + where));
  return rows.isEmpty() ? -1 : rows.first().first().toInt();
}

// Collects what is written to the debug-output channel while it lives.
class DebugCapture {
public:
  DebugCapture() {
    DebugOutput::SetSink([this](const QString& line) {
      std::lock_guard<std::mutex> lock(FLock);
      FLines << line;
    });
  }
  ~DebugCapture() { DebugOutput::SetSink(nullptr); }
  QStringList Lines() {
    std::lock_guard<std::mutex> lock(FLock);
    return FLines;
  }

private:
  std::mutex FLock;
  QStringList FLines;
};
