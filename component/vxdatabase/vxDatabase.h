#pragma once
// The database component: connection settings of one SQL Server database, a pool
// that gives each calling thread its own connection, Connect / Disconnect, the
// settings' INI section, the SQL-wait cursor, the process-wide default component
// and the transaction log saver.

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "component/thread/vxThread.h"
#include "component/vxdatabase/vxConnection.h"
#include "component/vxdatabase/vxDatabaseBase.h"
#include "platform/StringList.h"
#include "platform/Variant.h"

enum TvxdbType { vxdbtOracle = 0, vxdbtMSSQL = 1, vxdbtSQL = 2 };
enum TvxconnType { ctSDAC = 0, ctODAC = 1, ctODACNET = 2 };
enum TvxFetchAllSetting { faDontModify = 0, faFalse = 1, faTrue = 2 };
enum TvxChangePKeySetting { cpkNull = 0, cpkFalse = 1, cpkTrue = 2 };

class TvxDataset;
class TvxScript;
class TvxStoredProc;

using TSaveTransToLogEvent = std::function<void(TComponent* Sender, const QString& AText)>;

// Defaults for the datasets CreateDataset makes.
class TvxDatabaseTemplate {
public:
  bool QueryRecordCount() const { return FQueryRecordCount; }
  void SetQueryRecordCount(bool v) { FQueryRecordCount = v; }
  bool FetchAll() const { return FFetchAll; }
  void SetFetchAll(bool v) { FFetchAll = v; }
  int FetchCount() const { return FFetchCount; }
  void SetFetchCount(int v) { FFetchCount = v; }

private:
  bool FQueryRecordCount = true;
  bool FFetchAll = false;
  int FFetchCount = 50;
};

class TvxDatabase : public TvxDatabaseBase {
public:
  static constexpr int AllThreadGroups = 1000;

  explicit TvxDatabase(TComponent* AOwner = nullptr);
  ~TvxDatabase() override;

  void Connect();
  void Disconnect(const QString& AMessage = QString());
  bool Connected();
  void SetConnected(bool value);

  TvxconnType ConnectionType() const { return FConnectionType; }
  void SetConnectionType(TvxconnType v);
  TvxdbType DatabaseType() const { return FDatabaseType; }
  void SetDatabaseType(TvxdbType v);

  // The calling thread's connection (made on first use).
  TvxMSConnection* IntConnectionMS();
  // IntConnectionMS for ctSDAC, otherwise nothing.
  TvxMSConnection* Connection();
  TvxMSConnectionPool* ConnectionPool() const { return FConnectionPool; }
  int ConnectionSPID();
  QString ServerVersion();
  void GetDatabaseNames(QStringList& AList);
  bool IsOracle() const { return false; }
  bool IsSQLServer2005() const { return false; }
  bool MultipleActiveResultSets();
  void SetMultipleActiveResultSets(bool v);

  void CopyConnSettingFromDatabase(TvxDatabase* Adb);
  void LoadSettingsFromINI(const QString& AINIfile, const QString& ASection);
  void SaveSettingsToINI(const QString& AINIfile, const QString& ASection);
  void ClearConnectionPool();
  void ClearConnectionVariables();

