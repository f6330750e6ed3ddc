#pragma once
// A statement cursor on a TMSConnection: execute a text with positional '?'
// parameters, describe the result columns, fetch row by row and read each column
// with a typed getter (long values arrive in chunks and are joined), step to the
// next result, read the rows affected, cancel from another thread.
//
//   TMSStatement st(conn);
//   st.Execute("select name, id from t where id > ?", {Variant(10)});
//   while (st.Fetch()) { QString n = st.GetString(0); int64_t id = st.GetInt64(1); }
//
// Columns of one row are read in increasing column order, each at most once
// (ODBC's SQLGetData rule); GetRow reads the whole row at once.
// A lost session during Execute is handled by the connection's retry mode: with
// rmReconnectExecute the statement runs again on the new session (never inside a
// transaction, which died with the old one).
//
// Parameters with a direction (TMSBoundParam) are bound with the driver's output
// binding: the server's values of output, input/output and return-value parameters
// arrive after the last result of the call, so they are read when MoreResults has
// returned false (OutputValues). A procedure call is written in the ODBC escape,
// "{? = call name(?, ?)}", which the driver sends as a remote procedure call.
//
//   QVector<TMSBoundParam> p(3);
//   p[0].Direction = TMSParamDirection::pdReturnValue; p[0].SQLType = SQL_INTEGER;
//   p[1].Value = 3;
//   p[2].Direction = TMSParamDirection::pdInputOutput; p[2].SQLType = SQL_INTEGER;
//   st.Execute("{? = call dbo.p_two(?, ?)}", p);
//   do { while (st.Fetch()) ...; } while (st.MoreResults());
//   int status = st.OutputValues()[0].ToInt(), b = st.OutputValues()[2].ToInt();
//
// Informational messages (PRINT, RAISERROR of severity 10 or less) go to the
// connection's OnInfoMessage as they arrive and are kept for TakeMessages: those the
// server sent before a result arrive with the step onto it.

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/DateTime.h"
#include "platform/Variant.h"
#include "platform/odbc/MSConnection.h"

// ODBC SQL types that SQL Server drivers report beyond the standard ones.
constexpr int kSqlSsVariant = -150;
constexpr int kSqlSsXml = -152;
constexpr int kSqlSsTime2 = -154;
constexpr int kSqlSsTimestampOffset = -155;

// How a parameter travels: the server reads an input, writes an output, does both, or
// gives the procedure's return status (the first marker of "{? = call ...}").
enum class TMSParamDirection { pdInput, pdOutput, pdInputOutput, pdReturnValue };

// One positional parameter ('?') of a statement.
struct TMSBoundParam {
  QString Name;            // for messages only
  Variant Value;           // Empty or Null sends NULL; an output's starting value
  TMSParamDirection Direction = TMSParamDirection::pdInput;
  int SQLType = 0;         // ODBC SQL type to send; 0: taken from the value
  int64_t Size = 0;        // characters or bytes; 0: from the value (inputs) or (max) (outputs)
  int Precision = 0;       // decimal and numeric
  int Scale = 0;           // decimal and numeric; digits of fractions of seconds
  bool IsOutput() const { return Direction != TMSParamDirection::pdInput; }
};

// The ODBC SQL type a value is sent as when its parameter names none.
int SQLTypeOfValue(const Variant& AValue);

// Room for the value of an output parameter of a (max) type whose size is not set; a
// longer value raises instead of arriving cut.
constexpr int64_t kMaxOutputBytes = 1 << 20;

// An exact decimal text ("-12.3456", ".5") as currency; false for any other text or more
// than four decimals' worth of digits beyond the 15 integral ones.
bool ParseCurrencyText(const QString& AText, Currency& AValue);

struct TMSColumnDesc {
  QString Name;
  int SQLType = 0;        // ODBC SQL type (SQL_INTEGER, SQL_WVARCHAR, SQL_GUID, kSqlSsXml...)
  int64_t Size = 0;       // column size: characters, bytes or digits; 0 for (max) and long types
  int Precision = 0;
  int Scale = 0;
  bool Nullable = true;
};

class TMSStatement {
public:
  explicit TMSStatement(TMSConnection* AConnection);
  ~TMSStatement();
  TMSStatement(const TMSStatement&) = delete;
  TMSStatement& operator=(const TMSStatement&) = delete;

  TMSConnection* Connection() const { return FConnection; }

