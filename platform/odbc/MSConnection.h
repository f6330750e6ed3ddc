#pragma once
// One SQL Server session over ODBC. TMSConnection keeps the login settings, opens
// and closes the session in two overridable steps (DoConnect, DoDisconnect), runs
// statements with positional parameters, and reports what the server says through
// three events: OnError for errors, OnInfoMessage for PRINT and other messages of
// severity 10 or less, and OnConnectionLost when the physical session is gone. The
// answer to OnConnectionLost (its retry mode) decides whether the failed statement
// raises, the session is reopened and the statement raises, or the session is
// reopened and the statement repeated.
//
// A connection is used by one thread at a time. The one exception is cancelling:
// CancelStatements (and TMSStatement::Cancel) may be called from any thread; the
// statements' lock (FStatementsLock) guards the list of statements and every
// statement handle, so a handle is never cancelled while, or after, it is freed.
//
// Provider choice and ODBC driver (see DriverForProvider):
//   prAuto, prSQL, prDirect -> the default driver (DefaultDriverName(), "FreeTDS"
//                              unless the host changes it); prDirect names the
//                              driver that speaks TDS itself, which FreeTDS does.
//   prNativeClient          -> "ODBC Driver 17 for SQL Server", else 18, else default
//   prMSOLEDB               -> "ODBC Driver 18 for SQL Server", else 17, else default
//   prCompact               -> refused: SQL Server Compact is an embedded file
//                              engine no ODBC driver here serves.
// An explicit DriverName set on the connection wins over the provider choice.

#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Component.h"
#include "platform/Variant.h"
#include "platform/odbc/MSError.h"

namespace MSAccess {
// The client library choice. It lives in this namespace because the host-hook
// registry (common/) declares the same choice as a plain enumeration with the same
// values in the same order; convert with static_cast.
enum class TMSProvider { prAuto, prSQL, prNativeClient, prCompact, prDirect, prMSOLEDB };
}  // namespace MSAccess
enum class TMSAuthentication { auWindows, auServer };
enum class TMSIsolationLevel { ilReadCommitted, ilReadUncommitted, ilRepeatableRead, ilIsolated, ilSnapshot };
// Encryption (TLS) of the session, in the terms of the drivers' connection strings:
//   enOff      none where the driver can do without (FreeTDS "Encryption=off"; Microsoft's
//              drivers still encrypt the login: "Encrypt=no")
//   enRequest  what the server offers, at least the login (FreeTDS "Encryption=request";
//              Microsoft "Encrypt=no")
//   enRequire  the whole session, or no session (FreeTDS "Encryption=require"; Microsoft
//              "Encrypt=yes", which also checks the server's certificate)
// The default is enRequire: no password or data crosses the network in the clear.
enum class TMSEncryption { enOff, enRequest, enRequire };
enum class TConnLostCause {
  clUnknown, clExecute, clOpen, clRefresh, clApply, clServiceQuery, clTransStart, clConnectionApply, clConnect
};
enum class TRetryMode { rmRaise, rmReconnect, rmReconnectExecute };

class TMSStatement;

namespace MSAccess {
// The driver used for prAuto and friends. Process-wide; set it before connecting.
QString DefaultDriverName();
void SetDefaultDriverName(const QString& name);
// The ODBC drivers registered with the driver manager.
QStringList InstalledDrivers();
// Maps a provider choice onto an ODBC driver name (empty for an unsupported choice).
QString DriverForProvider(MSAccess::TMSProvider provider, const QStringList& installed, const QString& defaultDriver);
// Quotes one value of an ODBC connection string: plain when it holds nothing
// special, otherwise in braces with every closing brace doubled. For FreeTDS
// (freeTds true) a value is plain unless it holds ';' or starts with '{', then braced;
// one holding both ';' and '}' cannot be sent and raises EMSError (without the value).
QString QuoteConnectionValue(const QString& value, bool freeTds = false);
// Splits "host,port" or "host:port" (no instance name) into host and port; port 0 when absent.
void SplitServer(const QString& server, QString& host, int& port);
// The connection-string pair that asks the driver for the encryption ("Encryption=..."
// for FreeTDS, "Encrypt=..." for Microsoft's drivers).
QString EncryptionOption(TMSEncryption encryption, bool freeTds);
}  // namespace MSAccess

