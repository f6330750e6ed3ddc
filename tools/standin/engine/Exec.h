#pragma once
// The interpreter of one request (a batch, an RPC or a transaction-manager call) in
// one session. Its methods are spread over the files of their job: statements
// (Statements.cpp), transactions, DML, DDL, principals, procedures, security,
// names, expressions (Eval.cpp) and queries (Select.cpp). Binding lives in
// Binder.cpp; the syntax tree it reads is never written.
#include "tools/standin/engine/Bound.h"
#include "tools/standin/engine/Functions.h"
#include "tools/standin/engine/Session.h"

namespace standin::eng {

class Binder;
[[noreturn]] void noPermission();   // 15247
// The UNIQUE constraints of a new table or table variable (Ddl.cpp); 'db' checks their names.
void addUniqueKeys(TableDef& t, const std::vector<ColumnDef>& cols, const std::vector<UniqueDef>& defs, const Database* db);
u16 keyValuesText(const TableDef& t, const Row& r, const std::vector<int>& cols);

int systemTypeId(SqlType t);                 // sys.types.system_type_id
int maxLengthBytes(const TypeInfo& t);       // sys.columns.max_length: bytes, -1 for (max)
// A batch run inside a request (dynamic SQL, a described statement); a syntax error
// becomes the SqlError of the statement that runs it.
// 'quotedIdentifier' is the session's QUOTED_IDENTIFIER setting it is read with.
std::shared_ptr<Batch> parseNested(const u16& sql, bool quotedIdentifier);
// sys.objects' type and type_desc of a user function (FN, IF, TF; UserFunctions.cpp).
const char* functionTypeCode(const ProcDef& f);
const char* functionTypeDesc(const ProcDef& f);
// The columns of a result as they leave the engine.
std::vector<Column> wireColumns(const std::vector<ColumnMeta>& meta);

// The row an expression is evaluated on, the rows of the queries around it, and the
// aggregate values of its group.
struct EvalCtx {
  const Row* row = nullptr;
  const EvalCtx* outer = nullptr;
  const std::vector<Value>* aggs = nullptr;
};

// A value with the type it is handled as.
struct TypedValue {
  Value value;
  TypeInfo type;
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
  int stmtLine = 1;
  int64_t assignedRows_ = 0;
  std::shared_ptr<Batch> batchOwner_;
  bool doneSent_ = false;
  int errorsReported_ = 0;   // errors (severity > 10) sent by reportError: an RPC's DONEPROC says so

  enum class Flow { Normal, Break, Continue, Return };

  // ---- statements (Statements.cpp) ----
  Flow execList(const std::vector<StmtPtr>& list);
  Flow execStmt(const Stmt* st);
  Flow execStmtInner(const Stmt* st);
  void reportError(const SqlError& err);
  void done(bool hasCount, uint64_t count, uint16_t cmd, bool error = false);
  void predeclare(const std::vector<StmtPtr>& list, Frame& f);
  void declareVar(Frame& f, const DeclareStmt::Item& it, bool predecl);
  void setVar(const u16& name, const Value& v, const TypeInfo& t);
  void assignVar(Variable& var, const Value& v, const TypeInfo& t);
  Variable* findVar(const u16& name);
  int nest() const { return frames.empty() ? 0 : frames.back()->nest; }
  Frame& frame() { return *frames.back(); }
  void useDatabase(const u16& name, bool report);
  void waitFor(const WaitforStmt* st);
  Isolation isolationLevel(const std::string& level);
  int deadlockPriority(const SetOptionStmt* so);
  int dateFirst(const SetOptionStmt* so);
  void limitLargeValues(Row& row, const std::vector<Column>& cols) const;
  void setLanguage(const SetOptionStmt* so);
  int64_t optionBits() const;
  bool quotedIdentifier() const { return s.quotedIdentifier(); }
  // The nullability of a new column declared without NULL or NOT NULL (ANSI_NULL_DFLT_ON/OFF).
  bool columnNullable(const ColumnDef& c) const { return c.nullSpecified ? c.nullable : (optionBits() & 1024) != 0; }
  void sendResult(const Relation& rel);
  void checkCancel();
  bool impersonatingUser() const { return !s.contexts.empty() && s.contexts.back().isUser; }
  const SqlError* currentCaughtError() const { return catchStack.empty() ? nullptr : &catchStack.back(); }

