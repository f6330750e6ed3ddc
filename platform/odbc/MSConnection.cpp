/*
 * Opens and manages one SQL Server session over ODBC: it builds a driver-specific connection
 * string, connects, applies session options, runs simple queries and transactions, and turns ODBC
 * diagnostics into errors and informational messages. Connect wraps DoConnect with the Before and
 * After events and frees the handle on failure. Check reads the diagnostics for a call's return
 * code, hands a lost connection to ProcessConnectionLost and then raises through RaiseError.
 * Statements register with the connection under FStatementsLock, so that FreeHandle can detach and
 * free their handles and CancelStatements can cancel them from another thread. The default driver
 * name is process-wide state guarded by its own mutex.
 */
#include "platform/odbc/MSConnection.h"

#include <QRegularExpression>
#include <algorithm>
#include <mutex>

#include "platform/SqlMonitor.h"
#include "platform/odbc/MSStatement.h"
#include "platform/odbc/OdbcEnv.h"

using namespace MSAccess::detail;

namespace {
// Guards gDefaultDriver, which any thread may read or replace.
std::mutex gDriverMutex;
QString gDefaultDriver = QStringLiteral("FreeTDS");

// Any driver name containing "tds" in any case is treated as FreeTDS, which changes the quoting,
// the server and port syntax and the encryption keyword.
bool IsFreeTDS(const QString& driver) { return driver.contains(QLatin1String("tds"), Qt::CaseInsensitive); }

// "[FreeTDS][SQL Server]Login failed" -> "Login failed"
QString StripVendorPrefixes(QString text) {
  while (text.startsWith(QLatin1Char('['))) {
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    // A '[' with no closing ']' stops the stripping and keeps the rest as it is.
    if (close < 0) break;
    text.remove(0, close + 1);
  }
  return text.trimmed();
}

// Messages the client library raises itself about the network (FreeTDS numbers them
// from 20000 and may report them under the informational state 01000).
bool IsClientLibraryError(int native) { return native >= 20000 && native < 21000; }
}  // namespace

namespace MSAccess {

QString DefaultDriverName() {
  std::lock_guard<std::mutex> lock(gDriverMutex);
  return gDefaultDriver;
}

void SetDefaultDriverName(const QString& name) {
  std::lock_guard<std::mutex> lock(gDriverMutex);
  gDefaultDriver = name;
}

QStringList InstalledDrivers() {
  QStringList result;
  SQLWCHAR desc[512];
  SQLWCHAR attrs[2048];
  SQLSMALLINT descLen = 0, attrLen = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDriversW(Environment(), direction, desc, 512, &descLen, attrs, 2048, &attrLen))) {
    // descLen counts characters and may exceed the buffer when the name was cut short, so it is
    // capped at 511, the room left before the terminator.
    result << QString(reinterpret_cast<const QChar*>(desc), qMin<int>(descLen, 511));
    direction = SQL_FETCH_NEXT;
  }
  return result;
}

QString DriverForProvider(MSAccess::TMSProvider provider, const QStringList& installed, const QString& defaultDriver) {
  const QString d17 = QStringLiteral("ODBC Driver 17 for SQL Server");
  const QString d18 = QStringLiteral("ODBC Driver 18 for SQL Server");
  auto has = [&](const QString& n) { return installed.contains(n, Qt::CaseInsensitive); };
  switch (provider) {
    case MSAccess::TMSProvider::prAuto:
    case MSAccess::TMSProvider::prSQL:
    case MSAccess::TMSProvider::prDirect:
      return defaultDriver;
    case MSAccess::TMSProvider::prNativeClient:
      // Native Client prefers Driver 17 and falls back to 18; MSOLEDB prefers 18 and falls back to
      // 17; without either, both use the default driver.
      return has(d17) ? d17 : has(d18) ? d18 : defaultDriver;
    case MSAccess::TMSProvider::prMSOLEDB:
      return has(d18) ? d18 : has(d17) ? d17 : defaultDriver;
    case MSAccess::TMSProvider::prCompact:
      // An empty name is what BuildConnectionString turns into the "not supported" error.
      return QString();
  }
  return defaultDriver;
}

