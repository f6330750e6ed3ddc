/*
 * Wraps one ODBC statement handle that belongs to a TMSConnection. It binds parameters into
 * buffers it owns, runs SQL either directly or prepared, retrying once after a lost session, and
 * describes each result set. It then fetches rows and converts column data into Variants, and
 * reads output parameters once every result has been consumed. Cancels from other threads go
 * through the connection's statements lock and two flags: FInCall (a driver call is running) and
 * FCancelPending (a cancel arrived between calls). The connection can also detach or free the
 * handle, after which the next call allocates a new one.
 */
#include "platform/odbc/MSStatement.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/SqlMonitor.h"
#include "platform/odbc/OdbcEnv.h"

using namespace MSAccess::detail;

// Memory the driver reads from and writes into while a statement runs. Each buffer is held by
// shared_ptr in FParamBuffers, so the data pointer and the indicator address passed to
// SQLBindParameter stay valid until the bindings are reset. indicator carries the byte length
// sent, or SQL_NULL_DATA, and after execution it carries the length the driver wrote back.
struct TMSStatement::ParamBuffer {
  std::vector<char> data;
  SQLLEN indicator = 0;
  SQLSMALLINT cType = SQL_C_WCHAR;
  SQLSMALLINT sqlType = SQL_WVARCHAR;
  int precision = 0;
  int scale = 0;
  TMSParamDirection direction = TMSParamDirection::pdInput;
  QString name;
};