  // ---- describing without running (Describe.cpp) ----
  bool fmtOnly() const;
  bool describeOnly(const Stmt* st);
  bool firstResultColumns(const std::vector<StmtPtr>& list, std::vector<ColumnMeta>& out);
  bool firstResultOf(const Stmt* st, std::vector<ColumnMeta>& out);
  // The first result set of a batch whose parameters paramDecl declares; false when it has none.
  bool describeBatch(const u16& sql, const u16& paramDecl, std::vector<ColumnMeta>& out);
  void describeFirstResultSet(const u16& tsql, const u16& paramDecl);

  // ---- security (Security.cpp) ----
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
  bool roleMember(const Database& d, int memberId, int roleId, int depth = 0) const;
  bool srvRoleMember(int memberId, int roleId, int depth = 0) const;

  // ---- expressions (Eval.cpp) ----
  Value eval(const BExpr& e, const EvalCtx& c);
  Tri test(const BExpr& e, const EvalCtx& c);     // a condition, three-valued
  TypedValue evalConst(const Expr* e);            // a piece of syntax without rows
  int64_t evalInt(const Expr* e);
  u16 evalText(const Expr* e);
  bool condTrue(const Expr* e);
  int64_t scalarInt(const BExpr& e);

  // ---- queries (Select.cpp) ----
  std::shared_ptr<Relation> runQuery(const Select* q);   // binds and runs a top-level query
  std::shared_ptr<Relation> runStreamedQuery(const Select* q);   // ... whose result goes to the client
  const BoundQuery* streamTop_ = nullptr;     // the query whose rows so far precede a run-time error
  std::shared_ptr<Relation> streamed_;        // those rows, when it failed
  std::shared_ptr<Relation> execQuery(BoundQuery& q, const EvalCtx* outer);
  void execFrom(BFrom& f, const EvalCtx* outer, std::vector<Row>& out);
  void readTable(BFrom& f, const EvalCtx* outer, std::vector<Row>& out);
  bool seekKey(BFrom& f, const EvalCtx* outer, std::vector<RowId>& ids);
  void readIds(const TableDef& t, const std::vector<RowId>& ids, bool rowIds, std::vector<Row>& out);
  std::shared_ptr<Relation> systemView(const std::shared_ptr<Database>& db, const u16& name, const u16* nameFilter,
                                       bool columnsOnly = false);
  // sysobjects, systypes, sysusers (CompatViews.cpp); null for another name
  std::shared_ptr<Relation> compatibilityView(const std::shared_ptr<Database>& db, const u16& key, const u16* nameFilter,
                                              bool columnsOnly);

  // ---- names (Names.cpp) ----
  std::vector<u16> splitName(const u16& name);
  int64_t objectIdOf(const u16& name);
  bool objectHasType(const u16& name, const u16& typeKey);   // OBJECT_ID(name, type)
  u16 objectNameOf(const Database& d, int64_t id);           // OBJECT_NAME(id)
  std::shared_ptr<TableDef> findTable(const std::vector<u16>& name, std::shared_ptr<Database>* dbOut = nullptr, bool mustExist = true);
  std::shared_ptr<Database> dbForName(const std::vector<u16>& name, u16& object, bool& isSys, const u16* inDb = nullptr);
  u16 fullName(const std::vector<u16>& name) const;

  // ---- procedures (Procedures.cpp) ----
  struct Arg { u16 name; Value value; TypeInfo type; bool output = false; u16 var; bool isDefault = false; const Expr* expr = nullptr; };
  int callProcedure(const std::vector<u16>& name, std::vector<Arg>& args, bool fromRpc);
  bool callSystemProc(const u16& name, std::vector<Arg>& args, int& status);
  // Runs the statements of a nested scope (a procedure body or dynamic SQL) in frame f;
  // leaving it ends the scope's temporary tables and EXECUTE AS contexts.
  void runScope(const std::vector<StmtPtr>& body, Frame& f);
  void runDynamic(const u16& sql, Frame& f);
  // The ODBC catalog procedures sp_tables, sp_columns, sp_datatype_info_100 (CatalogProcedures.cpp);
  // false for another name.
  bool catalogProcedure(const u16& key, std::vector<Arg>& args);
  void executeSql(const u16& stmt, const u16& paramDecl, std::vector<Arg>& args, size_t firstValue);
  // Fills frame f with the parameters paramDecl declares, from args[firstValue...] (8144,
  // 8145, 8178); returns the declared parameters and, for each, the argument that gave it.
  std::vector<int> bindSqlParams(const u16& paramDecl, std::vector<ProcParamDef>& params, std::vector<Arg>& args,
                                 size_t firstValue, Frame& f);

