#include "platform/odbc/MSStatement.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/SqlMonitor.h"
#include "platform/odbc/OdbcEnv.h"

using namespace MSAccess::detail;

struct TMSStatement::ParamBuffer {
  std::vector<char> data;
  SQLLEN indicator = 0;
};

namespace {
constexpr SQLLEN kChunkBytes = 8192;

bool IsLongSize(SQLULEN size) { return size == 0 || size >= 0x3fffffff; }
}  // namespace

TMSStatement::TMSStatement(TMSConnection* AConnection) : FConnection(AConnection) {}

TMSStatement::~TMSStatement() {
  FreeHandle();
}

void TMSStatement::Allocate() {
  if (FHstmt) return;
  FConnection->EnsureConnected();
  SQLHSTMT h = SQL_NULL_HSTMT;
  const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, FConnection->Handle(), &h);
  if (!SQL_SUCCEEDED(rc)) FConnection->Check(rc, TConnLostCause::clExecute);
  const int timeout = FQueryTimeout >= 0 ? FQueryTimeout : FConnection->StatementTimeout();
  if (timeout > 0)
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
  {
    std::lock_guard<std::mutex> lock(FConnection->StatementsLock());
    FHstmt = h;
  }
  FConnection->RegisterStatement(this);
}

void TMSStatement::FreeHandle() {
  if (!FHstmt) return;
  FConnection->UnregisterStatement(this);
  SQLHSTMT h = nullptr;
  {
    std::lock_guard<std::mutex> lock(FConnection->StatementsLock());
    h = std::exchange(FHstmt, nullptr);
  }
  // Outside the lock: freeing a handle with pending results waits for the server.
  if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
  FColumns.clear();
  FParamBuffers.clear();
}

void* TMSStatement::DetachHandleLocked() {
  // The connection frees its statements' handles before it frees itself.
  FColumns.clear();
  FParamBuffers.clear();
  FRowsAffected = -1;
  return std::exchange(FHstmt, nullptr);
}

void TMSStatement::Close() {
  FColumns.clear();
  FRowsAffected = -1;
  if (!FHstmt) return;
  SQLFreeStmt(FHstmt, SQL_CLOSE);
  SQLFreeStmt(FHstmt, SQL_RESET_PARAMS);
  FParamBuffers.clear();
}

void TMSStatement::Cancel() {
  std::lock_guard<std::mutex> lock(FConnection->StatementsLock());
  CancelLocked();
}

void TMSStatement::CancelLocked() {
  if (FHstmt) SQLCancel(FHstmt);
}