class TMSConnection : public TComponent {
public:
  using TNotifyEvent = std::function<void(TComponent* Sender)>;
  using TErrorEvent = std::function<void(TComponent* Sender, EMSError& E, bool& Fail)>;
  using TInfoMessageEvent = std::function<void(TComponent* Sender, const EMSError& E)>;
  using TConnectionLostEvent =
      std::function<void(TComponent* Sender, TComponent* Component, TConnLostCause ConnLostCause, TRetryMode& RetryMode)>;

  explicit TMSConnection(TComponent* AOwner = nullptr);
  ~TMSConnection() override;

  // Login settings. Changing one does not touch an open session; it applies at the next connect.
  const QString& Server() const { return FServer; }
  void SetServer(const QString& v) { FServer = v; }
  const QString& Database() const { return FDatabase; }
  void SetDatabase(const QString& v) { FDatabase = v; }
  const QString& Username() const { return FUsername; }
  void SetUsername(const QString& v) { FUsername = v; }
  const QString& Password() const { return FPassword; }
  void SetPassword(const QString& v) { FPassword = v; }
  // Kept for compatibility: no driver prompt is shown, the login runs without one.
  bool LoginPrompt() const { return FLoginPrompt; }
  void SetLoginPrompt(bool v) { FLoginPrompt = v; }
  TMSAuthentication Authentication() const { return FAuthentication; }
  void SetAuthentication(TMSAuthentication v) { FAuthentication = v; }
  MSAccess::TMSProvider Provider() const { return FProvider; }
  void SetProvider(MSAccess::TMSProvider v) { FProvider = v; }
  const QString& DriverName() const { return FDriverName; }
  void SetDriverName(const QString& v) { FDriverName = v; }
  const QString& ApplicationName() const { return FApplicationName; }
  void SetApplicationName(const QString& v) { FApplicationName = v; }
  TMSEncryption Encryption() const { return FEncryption; }
  void SetEncryption(TMSEncryption v) { FEncryption = v; }
  // Further "key=value;" pairs for the driver (e.g. "TrustServerCertificate=yes" for
  // Microsoft's drivers and a server with a self-signed certificate).
  const QString& ExtraConnectOptions() const { return FExtraConnectOptions; }
  void SetExtraConnectOptions(const QString& v) { FExtraConnectOptions = v; }
  int ConnectionTimeout() const { return FConnectionTimeout; }   // seconds, login included
  void SetConnectionTimeout(int v) { FConnectionTimeout = v; }
  int DefaultLockTimeout() const { return FDefaultLockTimeout; } // ms; -1 = the server's default (wait)
  void SetDefaultLockTimeout(int v) { FDefaultLockTimeout = v; }
  // Seconds a statement of this connection may run before the driver cancels it and
  // raises "Timeout expired" (0: no limit, the default). A statement's own timeout
  // wins (TMSStatement::SetQueryTimeout).
  int StatementTimeout() const { return FStatementTimeout; }
  // Whether the driver hands out narrow text (SQL_C_CHAR) in UTF-8: FreeTDS, whose
  // connection string asks for it; known once connected.
  bool NarrowTextIsUtf8() const { return FNarrowTextIsUtf8; }
  void SetStatementTimeout(int v) { FStatementTimeout = v; }
  TMSIsolationLevel IsolationLevel() const { return FIsolationLevel; }
  void SetIsolationLevel(TMSIsolationLevel v) { FIsolationLevel = v; }
  bool MultipleActiveResultSets() const { return FMultipleActiveResultSets; }
  void SetMultipleActiveResultSets(bool v) { FMultipleActiveResultSets = v; }
  bool AutoTranslate() const { return FAutoTranslate; }
  void SetAutoTranslate(bool v) { FAutoTranslate = v; }

