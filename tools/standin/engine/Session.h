#pragma once
// Sessions and the server: a session's state, its variables and frames, and the engine
// object with its catalog, lock manager and list of live sessions.
#include "tools/standin/engine/Ast.h"
#include "tools/standin/engine/Bound.h"
#include "tools/standin/engine/Catalog.h"
#include "tools/standin/engine/Locks.h"
#include "tools/standin/engine/RingBuffer.h"
#include "tools/standin/engine/Undo.h"
#include "tools/standin/engine/EngineApi.h"
#include "tools/standin/engine/Text.h"
#include "tools/standin/engine/Values.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

namespace standin::eng {

using namespace standin::sql;
using namespace standin::types;
using text::w;

struct SessionImpl;
class EngineImpl;
struct ServerCursor;

// One variable of a frame (scalar or table variable).
struct Variable {
  TypeInfo type;
  Value value;
  std::shared_ptr<TableDef> table;
};

// Variables of one batch, procedure or dynamic SQL scope.
struct Frame {
  std::unordered_map<u16, Variable> vars;     // by collation key
  int nest = 0;
  u16 procName;
  std::optional<Value> scopeIdentity;
  int returnStatus = 0;
  const TypeInfo* functionResult = nullptr;   // a scalar user function: the type RETURN converts to...
  Value returnValue;                          // ... and the value it returned
};

struct PreparedStmt {
  u16 paramDecl;
  u16 sql;
};

// Isolation levels, numbered as sys.dm_exec_sessions reports them.
enum class Isolation { ReadUncommitted = 1, ReadCommitted = 2, RepeatableRead = 3, Serializable = 4, Snapshot = 5 };

// One session. Its requests run one at a time on the front end's thread for the
// session (requestMu), so most of its state is touched by that thread only. Other
// sessions see it through the fields marked below: atomics, the ones under infoMu
// (sys.dm_exec_*, DROP LOGIN and DROP DATABASE checks), and KILL, which takes
// requestMu to roll back an idle session's transaction.
class SessionImpl : public Session {
public:
  SessionImpl(EngineImpl& e, uint16_t spid);
  ~SessionImpl() override;
  uint16_t spid() const override { return spid_; }
  u16 currentDatabase() const override;
  uint64_t transactionDescriptor() const override;
  u16 language() const override { return languageName(); }
  void executeBatch(const u16& sql, ResultSink& sink) override;
  void executeRpc(const u16& procName, std::vector<RpcParam>& params, ResultSink& sink) override;
  void executeRpcWithOptions(const u16& procName, std::vector<RpcParam>& params, uint16_t options, ResultSink& sink) override;
  void transactionManager(TmRequest req, const u16& name, ResultSink& sink) override;
  bool reset(bool keepTransaction, ResultSink& sink) override;
  void connectionEnded(ConnectionEnd how, int osError) override;
  ConnectionFacts connectionFacts() const;   // for the connectivity ring buffer

  EngineImpl& eng;
  const uint16_t spid_;
  std::shared_ptr<Login> login;            // set at login, then constant
  Guid connectionId{};
  DateTimeValue loginTime;
  u16 hostName, appName;
  uint32_t clientPid = 0;
  u16 loginDb = u"master";                 // the database after login, where a reset returns
  bool encrypted = false;                  // the connection runs over TLS
  u16 clientAddress, serverAddress;        // the connection's end points, set at login
  uint16_t clientPort = 0, serverPort = 0;
  std::function<void()> closer;

  std::mutex requestMu;                    // held while a request runs
  LockOwner locks;                         // the locks of this session's transactions
  std::atomic<bool> killed{false};
  bool ended = false;                      // requestMu: rolled back and gone from the server's list
  std::mutex wakeMu;                       // WAITFOR sleeps on wakeCv; KILL wakes it
  std::condition_variable wakeCv;

  // --- read by other sessions ---
  mutable std::mutex infoMu;
  u16 db = u"master";                      // written under infoMu (setDb), read freely by the session itself
  std::atomic<int> trancount{0};
  std::atomic<bool> running{false};
  std::atomic<bool> inWaitfor{false};      // in a WAITFOR (sys.dm_exec_requests shows wait_type WAITFOR)
  std::atomic<Isolation> isolation{Isolation::ReadCommitted};
  std::atomic<int> dateFirst{7};           // SET DATEFIRST, @@DATEFIRST (the language's until set)
  std::atomic<int64_t> textSize{kDefaultTextSize};   // SET TEXTSIZE, @@TEXTSIZE: bytes of a large value sent
  u16 language_ = u"us_english";           // infoMu (setLanguage); the login's or SET LANGUAGE's
  u16 loginLanguage = u"us_english";       // where a reset returns
  static constexpr int64_t kDefaultTextSize = 2147483647;
  void setDb(const u16& name);
  void setLanguage(const u16& name);       // the language and the DATEFIRST that comes with it
  u16 languageName() const;                // from another session
  u16 database() const;                    // from another session