short TMSStatement::DoExecute(const QString& ASQL, const QVector<Variant>& AParams) {
  FParamBuffers.clear();
  SQLFreeStmt(FHstmt, SQL_RESET_PARAMS);
  SQLUSMALLINT index = 0;
  for (const Variant& v : AParams) {
    ++index;
    auto buf = std::make_shared<ParamBuffer>();
    FParamBuffers << buf;
    SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR, digits = 0;
    SQLULEN columnSize = 1;
    auto put = [&](const void* p, size_t n) {
      buf->data.assign(static_cast<const char*>(p), static_cast<const char*>(p) + n);
      buf->indicator = static_cast<SQLLEN>(n);
    };
    switch (v.Type()) {
      case VarType::Empty:
      case VarType::Null:
        buf->data.assign(2, 0);
        buf->indicator = SQL_NULL_DATA;
        break;
      case VarType::Boolean: {
        const unsigned char b = v.ToBool() ? 1 : 0;
        put(&b, 1);
        cType = SQL_C_BIT;
        sqlType = SQL_BIT;
        break;
      }
      case VarType::ShortInt: case VarType::Byte: case VarType::SmallInt:
      case VarType::Word: case VarType::Integer: {
        const SQLINTEGER i = static_cast<SQLINTEGER>(v.ToInt64());
        put(&i, sizeof i);
        cType = SQL_C_SLONG;
        sqlType = SQL_INTEGER;
        columnSize = 10;
        break;
      }
      case VarType::LongWord: case VarType::Int64: case VarType::UInt64: {
        const SQLBIGINT i = static_cast<SQLBIGINT>(v.ToInt64());
        put(&i, sizeof i);
        cType = SQL_C_SBIGINT;
        sqlType = SQL_BIGINT;
        columnSize = 19;
        break;
      }
      case VarType::Single: case VarType::Double: {
        const double d = v.ToDouble();
        put(&d, sizeof d);
        cType = SQL_C_DOUBLE;
        sqlType = SQL_DOUBLE;
        columnSize = 15;
        break;
      }
      case VarType::Currency: {
        // Exact: sent as text of the scaled value.
        const int64_t s = v.ToCurrency().Scaled;
        const uint64_t a = s < 0 ? uint64_t(-(s + 1)) + 1 : uint64_t(s);
        const QByteArray text = QByteArray(s < 0 ? "-" : "") + QByteArray::number(qulonglong(a / 10000)) + '.' +
                                QByteArray::number(qulonglong(a % 10000)).rightJustified(4, '0');
        put(text.constData(), text.size());
        cType = SQL_C_CHAR;
        sqlType = SQL_DECIMAL;
        columnSize = 19;
        digits = 4;
        break;
      }
      case VarType::Date: {
        SQL_TIMESTAMP_STRUCT ts{};
        int y, mo, d, h, mi, s, ms;
        DateTime::DecodeDate(v.ToDate(), y, mo, d);
        DateTime::DecodeTime(v.ToDate(), h, mi, s, ms);
        ts.year = SQLSMALLINT(y); ts.month = SQLUSMALLINT(mo); ts.day = SQLUSMALLINT(d);
        ts.hour = SQLUSMALLINT(h); ts.minute = SQLUSMALLINT(mi); ts.second = SQLUSMALLINT(s);
        ts.fraction = SQLUINTEGER(ms) * 1000000u;
        put(&ts, sizeof ts);
        cType = SQL_C_TYPE_TIMESTAMP;
        sqlType = SQL_TYPE_TIMESTAMP;
        columnSize = 23;
        digits = 3;
        break;
      }
      case VarType::String: {
        const QString s = v.ToString();
        put(s.utf16(), size_t(s.size()) * 2);
        buf->data.push_back(0);
        buf->data.push_back(0);
        columnSize = SQLULEN(qMax<qsizetype>(s.size(), 1));
        sqlType = s.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
        break;
      }
      case VarType::ByteArray: {
        const QByteArray b = v.ToByteArray();
        put(b.constData(), size_t(b.size()));
        if (buf->data.empty()) buf->data.push_back(0);
        cType = SQL_C_BINARY;
        columnSize = SQLULEN(qMax<qsizetype>(b.size(), 1));
        sqlType = b.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
        break;
      }
      case VarType::Array:
        throw EMSError(QStringLiteral("Parameter %1: an array cannot be sent as a statement parameter").arg(index));
    }
    const SQLRETURN rc = SQLBindParameter(FHstmt, index, SQL_PARAM_INPUT, cType, sqlType, columnSize, digits,
                                          buf->data.data(), SQLLEN(buf->data.size()), &buf->indicator);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  if (SqlMonitor::Active()) SqlMonitor::Trace(FConnection, ASQL, TDATraceFlag::tfQExecute);
  return SQLExecDirectW(FHstmt, W(ASQL), SQL_NTS);
}

void TMSStatement::Execute(const QString& ASQL, const QVector<Variant>& AParams) {
  Close();
  bool retried = false;
  for (;;) {
    Allocate();
    const SQLRETURN rc = DoExecute(ASQL, AParams);
    QVector<TMSErrorItem> errors = FConnection->ReadDiagnostics(SQL_HANDLE_STMT, FHstmt, rc);
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
      DescribeResult();
      return;
    }
    if (!retried && FConnection->IsConnectionLost(errors)) {
      const bool inTransaction = FConnection->InTransaction();
      // Frees this statement's handle together with the dead session.
      const TRetryMode mode = FConnection->ProcessConnectionLost(TConnLostCause::clExecute);
      if (mode == TRetryMode::rmReconnectExecute && !inTransaction) {
        retried = true;
        continue;
      }
    }
    FConnection->RaiseError(errors);
  }
}

