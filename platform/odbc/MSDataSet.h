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
// Changes. Post and Delete run the statements kept per statement type (SQLInsert,
// SQLUpdate, SQLDelete); in them ":field" is the new value of a field and
// ":OLD_field" its value before the edit. A change for which no statement is set
// raises. With roAfterInsert in RefreshOptions the inserted row is read back with
// SQLRefresh. BeforeUpdateExecute / AfterUpdateExecute run around every statement.

#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Dataset.h"
#include "platform/StringList.h"
#include "platform/odbc/MSConnection.h"

class TMSStatement;
struct TMSColumnDesc;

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

// Options of the dataset. Only TrimFixedChar, TrimVarChar and StrictUpdate change what
// the dataset does; the others are kept for the components that read them.
struct TMSDataSetOptions {
  bool ReturnParams = false;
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
  // Frees the statement of a closed dataset.
  virtual void UnPrepare();
  // Runs the statement again and returns to the same row number.
  void Refresh() override;
  // Reads the field definitions of the statement without running it: the server
  // describes its first result set (sp_describe_first_result_set), parameters declared
  // from their values. Errors of the server propagate.
  void UpdateFieldDefs();

  TUpdateExecuteEvent BeforeUpdateExecute, AfterUpdateExecute;
  TAfterExecuteEvent AfterExecute;

  QString ClassName() const override { return QStringLiteral("TCustomMSDataSet"); }

protected:
  void InternalInitFieldDefs() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool FetchMoreRows() override;
  void InternalPost(bool inserting, TRecord& values, const TRecord* oldValues) override;
  void InternalDelete(const TRecord& values) override;
  void OpenCursor() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // Around every change statement; the defaults fire the events.
  virtual void DoBeforeUpdateExecute(TStatementTypes StatementTypes, TParams& AParams);
  virtual void DoAfterUpdateExecute(TStatementTypes StatementTypes, TParams& AParams);

  // The text that runs on opening (the SQL text with '?' for the parameters).
  TParsedSQL ParsedSQL() const;
  void CheckConnection() const;

private:
  enum class ReadKind : uint8_t { Bool, Int32, Int64, Double, Currency, DateTime, Guid, String, FixedString, Memo, Bytes, Any };
  struct ColumnReader {
    ReadKind Kind;
    bool Trim;
  };

  // Runs a text with parameter values taken from AParams by position.
  void RunStatement(TMSStatement& AStatement, const TParsedSQL& AParsed, TParams& AParams);
  QVector<Variant> BindValues(const TParsedSQL& AParsed, TParams& AParams) const;
  void ExecuteQuery();
  void ApplyCommandTimeout(TMSStatement& AStatement) const;
  // Field definitions and readers for result columns; typeName(i) is the server's type
  // name of column i (it tells money from decimal).
  void DescribeColumns(const QVector<TMSColumnDesc>& cols,
                       const std::function<QString(int)>& typeName);
  // Reads up to ACount rows (all when negative); false when the result ended.
  bool ReadRows(int ACount);
  Variant ReadColumn(int col, const ColumnReader& r);
  void DropStatement();
  // Builds and runs one change statement for the current record.
  void ApplyChange(TStatementType AType, TRecord* AValues);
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

  std::unique_ptr<TMSStatement> FStatement;
  bool FStatementReady = false;   // FStatement stands on a result set not yet described
  bool FEndOfRows = true;
  bool FInOpenCursor = false;
  int64_t FFetchedRows = 0;
  QVector<ColumnReader> FReaders;
};

class TMSQuery : public TCustomMSDataSet {
public:
  using TCustomMSDataSet::TCustomMSDataSet;
  QString ClassName() const override { return QStringLiteral("TMSQuery"); }
};