  bool Connected() const { return FHdbc != nullptr; }
  void SetConnected(bool value);
  void Connect();
  void Disconnect();

  // Server facts; each opens the session when needed.
  QString ServerVersion();
  void GetDatabaseNames(QStringList& AList);
  // The server's session id, asked once per session and cached until marked unknown.
  int SPID();
  void MarkSPIDUnknown() { FSPID = 0; }
  bool SPIDKnown() const { return FSPID != 0; }

  // Runs a statement (no result set expected); '?' marks the positional parameters.
  // Returns the rows affected (-1 when the server reports none).
  int64_t ExecSQL(const QString& ASQL, const QVector<Variant>& AParams = {});
  // First column of the first row; Null when there is no row.
  Variant QueryValue(const QString& ASQL, const QVector<Variant>& AParams = {});

  // Asks the server to stop every statement of this connection that is running (the
  // driver's cancel). Any thread may call it; the statements raise on their own thread.
  void CancelStatements();

  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return FInTransaction; }

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TErrorEvent OnError;
  TInfoMessageEvent OnInfoMessage;
  TConnectionLostEvent OnConnectionLost;

  QString ClassName() const override { return QStringLiteral("TMSConnection"); }

  // --- used by TMSStatement ------------------------------------------------
  void* Handle() const { return FHdbc; }
  // Opens the session when it is closed (on first use).
  void EnsureConnected();
  // Reads every diagnostic record of a handle after a call that returned rc: fires
  // OnInfoMessage for each informational one (and appends it to AInfos when given)
  // and returns the error records.
  QVector<TMSErrorItem> ReadDiagnostics(short handleType, void* handle, short rc,
                                        QVector<TMSErrorItem>* AInfos = nullptr);
  // True when the failed call means the physical session is gone.
  bool IsConnectionLost(const QVector<TMSErrorItem>& errors);
  // Asks OnConnectionLost what to do and does it: rmRaise closes the dead session,
  // the others open a new one (a failed reopen raises its own error). Returns the mode.
  TRetryMode ProcessConnectionLost(TConnLostCause cause);
  // Fires OnError and raises: EMSError when Fail stays true, the silent abort otherwise.
  [[noreturn]] void RaiseError(const QVector<TMSErrorItem>& errors);
  // Checks rc of a call on the connection handle itself; raises on failure.
  void Check(short rc, TConnLostCause cause);
  void RegisterStatement(TMSStatement* s);
  void UnregisterStatement(TMSStatement* s);
  std::mutex& StatementsLock() { return FStatementsLock; }

protected:
  // The login: builds the connection string, logs in, applies the session options.
  virtual void DoConnect();
  // Closes the session.
  virtual void DoDisconnect();
  // Closes a session found dead and opens a new one through DoConnect.
  void Reconnect();
  QString BuildConnectionString() const;
  // The ODBC driver this connection logs in through.
  QString ResolvedDriverName() const;

private:
  void FreeHandle();
  // Sets the session options and learns the session id, in one batch.
  void ApplySessionOptions();

  QString FServer, FDatabase, FUsername, FPassword, FDriverName, FApplicationName, FExtraConnectOptions;
  bool FLoginPrompt = false;
  TMSAuthentication FAuthentication = TMSAuthentication::auServer;
  MSAccess::TMSProvider FProvider = MSAccess::TMSProvider::prAuto;
  TMSEncryption FEncryption = TMSEncryption::enRequire;
  int FConnectionTimeout = 15;
  int FDefaultLockTimeout = -1;
  int FStatementTimeout = 0;
  bool FNarrowTextIsUtf8 = false;
  TMSIsolationLevel FIsolationLevel = TMSIsolationLevel::ilReadCommitted;
  bool FMultipleActiveResultSets = false;
  bool FAutoTranslate = true;
  bool FInTransaction = false;
  int FSPID = 0;
  void* FHdbc = nullptr;
  std::mutex FStatementsLock;           // guards FStatements and their handles
  QVector<TMSStatement*> FStatements;   // guarded by FStatementsLock
};
