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

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/DateTime.h"
#include "platform/Variant.h"
#include "platform/odbc/MSConnection.h"

// ODBC SQL types that SQL Server drivers report beyond the standard ones.
constexpr int kSqlSsVariant = -150;
constexpr int kSqlSsXml = -152;
constexpr int kSqlSsTime2 = -154;
constexpr int kSqlSsTimestampOffset = -155;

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
  // Column count of the current result; 0 when it has no rows (an update, a PRINT).
  int ColumnCount() const { return FColumns.size(); }
  const QVector<TMSColumnDesc>& Columns() const { return FColumns; }
  // Rows affected by the current result; -1 when not known.
  int64_t RowsAffected() const { return FRowsAffected; }
  // Moves to the next row of the current result; false at the end.
  bool Fetch();
  // Moves to the next result of the batch; false when there is none.
  bool MoreResults();
  // Asks the server to stop the running statement (the driver's cancel); may be called
  // from another thread while this object lives. The statement raises on its own thread.
  void Cancel();
  // Seconds the statement may run before the driver cancels it and raises "Timeout
  // expired"; -1 (the default) takes the connection's StatementTimeout, 0 is no limit.
  // Applies from the next Execute.
  int QueryTimeout() const { return FQueryTimeout; }
  void SetQueryTimeout(int seconds) { FQueryTimeout = seconds; }
  // Drops any pending results; the statement can run again.
  void Close();

  // Typed getters for the current row (column index from 0). A NULL reads as
  // nothing / 0 / empty; IsNull tells after the read whether the value was NULL.
  std::optional<int64_t> GetInt64(int col);
  std::optional<double> GetDouble(int col);
  std::optional<bool> GetBool(int col);
  std::optional<QString> GetString(int col);      // long text read in chunks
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
  void Allocate();
  void FreeHandle();
  void DescribeResult();
  short DoExecute(const QString& ASQL, const QVector<Variant>& AParams);
  void Fail(short rc, TConnLostCause cause);

  TMSConnection* FConnection;
  void* FHstmt = nullptr;   // written under the connection's StatementsLock (Cancel reads it there)
  int FQueryTimeout = -1;
  QVector<TMSColumnDesc> FColumns;
  int64_t FRowsAffected = -1;
  // Parameter buffers must live until the statement has run.
  struct ParamBuffer;
  QVector<std::shared_ptr<ParamBuffer>> FParamBuffers;
};