namespace {
// Size of the stack buffers used by SQLGetData. It also bounds the narrow-text fast path, which
// needs the column's Size times 3 to stay under it.
constexpr SQLLEN kChunkBytes = 8192;
constexpr qsizetype kLongTextChars = 4000;    // longer text goes as nvarchar(max)
constexpr qsizetype kLongBinaryBytes = 8000;  // longer bytes go as varbinary(max)

// Drivers report size 0 or a huge size for max-length columns. DescribeResult stores these as Size
// 0, which GetDataCancellable treats as a long value worth cancelling.
bool IsLongSize(SQLULEN size) { return size == 0 || size >= 0x3fffffff; }

bool IsBinaryType(int t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool IsTimeType(int t) { return t == SQL_TYPE_TIME || t == SQL_TIME || t == kSqlSsTime2; }

// A date that fails to encode becomes day 0, so only the time of day survives. The fraction is in
// nanoseconds and is cut to milliseconds: 123456789 ns gives 123 ms.
TDateTime FromTimestamp(const SQL_TIMESTAMP_STRUCT& v) {
  TDateTime date = 0;
  if (!DateTime::TryEncodeDate(v.year, v.month, v.day, date)) date = 0;
  return DateTime::Combine(date, DateTime::EncodeTime(v.hour, v.minute, v.second, int(v.fraction / 1000000u)));
}

// Milliseconds go out as the nanosecond fraction ODBC expects: 250 ms becomes 250000000.
SQL_TIMESTAMP_STRUCT ToTimestamp(TDateTime value) {
  SQL_TIMESTAMP_STRUCT ts{};
  int y, mo, d, h, mi, s, ms;
  DateTime::DecodeDate(value, y, mo, d);
  DateTime::DecodeTime(value, h, mi, s, ms);
  ts.year = SQLSMALLINT(y); ts.month = SQLUSMALLINT(mo); ts.day = SQLUSMALLINT(d);
  ts.hour = SQLUSMALLINT(h); ts.minute = SQLUSMALLINT(mi); ts.second = SQLUSMALLINT(s);
  ts.fraction = SQLUINTEGER(ms) * 1000000u;
  return ts;
}

// Braced, upper-case text, the same form GetVariant gives SQL_GUID columns.
QString GuidText(const SQLGUID& g) {
  return QUuid(g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
               g.Data4[6], g.Data4[7])
      .toString(QUuid::WithBraces)
      .toUpper();
}

// Exact text of a value for a decimal parameter (the driver converts it).
QByteArray DecimalText(const Variant& v) {
  // Scaled holds the value times 10000. For Scaled -123456, a is 123456 and the text is
  // "-12.3456"; for Scaled 5 it is "0.0005". The -(s+1)+1 form gets the magnitude without negating
  // the most negative int64.
  if (v.Type() == VarType::Currency) {
    const int64_t s = v.ToCurrency().Scaled;
    const uint64_t a = s < 0 ? uint64_t(-(s + 1)) + 1 : uint64_t(s);
    return QByteArray(s < 0 ? "-" : "") + QByteArray::number(qulonglong(a / 10000)) + '.' +
           QByteArray::number(qulonglong(a % 10000)).rightJustified(4, '0');
  }
  // Strings go as trimmed Latin-1, and the driver parses them.
  if (v.Type() == VarType::String) return v.ToString().trimmed().toLatin1();
  // Integers are written exactly. Other values use 17 significant digits so a double survives the
  // round trip.
  if (v.IsNumeric() && !v.IsFloat()) return QByteArray::number(qlonglong(v.ToInt64()));
  return QByteArray::number(v.ToDouble(), 'g', 17);
}

}  // namespace

// Picks the SQL type when a parameter names none. Empty, Null, String and Array fall through to
// SQL_WVARCHAR, so a NULL of unknown type binds as wide text.
int SQLTypeOfValue(const Variant& v) {
  switch (v.Type()) {
    case VarType::Boolean: return SQL_BIT;
    case VarType::ShortInt: case VarType::Byte: case VarType::SmallInt: case VarType::Word: case VarType::Integer:
      return SQL_INTEGER;
    case VarType::LongWord: case VarType::Int64: case VarType::UInt64: return SQL_BIGINT;
    case VarType::Single: case VarType::Double: return SQL_DOUBLE;
    case VarType::Currency: return SQL_DECIMAL;
    case VarType::Date: return SQL_TYPE_TIMESTAMP;
    case VarType::ByteArray: return SQL_VARBINARY;
    case VarType::Empty: case VarType::Null: case VarType::String: case VarType::Array: break;
  }
  return SQL_WVARCHAR;
}

namespace {
// Picks the C buffer layout for an SQL type. Decimals travel as character text, all date and time
// types use the timestamp struct, and anything unlisted that is not binary goes as UTF-16.
SQLSMALLINT CTypeOf(int sqlType) {
  switch (sqlType) {
    case SQL_BIT: return SQL_C_BIT;
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_DECIMAL: case SQL_NUMERIC: return SQL_C_CHAR;
    case SQL_TYPE_DATE: case SQL_DATE: case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    case SQL_GUID: return SQL_C_GUID;
    default: break;
  }
  if (IsTimeType(sqlType)) return SQL_C_TYPE_TIMESTAMP;
  if (IsBinaryType(sqlType)) return SQL_C_BINARY;
  return SQL_C_WCHAR;
}

// Replaces the buffer contents with exactly sizeof(T) bytes.
template <typename T>
void PutFixed(std::vector<char>& data, const T& value) {
  data.resize(sizeof(T));
  std::memcpy(data.data(), &value, sizeof(T));
}

// Copies at most the bytes the buffer has; a shorter buffer leaves the rest of T zeroed.
template <typename T>
T GetFixed(const std::vector<char>& data) {
  T value{};
  std::memcpy(&value, data.data(), qMin(sizeof(T), data.size()));
  return value;
}

// Names a parameter in messages, quoting its name or falling back to its 1-based index.
QString OutputName(const QString& name, int index) {
  return name.isEmpty() ? QStringLiteral("%1").arg(index) : QStringLiteral("'%1'").arg(name);
}
}  // namespace

// Exact decimal text ("-12.3456", ".5", "1e3" not expected) to currency; false when
// the text is not a plain decimal number.
bool ParseCurrencyText(const QString& t, Currency& out) {
  // Leading spaces are skipped but trailing ones fail. Only the fifth fractional digit decides
  // rounding: "-12.34567" gives whole 12, frac 3456, a round-up, and Scaled -123457.
  qsizetype i = 0;
  const qsizetype n = t.size();
  while (i < n && t.at(i).isSpace()) ++i;
  bool neg = false;
  if (i < n && (t.at(i) == u'-' || t.at(i) == u'+')) neg = t.at(i++) == u'-';
  uint64_t whole = 0;
  int digits = 0;
  while (i < n && t.at(i).isDigit()) {
    whole = whole * 10 + uint64_t(t.at(i++).digitValue());
    // More than 15 integer digits rejects the text.
    if (++digits > 15) return false;
  }
  uint64_t frac = 0;
  int fracDigits = 0;
  bool roundUp = false;
  if (i < n && t.at(i) == u'.') {
    ++i;
    while (i < n && t.at(i).isDigit()) {
      if (fracDigits < 4) frac = frac * 10 + uint64_t(t.at(i).digitValue());
      else if (fracDigits == 4) roundUp = t.at(i).digitValue() >= 5;
      ++fracDigits;
      ++i;
      ++digits;
    }
  }
  // Needs at least one digit ("." alone fails) and nothing left over after the number.
  if (digits == 0 || i != n) return false;
  // Pads the fraction to four places: ".5" gives frac 5, padded to 5000.
  for (int k = fracDigits; k < 4; ++k) frac *= 10;
  int64_t scaled = int64_t(whole * 10000 + frac + (roundUp ? 1 : 0));
  out.Scaled = neg ? -scaled : scaled;
  return true;
}

// Marks the owner inside a driver call that the cancel of another thread may reach. A
// cancel asked for while the owner stood between calls is carried out here instead, on
// the owner's thread, and raises as the driver's own cancel does.
class TMSStatement::TCancellableCall {
public:
  // Takes and clears the pending flag under the lock. When a cancel was waiting, FInCall stays
  // false and CancelOnOwnThread runs from the constructor, so the guarded driver call is never
  // reached.
  explicit TCancellableCall(TMSStatement& AStatement) : FStatement(AStatement) {
    bool cancelled = false;
    {
      std::lock_guard<std::mutex> lock(FStatement.FConnection->StatementsLock());
      cancelled = std::exchange(FStatement.FCancelPending, false);
      FStatement.FInCall = !cancelled;
    }
    if (cancelled) FStatement.CancelOnOwnThread();
  }
  ~TCancellableCall() {
    // Taking the lock also waits for a cancel sent during the call to return, so the
    // owner reads the call's diagnostics only after it.
    std::lock_guard<std::mutex> lock(FStatement.FConnection->StatementsLock());
    FStatement.FInCall = false;
  }
  TCancellableCall(const TCancellableCall&) = delete;
  TCancellableCall& operator=(const TCancellableCall&) = delete;

private:
  TMSStatement& FStatement;
};

// No handle is allocated here; Allocate does that on first use.
TMSStatement::TMSStatement(TMSConnection* AConnection) : FConnection(AConnection) {}

TMSStatement::~TMSStatement() {
  FreeHandle();
}

// A negative timeout means the connection's default. On a live handle the value is clamped at 0
// and set at once.
void TMSStatement::SetQueryTimeout(int seconds) {
  FQueryTimeout = seconds;
  if (!FHstmt) return;   // Allocate sets it on the new handle
  const int timeout = FQueryTimeout >= 0 ? FQueryTimeout : FConnection->StatementTimeout();
  SQLSetStmtAttr(FHstmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(timeout, 0))), 0);
}