QString QuoteConnectionValue(const QString& value, bool freeTds) {
  static const QRegularExpression special(QStringLiteral("[;{}=\\s\\[\\](),?*!@]"));
  if (freeTds) {
    // FreeTDS reads a value up to the next ';' and takes a braced value only when it
    // holds no '}' (it does not undo the doubling).
    if (!value.contains(QLatin1Char(';')) && !value.startsWith(QLatin1Char('{'))) return value;
    // Examples with FreeTDS: "abc" is passed as it is, "a;b" becomes "{a;b}", and "{x" becomes
    // "{{x}".
    if (!value.contains(QLatin1Char('}'))) return QLatin1Char('{') + value + QLatin1Char('}');
    throw EMSError(QStringLiteral("A login setting holds both ';' and '}', which the FreeTDS driver cannot receive"));
  }
  if (!value.contains(special)) return value;
  QString v = value;
  v.replace(QLatin1String("}"), QLatin1String("}}"));
  // Other drivers: a value with any special character is braced with '}' doubled, so "a;b}"
  // becomes "{a;b}}}".
  return QLatin1Char('{') + v + QLatin1Char('}');
}

void SplitServer(const QString& server, QString& host, int& port) {
  host = server.trimmed();
  port = 0;
  // The last ',' or ':' separates the port. "db,1433" gives host "db" and port 1433; "db:abc" or a
  // port outside 1..65535 leaves the whole text as host and port 0; a separator at position 0 is
  // never split.
  const qsizetype sep = host.lastIndexOf(QRegularExpression(QStringLiteral("[,:]")));
  if (sep > 0) {
    bool ok = false;
    const int p = host.mid(sep + 1).trimmed().toInt(&ok);
    if (ok && p > 0 && p < 65536) {
      port = p;
      host = host.left(sep).trimmed();
    }
  }
}

QString EncryptionOption(TMSEncryption encryption, bool freeTds) {
  switch (encryption) {
    case TMSEncryption::enOff: return freeTds ? QStringLiteral("Encryption=off") : QStringLiteral("Encrypt=no");
    // For drivers other than FreeTDS, requesting encryption sends the same option as turning it
    // off.
    case TMSEncryption::enRequest: return freeTds ? QStringLiteral("Encryption=request") : QStringLiteral("Encrypt=no");
    case TMSEncryption::enRequire: break;
  }
  return freeTds ? QStringLiteral("Encryption=require") : QStringLiteral("Encrypt=yes");
}

}  // namespace MSAccess

// ---------------------------------------------------------------------------

TMSConnection::TMSConnection(TComponent* AOwner) : TComponent(AOwner) {}

TMSConnection::~TMSConnection() {
  // Close the session quietly: the events belong to objects that may be gone already.
  FreeHandle();
}

void TMSConnection::SetConnected(bool value) {
  // Both calls return at once when the session is already in the requested state, so repeated sets
  // fire no events.
  if (value) Connect();
  else Disconnect();
}

void TMSConnection::Connect() {
  if (Connected()) return;
  // BeforeConnect runs before the try, so if it throws, no handle is freed and AfterConnect never
  // runs.
  if (BeforeConnect) BeforeConnect(this);
  try {
    DoConnect();
  } catch (...) {
    // A connect step that failed after the login leaves no half-open session behind.
    FreeHandle();
    throw;
  }
  if (AfterConnect) AfterConnect(this);
}

void TMSConnection::Disconnect() {
  if (!Connected()) return;
  if (BeforeDisconnect) BeforeDisconnect(this);
  DoDisconnect();
  if (AfterDisconnect) AfterDisconnect(this);
}

void TMSConnection::EnsureConnected() {
  if (!Connected()) Connect();
}

QString TMSConnection::ResolvedDriverName() const {
  if (!FDriverName.isEmpty()) return FDriverName;
  // Only these two providers need the driver manager's list; the others skip the enumeration.
  const bool askManager =
      FProvider == MSAccess::TMSProvider::prNativeClient || FProvider == MSAccess::TMSProvider::prMSOLEDB;
  return MSAccess::DriverForProvider(FProvider, askManager ? MSAccess::InstalledDrivers() : QStringList(),
                                     MSAccess::DefaultDriverName());
}