  // ---- API server cursors (Cursors.cpp) ----
  // sp_cursoropen, sp_cursorfetch, sp_cursoroption, sp_cursorclose; false for another name.
  bool cursorProcedure(const u16& key, std::vector<Arg>& args, int& status);
  bool noMetadata = false;   // the RPC asked for no column metadata (fNoMetaData): fetches send none
  void sendRows(const Relation& rel, const std::vector<Column>& cols);
  // A row of a table read under the session's isolation level (a DML target: under a U lock).
  std::optional<Row> readRowLocked(const TableDef& t, RowId id, bool target);

  // ---- user functions (UserFunctions.cpp) ----
  // The function a name finds in its database; null when there is none.
  std::shared_ptr<const ProcDef> findUserFunction(const std::vector<u16>& name);
  // CREATE FUNCTION's checks of a new function (its query binds, its body ends with RETURN).
  void checkFunction(const ProcDef& fn);
  // The frame a call runs in: the parameters with the argument values (null: the default).
  std::unique_ptr<Frame> functionFrame(const ProcDef& fn, const std::vector<std::optional<TypedValue>>& args);
  std::vector<std::optional<TypedValue>> evalArgs(const std::vector<BExprPtr>& args, const EvalCtx& c);
  Value callScalarFunction(const BExpr& call, const EvalCtx& c);
  void runTableFunction(BFrom& f, const EvalCtx* outer, std::vector<Row>& out);
  // Runs a function body (no DONE of its statements reaches the client).
  void runFunctionBody(const ProcDef& fn, Frame& f);
  int functionDepth = 0;   // > 0 while a function body runs

  // ---- principals (Principals.cpp) and catalog statements (Ddl.cpp) ----
  void alterRoleMember(const u16& role, const u16& member, bool add);
  void alterServerRoleMember(const u16& role, const u16& member, bool add);
  void changeUsersLogin(std::vector<Arg>& args);
  void checkPasswordPolicy(const u16& login, const u16& password);
  void execDdl(const DdlStmt* d);
  void createDatabase(const DdlStmt* d);
  void dropDatabase(const DdlStmt* d, const u16& name);
  void createTable(const DdlStmt* d);
  void createModule(const DdlStmt* d);
  void createSessionProc(const DdlStmt* d);
  static bool isSessionProcName(const u16& n) { return n.size() > 1 && n[0] == u'#' && n[1] != u'#'; }
  void alterTable(const DdlStmt* d);
  void createIndex(const DdlStmt* d);
  std::shared_ptr<TableDef> tableForSchemaChange(const std::vector<u16>& name, int denied);
  void dropIndex(const DdlStmt* d);
  void dropObject(const DdlStmt* d, const std::vector<u16>& name);
  void lockExclusive(const TableDef& t);
  void createPrincipal(const DdlStmt* d);
  void alterPrincipal(const DdlStmt* d);
  void dropPrincipal(const DdlStmt* d, const u16& name);
  // catalog changes that leave undo records
  std::shared_ptr<Login> newLogin(const u16& name, char type, const u16& password);
  void changeLogin(const std::shared_ptr<Login>& l, const std::function<void(Login&)>& change);
  void removeLogin(const std::shared_ptr<Login>& l);
  void addPrincipal(const std::shared_ptr<Database>& db, const std::shared_ptr<DbPrincipal>& p);
  void changePrincipal(const std::shared_ptr<Database>& db, const std::shared_ptr<DbPrincipal>& p,
                       const std::function<void(DbPrincipal&)>& change);
  void removePrincipal(const std::shared_ptr<Database>& db, const std::shared_ptr<DbPrincipal>& p);
  void setMembership(const std::shared_ptr<Database>& db, std::pair<int, int> membership, bool add);