// Does nothing when a handle exists. The handle is published under the statements lock so a
// cancelling thread sees either null or a complete handle, and registering lets the connection
// reach this statement.
void TMSStatement::Allocate() {
  if (FHstmt) return;
  FConnection->EnsureConnected();
  SQLHSTMT h = SQL_NULL_HSTMT;
  const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, FConnection->Handle(), &h);
  // A failed allocation is handed to the connection's Check, with execution given as the cause.
  if (!SQL_SUCCEEDED(rc)) FConnection->Check(rc, TConnLostCause::clExecute);
  // Unlike SetQueryTimeout, a zero or negative result leaves the driver's own timeout in place.
  const int timeout = FQueryTimeout >= 0 ? FQueryTimeout : FConnection->StatementTimeout();
  if (timeout > 0)
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
  {
    std::lock_guard<std::mutex> lock(FConnection->StatementsLock());
    FHstmt = h;
  }
  FConnection->RegisterStatement(this);
}

// Unregisters first so the connection stops reaching this statement. The handle is then swapped
// out under the lock so a concurrent Cancel finds null. Parameter buffers are released only after
// the handle that bound them is freed.
void TMSStatement::FreeHandle() {
  FPrepared = false;
  if (!FHstmt) return;
  FConnection->UnregisterStatement(this);
  SQLHSTMT h = nullptr;
  {
    std::lock_guard<std::mutex> lock(FConnection->StatementsLock());
    h = std::exchange(FHstmt, nullptr);
    FCancelPending = false;
  }
  // Outside the lock: freeing a handle with pending results waits for the server.
  if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
  FColumns.clear();
  // The driver may read bound buffers until the handle is gone, which is why they are cleared
  // after the free.
  FParamBuffers.clear();
}

// Hands the raw handle back to the caller without freeing it. FPrepared false makes Run prepare
// again on the next handle.
void* TMSStatement::DetachHandleLocked() {
  // The connection frees its statements' handles before it frees itself.
  FPrepared = false;
  FColumns.clear();
  FParamBuffers.clear();
  FRowsAffected = -1;
  FCancelPending = false;
  return std::exchange(FHstmt, nullptr);
}

// Ends the current run but keeps the handle and its preparation, so ExecutePrepared can reuse
// them.
void TMSStatement::Close() {
  FColumns.clear();
  FRowsAffected = -1;
  if (!FHstmt) return;
  {
    std::lock_guard<std::mutex> lock(FConnection->StatementsLock());
    FCancelPending = false;   // a cancel between calls belonged to the run that ends here
  }
  SQLFreeStmt(FHstmt, SQL_CLOSE);
  // Parameters are unbound before their buffers are released.
  SQLFreeStmt(FHstmt, SQL_RESET_PARAMS);
  FParamBuffers.clear();
}

// May be called from any thread.
void TMSStatement::Cancel() {
  std::lock_guard<std::mutex> lock(FConnection->StatementsLock());
  CancelLocked();
}

// Cancels a running driver call directly. Between calls it only marks a pending cancel, which the
// next guarded call carries out on the owner's thread.
void TMSStatement::CancelLocked() {
  if (!FHstmt) return;
  if (FInCall) SQLCancel(FHstmt);
  else FCancelPending = true;
}

// Raises with SQLSTATE HY008, the state ODBC uses for a cancelled operation, so callers see one
// kind of error whichever thread the cancel came from.
void TMSStatement::CancelOnOwnThread() {
  // On the owner's thread the driver's cancel is an ordinary call: it drops what the run
  // has left.
  SQLCancel(FHstmt);
  FColumns.clear();
  FRowsAffected = -1;
  TMSErrorItem item;
  item.SQLState = QStringLiteral("HY008");
  item.Class = 16;
  item.Message = QStringLiteral("Operation canceled");
  FConnection->RaiseError({item});
}

// Reads the handle's diagnostic records, collecting informational messages into FMessages, and
// returns the items found.
QVector<TMSErrorItem> TMSStatement::Diagnose(short rc) {
  return FConnection->ReadDiagnostics(SQL_HANDLE_STMT, FHstmt, rc, &FMessages);
}

// --- parameters ------------------------------------------------------------------