QString TMSConnection::BuildConnectionString() const {
  const QString driver = ResolvedDriverName();
  if (driver.isEmpty()) throw EMSError(QStringLiteral("SQL Server Compact is not supported by this access layer"));
  const bool tds = IsFreeTDS(driver);
  QString host;
  int port = 0;
  MSAccess::SplitServer(FServer, host, port);

  QStringList parts;
  parts << QStringLiteral("Driver={%1}").arg(driver);
  if (tds) {
    parts << QStringLiteral("Server=") + MSAccess::QuoteConnectionValue(host, tds);
    if (port > 0) parts << QStringLiteral("Port=%1").arg(port);
    // FreeTDS takes the port as its own key and is asked for protocol 7.4 and UTF-8 client text.
    parts << QStringLiteral("TDS_Version=7.4") << QStringLiteral("ClientCharset=UTF-8");
  } else {
    parts << QStringLiteral("Server=") +
                 MSAccess::QuoteConnectionValue(port > 0 ? QStringLiteral("%1,%2").arg(host).arg(port) : host, tds);
    if (!FAutoTranslate) parts << QStringLiteral("AutoTranslate=no");
  }
  if (!FDatabase.isEmpty()) parts << QStringLiteral("Database=") + MSAccess::QuoteConnectionValue(FDatabase, tds);
  if (FAuthentication == TMSAuthentication::auWindows) {
    // Windows authentication sends no user name or password.
    parts << QStringLiteral("Trusted_Connection=Yes");
  } else {
    parts << QStringLiteral("UID=") + MSAccess::QuoteConnectionValue(FUsername, tds);
    parts << QStringLiteral("PWD=") + MSAccess::QuoteConnectionValue(FPassword, tds);
  }
  if (!FApplicationName.isEmpty()) parts << QStringLiteral("APP=") + MSAccess::QuoteConnectionValue(FApplicationName, tds);
  parts << MSAccess::EncryptionOption(FEncryption, tds);
  if (FMultipleActiveResultSets) parts << QStringLiteral("MARS_Connection=Yes");
  // Extra options are appended verbatim after every generated pair.
  if (!FExtraConnectOptions.trimmed().isEmpty()) parts << FExtraConnectOptions.trimmed();
  // Every pair ends with ';': FreeTDS misreads a braced value that ends the string.
  return parts.join(QLatin1Char(';')) + QLatin1Char(';');
}

void TMSConnection::DoConnect() {
  if (FHdbc) return;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &dbc)))
    throw EMSError(QStringLiteral("The ODBC driver manager could not allocate a connection"));
  if (FConnectionTimeout > 0)
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(FConnectionTimeout)), 0);

  QString connectionString;
  try {
    connectionString = BuildConnectionString();
    FNarrowTextIsUtf8 = IsFreeTDS(ResolvedDriverName());   // it asks for ClientCharset=UTF-8
  } catch (...) {
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    throw;
  }
  // The trace names the target, never the connection string (it holds the password).
  if (SqlMonitor::Active())
    SqlMonitor::Trace(this, QStringLiteral("Connect: %1@%2/%3").arg(FUsername, FServer, FDatabase), TDATraceFlag::tfConnect);

  SQLWCHAR out[1024];
  SQLSMALLINT outLen = 0;
  const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, W(connectionString), SQL_NTS, out, 1024, &outLen,
                                         SQL_DRIVER_NOPROMPT);
  // Overwrites this string's characters once the driver has it, so the password does not stay in
  // this buffer.
  connectionString.fill(QLatin1Char(' '));
  // Diagnostics are read before the handle can be freed, because they live on it.
  QVector<TMSErrorItem> errors = ReadDiagnostics(SQL_HANDLE_DBC, dbc, rc);
  if (!SQL_SUCCEEDED(rc)) {
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    // A failed connect with no diagnostic record still raises, using a generic connection-failure
    // entry of severity 16.
    if (errors.isEmpty()) {
      TMSErrorItem item;
      item.SQLState = QStringLiteral("08001");
      item.Class = 16;
      item.Message = QStringLiteral("Unable to connect to the server");
      errors << item;
    }
    RaiseError(errors);
  }
  // The handle is stored before ApplySessionOptions, whose query runs a statement on this
  // connection; if that query throws, Connect's catch frees the handle.
  FHdbc = dbc;
  FSPID = 0;
  FInTransaction = false;
  ApplySessionOptions();
}

