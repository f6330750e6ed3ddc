#pragma once
// The bound tree: what one execution of a statement works on. The binder
// (Binder.cpp) builds it from the immutable syntax tree: names resolved to columns,
// variables, tables and functions, every expression typed. It belongs to the
// execution that built it, so its nodes may also hold that execution's caches
// (the rows of an uncorrelated subquery, the hash index of a FROM clause).
#include "tools/standin/engine/Ast.h"
#include "tools/standin/engine/Functions.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace standin::eng {

using namespace standin::sql;
using Row = std::vector<Value>;
struct Variable;
struct TableDef;
struct Database;
struct BoundQuery;
struct ProcDef;
struct Frame;

struct ColumnMeta {
  u16 name;
  TypeInfo type;
  bool nullable = true;
  bool identity = false;
};

// Rows with their columns: a table's contents, a query's result.
struct Relation {
  std::vector<ColumnMeta> cols;
  std::vector<Row> rows;
};

enum class BOp : uint8_t {
  Literal, Column, Var, Global, Neg, BitNot, Not, Arith, Compare, And, Or, IsNull, Like, Between, InList,
  InQuery, Exists, Subquery, Case, Cast, Func, Agg, Default, UserFunc
};

struct BExpr;
using BExprPtr = std::unique_ptr<BExpr>;

// A bound expression.
struct BExpr {
  BOp op;
  TypeInfo type;                      // static type
  int line = 1;
  Value value;                        // Literal
  int level = 0, index = 0;           // Column: scopes outwards from the one it was bound in, position in the row
  Variable* var = nullptr;            // Var
  const GlobalVariable* global = nullptr;
  const ScalarFunction* fn = nullptr; // Func
  std::shared_ptr<const ProcDef> udf; // UserFunc: a scalar user function; a null argument takes the parameter's default
  std::string name;                   // Func / Agg name; Arith / Compare operator
  u16 word;                           // Func: the datepart word of DATEADD and the like
  int slot = -1;                      // Agg: its slot among the query's aggregates
  bool negated = false;               // IsNull, Like, Between, InList, InQuery
  bool distinct = false, star = false;  // Agg
  bool simpleCase = false;            // Case: args[0] is the operand
  bool hasElse = false;               // Case: the last argument is the ELSE
  bool tryCast = false;               // Cast; 'type' is the target type
  std::vector<BExprPtr> args;         // operands in source order
  std::unique_ptr<BoundQuery> query;  // InQuery, Exists, Subquery
  explicit BExpr(BOp o) : op(o) {}
  ~BExpr();
  bool isNullLiteral() const { return op == BOp::Literal && isNull(value); }
};

// One table-like source of a FROM clause as names see it.
struct Source {
  u16 aliasKey;      // alias or object name, collation key
  u16 objectKey;     // object name when an alias is given
  u16 exposed;       // the name as written (alias or object)
  int offset = 0;    // first column in the combined row
  std::vector<ColumnMeta> cols;
};

// The names visible to expressions of one query, and what they reach outside it.
struct BScope {
  std::vector<Source> sources;
  int width = 0;
  BScope* outer = nullptr;
  int maxOuter = 0;   // deepest outer scope referenced from inside (0: none)
};

// A node of a bound FROM clause; it produces rows 'width' columns wide.
struct BFrom {
  enum Kind { Table, SystemView, Query, Values, Join, Apply, Recursive, WorkTable, Function } kind = Table;
  int width = 0;
  // Table: the table, and a hidden last column with the row position when it is a DML target
  std::shared_ptr<TableDef> table;
  bool withRowId = false;                 // also: the rows are an UPDATE's or DELETE's target
  std::vector<const BExpr*> seekKey;      // primary key values to look up instead of scanning (in key order)
  // SystemView: which view of which database, and an optional "name = value" filter
  std::shared_ptr<Database> db;
  u16 viewKey;
  BExprPtr nameFilter;
  // Query: a derived table or a view
  std::unique_ptr<BoundQuery> query;
  // Values: the rows of a table value constructor
  std::vector<std::vector<BExprPtr>> values;
  std::vector<TypeInfo> valueTypes;       // the type of each column of those rows
  // Recursive: a recursive common table expression; its anchor members, then the members
  // that read the rows of the previous round (WorkTable nodes share 'work')
  std::vector<std::unique_ptr<BoundQuery>> anchors, recursive;
  std::shared_ptr<std::vector<Row>> work;
  int maxRecursion = 100;
  u16 cteName;
  // Function: a table-valued user function, its arguments (null: the parameter's default)
  // and, for an inline one, the frame of parameters its bound 'query' reads
  std::shared_ptr<const ProcDef> udf;
  std::vector<BExprPtr> args;
  std::unique_ptr<Frame> frame;
  // Join and Apply
  std::unique_ptr<BFrom> left, right;
  JoinType join = JoinType::Inner;
  BExprPtr on;
  std::vector<std::pair<const BExpr*, const BExpr*>> keys;   // equi-join keys (left, right) for a hash join
  bool onlyKeys = false;                                        // ON is nothing but those keys
  BFrom();
  ~BFrom();
};

// An output column of a query: a source column or an expression.
struct OutItem {
  int source = -1;          // position in the FROM row, or -1
  BExprPtr expr;
  ColumnMeta meta;
  const SelectItem* item = nullptr;
  Variable* assign = nullptr;   // SELECT @v = ...
};

struct OrderKey {
  int outCol = -1;          // an output column, or
  BExprPtr expr;            // an expression of the source row
  bool desc = false;
};

// A bound SELECT (one member of a set operation chain).
struct BoundQuery {
  const Select* syntax = nullptr;
  BScope scope;
  std::unique_ptr<BFrom> from;
  BExprPtr where;
  std::vector<OutItem> items;
  bool assigns = false;               // SELECT @v = ...
  std::vector<const BExpr*> aggs;     // the aggregate calls, by slot
  std::vector<BExprPtr> groupBy;
  bool grouped = false;
  BExprPtr having;
  std::vector<OrderKey> order;
  BExprPtr top, offset, fetch;
  bool nested = false;                // a subquery (it has an outer query)
  bool correlated = false;            // reads rows of an outer query
  bool fromCorrelated = false;        // its FROM clause does
  // "inner = outer value": the conjunct of WHERE that looks rows of an uncorrelated FROM up by value
  const BExpr* probe = nullptr;
  const BExpr* probeInner = nullptr;
  const BExpr* probeOuter = nullptr;
  // set operations: the next member and the operator joining it
  std::unique_ptr<BoundQuery> next;
  std::string setOp;
  std::vector<std::pair<int, bool>> setOrder;   // ORDER BY of the whole chain: result column, descending

  // caches of one execution
  std::shared_ptr<Relation> cachedResult;                 // an uncorrelated subquery's rows
  std::shared_ptr<std::vector<Row>> cachedFrom;           // an uncorrelated FROM under a correlated query
  std::unordered_map<const BExpr*, std::unordered_map<std::string, std::vector<size_t>>> fromIndexes;
  ~BoundQuery();
};

}  // namespace standin::eng