short TMSStatement::BindOne(unsigned short AIndex, const TMSBoundParam& AParam) {
  // The buffer joins FParamBuffers before binding so it outlives this call.
  auto buf = std::make_shared<ParamBuffer>();
  FParamBuffers << buf;
  const Variant& v = AParam.Value;
  const bool output = AParam.IsOutput();
  const bool sendsValue = AParam.Direction == TMSParamDirection::pdInput ||
                          AParam.Direction == TMSParamDirection::pdInputOutput;
  // Output-only parameters send NULL whatever value they hold.
  const bool null = !sendsValue || v.IsEmptyOrNull();
  if (v.Type() == VarType::Array)
    throw EMSError(QStringLiteral("Parameter %1: an array cannot be sent as a statement parameter")
                       .arg(OutputName(AParam.Name, AIndex)));
  // An explicit SQLType wins; otherwise the value picks one, and a NULL value binds as wide text.
  int sqlType = AParam.SQLType != 0 ? AParam.SQLType : SQLTypeOfValue(null ? Variant() : v);
  buf->direction = AParam.Direction;
  buf->name = AParam.Name;
  buf->cType = CTypeOf(sqlType);
  SQLULEN columnSize = 1;
  SQLSMALLINT digits = 0;
  buf->indicator = null ? SQL_NULL_DATA : 0;
  switch (buf->cType) {
    case SQL_C_BIT:
      PutFixed(buf->data, static_cast<unsigned char>(!null && v.ToBool() ? 1 : 0));
      break;
    case SQL_C_SLONG:
      PutFixed(buf->data, static_cast<SQLINTEGER>(null ? 0 : v.ToInt64()));
      // Column sizes are the decimal digit counts for each type: 10 for int, 19 for bigint, 15 for
      // double.
      columnSize = 10;
      break;
    case SQL_C_SBIGINT:
      PutFixed(buf->data, static_cast<SQLBIGINT>(null ? 0 : v.ToInt64()));
      columnSize = 19;
      break;
    case SQL_C_DOUBLE:
      PutFixed(buf->data, null ? 0.0 : v.ToDouble());
      columnSize = 15;
      break;
    case SQL_C_CHAR: {
      // Decimal numbers travel as exact text; (19,4) when the parameter says nothing.
      buf->precision = AParam.Precision > 0 ? AParam.Precision : 19;
      buf->scale = AParam.Precision > 0 ? AParam.Scale : 4;
      columnSize = SQLULEN(buf->precision);
      digits = SQLSMALLINT(buf->scale);
      const QByteArray text = null ? QByteArray() : DecimalText(v);
      buf->data.assign(text.begin(), text.end());
      // Output decimals get at least 64 bytes of room, plus one for the terminator.
      buf->data.resize(qMax<size_t>(buf->data.size(), output ? 64 : 0) + 1, 0);
      if (!null) buf->indicator = text.size();
      break;
    }
    case SQL_C_TYPE_TIMESTAMP:
      PutFixed(buf->data, ToTimestamp(null ? 0 : v.ToDate()));
      if (sqlType == SQL_TYPE_DATE || sqlType == SQL_DATE) {
        columnSize = 10;
      } else if (IsTimeType(sqlType)) {
        // A time becomes SQL_TYPE_TIME with scale 3 by default, so the column size is 12, as in
        // "hh:mm:ss.fff".
        sqlType = SQL_TYPE_TIME;
        digits = SQLSMALLINT(AParam.Scale > 0 ? AParam.Scale : 3);
        columnSize = 9 + SQLULEN(digits);
      } else {
        sqlType = SQL_TYPE_TIMESTAMP;
        digits = SQLSMALLINT(AParam.Scale > 0 ? AParam.Scale : 3);
        // With scale 3 the size is 23, as in "yyyy-mm-dd hh:mm:ss.fff".
        columnSize = 20 + SQLULEN(digits);
      }
      break;
    case SQL_C_GUID: {
      // Text that cannot be parsed as a GUID raises, naming the parameter.
      const QUuid g = null ? QUuid() : QUuid::fromString(v.ToString().trimmed());
      if (!null && g.isNull() && v.ToString().trimmed() != QUuid().toString(QUuid::WithoutBraces))
        throw EMSError(QStringLiteral("Parameter %1: '%2' is not a GUID").arg(OutputName(AParam.Name, AIndex), v.ToString()));
      SQLGUID raw{g.data1, g.data2, g.data3, {}};
      std::memcpy(raw.Data4, g.data4, 8);
      PutFixed(buf->data, raw);
      columnSize = 36;
      break;
    }
    case SQL_C_BINARY: {
      const QByteArray b = null ? QByteArray() : v.ToByteArray();
      // Output binary gets the parameter's Size as room, or kMaxOutputBytes when the Size is not
      // positive.
      const qsizetype room = output ? (AParam.Size > 0 ? AParam.Size : kMaxOutputBytes) : 0;
      buf->data.assign(b.begin(), b.end());
      // The buffer always has at least one byte, so the data pointer is never empty.
      buf->data.resize(size_t(qMax<qsizetype>(qMax(b.size(), room), 1)), 0);
      if (!null) buf->indicator = b.size();
      // Over 8000 bytes the value goes as varbinary(max): a 9000-byte value binds as
      // SQL_LONGVARBINARY.
      const bool isLong = sqlType == SQL_LONGVARBINARY || b.size() > kLongBinaryBytes || room > kLongBinaryBytes;
      if (isLong) sqlType = SQL_LONGVARBINARY;
      else if (sqlType != SQL_BINARY) sqlType = SQL_VARBINARY;
      columnSize = SQLULEN(qMax<qsizetype>(output ? buf->data.size() : b.size(), 1));
      break;
    }
    default: {
      // Text of every kind goes as UTF-16: the server converts to the column's code page.
      const QString t = null ? QString() : v.ToString();
      // Room is counted in characters, so the byte cap is halved.
      const qsizetype room = output ? (AParam.Size > 0 ? AParam.Size : kMaxOutputBytes / 2) : 0;
      const qsizetype chars = qMax(t.size(), room);
      buf->data.assign(reinterpret_cast<const char*>(t.utf16()), reinterpret_cast<const char*>(t.utf16()) + t.size() * 2);
      // One extra UTF-16 unit holds the terminator the driver writes on output.
      buf->data.resize(size_t(chars + 1) * 2, 0);
      if (!null) buf->indicator = SQLLEN(t.size()) * 2;
      const bool fixed = sqlType == SQL_CHAR || sqlType == SQL_WCHAR;
      const bool isLong = sqlType == SQL_LONGVARCHAR || sqlType == SQL_WLONGVARCHAR || sqlType == kSqlSsXml ||
                          t.size() > kLongTextChars || room > kLongTextChars;
      // For example, a 5000-character string binds as SQL_WLONGVARCHAR with column size 5000.
      sqlType = isLong ? SQL_WLONGVARCHAR : fixed ? SQL_WCHAR : SQL_WVARCHAR;
      columnSize = SQLULEN(qMax<qsizetype>(output ? chars : t.size(), 1));
      break;
    }
  }
  buf->sqlType = SQLSMALLINT(sqlType);
  // pdInputOutput maps to an in-out binding, other output directions map to output, and the rest
  // are input.
  SQLSMALLINT ioType = SQL_PARAM_INPUT;
  if (AParam.Direction == TMSParamDirection::pdInputOutput) ioType = SQL_PARAM_INPUT_OUTPUT;
  else if (output) ioType = SQL_PARAM_OUTPUT;
  return SQLBindParameter(FHstmt, AIndex, ioType, buf->cType, buf->sqlType, columnSize, digits, buf->data.data(),
                          SQLLEN(buf->data.size()), &buf->indicator);
}

