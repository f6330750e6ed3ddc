#pragma once
// The settings base of the database component: server, database, login, password
// or Windows authentication, the encryption of the sessions, the database user to impersonate after connecting, and
// the connection events the pool hands to every connection it makes. Every setter
// only stores; none of them touches an open connection.

#include <QString>
#include <atomic>
#include <mutex>

#include "platform/Component.h"
#include "platform/odbc/MSConnection.h"

class TvxDatabaseBase : public TComponent {
public:
  explicit TvxDatabaseBase(TComponent* AOwner = nullptr);
  ~TvxDatabaseBase() override;

  bool UseWindowsAuthentication() const { return FUseWindowsAuthentication; }
  void SetUseWindowsAuthentication(bool v) { FUseWindowsAuthentication = v; }
  // Thread-safe: the pool reads it on worker threads while the main thread may change it.
  QString Password() const;
  void SetPassword(const QString& v);
  bool ClearPasswordAfterConnect() const { return FClearPasswordAfterConnect; }
  void SetClearPasswordAfterConnect(bool v) { FClearPasswordAfterConnect = v; }
  const QString& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const QString& v) { FDatabaseName = v; }
  const QString& Username() const { return FUsername; }
  void SetUsername(const QString& v) { FUsername = v; }
  const QString& Server() const { return FServer; }
  void SetServer(const QString& v) { FServer = v; }
  // Encryption of every session (TMSConnection::Encryption); require by default.
  TMSEncryption Encryption() const { return FEncryption; }
  void SetEncryption(TMSEncryption v) { FEncryption = v; }
  bool ConnectionPrompt() const { return FConnectionPrompt; }
  void SetConnectionPrompt(bool v) { FConnectionPrompt = v; }
  // Thread-safe: a failed impersonation on a worker connection empties it.
  QString ExecuteAs() const;
  void SetExecuteAs(const QString& v);
  const QString& ExecuteAsRevert() const { return FExecuteAsRevert; }
  void SetExecuteAsRevert(const QString& v) { FExecuteAsRevert = v; }
  // ExecuteAs when it is neither empty nor blank, otherwise Username.
  QString ExecuteAsOrUserName() const;
  // True after Connect, false after Disconnect; a connection refuses to open while false.
  bool CanConnect() const { return FCanConnect.load(); }
  bool Mars() const { return FMars; }

  const TMSConnection::TNotifyEvent& BeforeConnect() const { return FBeforeConnect; }
  void SetBeforeConnect(TMSConnection::TNotifyEvent e) { FBeforeConnect = std::move(e); }
  const TMSConnection::TNotifyEvent& AfterConnect() const { return FAfterConnect; }
  void SetAfterConnect(TMSConnection::TNotifyEvent e) { FAfterConnect = std::move(e); }
  const TMSConnection::TNotifyEvent& BeforeDisconnect() const { return FBeforeDisconnect; }
  void SetBeforeDisconnect(TMSConnection::TNotifyEvent e) { FBeforeDisconnect = std::move(e); }
  const TMSConnection::TNotifyEvent& AfterDisconnect() const { return FAfterDisconnect; }
  void SetAfterDisconnect(TMSConnection::TNotifyEvent e) { FAfterDisconnect = std::move(e); }
  const TMSConnection::TErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TMSConnection::TErrorEvent e) { FOnError = std::move(e); }

  QString ClassName() const override { return QStringLiteral("TvxDatabaseBase"); }

protected:
  void SetCanConnect(bool v) { FCanConnect = v; }
  void SetMars(bool v) { FMars = v; }

private:
  bool FUseWindowsAuthentication = false;
  QString FPassword;
  bool FClearPasswordAfterConnect = false;
  QString FDatabaseName;
  QString FUsername;
  QString FServer;
  bool FConnectionPrompt = false;
  TMSEncryption FEncryption = TMSEncryption::enRequire;
  QString FExecuteAs;
  QString FExecuteAsRevert;
  std::atomic<bool> FCanConnect{true};
  TMSConnection::TNotifyEvent FBeforeConnect, FAfterDisconnect, FAfterConnect, FBeforeDisconnect;
  TMSConnection::TErrorEvent FOnError;
  bool FMars = false;
  mutable std::mutex FSharedMutex;
};