void TMSStatement::Fail(short rc, TConnLostCause cause) {
  QVector<TMSErrorItem> errors = FConnection->ReadDiagnostics(SQL_HANDLE_STMT, FHstmt, rc);
  if (FConnection->IsConnectionLost(errors)) FConnection->ProcessConnectionLost(cause);
  FConnection->RaiseError(errors);
}

void TMSStatement::DescribeResult() {
  FColumns.clear();
  SQLLEN rows = -1;
  if (SQL_SUCCEEDED(SQLRowCount(FHstmt, &rows))) FRowsAffected = rows;
  else FRowsAffected = -1;
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(FHstmt, &count))) return;
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    SQLWCHAR name[256];
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
    SQLULEN size = 0;
    SQLDescribeColW(FHstmt, i, name, 256, &nameLen, &type, &size, &digits, &nullable);
    TMSColumnDesc c;
    c.Name = FromW(name, qMin<int>(nameLen, 255));
    c.SQLType = type;
    c.Size = IsLongSize(size) ? 0 : int64_t(size);
    if (type == SQL_DECIMAL || type == SQL_NUMERIC) {
      c.Precision = int(size);
      c.Scale = digits;
    } else {
      c.Scale = digits;
    }
    c.Nullable = nullable != SQL_NO_NULLS;
    FColumns << c;
  }
}

bool TMSStatement::Fetch() {
  if (!FHstmt || FColumns.isEmpty()) return false;
  const SQLRETURN rc = SQLFetch(FHstmt);
  if (rc == SQL_NO_DATA) return false;
  if (rc == SQL_SUCCESS_WITH_INFO) FConnection->ReadDiagnostics(SQL_HANDLE_STMT, FHstmt, rc);
  if (!SQL_SUCCEEDED(rc)) Fail(rc, TConnLostCause::clExecute);
  return true;
}

bool TMSStatement::MoreResults() {
  if (!FHstmt) return false;
  const SQLRETURN rc = SQLMoreResults(FHstmt);
  if (rc == SQL_NO_DATA) {
    FConnection->ReadDiagnostics(SQL_HANDLE_STMT, FHstmt, rc);
    FColumns.clear();
    return false;
  }
  if (!SQL_SUCCEEDED(rc)) Fail(rc, TConnLostCause::clExecute);
  FConnection->ReadDiagnostics(SQL_HANDLE_STMT, FHstmt, rc);
  DescribeResult();
  return true;
}

// ---------------------------------------------------------------------------
// Getters

namespace {
template <typename T>
bool ReadFixed(TMSStatement* st, SQLHSTMT h, int col, SQLSMALLINT cType, T& out, SQLRETURN& rc) {
  SQLLEN ind = 0;
  rc = SQLGetData(h, SQLUSMALLINT(col + 1), cType, &out, sizeof(T), &ind);
  return SQL_SUCCEEDED(rc) && ind != SQL_NULL_DATA;
}
}  // namespace

#define VX_GET_FIXED(T, CTYPE)                                              \
  T value{};                                                                \
  SQLRETURN rc = SQL_SUCCESS;                                               \
  const bool has = ReadFixed(this, FHstmt, col, CTYPE, value, rc);          \
  if (rc == SQL_SUCCESS_WITH_INFO) FConnection->ReadDiagnostics(SQL_HANDLE_STMT, FHstmt, rc); \
  if (!SQL_SUCCEEDED(rc)) Fail(rc, TConnLostCause::clExecute);              \
  if (!has) return std::nullopt;

std::optional<int64_t> TMSStatement::GetInt64(int col) {
  VX_GET_FIXED(SQLBIGINT, SQL_C_SBIGINT)
  return int64_t(value);
}

std::optional<double> TMSStatement::GetDouble(int col) {
  VX_GET_FIXED(double, SQL_C_DOUBLE)
  return value;
}

std::optional<bool> TMSStatement::GetBool(int col) {
  VX_GET_FIXED(unsigned char, SQL_C_BIT)
  return value != 0;
}