  const QString& DisconnectMessage() const { return FDisconnectMessage; }
  const QString& OpenedTransactionName() const { return FOpenedTransactionName; }
  bool AutoSetupDataSources() const { return FAutoSetupDataSources; }
  void SetAutoSetupDataSources(bool v) { FAutoSetupDataSources = v; }
  TvxDatabaseTemplate& DatasetSettings() { return FDatasetSettings; }
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool v);
  int Port() const { return FPort; }
  void SetPort(int v) { FPort = v; }
  bool Debug() const { return FDebug; }
  void SetDebug(bool v) { FDebug = v; }
  const QString& Schema() const { return FSchema; }
  void SetSchema(const QString& v) { FSchema = v; }
  const QString& CharSet() const { return FCharSet; }
  void SetCharSet(const QString& v);
  bool UseUnicode() const { return FUseUnicode; }
  void SetUseUnicode(bool v);
  void SetanUserID(int v) { FanUserID = v; }
  int anUserID() const { return FanUserID; }
  int LCID() const { return FLCID; }
  bool AllowFetchAllFalse() const { return FAllowFetchAllFalse; }
  void SetAllowFetchAllFalse(bool v);
  TvxFetchAllSetting ModifyFetchAll() const { return FModifyFetchAll; }
  void SetModifyFetchAll(TvxFetchAllSetting v) { FModifyFetchAll = v; }
  TvxChangePKeySetting AllowVxChangePKey() const { return FAllowVxChangePKey; }
  void SetAllowVxChangePKey(TvxChangePKeySetting v) { FAllowVxChangePKey = v; }
  const QString& ProviderName() const { return FProviderName; }
  void SetProviderName(const QString& v) { FProviderName = v; }
  bool VisualActive() const { return FVisualActive; }
  void SetVisualActive(bool v) { FVisualActive = v; }
  // name=value lines mirroring AutoCommit, Charset, UseUnicode and Schema; every
  // change of the list is read back (ApplySpecificOptions).
  TStringList& SpecificOptions();
  void SetSpecificOptions(const QStringList& ALines);
  void ApplySpecificOptions();

  // Receives the transaction texts of the saver thread (TSaveTransLogThread) while this
  // component is DefaultDatabase. Assigning waits for a handler call in progress.
  TSaveTransToLogEvent OnSaveTransToLog() const;
  void SetOnSaveTransToLog(TSaveTransToLogEvent AHandler);
  std::function<void(TComponent*)> OnBeforeChangePKey;

  // --- Datasets, statements, one-value queries, named transactions, identity and
  // existence tests (vxDatabaseQueries.cpp) ---
  // A new query dataset bound to this component (nothing unless ctSDAC).
  TvxDataset* CreateDataset(TComponent* AOwner = nullptr);
  // A new script owned by AOwner (or this component) and bound to this component; for
  // a connection type other than ctSDAC it has no inner query.
  TvxScript* CreateScript(TComponent* AOwner = nullptr);
  // A new stored procedure wrapper owned by AOwner (or this component), bound to it.
  TvxStoredProc* CreateStoredProc(TComponent* AOwner = nullptr);
  // Runs ASQL as one batch through a script made for the purpose, when ASQL is not
  // blank and the component is connected; server errors propagate. AOraCompatibility
  // has no effect.
  void ExecScript(const QString& ASQL, bool AOraCompatibility = false);
  bool ExecSQL(const QString& ASQL, const QVector<Variant>& Params = {});
  bool ExecSQLNoParam(const QString& ASQL);
  int GetIntValue(const QString& ASQL, int ADefaultValue);
  bool FindIntValue(const QString& ASQL, int& AValue);
  QString GetStringValue(const QString& ASQL, const QString& ADefaultValue);
  bool FindStringValue(const QString& ASQL, QString& AValue);
  QString GetStringValues(const QString& ASQL, const QString& ADefaultValue);
  double GetDoubleValue(const QString& ASQL, double ADefaultValue);
  bool FindDoubleValue(const QString& ASQL, double& AValue);
  TDateTime GetDateTimeValue(const QString& ASQL, TDateTime ADefaultValue);
  bool GetBoolValue(const QString& ASQL, bool ADefaultValue);
  bool FindBoolValue(const QString& ASQL, bool& AValue);
  int TransactionCount();
  bool InTransaction();
  bool StartTransaction(const QString& AName);
  void Commit(const QString& AName);
  bool Rollback(const QString& AName);
  int LastIdentity(const QString& ATableName);
  bool ObjectExists(const QString& AObjectName);
  bool ObjectExistsAndValid(const QString& AObjectName);
  // The process-wide number of transactions started, as handed to the transaction log.
  static int TransactionCounter();

  QString ClassName() const override { return QStringLiteral("TvxDatabase"); }

private:
  TvxDataset* FDatasetIdentityInsert = nullptr;   // owned (a component of this one)
  class TOptionList;
  void CommitOpenTransactionOnDestroy();
  bool ConnectedAlready();

  QString FOpenedTransactionName;
  TvxMSConnectionPool* FConnectionPool = nullptr;
  QString FDisconnectMessage;
  TvxconnType FConnectionType = ctSDAC;
  TvxdbType FDatabaseType = vxdbtMSSQL;
  QString FSchema;
  bool FAutoSetupDataSources = true;
  TvxDatabaseTemplate FDatasetSettings;
  bool FAutoCommit = true;
  int FPort = 0;
  bool FDebug = false;
  QString FCharSet;
  bool FUseUnicode = false;
  int FanUserID = -1;
  int FLCID = 0;
  bool FAllowFetchAllFalse = false;
  TvxFetchAllSetting FModifyFetchAll = faDontModify;
  TvxChangePKeySetting FAllowVxChangePKey = cpkNull;
  QString FProviderName;
  std::unique_ptr<TOptionList> FSpecificOptions;
  bool FVisualActive = true;
  TSaveTransToLogEvent FOnSaveTransToLog;   // guarded by the saver's lock (vxDatabase.cpp)
};

// The component datasets bind to when created without one; empty at run time. The
// transaction log saver reads it from its own thread; a component that is destroyed
// clears it first, after any handler call of the saver has ended.
extern std::atomic<TvxDatabase*> DefaultDatabase;
// Consulted by the dataset layer before it switches row-level-security impersonation.
extern Variant RLSSwitchValue;
// Every live database component, in order of creation.
QVector<TvxDatabase*> DatabaseList();

// The nesting SQL-wait cursor; both do nothing off the main thread.
void SQLWaitCursorOn();
void SQLWaitCursorOff();
int SQLWaitCursorCount();
// SQLWaitCursorOn when made with true, the matching SQLWaitCursorOff when it goes.
class TSQLWaitCursor {
public:
  explicit TSQLWaitCursor(bool AOn) : FOn(AOn) {
    if (FOn) SQLWaitCursorOn();
  }
  ~TSQLWaitCursor() {
    if (FOn) SQLWaitCursorOff();
  }
  TSQLWaitCursor(const TSQLWaitCursor&) = delete;
  TSQLWaitCursor& operator=(const TSQLWaitCursor&) = delete;

private:
  bool FOn;
};

// Hands transaction texts to the default component's OnSaveTransToLog on a thread of
// their own, so that the caller never waits for the handler. The thread reads
// DefaultDatabase and calls its handler under one lock, which a component being
// destroyed and a new handler being assigned also take: a component is never used
// after it is freed. A handler must not wait for the thread that frees the component.
class TSaveTransLogThread : public TThread {
public:
  // Does nothing for a blank text; otherwise starts a thread with "<count>: <text>".
  static void ExecuteThreaded(int ATransactionsCount, const QString& AText);
  explicit TSaveTransLogThread(const QString& AText);
  const QString& Text() const { return FText; }

protected:
  void Execute() override;

private:
  QString FText;
};
