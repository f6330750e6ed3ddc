#pragma once
// The server-backed dataset of the access layer: a TDataSet whose rows come from an
// SQL statement run on a TMSConnection.
//
//   TMSQuery q;
//   q.SetConnection(&conn);
//   q.SQL().SetText("select id, name from t where kind = :kind and id > :id");
//   q.ParamByName("kind").SetAsString("x");
//   q.ParamByName("id").SetAsInteger(10);
//   q.Open();
//   for (q.First(); !q.Eof(); q.Next()) use(q.FieldByName("name")->AsString());
//
// Parameters. A ":name" outside quotes, comments and brackets is a parameter; the
// statement is sent with '?' in its place and the values bound by position, so a name
// used twice binds both places. "::" (as in geography::Point) is left alone. With
// ParamCheck false the text is sent as written.
//
// Opening runs the statement, skips leading results without columns (row counts of a
// batch), describes the first result set as field definitions and reads the rows:
// all of them at once while FetchAll is true, otherwise FetchRows rows at a time as
// the cursor needs them (the statement then keeps the connection busy until every
// row is read or the dataset closes). A failure while rows are read closes the
// dataset before the error propagates, so it is never left half open.
//
// Execute runs a batch that returns no rows and sums its rows-affected counts; a batch
// whose results include a result set opens the dataset on it.
//
// Results of a call. A batch or procedure may return several result sets: once every
// row of the current one is read the dataset looks ahead for the next one, which
// OpenNext opens (the call then keeps the connection busy until OpenNext has gone
// through them all or the dataset closes). The rows affected by each statement that
// returned no rows are kept in order (RowCounts, summed in RowsAffected), and the
// informational messages (PRINT, RAISERROR below severity 11) of the current result
// set in Messages: those the server sent before it and while its rows came, plus, for
// the last one, those after it. Output parameters (and a procedure's return value)
// get their values when the last result has been read.
//
// A statement of a call that fails does not stop the server from running the rest of
// the batch: the dataset reads the call to its end before it raises the first error
// (with the later ones in EMSError::Errors), so what ran never depends on how fast the
// client gave up. A lost session, a cancel and a timeout raise at once.
//
// Prepare lets the driver prepare the statement for repeated runs; UnPrepare drops it.
// BreakExec (any thread) asks the server to stop the running call.
//
// Output parameters of the statement (ptOutput, ptInputOutput) get the server's values
// after the call (see MSParams.h for how they are sent). In change statements they go
// back into the row being posted when Options().ReturnParams is set.
//
// Changes. Post and Delete run the statements kept per statement type (SQLInsert,
// SQLUpdate, SQLDelete); in them ":field" is the new value of a field and
// ":OLD_field" its value before the edit. A change for which no statement is set
// raises. With roAfterInsert in RefreshOptions the inserted row is read back with
// SQLRefresh. BeforeUpdateExecute / AfterUpdateExecute run around every statement.
// The statements run through the dataset's update service (MSDataSetService.h), which
// a subclass replaces to take part in each of them.

#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Dataset.h"
#include "platform/StringList.h"
#include "platform/odbc/MSConnection.h"
#include "platform/odbc/MSMacros.h"

#include <mutex>

class TMSStatement;
struct TMSColumnDesc;
class TMSDataSetService;
class TMSDataSetUpdater;

enum class TStatementType { stQuery, stInsert, stUpdate, stDelete, stLock, stRefresh };

// A set of statement types.
class TStatementTypes {
public:
  TStatementTypes() = default;
  TStatementTypes(std::initializer_list<TStatementType> types) {
    for (TStatementType t : types) Include(t);
  }
  bool Contains(TStatementType t) const { return FBits & Bit(t); }
  void Include(TStatementType t) { FBits |= Bit(t); }
  void Exclude(TStatementType t) { FBits &= ~Bit(t); }
  bool IsEmpty() const { return FBits == 0; }
  bool operator==(const TStatementTypes& o) const { return FBits == o.FBits; }

private:
  static unsigned Bit(TStatementType t) { return 1u << unsigned(t); }
  unsigned FBits = 0;
};