  // EXECUTE AS: each entry is the effective login and, when impersonating a user, the user
  struct Context { std::shared_ptr<Login> login; bool isUser = false; u16 userName; u16 dbName; };
  std::vector<Context> contexts;
  // transactions
  bool doomed = false;             // XACT_ABORT error inside TRY: only ROLLBACK is possible
  std::vector<UndoRecord> undo;    // this transaction's changes, oldest first
  std::vector<std::pair<u16, size_t>> savepoints;
  u16 tranName;
  uint64_t descriptor = 0;
  LockMode statementCatalog = LockMode::None;     // the catalog lock the running statement holds
  LockMode transactionCatalog = LockMode::None;   // ... and the transaction (X after a catalog change)
  // session settings
  bool xactAbort = false, nocount = false;
  int64_t rowcountLimit = 0;
  int64_t lockTimeoutMs = -1;      // SET LOCK_TIMEOUT; -1 waits without limit
  std::map<std::string, std::string> options;
  // SET QUOTED_IDENTIFIER, which takes effect while a batch is parsed (ON after login)
  bool quotedIdentifier() const {
    auto it = options.find("QUOTED_IDENTIFIER");
    return it == options.end() || it->second != "OFF";
  }
  // session state
  std::optional<Value> lastIdentity;
  std::shared_ptr<TempTables> temps = std::make_shared<TempTables>();
  std::weak_ptr<TableDef> identityInsert;   // SET IDENTITY_INSERT ... ON (one table per session)
  std::map<int, PreparedStmt> prepared;
  int nextHandle = 1;
  std::map<int, std::shared_ptr<ServerCursor>> cursors;   // API server cursors by handle (Cursors.cpp)
  int nextCursor = 180150001;
  int64_t rowcount = 0;
  int lastError = 0;
};

// The server: catalog, locks and the live sessions.
class EngineImpl : public Engine, public ServerCatalog {
public:
  explicit EngineImpl(const u16& saPassword);
  std::unique_ptr<Session> login(const LoginRequest& req, Message& error, std::function<void()> closer) override;
  void runScript(const u16& sql, ResultSink& sink) override;
  u16 serverName() const override { return u"STANDIN"; }

  LockManager locks;
  ConnectivityRingBuffer connectivity;     // sys.dm_os_ring_buffers
  // Guards the catalog for the moment of each change; taken shared by the readers that
  // must not wait for the catalog lock (login, KILL). See Catalog.h.
  std::shared_mutex catalogLatch;

  // The live sessions (sys.dm_exec_sessions, KILL), guarded by sessionsMu.
  mutable std::mutex sessionsMu;
  std::map<uint16_t, SessionImpl*> sessions;
  uint16_t nextSpid = 51;                  // sessionsMu
  template <class F> void forEachSession(F f) const {
    std::lock_guard<std::mutex> lock(sessionsMu);
    for (auto& [spid, s] : sessions) f(*s);
  }
  size_t sessionCount() const;
  void forget(SessionImpl& s);             // takes the session off the list
  bool loginInUse(int loginId) const;      // a session is logged in with it
  bool databaseInUse(const u16& name) const;   // a session uses it
  // KILL: ends another session's request and rolls back its transaction (6106 when there is
  // no such session).
  void kill(uint16_t spid);

  std::shared_ptr<Database> createDatabase(const u16& name);
  // A new login or server role with a fresh id and sid, not yet in the catalog.
  std::shared_ptr<Login> makeLogin(const u16& name, char type, const u16& password, bool fixed);
  Bytes newSid();
  int objectId() { return nextObjectId.fetch_add(16000057) + 16000057; }
  uint64_t newDescriptor() { return nextDescriptor.fetch_add(1); }

private:
  std::atomic<int> nextServerPrincipalId{267};
  std::atomic<int> nextObjectId{245575913};
  std::atomic<int> nextDbId{5};
  std::atomic<uint64_t> nextDescriptor{0x0000000100000001ULL};
};

// A language of SET LANGUAGE and the login: its name, alias, date format and first day.
struct LanguageInfo {
  const char16_t* name;
  const char16_t* alias;
  const char16_t* dateFormat;
  int dateFirst;
};
const LanguageInfo* findLanguage(const u16& name);   // by name or alias; null when unknown

// Undoes the session's changes back to the undo log's first 'mark' records.
void undoTo(SessionImpl& s, size_t mark);
// Rolls the session's whole transaction back and releases its locks.
void rollbackAll(SessionImpl& s);
// Ends a session's work for good: transaction rolled back, temporary tables gone.
void endSession(SessionImpl& s);

// Runs a batch text in a session (the interpreter, Executor.cpp).
void runBatch(SessionImpl& s, const u16& sql, ResultSink& sink);
void runRpc(SessionImpl& s, const u16& procName, std::vector<RpcParam>& params, uint16_t options, ResultSink& sink);
void runTm(SessionImpl& s, TmRequest req, const u16& name, ResultSink& sink);

}  // namespace standin::eng