// Drops the previous bindings first. Parameters bind 1-based in vector order, and binding stops at
// the first failure, returning its code.
short TMSStatement::Bind(const QVector<TMSBoundParam>& AParams) {
  FParamBuffers.clear();
  SQLFreeStmt(FHstmt, SQL_RESET_PARAMS);
  FHasOutputs = false;
  for (int i = 0; i < AParams.size(); ++i) {
    FHasOutputs = FHasOutputs || AParams[i].IsOutput();
    const SQLRETURN rc = BindOne(SQLUSMALLINT(i + 1), AParams[i]);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  return SQL_SUCCESS;
}

// Output values exist only after all results are consumed. It is called when execution returns
// SQL_NO_DATA or when MoreResults runs out, and FOutputsReady stops a second read. Each
// FOutputValues slot matches the parameter's position.
void TMSStatement::ReadOutputs() {
  FOutputsReady = true;
  FOutputValues.clear();
  if (!FHasOutputs) return;
  FOutputValues.resize(FParamBuffers.size());
  for (int i = 0; i < FParamBuffers.size(); ++i) {
    const ParamBuffer& b = *FParamBuffers[i];
    if (b.direction == TMSParamDirection::pdInput) continue;
    if (b.indicator == SQL_NULL_DATA) {
      FOutputValues[i] = Variant::Null();
      continue;
    }
    // Wide text must leave 2 bytes for the terminator. With 100 characters of room the buffer is
    // 202 bytes, so an indicator of 202 counts as cut.
    const bool cut = b.indicator == SQL_NO_TOTAL ||
                     (b.cType == SQL_C_WCHAR && b.indicator > SQLLEN(b.data.size()) - 2) ||
                     (b.cType == SQL_C_BINARY && b.indicator > SQLLEN(b.data.size()));
    if (cut)
      throw EMSError(QStringLiteral("The value of output parameter %1 is longer than the room given to it "
                                    "(%2 bytes): set the parameter's size")
                         .arg(OutputName(b.name, i + 1))
                         .arg(b.cType == SQL_C_WCHAR ? b.data.size() - 2 : b.data.size()));
    switch (b.cType) {
      case SQL_C_BIT: FOutputValues[i] = Variant(GetFixed<unsigned char>(b.data) != 0); break;
      case SQL_C_SLONG: FOutputValues[i] = Variant(int(GetFixed<SQLINTEGER>(b.data))); break;
      case SQL_C_SBIGINT: FOutputValues[i] = Variant(int64_t(GetFixed<SQLBIGINT>(b.data))); break;
      case SQL_C_DOUBLE: FOutputValues[i] = Variant(GetFixed<double>(b.data)); break;
      case SQL_C_CHAR: {
        const QString text = QString::fromLatin1(b.data.data(), qsizetype(b.indicator));
        Currency c;
        // Decimals with scale 4 or less come back as exact Currency; any other scale, or text that
        // fails to parse, comes back as a double.
        if (b.scale <= 4 && ParseCurrencyText(text, c)) FOutputValues[i] = Variant(c);
        else FOutputValues[i] = Variant(text.toDouble());
        break;
      }
      case SQL_C_TYPE_TIMESTAMP: {
        // A time carries no day and a date no time, whatever the driver fills in.
        SQL_TIMESTAMP_STRUCT ts = GetFixed<SQL_TIMESTAMP_STRUCT>(b.data);
        if (b.sqlType == SQL_TYPE_DATE || b.sqlType == SQL_DATE) {
          ts.hour = ts.minute = ts.second = 0;
          ts.fraction = 0;
        }
        const TDateTime t = IsTimeType(b.sqlType)
                                ? DateTime::EncodeTime(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000u))
                                : FromTimestamp(ts);
        FOutputValues[i] = Variant::FromDate(t);
        break;
      }
      case SQL_C_GUID: FOutputValues[i] = Variant(GuidText(GetFixed<SQLGUID>(b.data))); break;
      case SQL_C_BINARY: FOutputValues[i] = Variant(QByteArray(b.data.data(), qsizetype(b.indicator))); break;
      default:
        // The indicator is in bytes, so it is halved to count UTF-16 characters.
        FOutputValues[i] = Variant(QString(reinterpret_cast<const QChar*>(b.data.data()), qsizetype(b.indicator / 2)));
        break;
    }
  }
}

