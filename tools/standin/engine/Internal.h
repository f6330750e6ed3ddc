/*
 * Declares the engine's in-memory model. EngineImpl holds the server-wide logins and databases.
 * Each Database owns its principals, tables, views and procedures in maps keyed by text::key of
 * the name, and SessionImpl keeps per-connection state such as the current database, impersonation
 * contexts, transaction bookkeeping and temporary tables. Logins and principals are shared_ptrs,
 * so the same object is reachable by id, by name and by sid. runBatch, runRpc and runTm are the
 * interpreter entry points that a session's work is handed to.
 */
#pragma once
// Internal model of the engine: catalog, sessions and the interpreter's entry points.
#include "tools/standin/engine/Ast.h"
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
using text::w;
using Row = std::vector<Value>;

struct ColumnMeta {
  u16 name;
  TypeInfo type;
  bool nullable = true;
  bool identity = false;
};

struct Relation {
  std::vector<ColumnMeta> cols;
  std::vector<Row> rows;
};

// A user table, a temporary table or a table variable.
struct TableDef {
  int objectId = 0;
  u16 name;
  u16 dbName;
  std::vector<ColumnMeta> cols;
  std::vector<const Expr*> defaults;          // per column, may be null
  std::shared_ptr<const void> astOwner;       // keeps the default expressions alive
  std::vector<int> pk;
  u16 pkName;
  bool isTemp = false, isVariable = false;
  // identityCol is -1 by default. The seed and increment both start at 1, with the current value
  // at 0 and identUsed false.
  int identityCol = -1;
  int64_t identSeed = 1, identIncr = 1, identCurrent = 0;
  bool identUsed = false;
  bool identityInsert = false;
  std::vector<Row> rows;
  std::unordered_map<std::string, size_t> pkIndex;  // key -> count (1)
  bool pkDirty = true;
  DateTimeValue created, modified;
  int createdNest = 0;                        // temp tables: nest level of creation
};

struct ViewDef {
  int objectId = 0;
  u16 name;
  std::shared_ptr<const void> astOwner;
  // query is a raw pointer, held next to astOwner, the shared owner kept for the definition, as
  // with TableDef's default expressions.
  const Select* query = nullptr;
  std::vector<u16> columnNames;
  DateTimeValue created;
};

struct ProcDef {
  int objectId = 0;
  u16 name;
  std::shared_ptr<const void> astOwner;
  const DdlStmt* def = nullptr;
  DateTimeValue created;
};

struct DbPrincipal {
  int id = 0;
  u16 name;
  char type = 'S';          // S SQL user, R database role
  Bytes sid;
  int owningId = 1;
  u16 defaultSchema;
  bool fixedRole = false;
  bool withoutLogin = false;
  DateTimeValue created, modified;
};

// Every lookup map whose key is a u16 is keyed by the collation key. The helpers below apply
// text::key themselves, so callers pass names as written.
struct Database {
  int id = 0;
  u16 name;
  DateTimeValue created;
  std::map<int, std::shared_ptr<DbPrincipal>> principals;
  std::unordered_map<u16, std::shared_ptr<DbPrincipal>> principalsByName;   // by collation key
  std::unordered_map<Bytes, std::shared_ptr<DbPrincipal>> usersBySid;
  std::set<std::pair<int, int>> roleMembers;                                // (role, member)
  std::unordered_map<u16, std::shared_ptr<TableDef>> tables;
  std::unordered_map<u16, std::shared_ptr<ViewDef>> views;
  std::unordered_map<u16, std::shared_ptr<ProcDef>> procs;
  // Principal ids handed out by this database start at 5.
  int nextPrincipalId = 5;

  std::shared_ptr<DbPrincipal> principal(const u16& name) const {
    auto it = principalsByName.find(text::key(name));
    return it == principalsByName.end() ? nullptr : it->second;
  }
  // Tables, views and procedures are checked together, so a name used by any of them counts as
  // taken.
  bool objectExists(const u16& name) const {
    u16 k = text::key(name);
    return tables.count(k) || views.count(k) || procs.count(k);
  }
};

