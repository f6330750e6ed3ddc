#pragma once
// Syntax tree of the T-SQL dialect the stand-in understands. It is immutable once
// parsed: a procedure's or view's tree is shared by every session that runs it, and
// what an execution learns about names and types goes into its bound tree (Bound.h).
#include "tools/standin/engine/EngineApi.h"

#include <memory>
#include <string>
#include <vector>

namespace standin::sql {

struct Select;
struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;

enum class ExprKind {
  Literal, Var, GlobalVar, Column, Star, Unary, Binary, IsNull, Like, Between,
  InList, InSubquery, Exists, Subquery, Case, Func, Cast, Default
};

struct Expr {
  ExprKind kind;
  explicit Expr(ExprKind k) : kind(k) {}
  virtual ~Expr() = default;
  int line = 1;
};
using ExprPtr = std::unique_ptr<Expr>;

struct LiteralExpr : Expr {
  Value value;
  TypeInfo type;
  LiteralExpr() : Expr(ExprKind::Literal) {}
};
struct VarExpr : Expr {          // @name
  u16 name;
  VarExpr() : Expr(ExprKind::Var) {}
};
struct GlobalVarExpr : Expr {    // @@NAME (upper-cased)
  std::string name;
  GlobalVarExpr() : Expr(ExprKind::GlobalVar) {}
};
struct ColumnExpr : Expr {       // [a.]b.c
  std::vector<u16> parts;
  ColumnExpr() : Expr(ExprKind::Column) {}
};
struct StarExpr : Expr {         // * or t.*
  std::vector<u16> qualifier;
  StarExpr() : Expr(ExprKind::Star) {}
};
struct UnaryExpr : Expr {
  std::string op;                // "-", "+", "~", "NOT"
  ExprPtr arg;
  UnaryExpr() : Expr(ExprKind::Unary) {}
};
struct BinaryExpr : Expr {
  std::string op;                // + - * / % = <> < > <= >= AND OR & | ^
  ExprPtr l, r;
  BinaryExpr() : Expr(ExprKind::Binary) {}
};
struct IsNullExpr : Expr {
  ExprPtr arg; bool negated = false;
  IsNullExpr() : Expr(ExprKind::IsNull) {}
};
struct LikeExpr : Expr {
  ExprPtr arg, pattern, escape; bool negated = false;
  LikeExpr() : Expr(ExprKind::Like) {}
};
struct BetweenExpr : Expr {
  ExprPtr arg, lo, hi; bool negated = false;
  BetweenExpr() : Expr(ExprKind::Between) {}
};
struct InListExpr : Expr {
  ExprPtr arg; std::vector<ExprPtr> list; bool negated = false;
  InListExpr() : Expr(ExprKind::InList) {}
};
struct InSubqueryExpr : Expr {
  ExprPtr arg; std::unique_ptr<Select> query; bool negated = false;
  InSubqueryExpr();
  ~InSubqueryExpr() override;
};
struct ExistsExpr : Expr {
  std::unique_ptr<Select> query;
  ExistsExpr();
  ~ExistsExpr() override;
};
struct SubqueryExpr : Expr {
  std::unique_ptr<Select> query;
  SubqueryExpr();
  ~SubqueryExpr() override;
};
struct CaseExpr : Expr {
  ExprPtr operand;
  std::vector<std::pair<ExprPtr, ExprPtr>> whens;
  ExprPtr elseExpr;
  CaseExpr() : Expr(ExprKind::Case) {}
};
struct FuncExpr : Expr {
  std::string name;              // upper-cased, schema dropped (a method's name as written)
  std::vector<u16> parts;        // the name as written; with a schema (dbo.f(...)) it calls a user function
  std::vector<ExprPtr> args;
  bool distinct = false;
  bool star = false;             // COUNT(*)
  ExprPtr target;                // a method of the xml type: target.name(args)
  FuncExpr() : Expr(ExprKind::Func) {}
};
struct CastExpr : Expr {         // CAST / CONVERT / TRY_CAST / TRY_CONVERT
  ExprPtr arg; TypeInfo type; ExprPtr style; bool tryCast = false;
  CastExpr() : Expr(ExprKind::Cast) {}
};
struct DefaultExpr : Expr {      // DEFAULT in VALUES / SET
  DefaultExpr() : Expr(ExprKind::Default) {}
};

// ---- FROM clause ----
enum class RefKind { Named, Derived, Join, Values };
enum class JoinType { Inner, Left, Right, Full, Cross, CrossApply, OuterApply };

struct TableRef {
  RefKind kind = RefKind::Named;
  std::vector<u16> name;         // Named: server.db.schema.object parts (1..4)
  u16 alias;
  std::vector<u16> columnAliases;
  std::unique_ptr<Select> query; // Derived
  std::vector<std::vector<ExprPtr>> values;  // Values
  bool call = false;             // Named: a table-valued function name(args)
  std::vector<ExprPtr> args;
  JoinType join = JoinType::Inner;
  std::unique_ptr<TableRef> left, right;
  ExprPtr on;
  TableRef();
  ~TableRef();
};

struct SelectItem {
  ExprPtr expr;                  // StarExpr for * / t.*
  u16 alias;
  bool hasAlias = false;
  u16 assignVar;                 // SELECT @v = expr
};
struct OrderItem {
  ExprPtr expr; bool desc = false;
};

struct Select;
struct CteDef {                  // WITH name [(columns)] AS (query)
  u16 name;
  std::vector<u16> columns;
  std::unique_ptr<Select> query;
};

struct Select {
  std::vector<CteDef> ctes;      // the statement's common table expressions (on its first query)
  int maxRecursion = 100;        // OPTION (MAXRECURSION n); 0 = no limit
  bool distinct = false;
  ExprPtr top; bool topPercent = false; bool withTies = false;
  std::vector<SelectItem> items;
  std::vector<u16> into;         // SELECT ... INTO table
  std::unique_ptr<TableRef> from;
  ExprPtr where;
  std::vector<ExprPtr> groupBy;
  ExprPtr having;
  std::vector<OrderItem> orderBy;
  ExprPtr offset, fetch;
  // set operation with the next query
  std::unique_ptr<Select> setNext; std::string setOp; // "UNION", "UNION ALL", "EXCEPT", "INTERSECT"
  int line = 1;
};

// ---- statements ----
enum class StmtKind {
  Select, Insert, Update, Delete, Declare, SetVar, SetOption, If, While, Block, Return,
  Break, Continue, Print, Raiserror, Throw, TryCatch, ExecString, ExecProc, ExecuteAs,
  Revert, BeginTran, CommitTran, RollbackTran, SaveTran, Use, Kill, Create, Drop, Alter,
  AlterRole, Goto, Label, Truncate, Waitfor, Empty
};

struct Stmt {
  StmtKind kind;
  int line = 1;
  u16 text;                      // source text of the statement (for CREATE VIEW / PROC)
  explicit Stmt(StmtKind k) : kind(k) {}
  virtual ~Stmt() = default;
};

struct SelectStmt : Stmt {
  std::unique_ptr<Select> query;
  SelectStmt() : Stmt(StmtKind::Select) {}
};

struct InsertStmt : Stmt {
  std::vector<u16> table;
  std::vector<u16> columns;
  std::vector<std::vector<ExprPtr>> values;
  std::unique_ptr<Select> query;
  std::unique_ptr<Stmt> exec;    // INSERT ... EXEC
  bool defaultValues = false;
  ExprPtr top;
  InsertStmt() : Stmt(StmtKind::Insert) {}
};

struct UpdateStmt : Stmt {
  std::vector<u16> table;        // target name or alias
  std::vector<std::pair<std::vector<u16>, ExprPtr>> sets;   // column (or @var) = expr
  std::vector<std::pair<u16, std::pair<std::vector<u16>, ExprPtr>>> varColSets; // @v = col = expr
  std::unique_ptr<TableRef> from;
  ExprPtr where;
  ExprPtr top;
  UpdateStmt() : Stmt(StmtKind::Update) {}
};

struct DeleteStmt : Stmt {
  std::vector<u16> table;
  std::unique_ptr<TableRef> from;
  ExprPtr where;
  ExprPtr top;
  DeleteStmt() : Stmt(StmtKind::Delete) {}
};

struct ColumnDef {
  u16 name;
  TypeInfo type;
  bool nullable = true; bool nullSpecified = false;
  bool identity = false; int64_t seed = 1, incr = 1;
  bool primaryKey = false; u16 pkName;
  bool unique = false;
  ExprPtr defaultExpr;
  u16 collation;
};

struct UniqueDef {              // [CONSTRAINT name] UNIQUE (columns), or the key of CREATE UNIQUE INDEX
  u16 name;
  std::vector<u16> columns;
};

struct DeclareStmt : Stmt {
  struct Item { u16 name; TypeInfo type; ExprPtr init; bool isTable = false; std::vector<ColumnDef> cols; std::vector<UniqueDef> uniques; };
  std::vector<Item> items;
  DeclareStmt() : Stmt(StmtKind::Declare) {}
};

struct SetVarStmt : Stmt {
  u16 name; std::string op; ExprPtr value;   // op "=", "+=", ...
  SetVarStmt() : Stmt(StmtKind::SetVar) {}
};

struct SetOptionStmt : Stmt {
  std::vector<std::string> options; std::string value;  // upper-cased words
  ExprPtr valueExpr;
  SetOptionStmt() : Stmt(StmtKind::SetOption) {}
};

struct IfStmt : Stmt {
  ExprPtr cond; StmtPtr then, otherwise;
  IfStmt() : Stmt(StmtKind::If) {}
};
struct WhileStmt : Stmt {
  ExprPtr cond; StmtPtr body;
  WhileStmt() : Stmt(StmtKind::While) {}
};
struct BlockStmt : Stmt {
  std::vector<StmtPtr> body;
  BlockStmt() : Stmt(StmtKind::Block) {}
};
struct ReturnStmt : Stmt {
  ExprPtr value;
  ReturnStmt() : Stmt(StmtKind::Return) {}
};
struct SimpleStmt : Stmt {       // BREAK, CONTINUE, REVERT, Empty
  explicit SimpleStmt(StmtKind k) : Stmt(k) {}
};
struct PrintStmt : Stmt {
  ExprPtr value;
  PrintStmt() : Stmt(StmtKind::Print) {}
};
struct RaiserrorStmt : Stmt {
  std::vector<ExprPtr> args;     // msg, severity, state, params...
  std::vector<std::string> with; // LOG, NOWAIT, SETERROR
  RaiserrorStmt() : Stmt(StmtKind::Raiserror) {}
};
struct ThrowStmt : Stmt {
  ExprPtr number, message, state; // all null: rethrow
  ThrowStmt() : Stmt(StmtKind::Throw) {}
};
struct TryCatchStmt : Stmt {
  std::vector<StmtPtr> tryBody, catchBody;
  TryCatchStmt() : Stmt(StmtKind::TryCatch) {}
};
struct ExecStringStmt : Stmt {   // EXEC (@sql + '...')
  std::vector<ExprPtr> parts;
  u16 asUser; bool asLogin = false;  // EXEC (...) AS USER = '...'
  ExecStringStmt() : Stmt(StmtKind::ExecString) {}
};
struct ExecArg {
  u16 name;                      // @param or empty
  ExprPtr value;                 // null when DEFAULT
  bool output = false;
};
struct ExecProcStmt : Stmt {
  u16 returnVar;                 // EXEC @rc = proc
  std::vector<u16> proc;         // name parts
  ExprPtr procVar;               // EXEC @procname
  std::vector<ExecArg> args;
  ExecProcStmt() : Stmt(StmtKind::ExecProc) {}
};
struct ExecuteAsStmt : Stmt {
  bool login = false; ExprPtr name; bool caller = false;
  ExecuteAsStmt() : Stmt(StmtKind::ExecuteAs) {}
};
struct TranStmt : Stmt {         // BEGIN/COMMIT/ROLLBACK/SAVE TRAN [name|@var]
  ExprPtr name;
  explicit TranStmt(StmtKind k) : Stmt(k) {}
};
struct UseStmt : Stmt {
  u16 db;
  UseStmt() : Stmt(StmtKind::Use) {}
};
struct KillStmt : Stmt {
  ExprPtr spid;
  KillStmt() : Stmt(StmtKind::Kill) {}
};
struct WaitforStmt : Stmt {       // WAITFOR DELAY 'hh:mm:ss' / WAITFOR TIME 'hh:mm:ss'
  bool time = false;
  ExprPtr value;
  WaitforStmt() : Stmt(StmtKind::Waitfor) {}
};
struct TruncateStmt : Stmt {
  std::vector<u16> table;
  TruncateStmt() : Stmt(StmtKind::Truncate) {}
};

struct ProcParamDef {
  u16 name; TypeInfo type; ExprPtr defaultValue; bool output = false;
};

// CREATE / ALTER / DROP of catalog objects. 'what' is upper-cased: DATABASE, LOGIN,
// USER, ROLE, SERVER ROLE, TABLE, VIEW, PROCEDURE, SCHEMA, INDEX.
struct DdlStmt : Stmt {
  std::string what;
  std::vector<u16> name;
  bool ifExists = false;
  std::vector<std::vector<u16>> names;          // DROP a, b
  // LOGIN / USER options
  ExprPtr password; bool passwordHashed = false;
  bool hasCheckPolicy = false, checkPolicy = true;
  bool hasCheckExpiration = false, checkExpiration = false;
  u16 defaultDatabase, defaultSchema, forLogin; bool withoutLogin = false;
  ExprPtr sid;
  u16 newName; bool disable = false, enable = false;
  bool hasLogin = false;          // ALTER USER WITH LOGIN =
  u16 authorization;
  // role membership: ALTER ROLE r ADD MEMBER m / DROP MEMBER m
  bool addMember = false, dropMember = false; u16 member;
  // TABLE
  std::vector<ColumnDef> columns;
  std::vector<u16> pkColumns; u16 pkName;
  std::vector<UniqueDef> uniques;               // table-level UNIQUE constraints
  // INDEX: CREATE [UNIQUE] INDEX uniques[0].name ON name (uniques[0].columns); DROP INDEX newName ON name
  bool uniqueIndex = false;
  u16 collation;                                // DATABASE: COLLATE name
  // ALTER TABLE ADD / DROP COLUMN
  bool addColumns = false, dropColumns = false; std::vector<u16> dropColumnNames;
  // VIEW / PROCEDURE
  std::unique_ptr<Select> viewQuery;
  std::vector<ProcParamDef> params;
  std::shared_ptr<BlockStmt> body;
  u16 sourceText;
  bool createOrAlter = false;
  // FUNCTION: scalar (RETURNS type AS BEGIN ... END, the body in 'body'), inline
  // (RETURNS TABLE AS RETURN query, the query in 'viewQuery') or multi-statement
  // (RETURNS @t TABLE (...) AS BEGIN ... END, the table in 'returnTable')
  enum class FunctionKind { Scalar, Inline, MultiStatement } functionKind = FunctionKind::Scalar;
  TypeInfo returnType;
  std::unique_ptr<DeclareStmt::Item> returnTable;
  explicit DdlStmt(StmtKind k) : Stmt(k) {}
};

struct Batch {
  std::vector<StmtPtr> stmts;
};

// A syntax error found by the parser.
struct ParseError {
  int number = 102;
  int severity = 15;
  u16 text;
  int line = 1;
};

// Parses a batch. Throws ParseError. 'quotedIdentifier' is the session's QUOTED_IDENTIFIER
// setting, which SET QUOTED_IDENTIFIER inside the batch changes as it is read.
Batch parseBatch(const u16& text, bool& quotedIdentifier);
Batch parseBatch(const u16& text);   // with QUOTED_IDENTIFIER ON
// Parses a type name such as "nvarchar(128)" (used for sp_executesql's parameter list).
std::vector<ProcParamDef> parseParamList(const u16& text);

bool parseTypeName(const std::string& upperName, TypeInfo& t);

}  // namespace standin::sql