// --- running -------------------------------------------------------------------------

void TMSStatement::Execute(const QString& ASQL, const QVector<Variant>& AParams) {
  // Plain values become input parameters whose SQL types come from the values.
  QVector<TMSBoundParam> params(AParams.size());
  for (int i = 0; i < AParams.size(); ++i) params[i].Value = AParams[i];
  Run(ASQL, params, false);
}

void TMSStatement::Execute(const QString& ASQL, const QVector<TMSBoundParam>& AParams) { Run(ASQL, AParams, false); }

// Close keeps any old preparation, so FPrepared is cleared before the new text is prepared.
// Failures go through Fail, which may treat them as a lost session.
void TMSStatement::Prepare(const QString& ASQL) {
  Close();
  FPrepared = false;
  FPreparedText = ASQL;
  Allocate();
  const SQLRETURN rc = SQLPrepareW(FHstmt, W(ASQL), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) Fail(rc, TConnLostCause::clExecute);
  Diagnose(rc);
  FPrepared = true;
}

void TMSStatement::ExecutePrepared(const QVector<TMSBoundParam>& AParams) {
  // Run re-prepares this text when the handle has lost its preparation.
  if (FPreparedText.isEmpty()) throw EMSError(QStringLiteral("The statement is not prepared"));
  Run(FPreparedText, AParams, true);
}

// Freeing the handle also drops the server-side preparation.
void TMSStatement::Unprepare() {
  FPreparedText.clear();
  FreeHandle();
}

// Loops at most twice: a second pass happens only after a lost session was reconnected.
void TMSStatement::Run(const QString& ASQL, const QVector<TMSBoundParam>& AParams, bool APrepared) {
  Close();
  FMessages.clear();
  FOutputValues.clear();
  FOutputsReady = false;
  bool retried = false;
  for (;;) {
    Allocate();
    SQLRETURN rc = Bind(AParams);
    // A fresh handle, such as one made after a reconnect, has no preparation, so the saved text is
    // prepared again before execution.
    if (SQL_SUCCEEDED(rc) && APrepared && !FPrepared) {
      // A new session (or handle) lost the preparation: prepare the text again.
      rc = SQLPrepareW(FHstmt, W(ASQL), SQL_NTS);
      FPrepared = SQL_SUCCEEDED(rc);
    }
    if (SQL_SUCCEEDED(rc)) {
      if (SqlMonitor::Active()) SqlMonitor::Trace(FConnection, ASQL, TDATraceFlag::tfQExecute);
      // The guard spans only the execute call, so a cancel sent during it reaches the driver.
      TCancellableCall call(*this);
      rc = APrepared ? SQLExecute(FHstmt) : SQLExecDirectW(FHstmt, W(ASQL), SQL_NTS);
    }
    // Diagnostics are read on every outcome so that informational messages land in FMessages too.
    QVector<TMSErrorItem> errors = Diagnose(rc);
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
      DescribeResult();
      // SQL_NO_DATA leaves no results to walk, so outputs can be read now; otherwise they wait for
      // MoreResults.
      if (rc == SQL_NO_DATA) ReadOutputs();
      return;
    }
    // Retries only once, and never inside a transaction, because the transaction's earlier work
    // ended with the session.
    if (!retried && FConnection->IsConnectionLost(errors)) {
      const bool inTransaction = FConnection->InTransaction();
      // Frees this statement's handle together with the dead session.
      const TRetryMode mode = FConnection->ProcessConnectionLost(TConnLostCause::clExecute);
      if (mode == TRetryMode::rmReconnectExecute && !inTransaction) {
        retried = true;
        continue;
      }
    }
    // Errors that are not retried go to the connection's RaiseError.
    FConnection->RaiseError(errors);
  }
}