  // Runs the text; opens the session when it is closed. Afterwards the first result
  // (if any) is described and ready to fetch.
  void Execute(const QString& ASQL, const QVector<Variant>& AParams = {});
  void Execute(const QString& ASQL, const QVector<TMSBoundParam>& AParams);
  // Lets the driver prepare the text (which it may put off until the first run);
  // ExecutePrepared runs it with parameters, as often as wanted. Execute of another
  // text, Unprepare and a lost session end the preparation.
  void Prepare(const QString& ASQL);
  void ExecutePrepared(const QVector<TMSBoundParam>& AParams);
  bool Prepared() const { return FPrepared; }
  const QString& PreparedText() const { return FPreparedText; }
  void Unprepare();
  // The procedure's parameters as the driver describes them (SQLProcedureColumns): a
  // result with the ODBC catalog columns (COLUMN_NAME, COLUMN_TYPE, DATA_TYPE,
  // TYPE_NAME, COLUMN_SIZE, DECIMAL_DIGITS, COLUMN_DEF...), one row per parameter.
  void ProcedureColumns(const QString& ACatalog, const QString& ASchema, const QString& AName);
  // Column count of the current result; 0 when it has no rows (an update, a PRINT).
  int ColumnCount() const { return FColumns.size(); }
  const QVector<TMSColumnDesc>& Columns() const { return FColumns; }
  // Rows affected by the current result; -1 when not known.
  int64_t RowsAffected() const { return FRowsAffected; }
  // Moves to the next row of the current result; false at the end.
  bool Fetch();
  // Moves to the next result of the batch; false when there is none (the output
  // parameters are then read). A failing statement of the batch raises its error; the
  // results after it can still be read with further calls.
  bool MoreResults();
  // Values of the output parameters by position (Empty for inputs), once every result
  // was read (OutputsReady). A value longer than its room raises from MoreResults.
  bool OutputsReady() const { return FOutputsReady; }
  const QVector<Variant>& OutputValues() const { return FOutputValues; }
  // The informational messages that arrived since the last call (with the run, the
  // steps onto the results and while rows were read), in the order the driver gave
  // them; the statement forgets them.
  QVector<TMSErrorItem> TakeMessages() { return std::exchange(FMessages, {}); }
  // Asks the server to stop the running statement (the driver's cancel); may be called
  // from another thread while this object lives. The statement raises on its own thread
  // ("HY008"). Asked for while the owner stands between two calls of a run (between the
  // execution and a fetch, say), the cancel waits for the owner's next call, which then
  // cancels on the owner's thread and raises; a new run forgets it.
  void Cancel();
  // Seconds the statement may run before the driver cancels it and raises "Timeout
  // expired"; -1 (the default) takes the connection's StatementTimeout, 0 is no limit.
  // Applies from the next Execute, also on a statement that ran before.
  int QueryTimeout() const { return FQueryTimeout; }
  void SetQueryTimeout(int seconds);
  // Drops any pending results; the statement can run again.
  void Close();

  // Typed getters for the current row (column index from 0). A NULL reads as
  // nothing / 0 / empty; IsNull tells after the read whether the value was NULL.
  std::optional<int64_t> GetInt64(int col);
  std::optional<double> GetDouble(int col);
  std::optional<bool> GetBool(int col);
  std::optional<QString> GetString(int col);      // long text read in chunks
  // The same into AText, reusing its memory when no one else shares it; false (and
  // AText unchanged) for NULL.
  bool GetString(int col, QString& AText);
  std::optional<QByteArray> GetBytes(int col);    // long binary read in chunks
  std::optional<TDateTime> GetDateTime(int col);
  std::optional<QUuid> GetGuid(int col);
  // Reads the column as the variant its SQL type calls for (Null for NULL).
  Variant GetVariant(int col);
  // Reads every column of the current row in order.
  QVector<Variant> GetRow();

  void* Handle() const { return FHstmt; }
  // Called by the connection, holding its statements' lock, when its session goes
  // away: forgets the handle and returns it for the connection to free.
  void* DetachHandleLocked();
  // The driver's cancel; the caller holds the connection's statements' lock.
  void CancelLocked();

private:
  class TCancellableCall;
  void Allocate();
  void FreeHandle();
  void DescribeResult();
  // Whether a text column is read as UTF-8 narrow text rather than wide text.
  bool ReadsNarrowText(int col) const;
  // Runs the text (or the prepared one when APrepared) with a retry on a lost session.
  void Run(const QString& ASQL, const QVector<TMSBoundParam>& AParams, bool APrepared);
  short Bind(const QVector<TMSBoundParam>& AParams);
  short BindOne(unsigned short AIndex, const TMSBoundParam& AParam);
  void ReadOutputs();
  // Reads the diagnostics of the last call, keeping its informational messages.
  QVector<TMSErrorItem> Diagnose(short rc);
  void Fail(short rc, TConnLostCause cause);
  // SQLGetData of (one chunk of) a value; reachable by the cancel when the column is long,
  // since only then may the read wait for the server.
  short GetDataCancellable(int col, short cType, void* buf, int64_t size, int64_t* ind);
  // Carries out a cancel that was asked for between two calls, and raises "HY008".
  [[noreturn]] void CancelOnOwnThread();

  TMSConnection* FConnection;
  void* FHstmt = nullptr;   // written under the connection's StatementsLock (Cancel reads it there)
  // Both guarded by the connection's StatementsLock. The driver's cancel reaches the handle
  // only while the owner is inside a call that may wait for the server (FInCall): FreeTDS's
  // SQLCancel on a statement between calls resets the statement's diagnostics without its
  // lock, while the owner may be reading them, and on a statement with no request under
  // way it releases the statement's lock it does not hold. Between calls the cancel is
  // left for the owner (FCancelPending).
  bool FInCall = false;
  bool FCancelPending = false;
  int FQueryTimeout = -1;
  QVector<TMSColumnDesc> FColumns;
  int64_t FRowsAffected = -1;
  // Parameter buffers must live until the statement has run.
  struct ParamBuffer;
  QVector<std::shared_ptr<ParamBuffer>> FParamBuffers;
  bool FHasOutputs = false;
  bool FOutputsReady = false;
  QVector<Variant> FOutputValues;
  QVector<TMSErrorItem> FMessages;
  bool FPrepared = false;
  QString FPreparedText;
};
