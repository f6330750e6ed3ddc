#pragma once
// The contract between the stand-in's TDS front end (tools/standin/tds) and its
// T-SQL engine (tools/standin/engine). The front end decodes packets into calls on
// a Session and encodes whatever the engine reports to its ResultSink as tokens.
// Neither side knows the other's internals: the engine never sees bytes of the
// wire, the front end never sees the catalog.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace standin {

using u16 = std::u16string;

// SQL Server data types the stand-in supports, as a column or parameter type.
enum class SqlType {
  TinyInt, SmallInt, Int, BigInt, Bit,
  Decimal, Numeric, Money, SmallMoney, Float, Real,
  DateTime, SmallDateTime, DateTime2, Date, Time,
  Char, VarChar, NChar, NVarChar, Text, NText,
  Binary, VarBinary, Image,
  UniqueIdentifier, Xml, SqlVariant, DateTimeOffset
};

struct TypeInfo {
  SqlType type = SqlType::Int;
  int length = 0;      // characters for (n)char/(n)varchar, bytes for binary; -1 = (max)
  int precision = 0;   // decimal/numeric; datetime2/time fractional digits in scale
  int scale = 0;
};

struct Decimal {       // value = unscaled / 10^scale
  __int128 unscaled = 0;
  int scale = 0;
};

struct DateTimeValue { // proleptic Gregorian; days since 0001-01-01 and 100 ns ticks since midnight
  int64_t days = 0;
  int64_t ticks = 0;
};

// A datetimeoffset: the local date and time as written, and the offset from UTC in
// minutes (-840..840); the instant in UTC is local - offset.
struct DateTimeOffsetValue {
  DateTimeValue local;
  int offsetMinutes = 0;
};

using Guid = std::array<uint8_t, 16>;   // in display order (as written 8-4-4-4-12)
using Bytes = std::string;

// One value. std::monostate is SQL NULL. Integers of every width are int64_t;
// money is a Decimal with scale 4.
using Value = std::variant<std::monostate, int64_t, double, Decimal, u16, Bytes,
                           DateTimeValue, Guid, DateTimeOffsetValue>;

struct Column {
  u16 name;
  TypeInfo type;
  bool nullable = true;
  bool identity = false;
  bool hidden = false;   // a hidden column (fHidden): the ROWSTAT column of a cursor fetch
};

// A server message: an error when severity (class) > 10, otherwise informational
// (PRINT, RAISERROR with low severity, 5701/5703 and the like).
struct Message {
  int number = 0;
  int state = 1;
  int severity = 0;
  u16 text;
  u16 procedure;
  int line = 1;
};

enum class DoneKind { Done, DoneProc, DoneInProc };

// Where the engine reports a request's outcome, in order. The front end turns each
// call into the matching token(s).
class ResultSink {
public:
  virtual ~ResultSink() = default;
  virtual void columns(const std::vector<Column>& cols) = 0;              // COLMETADATA
  // A result whose client already has its metadata (an RPC with fNoMetaData): COLMETADATA
  // without columns (0xFFFF), and the rows that follow are of these columns.
  virtual void columnsWithoutMetadata(const std::vector<Column>& cols) { columns(cols); }
  virtual void row(const std::vector<Value>& values) = 0;                   // ROW / NBCROW
  virtual void message(const Message& m) = 0;                               // ERROR / INFO
  // End of one statement. curCmd is SQL Server's command code (0xC1 SELECT, 0xC3 INSERT, ...);
  // rowCount is meaningful when hasCount is set.
  virtual void done(DoneKind kind, bool hasCount, uint64_t rowCount, bool error, uint16_t curCmd) = 0;
  virtual void databaseChanged(const u16& newDb, const u16& oldDb) = 0;    // ENVCHANGE 1
  // ENVCHANGE 2, when SET LANGUAGE changes the session's language (sinks that keep no
  // session state ignore it).
  virtual void languageChanged(const u16& /*newLanguage*/, const u16& /*oldLanguage*/) {}
  // Transaction state changes: ENVCHANGE 8 (begin), 9 (commit), 10 (rollback).
  virtual void transactionBegun(uint64_t descriptor) = 0;
  virtual void transactionCommitted(uint64_t descriptor) = 0;
  virtual void transactionRolledBack(uint64_t descriptor) = 0;
  virtual void returnStatus(int32_t status) = 0;                            // RETURNSTATUS
  virtual void returnValue(int ordinal, const u16& name, const TypeInfo& type, const Value& v) = 0; // RETURNVALUE
};

// An RPC parameter as decoded from the wire.
struct RpcParam {
  u16 name;             // with the leading '@', empty when positional
  TypeInfo type;
  Value value;
  bool output = false;
};