struct Login {
  int id = 0;
  u16 name;
  char type = 'S';          // S SQL login, R server role
  Bytes sid;
  u16 password;
  bool disabled = false;
  bool checkPolicy = true, checkExpiration = false;
  u16 defaultDb = u"master";
  bool fixedRole = false;
  int owningId = 1;
  DateTimeValue created, modified;
};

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
  bool reset(bool keepTransaction, ResultSink& sink) override;

  EngineImpl& eng;
  uint16_t spid_;
  std::shared_ptr<Login> login;
  u16 db = u"master";
  u16 loginDb = u"master";         // the database after login, where a reset returns
  bool encrypted = false;          // the connection runs over TLS
  // EXECUTE AS: each entry is the effective login and, when impersonating a user, the user
  struct Context { std::shared_ptr<Login> login; bool isUser = false; u16 userName; u16 dbName; };
  std::vector<Context> contexts;
  // transactions
  int trancount = 0;
  bool doomed = false;             // XACT_ABORT error inside TRY: only ROLLBACK is possible
  // undo holds closures kept for the session's transaction work.
  std::vector<std::function<void()>> undo;
  std::vector<std::pair<u16, size_t>> savepoints;
  u16 tranName;
  uint64_t descriptor = 0;
  bool xactAbort = false, nocount = false;
  int64_t rowcountLimit = 0;
  std::map<std::string, std::string> options;
  std::optional<Value> lastIdentity;
  std::unordered_map<u16, std::shared_ptr<TableDef>> tempTables;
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
  u16 language = u"us_english";
};

class EngineImpl : public Engine {
public:
  explicit EngineImpl(const u16& saPassword);
  std::unique_ptr<Session> login(const LoginRequest& req, Message& error, std::function<void()> closer) override;
  void runScript(const u16& sql, ResultSink& sink) override;
  u16 serverName() const override { return u"STANDIN"; }

  std::recursive_mutex mu;
  std::map<int, std::shared_ptr<Login>> serverPrincipals;
  std::unordered_map<u16, std::shared_ptr<Login>> loginsByName;
  std::unordered_map<Bytes, std::shared_ptr<Login>> loginsBySid;
  std::set<std::pair<int, int>> serverRoleMembers;                    // (role, member)
  std::unordered_map<u16, std::shared_ptr<Database>> databases;
  // spid maps to a raw, non-owning pointer to the session.
  std::map<uint16_t, SessionImpl*> sessions;
  int nextServerPrincipalId = 267;
  int nextObjectId = 245575913;
  int nextDbId = 5;
  uint64_t nextDescriptor = 0x0000000100000001ULL;
  uint16_t nextSpid = 51;

  // A missing name gives nullptr; the name is normalised with text::key first.
  std::shared_ptr<Login> findLogin(const u16& name) const {
    auto it = loginsByName.find(text::key(name));
    return it == loginsByName.end() ? nullptr : it->second;
  }
  std::shared_ptr<Database> findDb(const u16& name) const {
    auto it = databases.find(text::key(name));
    return it == databases.end() ? nullptr : it->second;
  }
  std::shared_ptr<Database> createDatabase(const u16& name);
  std::shared_ptr<Login> addLogin(const u16& name, char type, const u16& password, bool fixed);
  Bytes newSid();
  // Each call adds 16000057 and returns the new value, so the first id issued is 245575913 +
  // 16000057 = 261575970.
  int objectId() { return nextObjectId += 16000057; }
};

// Runs a batch text in a session (the interpreter, Executor.cpp).
void runBatch(SessionImpl& s, const u16& sql, ResultSink& sink);
// runRpc and runTm are the interpreter entry points for procedure calls and transaction-manager
// requests.
void runRpc(SessionImpl& s, const u16& procName, std::vector<RpcParam>& params, ResultSink& sink);
void runTm(SessionImpl& s, TmRequest req, const u16& name, ResultSink& sink);

}  // namespace standin::eng