void TMSConnection::ApplySessionOptions() {
  QStringList sets;
  // A negative FDefaultLockTimeout leaves the server's lock timeout as it is.
  if (FDefaultLockTimeout >= 0) sets << QStringLiteral("SET LOCK_TIMEOUT %1").arg(FDefaultLockTimeout);
  switch (FIsolationLevel) {
    case TMSIsolationLevel::ilReadCommitted: break;
    case TMSIsolationLevel::ilReadUncommitted: sets << QStringLiteral("SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"); break;
    case TMSIsolationLevel::ilRepeatableRead: sets << QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"); break;
    case TMSIsolationLevel::ilIsolated: sets << QStringLiteral("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"); break;
    case TMSIsolationLevel::ilSnapshot: sets << QStringLiteral("SET TRANSACTION ISOLATION LEVEL SNAPSHOT"); break;
  }
  // The session id comes back with the options: one round trip for both.
  sets << QStringLiteral("SELECT @@SPID");
  // QueryValue returns the first column of the first result that has columns, so the SET
  // statements, which return none, are passed over and @@SPID is read.
  FSPID = QueryValue(sets.join(QStringLiteral("; "))).ToInt();
}

void TMSConnection::DoDisconnect() {
  if (SqlMonitor::Active() && FHdbc)
    SqlMonitor::Trace(this, QStringLiteral("Disconnect: %1@%2/%3").arg(FUsername, FServer, FDatabase), TDATraceFlag::tfConnect);
  FreeHandle();
}