// Transaction-manager requests of the TDS protocol.
enum class TmRequest { Begin, Commit, Rollback, Save };

struct LoginRequest {
  u16 user, password, database, appName, hostName, serverName;
  uint32_t clientPid = 0;
  u16 language;             // the LOGIN7 language; empty: the login's default (us_english)
  bool encrypted = false;   // the whole connection runs over TLS (sys.dm_exec_connections.encrypt_option)
  // The connection's end points (the connectivity ring buffer's RemoteHost ... LocalPort).
  u16 clientAddress, serverAddress;
  uint16_t clientPort = 0, serverPort = 0;
};

// How a client's connection ended, as the front end saw it: the client closed it between
// messages, a receive failed (reset by the peer, a closed socket inside a packet), or the
// client sent what the protocol does not allow.
enum class ConnectionEnd { Normal, ReadError, BadInput };

class Session {
public:
  virtual ~Session() = default;
  virtual uint16_t spid() const = 0;
  virtual u16 currentDatabase() const = 0;
  virtual uint64_t transactionDescriptor() const = 0;   // 0 when none is open
  virtual u16 language() const { return u"us_english"; }   // the session's language (login ENVCHANGE)

  // A SQL batch. The engine reports everything through the sink and returns when done.
  virtual void executeBatch(const u16& sql, ResultSink& sink) = 0;
  // An RPC by name ("sp_executesql", "sp_prepexec", "sp_execute", "sp_unprepare",
  // "sp_prepare", a system or user procedure), or by well-known id already mapped
  // to its name by the front end.
  virtual void executeRpc(const u16& procName, std::vector<RpcParam>& params, ResultSink& sink) = 0;
  // The same with the RPC's option flags: 0x02 (fNoMetaData) asks for results without
  // column metadata (COLMETADATA 0xFFFF), as the ODBC driver does for sp_cursorfetch. A
  // session that does not look at the flags runs the plain call.
  static constexpr uint16_t kRpcNoMetadata = 0x02;
  virtual void executeRpcWithOptions(const u16& procName, std::vector<RpcParam>& params, uint16_t options, ResultSink& sink) {
    (void)options;
    executeRpc(procName, params, sink);
  }
  virtual void transactionManager(TmRequest req, const u16& name, ResultSink& sink) = 0;

  // The RESETCONNECTION / RESETCONNECTIONSKIPTRAN flag of a request (connection pools),
  // before the request runs: the session returns to its state after login, as SQL
  // Server's reset does. SET options, temporary objects, @@ROWCOUNT/@@IDENTITY/@@ERROR,
  // the language and the database go back; an open transaction is rolled back unless
  // keepTransaction; the isolation level and prepared statements stay. What changes is
  // reported to the sink (ENVCHANGE of the database, of the rollback). Returns false,
  // after reporting error 18059, when the session runs under EXECUTE AS: SQL Server
  // then drops the connection, and so does the front end.
  virtual bool reset(bool keepTransaction, ResultSink& sink) = 0;

  // Told by the front end once the client's connection has ended (before the session is
  // destroyed), with the operating system's error of a failed receive. SQL Server keeps a
  // connectivity record of connections it did not see end normally.
  virtual void connectionEnded(ConnectionEnd how, int osError) {
    (void)how;
    (void)osError;
  }

  // Set from another thread when the client sent an attention; the engine checks it
  // between statements and inside loops and stops the request promptly. A request does
  // not clear it when it starts (an attention may come before the request has begun):
  // the caller clears it before a request it runs uncancelled; a cancelled request
  // clears it when it ends.
  std::atomic<bool> cancelRequested{false};
};

// The whole server: catalog, data, logins and the live sessions.
class Engine {
public:
  virtual ~Engine() = default;

  // Logs in. On failure returns null and fills 'error' (18456, class 14, and so on).
  // The session id is assigned by the engine. 'closer' is called by the engine when
  // the session must be closed from outside (KILL); the front end then shuts its socket.
  virtual std::unique_ptr<Session> login(const LoginRequest& req, Message& error,
                                         std::function<void()> closer) = 0;

  // Runs a T-SQL script as 'sa' (the --seed file), its batches separated by lines of GO.
  // Messages and errors go to sink.
  virtual void runScript(const u16& sql, ResultSink& sink) = 0;

  // The server name, version and collation the front end reports at login.
  virtual u16 serverName() const = 0;
};

// The engine factory. saPassword is the password of the built-in 'sa' login.
std::unique_ptr<Engine> createEngine(const u16& saPassword);

}  // namespace standin