enum class TRefreshOption { roAfterInsert, roAfterUpdate, roBeforeEdit };

class TRefreshOptions {
public:
  TRefreshOptions() = default;
  TRefreshOptions(std::initializer_list<TRefreshOption> opts) {
    for (TRefreshOption o : opts) Include(o);
  }
  bool Contains(TRefreshOption o) const { return FBits & (1u << unsigned(o)); }
  void Include(TRefreshOption o) { FBits |= 1u << unsigned(o); }
  void Exclude(TRefreshOption o) { FBits &= ~(1u << unsigned(o)); }
  bool operator==(const TRefreshOptions& o) const { return FBits == o.FBits; }

private:
  unsigned FBits = 0;
};

enum class TMSCursorType { ctDefaultResultSet, ctStatic, ctKeyset, ctDynamic, ctBaseTable };

// Options of the dataset. Only ReturnParams, TrimFixedChar, TrimVarChar and StrictUpdate
// change what the dataset does; the others are kept for the components that read them
// (UpdateAllFields: generated updates name every column, see vxViewUpdate.h).
struct TMSDataSetOptions {
  bool ReturnParams = false;
  bool UpdateAllFields = false;
  bool QueryIdentity = true;
  bool QueryRecCount = false;
  bool StrictUpdate = true;
  bool TrimFixedChar = true;
  bool TrimVarChar = false;
  bool NonBlocking = false;
  bool DetailDelay = false;
  bool LocalMasterDetail = false;
};

// Server type codes of the data type mapping rules.
namespace MSDataTypes {
constexpr int msChar = 317;
constexpr int msVarchar = 318;
constexpr int msText = 319;
// The code of a result column's ODBC SQL type; 0 for types no rule can name.
int FromSQLType(int sqlType);
}  // namespace MSDataTypes

// Rules that give columns of a server type another field type than the default one.
class TDataTypeMap {
public:
  struct Rule {
    int DBType = 0;
    TFieldType FieldType = TFieldType::ftUnknown;
  };
  int Count() const { return FRules.size(); }
  const Rule& Items(int i) const { return FRules[i]; }
  void AddDBTypeRule(int ADBType, TFieldType AFieldType) { FRules.append({ADBType, AFieldType}); }
  void Clear() { FRules.clear(); }
  // The first rule for the type; null when none.
  const Rule* Find(int ADBType) const;

private:
  QVector<Rule> FRules;
};

// A parsed statement: the text with '?' for every parameter and, per '?', the name
// of the parameter it stands for.
struct TParsedSQL {
  QString Text;
  QStringList Positions;
  QVector<qsizetype> Offsets;   // where each '?' stands in Text
  // The distinct names in order of first use.
  QStringList Names() const;
};

// Finds the ":name" parameters of a statement (see the top of this file).
TParsedSQL ParseSQLParams(const QString& ASQL);
// ASQL with every APrefix-name outside literals, quoted and bracketed names and
// comments replaced by what AOnMarker gives for it (AOffset: where the replacement
// starts in the result). A doubled prefix is left alone.
QString ReplaceSQLMarkers(const QString& ASQL, QChar APrefix,
                          const std::function<QString(const QString& AName, qsizetype AOffset)>& AOnMarker);

class TCustomMSDataSet : public TDataSet {
public:
  using TUpdateExecuteEvent =
      std::function<void(TDataSet* Sender, TStatementTypes StatementTypes, TParams& Params)>;
  using TAfterExecuteEvent = std::function<void(TDataSet* Sender, bool Result)>;

  explicit TCustomMSDataSet(TComponent* AOwner = nullptr);
  ~TCustomMSDataSet() override;

  TMSConnection* Connection() const { return FConnection; }
  // Closes the dataset when the connection changes.
  void SetConnection(TMSConnection* AConnection);