void TMSStatement::ProcedureColumns(const QString& ACatalog, const QString& ASchema, const QString& AName) {
  Close();
  FMessages.clear();
  FOutputValues.clear();
  FOutputsReady = false;
  FHasOutputs = false;
  Allocate();
  // Empty names are passed as null pointers rather than as empty strings.
  auto arg = [](const QString& s) { return s.isEmpty() ? nullptr : W(s); };
  const SQLRETURN rc = SQLProcedureColumnsW(FHstmt, arg(ACatalog), SQL_NTS, arg(ASchema), SQL_NTS, arg(AName), SQL_NTS,
                                            nullptr, 0);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(rc, TConnLostCause::clServiceQuery);
  Diagnose(rc);
  DescribeResult();
}

// Reads the diagnostics, lets the connection handle a lost session, then passes the errors to
// RaiseError.
void TMSStatement::Fail(short rc, TConnLostCause cause) {
  QVector<TMSErrorItem> errors = Diagnose(rc);
  if (FConnection->IsConnectionLost(errors)) FConnection->ProcessConnectionLost(cause);
  FConnection->RaiseError(errors);
}

// A row count the driver cannot give is stored as -1. Column names are cut to 255 characters, long
// types get Size 0, and Precision is filled only for decimal and numeric columns.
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

// Returns false when there is no result set, rather than calling the driver.
bool TMSStatement::Fetch() {
  if (!FHstmt || FColumns.isEmpty()) return false;
  SQLRETURN rc = SQL_ERROR;
  {
    // Only the fetch itself runs under the cancel guard.
    TCancellableCall call(*this);
    rc = SQLFetch(FHstmt);
  }
  if (rc == SQL_NO_DATA) return false;
  if (rc == SQL_SUCCESS_WITH_INFO) Diagnose(rc);
  if (!SQL_SUCCEEDED(rc)) Fail(rc, TConnLostCause::clExecute);
  return true;
}

bool TMSStatement::MoreResults() {
  if (!FHstmt) return false;
  SQLRETURN rc = SQL_ERROR;
  {
    TCancellableCall call(*this);
    rc = SQLMoreResults(FHstmt);
  }
  // At the end of the results the outputs become readable, unless Run already read them.
  if (rc == SQL_NO_DATA) {
    Diagnose(rc);
    FColumns.clear();
    FRowsAffected = -1;
    if (!FOutputsReady) ReadOutputs();
    return false;
  }
  // Columns are cleared before raising, so a caller can still call MoreResults for the next
  // result.
  if (!SQL_SUCCEEDED(rc)) {
    // What the failed statement said is gone; the results after it stay readable.
    FColumns.clear();
    FRowsAffected = -1;
    Fail(rc, TConnLostCause::clExecute);
  }
  Diagnose(rc);
  DescribeResult();
  return true;
}

// ---------------------------------------------------------------------------
// Getters

namespace {
// Returns false for NULL or a failed read; rc is passed back so the caller can diagnose or fail.
template <typename T>
bool ReadFixed(TMSStatement* st, SQLHSTMT h, int col, SQLSMALLINT cType, T& out, SQLRETURN& rc) {
  SQLLEN ind = 0;
  rc = SQLGetData(h, SQLUSMALLINT(col + 1), cType, &out, sizeof(T), &ind);
  return SQL_SUCCEEDED(rc) && ind != SQL_NULL_DATA;
}
}  // namespace

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are type and class names
#define VX_GET_FIXED(T, CTYPE)                                              \
  T value{};                                                                \
  SQLRETURN rc = SQL_SUCCESS;                                               \
  const bool has = ReadFixed(this, FHstmt, col, CTYPE, value, rc);          \
  if (rc == SQL_SUCCESS_WITH_INFO) Diagnose(rc);                           \
  if (!SQL_SUCCEEDED(rc)) Fail(rc, TConnLostCause::clExecute);              \
  if (!has) return std::nullopt;
// NOLINTEND(bugprone-macro-parentheses)

std::optional<int64_t> TMSStatement::GetInt64(int col) {
  // The macro declares value, rc and has, raises on failure, and returns nullopt for NULL.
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
  return FromTimestamp(value);
}

std::optional<QUuid> TMSStatement::GetGuid(int col) {
  VX_GET_FIXED(SQLGUID, SQL_C_GUID)
  return QUuid(value.Data1, value.Data2, value.Data3, value.Data4[0], value.Data4[1], value.Data4[2],
               value.Data4[3], value.Data4[4], value.Data4[5], value.Data4[6], value.Data4[7]);
}

#undef VX_GET_FIXED

// Size 0 marks a long column (see IsLongSize), and an index past FColumns also takes the guard.
// Only those reads can be cancelled.
short TMSStatement::GetDataCancellable(int col, short cType, void* buf, int64_t size, int64_t* ind) {
  // A column of a known size came whole with its row: nothing to wait for. Long values
  // arrive in chunks from the server: the cancel may reach those reads.
  std::optional<TCancellableCall> call;
  if (col >= FColumns.size() || FColumns[col].Size <= 0) call.emplace(*this);
  SQLLEN got = 0;
  const SQLRETURN rc = SQLGetData(FHstmt, SQLUSMALLINT(col + 1), cType, buf, SQLLEN(size), &got);
  *ind = got;
  return rc;
}