  // ---- locks and the end of statements (Transactions.cpp) ----
  void catalogRead();                   // S on the catalog for the statement
  void catalogIntent();                 // U: the statement may change the catalog
  void catalogWrite();                  // X to the end of the transaction
  void changeCatalog(const std::function<void()>& change);   // a change under X and the catalog latch
  // Takes a lock for the session, waiting as its settings say (LOCK_TIMEOUT, cancel,
  // KILL, deadlock). Returns true when the lock is new to the session.
  bool lock(const LockResource& res, LockMode mode, LockDuration d);
  [[noreturn]] void deadlockVictim();
  void endStatement();

  // ---- transactions (Transactions.cpp) ----
  void beginTran(const u16& name);
  void commitTran();
  void rollbackTran(const u16& name, bool hasName);
  void saveTran(const u16& name);

  // ---- data changes (Dml.cpp) ----
  struct TargetRows {
    std::shared_ptr<TableDef> table;
    std::shared_ptr<Database> db;
    BScope scope;
    std::vector<Row> rows;
    int rowIdCol = -1;
    BExprPtr where;
    std::unique_ptr<Binder> binder;
  };
  void targetRows(TargetRows& out, const std::vector<u16>& target, const TableRef* from, const Expr* where);
  void execInsert(const InsertStmt* st);
  void execUpdate(const UpdateStmt* st);
  void execDelete(const DeleteStmt* st);
  void execSelectInto(const Select* q);
  void lockChanged(const TableDef& t, const std::vector<RowId>& ids);
  void execTruncate(const TruncateStmt* st);
  Row completeRow(TableDef& t, const std::vector<int>& colMap, const Row& values, const std::vector<bool>& isDefault, const char* verb);
  Value storeValue(const TableDef& t, int col, const Value& v, const TypeInfo& vt, const char* verb);
  Value columnDefault(const TableDef& t, size_t col, TypeInfo& type);
  void insertRow(const std::shared_ptr<TableDef>& t, Row row);
  [[noreturn]] void duplicateKey(const TableDef& t, const Row& r, size_t key);
  bool identityInsertOn(const TableDef& t) const;
  void logUndo(UndoRecord r) {
    s.undo.push_back(std::move(r));
    s.locks.logUsed = s.undo.size();
  }

private:
  std::shared_ptr<Relation> execSetOperation(BoundQuery& q, const EvalCtx* outer);
  std::shared_ptr<Relation> execCore(BoundQuery& q, const EvalCtx* outer);
  std::vector<const Row*> filterRows(BoundQuery& q, const EvalCtx& ctx, std::vector<Row>& store);
  std::vector<std::pair<const Row*, std::vector<Value>>> group(BoundQuery& q, const std::vector<const Row*>& rows, const EvalCtx& ctx);
  void distinct(Relation& result, std::vector<Row>& keys);
  void orderAndPage(BoundQuery& q, Relation& result, std::vector<Row>& keys);
  void applyTop(BoundQuery& q, Relation& result, std::vector<Row>& keys);
  void execJoin(BFrom& f, const EvalCtx* outer, std::vector<Row>& out);
  void execApply(BFrom& f, const EvalCtx* outer, std::vector<Row>& out);
  void execRecursive(BFrom& f, std::vector<Row>& out);
  // cursors (Cursors.cpp)
  void openCursor(ServerCursor& c, const u16& stmt, const u16& paramDecl, std::vector<Arg>& args, int requested, int ccopt);
  void fillKeyset(ServerCursor& c, BoundQuery& q);
  int fetchCursor(ServerCursor& c, int fetchType, int64_t rownum, int64_t nrows, const u16& procName);
  Row keysetRow(ServerCursor& c, size_t index, int& status);
};

// A system procedure's parameters: the arguments, positional or named, by parameter index
// (null when not passed or DEFAULT); 201, 8144, 8145 and 119 as SQL Server raises them.
struct ParamSpec { const char* name; bool required; };
std::vector<const Exec::Arg*> bindArgs(const std::vector<ParamSpec>& specs, std::vector<Exec::Arg>& args, const u16& procName);
// The ODBC SQL type code of a type (odbcVersion 2 or 3: the date and time codes differ).
int odbcDataType(SqlType t, int odbcVersion);

// A built-in type as systypes lists it: the SqlType (or sysname), its name, its
// SQL Server 2000 user type number and whether its length varies; the type's largest
// length (bytes), precision and scale (CompatViews.cpp).
struct BuiltinType {
  const char* name;
  TypeInfo type;
  int userType;
  bool variable;
};
const std::vector<BuiltinType>& builtinTypes();

}  // namespace standin::eng
