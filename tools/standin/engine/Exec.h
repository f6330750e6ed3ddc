#pragma once
// The interpreter of one request: statements, queries, expressions.
#include "tools/standin/engine/Internal.h"

namespace standin::eng {

enum class Tri { False, True, Unknown };

struct Source {
  u16 aliasKey;      // alias or object name, collation key
  u16 objectKey;     // object name when an alias is given
  u16 exposed;       // the name as written (alias or object)
  int offset = 0;
  std::vector<ColumnMeta> cols;
};

struct Scope {
  std::vector<Source> sources;
  int width = 0;
  const Scope* outer = nullptr;
  mutable int outerRefs = 0;     // references bound to an outer scope
  mutable int deepestOuter = 0;
};

struct EvalCtx {
  const Row* row = nullptr;
  const EvalCtx* outer = nullptr;
  const Scope* scope = nullptr;
  const std::vector<Value>* aggs = nullptr;
};

struct CachedFrom {
  std::shared_ptr<Relation> rel;
  std::map<const Expr*, std::unordered_map<std::string, std::vector<size_t>>> indexes;
};

// Thrown to end the batch after an error that aborts it (already reported).
struct BatchAbort {};
// Thrown by KILL of the own session or when the attention flag is set.
struct Cancelled {};

class Exec {
public:
  Exec(SessionImpl& s, ResultSink& sink) : s(s), e(s.eng), sink(sink) {}

  SessionImpl& s;
  EngineImpl& e;
  ResultSink& sink;
  std::vector<Frame*> frames;
  int tryDepth = 0;
  std::vector<SqlError> catchStack;
  std::unordered_map<const Select*, CachedFrom> fromCache;
  std::unordered_map<const Select*, std::shared_ptr<Relation>> resultCache;
  int stmtLine = 1;
  std::unordered_map<const Select*, Scope> scopeCache_;
  int64_t assignedRows_ = 0;
  const TableRef* rowIdTarget_ = nullptr;
  std::shared_ptr<Batch> batchOwner_;
  bool doneSent_ = false;
  int errorsReported_ = 0;   // errors (severity > 10) sent by reportError: an RPC's DONEPROC says so

  enum class Flow { Normal, Break, Continue, Return };

  // ---- statements (Executor.cpp) ----
  void runBatchText(const u16& sql, Frame& frame);
  Flow execList(const std::vector<StmtPtr>& list);
  Flow execStmt(const Stmt* st);
  Flow execStmtInner(const Stmt* st);
  void reportError(const SqlError& err);
  void done(bool hasCount, uint64_t count, uint16_t cmd, bool error = false);
  void predeclare(const std::vector<StmtPtr>& list, Frame& f);
  void declareVar(Frame& f, const DeclareStmt::Item& it, bool predecl);
  void setVar(const u16& name, const Value& v, const TypeInfo& t);
  Variable* findVar(const u16& name);
  int nest() const { return frames.empty() ? 0 : frames.back()->nest; }
  Frame& frame() { return *frames.back(); }

  // security
  std::shared_ptr<Login> effLogin() const;
  std::shared_ptr<Database> curDb() const;
  std::shared_ptr<DbPrincipal> effUser(const Database& d) const;
  bool isSysadmin() const;
  bool inServerRole(const Login& l, int roleId) const;
  bool hasServerRole(int roleId) const;
  bool isDbRoleMember(const Database& d, int memberId, int roleId) const;
  bool hasDbRole(const Database& d, int roleId) const;   // effective user is in role (or dbo)
  bool isDbo(const Database& d) const;
  void requireTableAccess(const Database& d, bool write, const u16& objName);