  TStringList& SQL() { return FSQL; }
  const TStringList& SQL() const { return FSQL; }
  TStringList& SQLInsert() { return FSQLInsert; }
  TStringList& SQLUpdate() { return FSQLUpdate; }
  TStringList& SQLDelete() { return FSQLDelete; }
  TStringList& SQLRefresh() { return FSQLRefresh; }
  TStringList& SQLLockText() { return FSQLLock; }
  // The statement list of a type (stQuery: SQL).
  TStringList& SQLFor(TStatementType AType);

  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool v) { FParamCheck = v; }
  // The parameters of the statement, read again from SQL when it changed (values of
  // names that stay are kept).
  TParams& Params();
  TParam& ParamByName(const QString& AName) { return Params().ParamByName(AName); }
  TParam* FindParam(const QString& AName) { return Params().FindParam(AName); }
  int ParamCount() { return Params().Count(); }

  bool FetchAll() const { return FFetchAll; }
  virtual void SetFetchAll(bool v) { FFetchAll = v; }
  int FetchRows() const { return FFetchRows; }
  void SetFetchRows(int v) { FFetchRows = v > 0 ? v : 1; }
  TMSDataSetOptions& Options() { return FOptions; }
  const TMSDataSetOptions& Options() const { return FOptions; }
  TMSCursorType CursorType() const { return FCursorType; }
  void SetCursorType(TMSCursorType v) { FCursorType = v; }
  // Seconds each statement of the dataset may run (0: the connection's StatementTimeout).
  int CommandTimeout() const { return FCommandTimeout; }
  void SetCommandTimeout(int v) { FCommandTimeout = v; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool v) { FReadOnly = v; }
  bool UniDirectional() const { return FUniDirectional; }
  void SetUniDirectional(bool v) { FUniDirectional = v; }
  bool CachedUpdates() const { return FCachedUpdates; }
  void SetCachedUpdates(bool v) { FCachedUpdates = v; }
  bool Debug() const { return FDebug; }
  void SetDebug(bool v) { FDebug = v; }
  TRefreshOptions& RefreshOptions() { return FRefreshOptions; }
  void SetRefreshOptions(TRefreshOptions v) { FRefreshOptions = v; }
  const QString& UpdatingTable() const { return FUpdatingTable; }
  void SetUpdatingTable(const QString& v) { FUpdatingTable = v; }
  TDataTypeMap& DataTypeMap() { return FDataTypeMap; }

  // Runs the statement (see the top of this file). Errors propagate.
  virtual void Execute();
  // Rows the last Execute or applied change affected; -1 when the server told none.
  int64_t RowsAffected() const { return FRowsAffected; }
  // The rows affected by each statement of the last call that returned no rows.
  const QVector<int64_t>& RowCounts() const { return FRowCounts; }
  // Informational messages of the current result set (after Execute without rows: of
  // the whole call).
  const QVector<TMSErrorItem>& Messages() const { return FMessages; }
  // Opens the next result set of the call; false (and the dataset closed) when there is
  // none. Rows of the current one not read yet are skipped.
  bool OpenNext();
  // True while open once every row of the current result set is read.
  bool Fetched() const { return Active() && FEndOfRows; }
  // Prepares the statement for repeated runs (see the top of this file).
  virtual void Prepare();
  bool Prepared() const { return FPrepared; }
  // Frees the statement of a closed dataset and ends a preparation.
  virtual void UnPrepare();
  // Asks the server to stop the running call; any thread may call it. The call raises
  // the driver's "operation cancelled" error on its own thread.
  void BreakExec();
  // The macros of the SQL text, read again from it when it changed (see MSMacros.h).
  TMacros& Macros();
  TMacro* FindMacro(const QString& AName) { return Macros().FindMacro(AName); }
  TMacro& MacroByName(const QString& AName) { return Macros().MacroByName(AName); }
  // Runs the statement again and returns to the same row number.
  void Refresh() override;
  // Reads the field definitions of the statement without running it: the server
  // describes its first result set (sp_describe_first_result_set), parameters declared
  // from their values. Errors of the server propagate.
  void UpdateFieldDefs();

  TUpdateExecuteEvent BeforeUpdateExecute, AfterUpdateExecute;
  TAfterExecuteEvent AfterExecute;

  // The update service, created by CreateDataSetService on first use.
  TMSDataSetService& DataSetService();

  QString ClassName() const override { return QStringLiteral("TCustomMSDataSet"); }