std::optional<TDateTime> TMSStatement::GetDateTime(int col) {
  VX_GET_FIXED(SQL_TIMESTAMP_STRUCT, SQL_C_TYPE_TIMESTAMP)
  TDateTime date = 0;
  if (!DateTime::TryEncodeDate(value.year, value.month, value.day, date)) date = 0;
  return DateTime::Combine(date, DateTime::EncodeTime(value.hour, value.minute, value.second,
                                                      int(value.fraction / 1000000u)));
}

std::optional<QUuid> TMSStatement::GetGuid(int col) {
  VX_GET_FIXED(SQLGUID, SQL_C_GUID)
  return QUuid(value.Data1, value.Data2, value.Data3, value.Data4[0], value.Data4[1], value.Data4[2],
               value.Data4[3], value.Data4[4], value.Data4[5], value.Data4[6], value.Data4[7]);
}

#undef VX_GET_FIXED

std::optional<QString> TMSStatement::GetString(int col) {
  QString out;
  SQLWCHAR buf[kChunkBytes / 2];
  for (;;) {
    SQLLEN ind = 0;
    const SQLRETURN rc = SQLGetData(FHstmt, SQLUSMALLINT(col + 1), SQL_C_WCHAR, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Fail(rc, TConnLostCause::clExecute);
    if (ind == SQL_NULL_DATA) return std::nullopt;
    const bool truncated = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind >= SQLLEN(sizeof buf) - 1);
    if (rc == SQL_SUCCESS_WITH_INFO && !truncated) FConnection->ReadDiagnostics(SQL_HANDLE_STMT, FHstmt, rc);
    const qsizetype chars = truncated ? qsizetype(sizeof buf / 2 - 1) : qsizetype(ind / 2);
    out.append(reinterpret_cast<const QChar*>(buf), chars);
    if (!truncated) break;
  }
  return out;
}

std::optional<QByteArray> TMSStatement::GetBytes(int col) {
  QByteArray out;
  char buf[kChunkBytes];
  for (;;) {
    SQLLEN ind = 0;
    const SQLRETURN rc = SQLGetData(FHstmt, SQLUSMALLINT(col + 1), SQL_C_BINARY, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Fail(rc, TConnLostCause::clExecute);
    if (ind == SQL_NULL_DATA) return std::nullopt;
    const bool truncated = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > SQLLEN(sizeof buf));
    out.append(buf, truncated ? qsizetype(sizeof buf) : qsizetype(ind));
    if (!truncated) break;
  }
  return out;
}

Variant TMSStatement::GetVariant(int col) {
  if (col < 0 || col >= FColumns.size()) throw EMSError(QStringLiteral("Column index %1 out of range").arg(col));
  const TMSColumnDesc& c = FColumns[col];
  auto orNull = [](const auto& opt, auto conv) { return opt ? conv(*opt) : Variant::Null(); };
  switch (c.SQLType) {
    case SQL_BIT:
      return orNull(GetBool(col), [](bool b) { return Variant(b); });
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER:
      return orNull(GetInt64(col), [](int64_t i) { return Variant(int(i)); });
    case SQL_BIGINT:
      return orNull(GetInt64(col), [](int64_t i) { return Variant(i); });
    case SQL_DECIMAL: case SQL_NUMERIC:
      if (c.Scale == 0 && c.Precision <= 18) return orNull(GetInt64(col), [](int64_t i) { return Variant(i); });
      return orNull(GetDouble(col), [](double d) { return Variant(d); });
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
      return orNull(GetDouble(col), [](double d) { return Variant(d); });
    case SQL_TYPE_TIMESTAMP: case SQL_TYPE_DATE: case SQL_TIMESTAMP: case SQL_DATE:
      return orNull(GetDateTime(col), [](TDateTime d) { return Variant::FromDate(d); });
    case SQL_GUID:
      return orNull(GetGuid(col), [](const QUuid& g) { return Variant(g.toString(QUuid::WithBraces).toUpper()); });
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      return orNull(GetBytes(col), [](const QByteArray& b) { return Variant(b); });
    default:
      return orNull(GetString(col), [](const QString& s) { return Variant(s); });
  }
}

QVector<Variant> TMSStatement::GetRow() {
  QVector<Variant> row;
  row.reserve(FColumns.size());
  for (int i = 0; i < FColumns.size(); ++i) row << GetVariant(i);
  return row;
}
