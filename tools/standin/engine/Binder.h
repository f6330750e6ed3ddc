#pragma once
// The binder: resolves the names of a statement's syntax tree (columns, variables,
// tables, views, functions) and types its expressions, building the bound tree
// (Bound.h) that one execution runs. The syntax tree is never written.
#include "tools/standin/engine/Bound.h"

#include <deque>

namespace standin::eng {

class Exec;

class Binder {
public:
  explicit Binder(Exec& x);

  // An expression seen from 'scope' (its columns and those of its outer scopes).
  BExprPtr expr(const Expr* e, BScope& scope);
  // An expression without rows (variables, literals, functions, subqueries).
  BExprPtr scalar(const Expr* e);
  // A query; 'outer' is the scope of the query it is nested in (null at the top).
  std::unique_ptr<BoundQuery> query(const Select* q, BScope* outer);
  // A FROM clause: adds its sources to 'scope'. The named table 'rowIdTarget' (an
  // UPDATE or DELETE target) gets a hidden last column with the row's position.
  std::unique_ptr<BFrom> from(const TableRef* ref, BScope& scope, const Expr* where = nullptr,
                              const TableRef* rowIdTarget = nullptr);

  // When WHERE fixes every primary key column of a FROM that is one table, the table is
  // read by key (f.seekKey). Returns whether the key values read outer rows.
  bool keySeek(BFrom& f, const BExpr* where);

  // Aggregate calls are allowed while a list is set (select list, HAVING, ORDER BY).
  std::vector<const BExpr*>* aggregates = nullptr;
  // Whether reading a table needs SELECT permission now (not while CREATE VIEW checks its query).
  bool checkAccess = true;

private:
  BExprPtr column(const ColumnExpr* c, BScope& scope);
  BExprPtr binary(const BinaryExpr* b, BScope& scope);
  BExprPtr call(const FuncExpr* f, BScope& scope);
  BExprPtr aggregate(const FuncExpr* f, BScope& scope);
  BExprPtr xmlMethod(const FuncExpr* f, BScope& scope);   // XmlMethods.cpp
  std::unique_ptr<BoundQuery> bodyQuery(const Select* q, BScope* outer);
  std::unique_ptr<BoundQuery> member(const Select* q, BScope* outer, bool withOrder);
  void selectList(const Select* q, BoundQuery& bq);
  void orderBy(const Select* q, BoundQuery& bq);
  void checkGrouping(BoundQuery& bq);
  void setOrder(const Select* q, BoundQuery& bq);
  std::unique_ptr<BFrom> named(const TableRef* ref, BScope& scope, const Expr* where, bool withRowId);
  std::unique_ptr<BFrom> join(const TableRef* ref, BScope& scope, const TableRef* rowIdTarget);
  std::unique_ptr<BFrom> apply(const TableRef* ref, BScope& scope, const TableRef* rowIdTarget);
  // user functions (UserFunctions.cpp): a call of a scalar one, a table-valued one in FROM
  BExprPtr userCall(const FuncExpr* f, BScope& scope);
  std::unique_ptr<BFrom> tableFunction(const TableRef* ref, BScope& scope, std::vector<ColumnMeta>& cols);
  std::vector<BExprPtr> functionArgs(const ProcDef& fn, const std::vector<ExprPtr>& args, BScope& scope);
  BExprPtr systemViewFilter(const Expr* where, const TableRef* ref);

  // the common table expressions in sight, innermost last
  struct CteScope {
    const CteDef* def;
    int maxRecursion;
    std::vector<ColumnMeta> cols;                  // a recursive one's, from its anchor, while binding it
    std::shared_ptr<std::vector<Row>> work;        // ... and its rows of the previous round
  };
  std::deque<CteScope> ctes_;   // (a deque: a scope stays in place while inner ones come and go)
  std::unique_ptr<BFrom> cte(CteScope& c, std::vector<ColumnMeta>& cols);
  Exec& x_;
  u16 db_;            // the database that names without one resolve in (a view's own while binding it)
};

// Splits an AND chain into its conjuncts.
void conjuncts(const BExpr* e, std::vector<const BExpr*>& out);
// Whether every column of the current scope that 'e' reads lies in [lo, hi); 'any' tells
// whether there was one, 'outer' whether it reads outer rows. False when 'e' cannot be
// computed from a row alone (aggregates, subqueries, NEWID()).
bool readsOnly(const BExpr* e, int lo, int hi, bool& any, bool& outer);
// Hash-join compatibility of two types (numbers with numbers, text with text...).
int typeFamily(const TypeInfo& t);

}  // namespace standin::eng
