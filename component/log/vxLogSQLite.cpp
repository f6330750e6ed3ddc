#include "component/log/vxLogSQLite.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <memory>
#include <mutex>

#include "component/log/vxlog.h"
#include "platform/Exceptions.h"

// AnNo is an INTEGER PRIMARY KEY, so SQLite numbers the rows itself. Cas defaults to the time of
// insertion, so insert statements leave both columns out.
const char* const LogStoreCreateTableSQL =
    "CREATE TABLE IF NOT EXISTS Log (AnNo INTEGER PRIMARY KEY, Cas DATETEXT DEFAULT CURRENT_TIMESTAMP, "
    "AppName TEXT,FormName TEXT,ControlName TEXT,Sendername TEXT,ObjectName TEXT,Operation TEXT,"
    "ExceptObject TEXT,BuildNo INTEGER,TickCount INTEGER,Error TEXT,SenderProp TEXT);";

namespace {

// The one connection to the store. It keeps the file name it was created with and
// opens the file on the first statement; SQLite creates a missing file.
class TLogStoreConnection {
public:
  // The file name is fixed here. A later change of LogFileName only takes effect once
  // LogStoreClose has destroyed this object.
  explicit TLogStoreConnection(QString fileName) : FFileName(std::move(fileName)) {}
  ~TLogStoreConnection() { Close(); }

  const QString& FileName() const { return FFileName; }
  // Opens on first use. SQLITE_OPEN_NOMUTEX turns off SQLite's own locking on this connection, so
  // callers must serialise all use, which gStoreLock does. A failed open can still hand back a
  // handle, and that handle has to be closed.
  sqlite3* Handle() {
    if (!FDb) {
      sqlite3* db = nullptr;
      const QByteArray path = FFileName.toUtf8();
      int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                          SQLITE_OPEN_NOMUTEX, nullptr);
      if (rc != SQLITE_OK) {
        QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_close(db);
        throw EDatabaseError(QStringLiteral("Cannot open log store %1: %2").arg(FFileName, msg));
      }
      FDb = db;
    }
    return FDb;
  }
  bool IsConnected() const { return FDb != nullptr; }
  void Close() {
    if (FDb) sqlite3_close_v2(FDb);
    FDb = nullptr;
  }
  [[noreturn]] void Raise() {
    // Takes the message of the last failed call on this connection, so it must run before any
    // other call on the connection.
    throw EDatabaseError(QString::fromUtf8(sqlite3_errmsg(FDb)));
  }
  void Exec(const QString& sql) {
    sqlite3* db = Handle();
    char* err = nullptr;
    const QByteArray text = sql.toUtf8();
    // SQLite allocates the message in err, and it has to be released with sqlite3_free on every
    // path.
    if (sqlite3_exec(db, text.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
      QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(db));
      sqlite3_free(err);
      throw EDatabaseError(msg);
    }
  }
  // Runs the statements of a text one after the other in one transaction. A failing
  // statement ends the run: what ran before it is committed, then its error is raised.
  void ExecInTransaction(const QString& sql) {
    sqlite3* db = Handle();
    Exec(QStringLiteral("BEGIN;"));
    const QByteArray text = sql.toUtf8();
    const char* tail = text.constData();
    QString error;
    while (*tail) {
      sqlite3_stmt* stmt = nullptr;
      // Prepares the first statement of the remaining text and moves tail past it. For example,
      // the text "A; B;" is run as A, then B, and the loop stops when tail reaches the terminating
      // NUL.
      if (sqlite3_prepare_v2(db, tail, -1, &stmt, &tail) != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(db));
        break;
      }
      // A stretch of blanks or a comment prepares to a null statement but still moves tail on, so
      // the loop moves forward.
      if (!stmt) continue;   // blanks or a comment
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
      int rc;
      // Any rows a statement returns are stepped over and dropped.
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) {
        error = QString::fromUtf8(sqlite3_errmsg(db));
        break;
      }
    }
    // Some failures (a full disk, an I/O error) end the transaction by themselves.
    if (!sqlite3_get_autocommit(db) && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
      const QString commitError = QString::fromUtf8(sqlite3_errmsg(db));
      sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
      throw EDatabaseError(commitError);
    }
    if (!error.isEmpty()) throw EDatabaseError(error);
  }
  QString QueryValue(const QString& sql) {
    sqlite3* db = Handle();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare16_v2(db, sql.utf16(), -1, &stmt, nullptr) != SQLITE_OK) Raise();
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const void* text = sqlite3_column_text16(stmt, 0);
      // A NULL in the first column and a query that returns no row both give an empty string.
      return text ? QString::fromUtf16(static_cast<const char16_t*>(text)) : QString();
    }
    if (rc != SQLITE_DONE) Raise();
    return QString();
  }

private:
  QString FFileName;
  sqlite3* FDb = nullptr;
};

// gStoreLock guards gConnection (and its use) and gPrepared.
std::recursive_mutex gStoreLock;
// Set only by LogStoreOpen and cleared only by LogStoreClose.
std::unique_ptr<TLogStoreConnection> gConnection;
// True only after LogStoreOpen has run every preparation step without an error.
bool gPrepared = false;

