#pragma once
// Internal model of the engine: catalog, sessions and the interpreter's entry points.
#include "tools/standin/engine/Ast.h"
#include "tools/standin/engine/Bound.h"
#include "tools/standin/engine/Catalog.h"
#include "tools/standin/engine/Undo.h"
#include "tools/standin/engine/EngineApi.h"
#include "tools/standin/engine/Text.h"
#include "tools/standin/engine/Values.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace standin::eng {

using namespace standin::sql;
using namespace standin::types;
using text::w;

struct SessionImpl;
class EngineImpl;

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
};

struct PreparedStmt {
  u16 paramDecl;
  u16 sql;
};

class SessionImpl : public Session {
public:
  SessionImpl(EngineImpl& e, uint16_t spid);
  ~SessionImpl() override;
  uint16_t spid() const override { return spid_; }
  u16 currentDatabase() const override;
  uint64_t transactionDescriptor() const override;
  void executeBatch(const u16& sql, ResultSink& sink) override;
  void executeRpc(const u16& procName, std::vector<RpcParam>& params, ResultSink& sink) override;
  void transactionManager(TmRequest req, const u16& name, ResultSink& sink) override;

  EngineImpl& eng;
  uint16_t spid_;
  std::shared_ptr<Login> login;
  u16 db = u"master";
  // EXECUTE AS: each entry is the effective login and, when impersonating a user, the user
  struct Context { std::shared_ptr<Login> login; bool isUser = false; u16 userName; u16 dbName; };
  std::vector<Context> contexts;
  // transactions
  int trancount = 0;
  bool doomed = false;             // XACT_ABORT error inside TRY: only ROLLBACK is possible
  std::vector<UndoRecord> undo;    // this transaction's changes, oldest first
  std::vector<std::pair<u16, size_t>> savepoints;
  u16 tranName;
  uint64_t descriptor = 0;
  bool xactAbort = false, nocount = false;
  int64_t rowcountLimit = 0;
  std::map<std::string, std::string> options;
  std::optional<Value> lastIdentity;
  std::shared_ptr<TempTables> temps = std::make_shared<TempTables>();
  std::weak_ptr<TableDef> identityInsert;   // SET IDENTITY_INSERT ... ON (one table per session)
  std::map<int, PreparedStmt> prepared;
  int nextHandle = 1;
  Guid connectionId{};
  DateTimeValue loginTime;
  u16 hostName, appName;
  uint32_t clientPid = 0;
  std::function<void()> closer;
  bool killed = false;
  bool running = false;
  int64_t rowcount = 0;
  int lastError = 0;
  int64_t lockTimeoutMs = -1;      // SET LOCK_TIMEOUT; -1 waits without limit
  u16 language = u"us_english";
};

class EngineImpl : public Engine, public ServerCatalog {
public:
  explicit EngineImpl(const u16& saPassword);
  std::unique_ptr<Session> login(const LoginRequest& req, Message& error, std::function<void()> closer) override;
  void runScript(const u16& sql, ResultSink& sink) override;
  u16 serverName() const override { return u"STANDIN"; }

  std::recursive_mutex mu;
  std::map<uint16_t, SessionImpl*> sessions;
  int nextServerPrincipalId = 267;
  int nextObjectId = 245575913;
  int nextDbId = 5;
  uint64_t nextDescriptor = 0x0000000100000001ULL;
  uint16_t nextSpid = 51;

  size_t sessionCount() const { return sessions.size(); }
  bool loginInUse(int loginId) const;           // a session is logged in with it
  bool databaseInUse(const u16& name) const;    // a session uses it
  std::shared_ptr<Database> createDatabase(const u16& name);
  // A new login or server role with a fresh id and sid, not yet in the catalog.
  std::shared_ptr<Login> makeLogin(const u16& name, char type, const u16& password, bool fixed);
  Bytes newSid();
  int objectId() { return nextObjectId += 16000057; }
};

// Undoes the session's changes back to the undo log's first 'mark' records.
void undoTo(SessionImpl& s, size_t mark);

// Runs a batch text in a session (the interpreter, Executor.cpp).
void runBatch(SessionImpl& s, const u16& sql, ResultSink& sink);
void runRpc(SessionImpl& s, const u16& procName, std::vector<RpcParam>& params, ResultSink& sink);
void runTm(SessionImpl& s, TmRequest req, const u16& name, ResultSink& sink);

}  // namespace standin::eng