protected:
  void InternalInitFieldDefs() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool FetchMoreRows() override;
  void InternalPost(bool inserting, TRecord& values, const TRecord* oldValues) override;
  void InternalDelete(int row) override;
  void OpenCursor() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // The factory of the update service (see MSDataSetService.h).
  virtual std::unique_ptr<TMSDataSetService> CreateDataSetService();
  // Around every change statement; the defaults fire the events.
  virtual void DoBeforeUpdateExecute(TStatementTypes StatementTypes, TParams& AParams);
  virtual void DoAfterUpdateExecute(TStatementTypes StatementTypes, TParams& AParams);

  // The text that runs on opening (the SQL text with the macros in place and '?' for
  // the parameters).
  TParsedSQL ParsedSQL() const;
  void CheckConnection() const;
  // False for a dataset that keeps its parameters itself (a stored procedure): Params()
  // then never reads them from the SQL text.
  virtual bool ParamsFromSQL() const { return true; }
  // Called before the dataset's own text runs or is prepared, so that a dataset that
  // writes its SQL text itself can bring it up to date.
  virtual void UpdateCallText() {}

private:
  friend class TMSDataSetUpdater;
  enum class ReadKind : uint8_t { Bool, Int32, Int64, Double, Currency, DateTime, Guid, String, FixedString, Memo, Bytes, Any };
  struct ColumnReader {
    ReadKind Kind;
    bool Trim;
  };

  // Runs a text with parameter values taken from AParams by position; returns, by
  // position, the parameter each output belongs to. The prepared statement runs
  // prepared.
  QStringList RunStatement(TMSStatement& AStatement, const TParsedSQL& AParsed, TParams& AParams);
  QVector<Variant> BindValues(const TParsedSQL& AParsed, TParams& AParams) const;
  void ExecuteQuery();
  // --- the results of a call (MSDataSetResults.cpp) ---
  // Marks the statement the dataset waits for, so that BreakExec on another thread can
  // cancel it; the mark goes before the statement can (DropStatement clears it too).
  class TRunningCall {
  public:
    TRunningCall(TCustomMSDataSet* ADataSet, TMSStatement* AStatement) : FDataSet(ADataSet) {
      std::lock_guard<std::mutex> lock(FDataSet->FRunningLock);
      FPrevious = FDataSet->FRunning;
      FDataSet->FRunning = AStatement;
    }
    ~TRunningCall() {
      std::lock_guard<std::mutex> lock(FDataSet->FRunningLock);
      FDataSet->FRunning = FPrevious;
    }
    TRunningCall(const TRunningCall&) = delete;
    TRunningCall& operator=(const TRunningCall&) = delete;

  private:
    TCustomMSDataSet* FDataSet;
    TMSStatement* FPrevious = nullptr;
  };
  // The statement a new call of the dataset's own text runs on: the prepared one, or new.
  TMSStatement& CallStatement();
  // Runs the dataset's own text as a new call (counts and messages start afresh).
  void StartCall(TMSStatement& AStatement);
  // Runs the dataset's own text on its call statement and steps to the first result set:
  // true when standing on one. A failing call raises its errors (FinishFailedCall).
  bool RunOwnCall();
  // Steps over results without columns (noting their row counts) to the next result
  // set: true when standing on one. False when the call ended; its output parameters
  // then have their values. AAdvance: step off the current result first. Messages that
  // arrive on the way are appended to AMessages.
  bool SeekResultSet(TMSStatement& AStatement, TParams& AParams, const QStringList& ATargets, bool AAdvance,
                     QVector<int64_t>& ACounts, QVector<TMSErrorItem>& AMessages);
  // Reads every remaining result of a call (rows are dropped).
  void DrainCall(TMSStatement& AStatement, TParams& AParams, const QStringList& ATargets, bool AAdvance,
                 QVector<int64_t>& ACounts, QVector<TMSErrorItem>& AMessages);
  // After an error of a call: reads the call to its end, then raises the first error
  // with the later ones (see the top of this file).
  [[noreturn]] void FinishFailedCall(TMSStatement* AStatement, const EMSError& AError);
  // The last row of the current result set was read: its trailing messages, then the
  // look ahead for the next result set.
  void EndOfResultSet();
  // A value read back for a field of the row being posted (ReturnParams, SQLRefresh).
  void StoreInRecord(TRecord& AValues, const QString& AFieldName, Variant AValue) const;
  void ApplyCommandTimeout(TMSStatement& AStatement) const;
  // Field definitions and readers for result columns; typeName(i) is the server's type
  // name of column i (it tells money from decimal).
  void DescribeColumns(const QVector<TMSColumnDesc>& cols,
                       const std::function<QString(int)>& typeName);
  // Reads up to ACount rows (all when negative); false when the result ended.
  bool ReadRows(int ACount);
  Variant ReadColumn(int col, const ColumnReader& r);
  // Ends the current call, keeping the statement (prepared or not) unless AUnprepare.
  void DropStatement(bool AUnprepare = false);
  // Builds and runs one change statement (ASQL as the statement of type AType) for the
  // current record; output parameters go back into the row being posted.
  void ApplyChange(TStatementType AType, const QString& ASQL);
  void RefreshRecord(TRecord& AValues);
  void FailWhileFetching();

  TMSConnection* FConnection = nullptr;
  TStringList FSQL, FSQLInsert, FSQLUpdate, FSQLDelete, FSQLRefresh, FSQLLock;
  bool FParamCheck = true;
  TParams FParams;
  QString FParamsText;          // the SQL text FParams was read from
  bool FParamsValid = false;
  bool FFetchAll = false;
  int FFetchRows = 25;
  TMSDataSetOptions FOptions;
  TMSCursorType FCursorType = TMSCursorType::ctDefaultResultSet;
  int FCommandTimeout = 0;
  bool FReadOnly = false;
  bool FUniDirectional = false;
  bool FCachedUpdates = false;
  bool FDebug = false;
  TRefreshOptions FRefreshOptions;
  QString FUpdatingTable;
  TDataTypeMap FDataTypeMap;
  int64_t FRowsAffected = -1;
  std::unique_ptr<TMSDataSetService> FService;
  TRecord* FPosting = nullptr;   // the values of the row being posted, while it is
  // Runs the change statements of posts and deletes and the refresh of a posted row; its
  // handle is kept from one post to the next and goes with the connection.
  std::unique_ptr<TMSStatement> FChangeStatement;
  TMSStatement& ChangeStatement();

  // The SQL text with the macros in place.
  QString ExpandedSQL() const;
  mutable TMacros FMacros;
  mutable QString FMacrosText;          // the SQL text FMacros was read from
  mutable bool FMacrosValid = false;
  QVector<int64_t> FRowCounts;
  QVector<TMSErrorItem> FMessages;
  QVector<TMSErrorItem> FNextMessages;   // of the result set OpenNext opens
  QStringList FOutputTargets;            // of the call FStatement runs
  bool FNextResultSet = false;           // FStatement stands on the result set OpenNext opens
  bool FOpeningNext = false;
  bool FPrepared = false;                // FStatement is kept prepared
  std::mutex FRunningLock;               // guards FRunning against BreakExec on another thread
  TMSStatement* FRunning = nullptr;      // the statement the dataset is waiting for; guarded by FRunningLock

  std::unique_ptr<TMSStatement> FStatement;
  bool FStatementReady = false;   // FStatement stands on a result set not yet described
  bool FEndOfRows = true;
  bool FInOpenCursor = false;
  int64_t FFetchedRows = 0;
  QVector<ColumnReader> FReaders;
  TRecord FRowBuffer;             // the row being read, before the store copies it
  QVector<QString> FTexts;        // per column, the text last read (its memory serves the next row)
};

class TMSQuery : public TCustomMSDataSet {
public:
  using TCustomMSDataSet::TCustomMSDataSet;
  QString ClassName() const override { return QStringLiteral("TMSQuery"); }
};