// Maps a Variant onto a SQLite type: empty and null become NULL, floating-point, currency and date
// values become doubles, byte arrays become blobs, ordinals become 64-bit integers, and anything
// else becomes text.
void Bind(sqlite3_stmt* stmt, int index, const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty:
    case VarType::Null:
      sqlite3_bind_null(stmt, index);
      break;
    case VarType::Single:
    case VarType::Double:
    case VarType::Currency:
    case VarType::Date:
      sqlite3_bind_double(stmt, index, v.ToDouble());
      break;
    case VarType::ByteArray: {
      const QByteArray bytes = v.ToByteArray();
      // SQLITE_TRANSIENT makes SQLite copy the bytes. The local array is destroyed when this case
      // ends, before the statement runs.
      sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
      break;
    }
    case VarType::String: {
      const QString text = v.ToString();
      // The length is given in bytes, two per UTF-16 unit. For example, the text "abc" is passed
      // as 6 bytes.
      sqlite3_bind_text16(stmt, index, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
      break;
    }
    default:
      if (v.IsOrdinal()) sqlite3_bind_int64(stmt, index, v.ToInt64());
      else {
        const QString text = v.ToString();
        sqlite3_bind_text16(stmt, index, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
      }
  }
}

}  // namespace

void LogStoreOpen() {
  std::lock_guard<std::recursive_mutex> lock(gStoreLock);
  // Cleared first, so an exception from any later step leaves LogStoreIsOpen false.
  gPrepared = false;
  if (!gConnection) gConnection = std::make_unique<TLogStoreConnection>(LogFileName);
  const QString fileName = gConnection->FileName();

  QFileInfo info(fileName);
  if (info.exists()) {
    bool damaged = false;
    QFile file(fileName);
    // A size that cannot be read counts as not zero.
    const bool readable = file.open(QIODevice::ReadOnly);
    // An existing file that cannot be opened for reading gets size -1. It goes on to the integrity
    // check instead of being deleted right away.
    const qint64 size = readable ? file.size() : -1;
    file.close();
    if (size == 0) {
      damaged = true;
    } else {
      try {
        // quick_check answers with the single row "ok" on a sound file. Any other answer, or any
        // exception from opening or querying, marks the file as damaged.
        damaged = gConnection->QueryValue(QStringLiteral("PRAGMA quick_check;")) != QLatin1String("ok");
      } catch (const Exception&) {
        damaged = true;
      }
    }
    if (damaged) {
      // Let go of the file first, or the deletion fails where open files cannot be removed.
      gConnection->Close();
      QFile::remove(fileName);
      // The rollback journal is deleted as well, so no leftover journal sits beside the new file.
      QFile::remove(fileName + QStringLiteral("-journal"));
    }
  }

  // When the file was deleted, this first Exec reopens the connection and SQLite creates a new,
  // empty file. auto_vacuum only changes a file that has no tables yet.
  gConnection->Exec(QStringLiteral("PRAGMA auto_vacuum = 1;"));
  gConnection->Exec(QStringLiteral("PRAGMA locking_mode = normal;"));
  gConnection->Exec(QString::fromLatin1(LogStoreCreateTableSQL));
  gPrepared = true;
}

bool LogStoreIsOpen() {
  std::lock_guard<std::recursive_mutex> lock(gStoreLock);
  return gConnection && gPrepared;
}

void LogStoreExec(const QString& Batch) {
  std::lock_guard<std::recursive_mutex> lock(gStoreLock);
  // Unlike LogStoreExecParams, which returns quietly in this case, this routine raises an error.
  if (!gConnection) throw EDatabaseError(QStringLiteral("Log store is not open"));
  gConnection->ExecInTransaction(Batch);
}

void LogStoreExecParams(const QString& Statement, const QVector<Variant>& Values) {
  std::lock_guard<std::recursive_mutex> lock(gStoreLock);
  try {
    // Every failure, including a missing connection, ends inside this routine. The caller never
    // learns whether the row was written.
    if (!gConnection) return;
    gConnection->Exec(QStringLiteral("BEGIN;"));
    try {
      sqlite3* db = gConnection->Handle();
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare16_v2(db, Statement.utf16(), -1, &stmt, nullptr) != SQLITE_OK) gConnection->Raise();
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
      const int count = sqlite3_bind_parameter_count(stmt);
      // Parameters are numbered from 1 in their order in the statement. Values beyond the
      // parameter count are ignored, and parameters with no value stay NULL.
      for (int i = 0; i < count && i < Values.size(); ++i) Bind(stmt, i + 1, Values.at(i));
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) gConnection->Raise();
      // The statement is finalised before COMMIT, so none of this call's statements is still
      // active when the transaction ends.
      guard.reset();
      gConnection->Exec(QStringLiteral("COMMIT;"));
    } catch (...) {
      try {
        // IsConnected is checked first, so a closed connection is not reopened only to roll back.
        if (gConnection->IsConnected() && !sqlite3_get_autocommit(gConnection->Handle()))
          gConnection->Exec(QStringLiteral("ROLLBACK;"));
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

bool LogStoreInTransaction() {
  std::lock_guard<std::recursive_mutex> lock(gStoreLock);
  // IsConnected comes before Handle, so asking this question never opens the file.
  return gConnection && gConnection->IsConnected() && !sqlite3_get_autocommit(gConnection->Handle());
}

void LogStoreClose() {
  std::lock_guard<std::recursive_mutex> lock(gStoreLock);
  // Destroying the connection closes the file. The next LogStoreOpen creates a new connection with
  // the current LogFileName.
  gConnection.reset();
  gPrepared = false;
}

namespace {
// Releases the connection when the program ends.
struct TLogStoreFinalizer {
  // Runs when static objects are destroyed at program end. It releases a connection that
  // LogStoreClose had not already freed.
  ~TLogStoreFinalizer() { LogStoreClose(); }
} gLogStoreFinalizer;
}  // namespace