std::optional<QString> TMSStatement::GetString(int col) {
  QString out;
  if (!GetString(col, out)) return std::nullopt;
  return out;
}

namespace {
// UTF-8 text into AText, reusing its memory; ASCII (most narrow text) is widened in place.
void Utf8Into(const char* p, qsizetype n, QString& AText) {
  // Pure ASCII is widened byte by byte into AText's existing memory, so "abc" needs no decoder.
  // Any byte of 0x80 or above decodes the whole input as UTF-8.
  qsizetype ascii = 0;
  while (ascii < n && static_cast<unsigned char>(p[ascii]) < 0x80) ++ascii;
  if (ascii < n) {
    AText = QString::fromUtf8(p, n);
    return;
  }
  AText.resize(n);
  char16_t* out = reinterpret_cast<char16_t*>(AText.data());
  for (qsizetype i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(p[i]);
}
}  // namespace

// Only for narrow char and varchar columns of known size on a connection whose narrow text is
// UTF-8. A 2000-character column (6000 bytes at most) qualifies; a 3000-character one (9000) does
// not.
bool TMSStatement::ReadsNarrowText(int col) const {
  if (!FConnection->NarrowTextIsUtf8() || col >= FColumns.size()) return false;
  const TMSColumnDesc& c = FColumns[col];
  // A code page character takes at most three bytes in UTF-8: the value fits one chunk.
  return (c.SQLType == SQL_CHAR || c.SQLType == SQL_VARCHAR) && c.Size > 0 && c.Size * 3 < kChunkBytes;
}

bool TMSStatement::GetString(int col, QString& AText) {
  if (ReadsNarrowText(col)) {
    // The driver's narrow conversion costs less than its wide one, and Qt's UTF-8
    // decoding next to nothing.
    char buf[kChunkBytes];
    SQLLEN ind = 0;
    const SQLRETURN rc = GetDataCancellable(col, SQL_C_CHAR, buf, sizeof buf, &ind);
    // SQL_NO_DATA here falls through to the wide loop.
    if (rc != SQL_NO_DATA) {
      if (!SQL_SUCCEEDED(rc)) Fail(rc, TConnLostCause::clExecute);
      if (ind == SQL_NULL_DATA) return false;
      if (rc == SQL_SUCCESS_WITH_INFO) Diagnose(rc);
      // An indicator below the buffer size means the whole value and its terminator fit.
      if (ind < SQLLEN(sizeof buf)) {
        Utf8Into(buf, qsizetype(ind), AText);
        // An empty value is returned as an empty string, not as a null QString.
        if (AText.isNull()) AText = QStringLiteral("");
        return true;
      }
      throw EMSError(QStringLiteral("The text of column %1 is longer than its declared size").arg(col + 1));
    }
  }
  // The loop reads in chunks. A truncated chunk holds the buffer minus the terminator: 8192 bytes
  // gives 4095 characters per chunk.
  SQLWCHAR buf[kChunkBytes / 2];
  bool first = true;
  for (;;) {
    SQLLEN ind = 0;
    const SQLRETURN rc = GetDataCancellable(col, SQL_C_WCHAR, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Fail(rc, TConnLostCause::clExecute);
    if (ind == SQL_NULL_DATA) return false;
    const bool truncated = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind >= SQLLEN(sizeof buf) - 1);
    if (rc == SQL_SUCCESS_WITH_INFO && !truncated) Diagnose(rc);
    const qsizetype chars = truncated ? qsizetype(sizeof buf / 2 - 1) : qsizetype(ind / 2);
    const auto* text = reinterpret_cast<const QChar*>(buf);
    // The first piece replaces the text in the memory it has (a reader that keeps one
    // text per column allocates nothing per row).
    if (first) AText.resize(0);
    AText.append(text, chars);
    first = false;
    if (!truncated) break;
  }
  // A value the driver reports as already read leaves the text empty.
  if (first) AText.resize(0);
  if (AText.isNull()) AText = QStringLiteral("");   // an empty value is no NULL
  return true;
}

// Binary data has no terminator, so a truncated chunk fills all 8192 bytes.
std::optional<QByteArray> TMSStatement::GetBytes(int col) {
  QByteArray out;
  char buf[kChunkBytes];
  for (;;) {
    SQLLEN ind = 0;
    const SQLRETURN rc = GetDataCancellable(col, SQL_C_BINARY, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Fail(rc, TConnLostCause::clExecute);
    if (ind == SQL_NULL_DATA) return std::nullopt;
    const bool truncated = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > SQLLEN(sizeof buf));
    out.append(buf, truncated ? qsizetype(sizeof buf) : qsizetype(ind));
    if (!truncated) break;
  }
  return out;
}

// Converts by the described column type. Text, XML and any type not listed come back as strings.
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
      // Decimals with no scale and at most 18 digits come back exactly as int64; others come back
      // as double.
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

// Reads columns left to right, the order SQLGetData requires unless the driver allows any order.
QVector<Variant> TMSStatement::GetRow() {
  QVector<Variant> row;
  row.reserve(FColumns.size());
  for (int i = 0; i < FColumns.size(); ++i) row << GetVariant(i);
  return row;
}