void TMSConnection::FreeHandle() {
  // The statements lose their handles under the lock; the driver frees them after it,
  // so that a cancel from another thread never waits for a free.
  QVector<void*> handles;
  {
    std::lock_guard<std::mutex> lock(FStatementsLock);
    // Handles are detached under the lock but freed after it, so CancelStatements, which takes the
    // same lock, never touches a handle being freed.
    for (TMSStatement* s : FStatements) handles << s->DetachHandleLocked();
    FStatements.clear();
  }
  for (void* h : handles)
    if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
  if (FHdbc) {
    SQLHDBC dbc = FHdbc;
    FHdbc = nullptr;
    // An open transaction is rolled back before the disconnect.
    if (FInTransaction) SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  FSPID = 0;
  FInTransaction = false;
}

void TMSConnection::Reconnect() {
  FreeHandle();
  DoConnect();
}

void TMSConnection::RegisterStatement(TMSStatement* s) {
  std::lock_guard<std::mutex> lock(FStatementsLock);
  // Registering the same statement twice keeps one entry.
  if (!FStatements.contains(s)) FStatements.append(s);
}

void TMSConnection::UnregisterStatement(TMSStatement* s) {
  std::lock_guard<std::mutex> lock(FStatementsLock);
  FStatements.removeAll(s);
}

void TMSConnection::CancelStatements() {
  std::lock_guard<std::mutex> lock(FStatementsLock);
  for (TMSStatement* s : FStatements) s->CancelLocked();
}

QVector<TMSErrorItem> TMSConnection::ReadDiagnostics(short handleType, void* handle, short rc,
                                                     QVector<TMSErrorItem>* AInfos) {
  QVector<TMSErrorItem> errors;
  // Plain success and still-executing calls have no records to read; SQL_SUCCESS_WITH_INFO and
  // SQL_ERROR do.
  if (rc == SQL_SUCCESS || rc == SQL_INVALID_HANDLE || rc == SQL_STILL_EXECUTING || !handle) return errors;
  QVector<TMSErrorItem> infos;
  for (SQLSMALLINT rec = 1;; ++rec) {
    SQLWCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLWCHAR text[1024];
    SQLSMALLINT textLen = 0;
    SQLRETURN r = SQLGetDiagRecW(handleType, handle, rec, state, &native, text, 1024, &textLen);
    if (r == SQL_NO_DATA || !SQL_SUCCEEDED(r)) break;
    TMSErrorItem item;
    item.SQLState = FromW(state, 5);
    item.ErrorCode = native;
    QString message;
    // textLen is the full length even when the text was cut off, so a value of 1024 or more means
    // the record is read again into a buffer of that size.
    if (textLen >= 1024) {   // longer than the buffer: ask again with room for all of it
      QVector<SQLWCHAR> big(textLen + 1);
      SQLSMALLINT len2 = 0;
      SQLGetDiagRecW(handleType, handle, rec, state, &native, big.data(), textLen + 1, &len2);
      message = FromW(big.data(), qMin<int>(len2, textLen));
    } else {
      message = FromW(text, textLen);
    }
    item.Message = StripVendorPrefixes(message);
    SQLINTEGER value = 0;
    bool haveSeverity = false;
    if (SQL_SUCCEEDED(SQLGetDiagField(handleType, handle, rec, kDiagSsSeverity, &value, SQL_IS_INTEGER, nullptr))) {
      item.Class = value;
      haveSeverity = true;
    }
    if (SQL_SUCCEEDED(SQLGetDiagField(handleType, handle, rec, kDiagSsMsgState, &value, SQL_IS_INTEGER, nullptr)))
      item.State = value;
    if (SQL_SUCCEEDED(SQLGetDiagField(handleType, handle, rec, kDiagSsLine, &value, SQL_IS_INTEGER, nullptr)))
      item.LineNumber = value;
    // A server message (state 01000) of severity 10 or less is informational; other
    // 01xxx states are the driver's own warnings (truncated data, changed option).
    const bool warning = item.SQLState.startsWith(QLatin1String("01"));
    // Example: state 01000 with severity 10 is informational; state 01000 with a client-library
    // number such as 20003 is an error; 01004 is a driver warning and is dropped; 42000 is an
    // error.
    if (item.SQLState == QLatin1String("01000") && !IsClientLibraryError(native) &&
        (!haveSeverity || item.Class <= 10)) {
      item.Informational = true;
      infos << item;
    } else if (!warning || IsClientLibraryError(native)) {
      // An error reported with no severity, or with one of 10 or less, is raised to severity 16.
      if (!haveSeverity || item.Class <= 10) item.Class = qMax(item.Class, 16);
      errors << item;
    }
  }
  // Informational records go to the caller's list when one is given, and are also traced and
  // passed to OnInfoMessage one at a time.
  if (AInfos) *AInfos += infos;
  for (const TMSErrorItem& info : infos) {
    if (SqlMonitor::Active()) SqlMonitor::Trace(this, info.Message, TDATraceFlag::tfMisc);
    if (OnInfoMessage) {
      EMSError e(QVector<TMSErrorItem>{info});
      OnInfoMessage(this, e);
    }
  }
  // A call that failed without any error record still yields a generic HY000 entry, so callers
  // always have something to raise.
  if (rc == SQL_ERROR && errors.isEmpty()) {
    TMSErrorItem item;
    item.SQLState = QStringLiteral("HY000");
    item.Class = 16;
    item.Message = QStringLiteral("Unknown error");
    errors << item;
  }
  return errors;
}

bool TMSConnection::IsConnectionLost(const QVector<TMSErrorItem>& errors) {
  for (const TMSErrorItem& e : errors) {
    if (e.SQLState == QLatin1String("08S01") || e.SQLState == QLatin1String("08S02") ||
        e.SQLState == QLatin1String("08003") || e.SQLState == QLatin1String("08007"))
      return true;
    // Client-library message numbers, in the range that IsClientLibraryError covers, that also
    // count as a lost connection.
    if (e.ErrorCode == 20017 || e.ErrorCode == 20004 || e.ErrorCode == 20006) return true;
  }
  if (!FHdbc) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  // With no matching record, the driver is asked whether the connection is dead; a driver that
  // cannot tell counts as alive.
  if (SQL_SUCCEEDED(SQLGetConnectAttr(FHdbc, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr)))
    return dead == SQL_CD_TRUE;
  return false;
}

TRetryMode TMSConnection::ProcessConnectionLost(TConnLostCause cause) {
  TRetryMode mode = TRetryMode::rmRaise;
  if (SqlMonitor::Active()) SqlMonitor::Trace(this, QStringLiteral("Connection lost"), TDATraceFlag::tfError);
  if (OnConnectionLost) OnConnectionLost(this, this, cause, mode);
  // The OnConnectionLost handler may change mode: rmRaise, the default, drops the session; any
  // other mode reconnects at once.
  if (mode == TRetryMode::rmRaise) FreeHandle();
  else Reconnect();
  return mode;
}

void TMSConnection::RaiseError(const QVector<TMSErrorItem>& errors) {
  EMSError e(errors);
  if (SqlMonitor::Active()) SqlMonitor::Trace(this, e.Message(), TDATraceFlag::tfError);
  bool fail = true;
  if (OnError) OnError(this, e, fail);
  // When OnError clears fail, Abort is called instead of throwing e.
  if (fail) throw e;
  Abort();
}

void TMSConnection::Check(short rc, TConnLostCause cause) {
  QVector<TMSErrorItem> errors = ReadDiagnostics(SQL_HANDLE_DBC, FHdbc, rc);
  // Diagnostics are read before this test, so a call that succeeded with information still
  // delivers its informational messages.
  if (SQL_SUCCEEDED(rc)) return;
  if (IsConnectionLost(errors)) ProcessConnectionLost(cause);
  // Raises even after a reconnect, so the failed call is never reported as done.
  RaiseError(errors);
}

QString TMSConnection::ServerVersion() {
  EnsureConnected();
  SQLWCHAR buf[128];
  SQLSMALLINT len = 0;
  Check(SQLGetInfoW(FHdbc, SQL_DBMS_VER, buf, sizeof(buf), &len), TConnLostCause::clServiceQuery);
  // SQLGetInfoW reports bytes, so len / 2 gives characters, capped at 127.
  return FromW(buf, qMin<int>(len / 2, 127));
}

void TMSConnection::GetDatabaseNames(QStringList& AList) {
  AList.clear();
  TMSStatement st(this);
  st.Execute(QStringLiteral("SELECT name FROM sys.databases ORDER BY name"));
  while (st.Fetch()) AList << st.GetString(0).value_or(QString());
}

int TMSConnection::SPID() {
  // 0 means unknown; the value is queried once and then kept until the handle is freed.
  if (FSPID == 0) FSPID = QueryValue(QStringLiteral("SELECT @@SPID")).ToInt();
  return FSPID;
}

int64_t TMSConnection::ExecSQL(const QString& ASQL, const QVector<Variant>& AParams) {
  TMSStatement st(this);
  st.Execute(ASQL, AParams);
  int64_t rows = st.RowsAffected();
  // Drain every result so that the messages of later statements are read too.
  while (st.MoreResults())
    if (st.RowsAffected() >= 0) rows = st.RowsAffected();
  return rows;
}

Variant TMSConnection::QueryValue(const QString& ASQL, const QVector<Variant>& AParams) {
  TMSStatement st(this);
  st.Execute(ASQL, AParams);
  do {
    if (st.ColumnCount() > 0) {
      // The first row's first column, or Null when that result has no rows.
      Variant v = st.Fetch() ? st.GetVariant(0) : Variant::Null();
      // Read the result to its end: closing it early costs a cancel and its answer.
      while (st.Fetch()) {
      }
      st.Close();
      return v;
    }
  } while (st.MoreResults());
  // Null also when no result has any columns.
  return Variant::Null();
}

void TMSConnection::StartTransaction() {
  EnsureConnected();
  if (SqlMonitor::Active()) SqlMonitor::Trace(this, QStringLiteral("Start transaction"), TDATraceFlag::tfTransact);
  // Autocommit off starts the transaction; FInTransaction is set only after the call succeeds.
  Check(SQLSetConnectAttr(FHdbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER),
        TConnLostCause::clTransStart);
  FInTransaction = true;
}

void TMSConnection::Commit() {
  if (!FHdbc || !FInTransaction) return;
  if (SqlMonitor::Active()) SqlMonitor::Trace(this, QStringLiteral("Commit"), TDATraceFlag::tfTransact);
  Check(SQLEndTran(SQL_HANDLE_DBC, FHdbc, SQL_COMMIT), TConnLostCause::clExecute);
  // Cleared only after a successful commit, so a failed commit that frees the handle still rolls
  // back in FreeHandle.
  FInTransaction = false;
  Check(SQLSetConnectAttr(FHdbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER),
        TConnLostCause::clExecute);
}

void TMSConnection::Rollback() {
  if (!FHdbc || !FInTransaction) return;
  if (SqlMonitor::Active()) SqlMonitor::Trace(this, QStringLiteral("Rollback"), TDATraceFlag::tfTransact);
  // Cleared before the rollback, so a failed rollback that frees the handle does not try to roll
  // back a second time.
  FInTransaction = false;
  Check(SQLEndTran(SQL_HANDLE_DBC, FHdbc, SQL_ROLLBACK), TConnLostCause::clExecute);
  Check(SQLSetConnectAttr(FHdbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER),
        TConnLostCause::clExecute);
}