  // ---- queries and expressions (Query.cpp) ----
  std::shared_ptr<Relation> runSelect(const Select* q, const Scope* outer, const EvalCtx* outerCtx, bool forOutput = false);
  std::shared_ptr<Relation> runSelectCore(const Select* q, const Scope* outer, const EvalCtx* outerCtx, std::vector<std::vector<Value>>* sortKeys);
  void buildFrom(const TableRef* ref, Scope& scope, std::vector<Row>& rows, const EvalCtx* outerCtx, const Expr* where);
  std::shared_ptr<Relation> scanNamed(const TableRef* ref, const Scope& scope, const EvalCtx* outerCtx, const Expr* where, bool withRowId = false);
  std::shared_ptr<Relation> systemView(const std::shared_ptr<Database>& db, const u16& name, const u16* nameFilter);
  void bindExpr(const Expr* ex, const Scope* scope);
  void bindSelectList(const Select* q, Scope& scope, std::vector<std::pair<const Expr*, u16>>& items);
  Value eval(const Expr* ex, const EvalCtx& c);
  Tri pred(const Expr* ex, const EvalCtx& c);
  Value callFunc(const FuncExpr* f, const EvalCtx& c);
  bool condTrue(const Expr* ex);
  std::vector<u16> splitName(const u16& name);
  int64_t objectIdOf(const u16& name);
  bool roleMember(const Database& d, int memberId, int roleId, int depth = 0) const;
  bool srvRoleMember(int memberId, int roleId, int depth = 0) const;

  // procedures
  struct Arg { u16 name; Value value; TypeInfo type; bool output = false; u16 var; bool isDefault = false; const Expr* expr = nullptr; };
  int callProcedure(const std::vector<u16>& name, std::vector<Arg>& args, bool fromRpc);
  bool callSystemProc(const u16& name, std::vector<Arg>& args, int& status);
  int runModule(const std::vector<StmtPtr>& body, Frame& f);
  void runDynamic(const u16& sql, Frame& f);
  void executeSql(const u16& stmt, const u16& paramDecl, std::vector<Arg>& args, size_t firstValue);
  void alterRoleMember(const u16& role, const u16& member, bool add);
  void alterServerRoleMember(const u16& role, const u16& member, bool add);
  void changeUsersLogin(std::vector<Arg>& args);
  void execDdl(const DdlStmt* d);
  void checkPasswordPolicy(const u16& login, const u16& password);
  void useDatabase(const u16& name, bool report);
  void sendResult(const Relation& rel);
  void beginTran(const u16& name);
  void commitTran();
  void rollbackTran(const u16& name, bool hasName);
  void saveTran(const u16& name);
  void execInsert(const InsertStmt* st);
  void execUpdate(const UpdateStmt* st);
  void execDelete(const DeleteStmt* st);
  Row completeRow(TableDef& t, const std::vector<int>& colMap, const Row& values, const std::vector<bool>& isDefault, const char* verb);
  Value storeValue(const TableDef& t, int col, const Value& v, const TypeInfo& vt, const char* verb);
  Value globalVar(const std::string& name);
  void collectAggs(const Expr* ex, std::vector<const FuncExpr*>& out);
  TypeInfo typeOf(const Expr* ex) const { return ex->st; }
  Value evalConst(const Expr* ex);   // no row
  int64_t evalInt(const Expr* ex);
  u16 evalText(const Expr* ex);

  // name resolution
  std::shared_ptr<TableDef> findTable(const std::vector<u16>& name, std::shared_ptr<Database>* dbOut = nullptr, bool mustExist = true);
  std::shared_ptr<Database> dbForName(const std::vector<u16>& name, u16& object, bool& isSys);
  u16 fullName(const std::vector<u16>& name) const;

  // data changes with undo
  void insertRow(TableDef& t, Row row);
  void checkPk(TableDef& t);
  std::string pkKey(const TableDef& t, const Row& r) const;
  void pushUndo(std::function<void()> f) { s.undo.push_back(std::move(f)); }
};

u16 formatMessage(const u16& fmt, const std::vector<Value>& args, const std::vector<TypeInfo>& types);
bool likeMatch(const u16& s, const u16& pattern, char16_t escape);

}  // namespace standin::eng
