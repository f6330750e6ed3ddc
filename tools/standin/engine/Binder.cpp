// The binder: names and types of a statement's expressions and queries, resolved
// once per execution into the bound tree.
#include "tools/standin/engine/Binder.h"
#include "tools/standin/engine/Exec.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace standin::eng {

BExpr::~BExpr() = default;
BFrom::BFrom() = default;
BFrom::~BFrom() = default;
BoundQuery::~BoundQuery() = default;

namespace {

// Only these six spellings count as comparisons; binary() turns every other operator that is not
// AND or OR into an Arith node.
bool isComparison(const std::string& op) {
  return op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=";
}

// Makes a bare bound node carrying its result type and source line; callers then fill in args and
// the fields their kind needs.
BExprPtr node(BOp op, const TypeInfo& type, int line) {
  auto b = std::make_unique<BExpr>(op);
  b->type = type;
  b->line = line;
  return b;
}

// The type of a decimal operation follows from computing it on sample values.
TypeInfo arithmeticType(const std::string& op, const TypeInfo& l, const TypeInfo& r) {
  // Bit, tinyint and smallint results widen to int, so smallint + tinyint is typed int, not
  // smallint.
  TypeInfo t = commonType(l, r);
  if (t.type == SqlType::Bit || t.type == SqlType::TinyInt || t.type == SqlType::SmallInt) t = kInt;
  // For a decimal result from numeric operands, the scale and precision come from running arith on
  // one sample value per operand and keeping the type arith reports.
  if (isDecimalType(t.type) && isNumericType(l.type) && isNumericType(r.type)) {
    // Each sample is 1: an integer for integer types, 1.0 for float and real, and otherwise a
    // Decimal at the operand's scale, or at scale 4 for money and smallmoney.
    auto sample = [](const TypeInfo& x) -> Value {
      if (isIntegerType(x.type)) return int64_t(1);
      if (x.type == SqlType::Float || x.type == SqlType::Real) return 1.0;
      return Decimal{__int128(1), x.type == SqlType::Money || x.type == SqlType::SmallMoney ? 4 : x.scale};
    };
    // If the sample operation raises a SqlError, the error is dropped and the widened common type
    // stays the result.
    try {
      TypeInfo rt;
      arith(op, sample(l), l, sample(r), r, rt);
      t = rt;
    } catch (const SqlError&) {
    }
  }
  return t;
}

// The name of the bigint column that named() appends when a table reference is the row-id target;
// the leading \x01 makes selectList's star expansion skip it.
const u16 kRowIdColumn = u"\x01rowid";

bool isLegacyLob(const TypeInfo& t) { return t.type == SqlType::Text || t.type == SqlType::NText || t.type == SqlType::Image; }

// text, ntext and image are neither sorted nor grouped (306).
void refuseToSort(const TypeInfo& t) {
  // Called for each GROUP BY key and each ORDER BY key once its type is known.
  if (isLegacyLob(t))
    raise(306, 16, w("The text, ntext, and image data types cannot be compared or sorted, except when using IS NULL or LIKE operator."), true);
}

// text, ntext and image take no comparison operator (402); LIKE and IS NULL are no operator here.
void refuseToCompare(const std::string& op, const TypeInfo& l, const TypeInfo& r) {
  // Nothing is raised unless at least one operand is text, ntext or image; the message then names
  // the operator in words.
  if (!isLegacyLob(l) && !isLegacyLob(r)) return;
  // Any operator that matches none of the listed spellings is named "not greater than".
  const char* name = op == "=" ? "equal to" : op == "<>" || op == "!=" ? "not equal to" : op == "<" ? "less than"
                     : op == ">" ? "greater than" : op == "<=" ? "less than or equal to" : op == ">=" ? "greater than or equal to"
                     : op == "!<" ? "not less than" : "not greater than";
  raise(402, 16, w("The data types ") + w(typeName(l.type)) + w(" and ") + w(typeName(r.type)) + w(" are incompatible in the ") +
                     w(name) + w(" operator."), true);
}

}  // namespace

// Buckets types so that equality keys for hash joins, probes and key seeks only pair values of one
// kind; family 6 gathers everything else, and join() and member() never take a family-6 pair as a
// key.
int typeFamily(const TypeInfo& t) {
  if (isStringType(t.type)) return 0;
  if (isNumericType(t.type)) return 1;
  if (isDateType(t.type)) return 3;
  if (t.type == SqlType::UniqueIdentifier) return 4;
  if (t.type == SqlType::Binary || t.type == SqlType::VarBinary) return 5;
  return 6;
}

// Flattens nested AND nodes into their leaves, left to right; a null expression adds nothing and
// OR nodes stay whole, so (a AND b) AND c gives [a, b, c].
void conjuncts(const BExpr* e, std::vector<const BExpr*>& out) {
  if (!e) return;
  if (e->op == BOp::And) {
    conjuncts(e->args[0].get(), out);
    conjuncts(e->args[1].get(), out);
  } else {
    out.push_back(e);
  }
}

// True when the expression reads only current-scope columns with index in [lo, hi), outer-scope
// columns, literals, variables, globals and non-volatile functions; any other node kind gives
// false. any is set when a current-scope column is read and outer when an outer one is, and
// neither is ever reset, so callers pass fresh false flags.
bool readsOnly(const BExpr* e, int lo, int hi, bool& any, bool& outer) {
  switch (e->op) {
    case BOp::Column:
      // An outer column is accepted whatever the range, since it is fixed for one evaluation of
      // this query.
      if (e->level > 0) { outer = true; return true; }
      any = true;
      // With lo = 0 and hi = 3, column index 3 gives false.
      return e->index >= lo && e->index < hi;
    case BOp::Literal: case BOp::Var: case BOp::Global: return true;
    case BOp::Neg: case BOp::BitNot: case BOp::Not: case BOp::Arith: case BOp::Compare: case BOp::And: case BOp::Or:
    case BOp::Cast:
      for (auto& a : e->args) if (!readsOnly(a.get(), lo, hi, any, outer)) return false;
      return true;
    case BOp::Func:
      // A function marked volatileResult makes the whole expression unusable as a key.
      if (e->fn->volatileResult) return false;
      // Null arguments are skipped; call() leaves one for a date part taken as a word.
      for (auto& a : e->args) if (a && !readsOnly(a.get(), lo, hi, any, outer)) return false;
      return true;
    default: return false;
  }
}

// db_ starts as the session's current database and is swapped by named() while a view's query is
// bound.
Binder::Binder(Exec& x) : x_(x), db_(x.s.db) {}

// Binds with an empty scope, so any column reference fails with 207, or 4104 when qualified; used
// for TOP, OFFSET, FETCH and catalog-view filter values.
BExprPtr Binder::scalar(const Expr* e) {
  BScope none;
  return expr(e, none);
}

BExprPtr Binder::expr(const Expr* e, BScope& scope) {
  // A missing optional expression binds to null.
  if (!e) return nullptr;
  switch (e->kind) {
    case ExprKind::Literal: {
      auto l = static_cast<const LiteralExpr*>(e);
      auto b = node(BOp::Literal, l->type, e->line);
      b->value = l->value;
      return b;
    }
    // DEFAULT becomes a variant-typed placeholder node.
    case ExprKind::Default: return node(BOp::Default, kVariant, e->line);
    // A bare * reaching expr() is not in a select list, so it is a syntax error.
    case ExprKind::Star: raise(102, 15, w("Incorrect syntax near '*'."), true);
    case ExprKind::Var: {
      auto v = static_cast<const VarExpr*>(e);
      // The variable is looked up once at bind time and the node keeps the pointer and the name.
      Variable* var = x_.findVar(v->name);
      if (!var) raise(137, 15, w("Must declare the scalar variable \"") + v->name + u"\".", true);
      auto b = node(BOp::Var, var->type, e->line);
      b->var = var;
      b->word = v->name;
      return b;
    }
    case ExprKind::GlobalVar: {
      const GlobalVariable& g = findGlobalVariable(static_cast<const GlobalVarExpr*>(e)->name);
      auto b = node(BOp::Global, g.type, e->line);
      b->global = &g;
      return b;
    }
    case ExprKind::Column: return column(static_cast<const ColumnExpr*>(e), scope);
    case ExprKind::Unary: {
      auto u = static_cast<const UnaryExpr*>(e);
      BExprPtr arg = expr(u->arg.get(), scope);
      // NOT is typed bit; ~ and unary minus keep the operand's type.
      BOp op = u->op == "NOT" ? BOp::Not : u->op == "~" ? BOp::BitNot : BOp::Neg;
      // Unary plus yields the bound operand itself, so it adds no node.
      if (u->op == "+") return arg;
      auto b = node(op, op == BOp::Not ? kBit : arg->type, e->line);
      b->args.push_back(std::move(arg));
      return b;
    }
    case ExprKind::Binary: return binary(static_cast<const BinaryExpr*>(e), scope);
    case ExprKind::IsNull: {
      auto i = static_cast<const IsNullExpr*>(e);
      // Predicate nodes are all typed bit and keep NOT through the negated flag.
      auto b = node(BOp::IsNull, kBit, e->line);
      b->negated = i->negated;
      b->args.push_back(expr(i->arg.get(), scope));
      return b;
    }
    case ExprKind::Like: {
      auto l = static_cast<const LikeExpr*>(e);
      auto b = node(BOp::Like, kBit, e->line);
      b->negated = l->negated;
      b->args.push_back(expr(l->arg.get(), scope));
      b->args.push_back(expr(l->pattern.get(), scope));
      // The escape is optional, so a Like node has two or three args.
      if (l->escape) b->args.push_back(expr(l->escape.get(), scope));
      return b;
    }
    case ExprKind::Between: {
      auto bt = static_cast<const BetweenExpr*>(e);
      auto b = node(BOp::Between, kBit, e->line);
      b->negated = bt->negated;
      // Args are ordered value, low bound, high bound.
      b->args.push_back(expr(bt->arg.get(), scope));
      b->args.push_back(expr(bt->lo.get(), scope));
      b->args.push_back(expr(bt->hi.get(), scope));
      return b;
    }
    case ExprKind::InList: {
      auto in = static_cast<const InListExpr*>(e);
      auto b = node(BOp::InList, kBit, e->line);
      b->negated = in->negated;
      b->args.push_back(expr(in->arg.get(), scope));
      // args[0] is the tested value and each later arg is one list item.
      for (auto& item : in->list) b->args.push_back(expr(item.get(), scope));
      return b;
    }
    case ExprKind::InSubquery: {
      auto in = static_cast<const InSubqueryExpr*>(e);
      auto b = node(BOp::InQuery, kBit, e->line);
      b->negated = in->negated;
      b->args.push_back(expr(in->arg.get(), scope));
      // The subquery is bound with the current scope as its outer scope, which lets it read
      // columns of the enclosing query.
      b->query = query(in->query.get(), &scope);
      return b;
    }
    case ExprKind::Exists: {
      auto b = node(BOp::Exists, kBit, e->line);
      b->query = query(static_cast<const ExistsExpr*>(e)->query.get(), &scope);
      return b;
    }
    case ExprKind::Subquery: {
      // The node stays variant until the subquery's first select item supplies its type.
      auto b = node(BOp::Subquery, kVariant, e->line);
      b->query = query(static_cast<const SubqueryExpr*>(e)->query.get(), &scope);
      if (!b->query->items.empty()) b->type = b->query->items[0].meta.type;
      return b;
    }
    case ExprKind::Case: {
      auto c = static_cast<const CaseExpr*>(e);
      // Args hold the operand first when simpleCase is set, then WHEN and THEN pairs, then the
      // ELSE result when hasElse is set; the type starts as int.
      auto b = node(BOp::Case, kInt, e->line);
      if (c->operand) { b->simpleCase = true; b->args.push_back(expr(c->operand.get(), scope)); }
      TypeInfo t;
      bool first = true;
      auto result = [&](const Expr* r) {
        BExprPtr br = expr(r, scope);
        // NULL-literal results do not vote on the type; THEN 1 ELSE 2.5 gives commonType(int,
        // decimal), and when every result is NULL the node keeps int.
        if (!br->isNullLiteral()) { t = first ? br->type : commonType(t, br->type); first = false; }
        b->args.push_back(std::move(br));
      };
      for (auto& wt : c->whens) {
        b->args.push_back(expr(wt.first.get(), scope));
        result(wt.second.get());
      }
      if (c->elseExpr) { b->hasElse = true; result(c->elseExpr.get()); }
      if (!first) b->type = t;
      return b;
    }
    case ExprKind::Cast: {
      auto c = static_cast<const CastExpr*>(e);
      TypeInfo t = c->type;
      // CAST(x AS varchar) without a length means 30 characters
      if (isStringType(t.type) && t.length == 1 && t.type != SqlType::Text && t.type != SqlType::NText) t.length = 30;
      auto b = node(BOp::Cast, t, e->line);
      b->tryCast = c->tryCast;
      b->args.push_back(expr(c->arg.get(), scope));
      // The optional style becomes args[1].
      if (c->style) b->args.push_back(expr(c->style.get(), scope));
      return b;
    }
    case ExprKind::Func: return call(static_cast<const FuncExpr*>(e), scope);
  }
  return nullptr;
}

BExprPtr Binder::column(const ColumnExpr* c, BScope& scope) {
  // The last part is the column name and the part before it, if any, is the qualifier, compared as
  // a key.
  const u16& name = c->parts.back();
  u16 qual = c->parts.size() >= 2 ? text::key(c->parts[c->parts.size() - 2]) : u16();
  bool qualifierSeen = false;
  int level = 0;
  // Scopes are searched from the innermost outward, and level counts the steps taken, which Column
  // nodes record so rows of the right depth are read.
  for (BScope* sc = &scope; sc; sc = sc->outer, ++level) {
    int found = -1, matches = 0;
    const ColumnMeta* meta = nullptr;
    for (auto& src : sc->sources) {
      if (!qual.empty()) {
        // A qualifier matches a source's alias, or its object name only when the source has no
        // separate alias, so with FROM T AS x, T.c matches nothing.
        if (src.aliasKey != qual && !(src.objectKey == qual && src.aliasKey == src.objectKey)) continue;
        qualifierSeen = true;
      }
      for (size_t i = 0; i < src.cols.size(); ++i) {
        if (!text::equal(src.cols[i].name, name)) continue;
        // Matches count distinct row positions within one scope; c found at offsets 0 and 4 gives
        // 2 and raises 209.
        if (found < 0 || found != src.offset + int(i)) ++matches;
        if (found < 0) { found = src.offset + int(i); meta = &src.cols[i]; }
        // Only the first column of that name within one source is taken.
        break;
      }
    }
    if (matches > 1) raise(209, 16, w("Ambiguous column name '") + name + u"'.", true);
    if (found >= 0) {
      // every scope between here and the one that has the column reads outer rows
      BScope* s2 = &scope;
      // With the column found at level 2, this scope's maxOuter becomes at least 2 and its outer
      // scope's at least 1, which callers read to mark queries as correlated.
      for (int k = 0; k < level; ++k, s2 = s2->outer) s2->maxOuter = std::max(s2->maxOuter, level - k);
      auto b = node(BOp::Column, meta->type, c->line);
      b->level = level;
      b->index = found;
      b->word = name;
      return b;
    }
    // When the qualifier named a source in this scope but the column is absent, outer scopes are
    // not searched.
    if (qualifierSeen) raise(207, 16, w("Invalid column name '") + name + u"'.", true);
  }
  if (!qual.empty()) {
    u16 full;
    // Rebuilds the dotted name from every part for the 4104 message.
    for (size_t i = 0; i < c->parts.size(); ++i) full += (i ? u"." : u"") + c->parts[i];
    raise(4104, 16, w("The multi-part identifier \"") + full + w("\" could not be bound."), true);
  }
  raise(207, 16, w("Invalid column name '") + name + u"'.", true);
}

BExprPtr Binder::binary(const BinaryExpr* be, BScope& scope) {
  // Both operands are bound before the operator decides the node kind and result type.
  BExprPtr l = expr(be->l.get(), scope), r = expr(be->r.get(), scope);
  const std::string& op = be->op;
  BOp kind = op == "AND" ? BOp::And : op == "OR" ? BOp::Or : isComparison(op) ? BOp::Compare : BOp::Arith;
  TypeInfo t;
  if (kind == BOp::Compare) refuseToCompare(op, l->type, r->type);
  if (kind != BOp::Arith) {
    t = kBit;
  } else if (op == "+" && isStringType(l->type.type) && isStringType(r->type.type)) {
    t = commonType(l->type, r->type);
    t.type = (isUnicodeType(l->type.type) || isUnicodeType(r->type.type)) ? SqlType::NVarChar : SqlType::VarChar;
    t.length = (l->type.length < 0 || r->type.length < 0) ? -1 : l->type.length + r->type.length;
    if (t.length > (t.type == SqlType::NVarChar ? 4000 : 8000)) t.length = -1;
  } else if (l->type.type == SqlType::SqlVariant || r->type.type == SqlType::SqlVariant) {
    // an untyped NULL takes the other operand's type
    const TypeInfo& other = l->type.type == SqlType::SqlVariant ? r->type : l->type;
    // Only a literal typed sql_variant counts as an untyped NULL: NULL + 1 is typed int, but a
    // variant variable + 1 stays variant.
    bool nullLiteral = (l->op == BOp::Literal && l->type.type == SqlType::SqlVariant) ||
                       (r->op == BOp::Literal && r->type.type == SqlType::SqlVariant);
    t = nullLiteral ? other : kVariant;
  } else {
    t = arithmeticType(op, l->type, r->type);
  }
  auto b = node(kind, t, be->line);
  // The operator spelling is kept; hash joins, probes and key seeks test it for "=".
  b->name = op;
  b->args.push_back(std::move(l));
  b->args.push_back(std::move(r));
  return b;
}

BExprPtr Binder::call(const FuncExpr* f, BScope& scope) {
  // Dispatch order: a call on a target is an XML method, then aggregate names, then multi-part
  // user functions, then built-ins.
  if (f->target) return xmlMethod(f, scope);
  if (isAggregateName(f->name)) return aggregate(f, scope);
  if (f->parts.size() > 1) return userCall(f, scope);
  const ScalarFunction* fn = findFunction(f->name);
  if (!fn) raise(195, 15, w("'") + text::fromUtf8(f->name) + w("' is not a recognized built-in function name."), true);
  // The argument count is checked against the function before any argument is bound.
  checkArity(*fn, f->args.size());
  auto b = node(BOp::Func, kVariant, f->line);
  b->fn = fn;
  b->name = f->name;
  ArgTypes at;
  for (size_t i = 0; i < f->args.size(); ++i) {
    const Expr* a = f->args[i].get();
    // When the function takes a date part first and that argument parsed as a column, its name
    // becomes word, with a null arg slot typed variant, and no column is resolved.
    if (i == 0 && fn->datePartFirst && a->kind == ExprKind::Column) {
      b->word = static_cast<const ColumnExpr*>(a)->parts.back();
      b->args.push_back(nullptr);
      at.types.push_back(kVariant);
      at.nullLiteral.push_back(false);
      continue;
    }
    BExprPtr ba = expr(a, scope);
    at.types.push_back(ba->type);
    at.nullLiteral.push_back(ba->isNullLiteral());
    b->args.push_back(std::move(ba));
  }
  // The function's type rule sees every argument's type and which arguments are NULL literals.
  b->type = fn->type(at);
  return b;
}

BExprPtr Binder::aggregate(const FuncExpr* f, BScope& scope) {
  // A null aggregates pointer means aggregates are not allowed here; member() sets it only for the
  // select list, HAVING and ORDER BY.
  if (!aggregates)
    raise(147, 15, w("An aggregate may not appear in the WHERE clause unless it is in a subquery contained in a HAVING clause or a select list, and the column being aggregated is an outer reference."), true);
  const std::string& n = f->name;
  // Only the star form may have no arguments.
  if (!f->star && f->args.empty())
    raise(174, 15, w("The ") + text::lower(text::fromUtf8(n)) + w(" function requires 1 argument(s)."), true);
  if (n != "COUNT" && n != "COUNT_BIG" && n != "SUM" && n != "AVG" && n != "MIN" && n != "MAX" && n != "STRING_AGG")
    raise(40512, 16, w("The stand-in does not support the aggregate ") + text::fromUtf8(n) + u".", true);
  auto b = node(BOp::Agg, kInt, f->line);
  b->name = n;
  b->distinct = f->distinct;
  b->star = f->star;
  {
    // an aggregate's argument may not hold another aggregate
    auto* saved = aggregates;
    // Clearing the pointer while the arguments bind makes a nested aggregate raise 147; the
    // pointer is restored on success and on any exception.
    aggregates = nullptr;
    try {
      for (auto& a : f->args) b->args.push_back(expr(a.get(), scope));
    } catch (...) { aggregates = saved; throw; }
    aggregates = saved;
  }
  TypeInfo a0 = b->args.empty() ? kVariant : b->args[0]->type;
  // COUNT is int, COUNT_BIG bigint, and MIN and MAX keep their argument's type.
  if (n == "COUNT") b->type = kInt;
  else if (n == "COUNT_BIG") b->type = kBigInt;
  else if (n == "MIN" || n == "MAX") b->type = a0;
  else if (n == "SUM" || n == "AVG") {
    TypeInfo t = a0;
    // SUM or AVG of tinyint is int and of bigint stays bigint; AVG of decimal(10,2) gives
    // decimal(38,6), SUM gives decimal(38,2); other types keep their own.
    if (isIntegerType(t.type)) t = t.type == SqlType::BigInt ? kBigInt : kInt;
    else if (t.type == SqlType::Decimal || t.type == SqlType::Numeric) { t.precision = 38; if (n == "AVG") t.scale = std::max(t.scale, 6); }
    b->type = t;
  } else {
    // The remaining name, STRING_AGG, is typed nvarchar(4000).
    b->type = types::nvarchar(4000);
  }
  // The slot is the node's position in the list member() later moves into the query's aggs.
  b->slot = int(aggregates->size());
  aggregates->push_back(b.get());
  return b;
}

// ---------------------------------------------------------------- queries

namespace {
// Whether a FROM clause names 'name' as a one-part table name (a CTE's reference to itself).
bool namesTable(const TableRef* r, const u16& name) {
  // Walks join trees through both sides; a derived table's own query is not searched.
  if (!r) return false;
  if (r->kind == RefKind::Named) return r->name.size() == 1 && text::equal(r->name[0], name);
  return namesTable(r->left.get(), name) || namesTable(r->right.get(), name);
}
}  // namespace

// A reference to a common table expression: its query as a derived table, or for a
// recursive one (a member that reads itself) the anchors and the recursive members.
std::unique_ptr<BFrom> Binder::cte(CteScope& c, std::vector<ColumnMeta>& cols) {
  // Three cases: a self-reference during recursive binding, a plain CTE bound as a derived table
  // on each reference, and a recursive CTE split into anchor and recursive members.
  auto f = std::make_unique<BFrom>();
  auto named = [&](std::vector<ColumnMeta>& metas) {
    // A column list whose size differs from the query's output raises 8158; otherwise it renames
    // the outputs positionally.
    if (!c.def->columns.empty() && c.def->columns.size() != metas.size())
      raise(8158, 16, w("'") + c.def->name + w("' has more columns than were specified in the column list."), true);
    for (size_t i = 0; i < c.def->columns.size(); ++i) metas[i].name = c.def->columns[i];
  };
  if (c.work) {   // the recursive member's reference to the rows of the previous round
    // The work table shares the rows vector created for the recursive reference being bound.
    f->kind = BFrom::WorkTable;
    f->work = c.work;
    cols = c.cols;
    return f;
  }
  const Select* first = c.def->query.get();
  bool recursive = false;
  // The CTE is recursive when any member's FROM names it by a one-part name.
  for (const Select* m = first; m; m = m->setNext.get()) recursive = recursive || namesTable(m->from.get(), c.def->name);
  if (!recursive) {
    f->kind = BFrom::Query;
    // No outer scope is passed, so the CTE body cannot read the referencing query's columns.
    f->query = query(first, nullptr);
    for (auto& o : f->query->items) cols.push_back(o.meta);
    named(cols);
    return f;
  }
  f->kind = BFrom::Recursive;
  f->maxRecursion = c.maxRecursion;
  f->cteName = c.def->name;
  f->work = std::make_shared<std::vector<Row>>();
  const Select* m = first;
  // Anchors are the leading members that do not name the CTE; a set operator other than UNION ALL
  // after one ends them, and the loop below then raises 252 at that operator.
  for (; m && !namesTable(m->from.get(), c.def->name); m = m->setNext.get()) {
    f->anchors.push_back(member(m, nullptr, false));
    if (m->setNext && m->setOp != "UNION ALL") break;
  }
  // Raised when the first member already names the CTE, or when no self-referencing member follows
  // the anchors.
  if (f->anchors.empty() || !m)
    raise(246, 16, w("No anchor member was specified for recursive query \"") + c.def->name + w("\"."), true);
  // Output columns come from the first anchor.
  for (auto& o : f->anchors.front()->items) cols.push_back(o.meta);
  named(cols);
  c.cols = cols;
  // While c.work is set, any reference to this CTE within the recursive members binds as a
  // WorkTable through the first branch.
  c.work = f->work;
  try {
    for (const Select* r = m; r; r = r->setNext.get()) {
      f->recursive.push_back(member(r, nullptr, false));
      if (r->setNext && r->setOp != "UNION ALL")
        raise(252, 16, w("Recursive common table expression '") + c.def->name + w("' does not contain a top-level UNION ALL operator."), true);
    }
  } catch (...) { c.work.reset(); throw; }
  // Cleared on both paths so later references outside this binding take the full path again.
  c.work.reset();
  return f;
}

std::unique_ptr<BoundQuery> Binder::query(const Select* q, BScope* outer) {
  if (!q->ctes.empty()) {
    // All CTEs of this WITH are pushed before the body binds, and Pop trims ctes_ back to mark
    // when the body returns or throws; a deque keeps references to earlier entries valid as nested
    // WITH clauses push more.
    size_t mark = ctes_.size();
    for (auto& c : q->ctes) ctes_.push_back(CteScope{&c, q->maxRecursion, {}, nullptr});
    struct Pop { std::deque<CteScope>& v; size_t n; ~Pop() { v.resize(n); } } pop{ctes_, mark};
    return bodyQuery(q, outer);
  }
  return bodyQuery(q, outer);
}

std::unique_ptr<BoundQuery> Binder::bodyQuery(const Select* q, BScope* outer) {
  // A lone SELECT binds its own ORDER BY, OFFSET and FETCH; members of a set operation do not.
  auto head = member(q, outer, !q->setNext);
  if (!q->setNext) return head;
  BoundQuery* last = head.get();
  for (const Select* cur = q; cur->setNext; cur = cur->setNext.get()) {
    // Each member stores the operator that joins it to the member after it.
    last->setOp = cur->setOp;
    last->next = member(cur->setNext.get(), outer, false);
    if (last->next->items.size() != head->items.size())
      raise(205, 16, w("All queries combined using a UNION, INTERSECT or EXCEPT operator must have an equal number of expressions in their target lists."), true);
    last = last->next.get();
  }
  // The head's output types widen across all members, so SELECT 1 UNION SELECT 2.5 types the
  // column as commonType(int, decimal); the head counts as correlated if any member is.
  for (BoundQuery* m = head->next.get(); m; m = m->next.get()) {
    head->correlated = head->correlated || m->correlated;
    for (size_t i = 0; i < head->items.size(); ++i)
      head->items[i].meta.type = commonType(head->items[i].meta.type, m->items[i].meta.type);
  }
  // The statement's ORDER BY applies to the combined output columns.
  setOrder(q, *head);
  return head;
}

std::unique_ptr<BoundQuery> Binder::member(const Select* q, BScope* outer, bool withOrder) {
  auto bq = std::make_unique<BoundQuery>();
  bq->syntax = q;
  bq->scope.outer = outer;
  // A query bound with an outer scope is nested, which enables the probe search below.
  bq->nested = outer != nullptr;
  // aggregates belong to the query whose select list, HAVING or ORDER BY holds them
  std::vector<const BExpr*> aggs;
  auto* enclosing = aggregates;
  // FROM, WHERE and GROUP BY bind with no aggregate list, so an aggregate there raises 147; the
  // enclosing list is restored on every exit.
  aggregates = nullptr;
  try {
    if (q->from) bq->from = from(q->from.get(), bq->scope, q->where.get());
    // Captured before WHERE binds, so it reflects only outer reads made by the FROM clause.
    bq->fromCorrelated = bq->scope.maxOuter > 0;
    if (q->where) bq->where = expr(q->where.get(), bq->scope);
    for (auto& g : q->groupBy) {
      bq->groupBy.push_back(expr(g.get(), bq->scope));
      refuseToSort(bq->groupBy.back()->type);
    }
    // Aggregates in the select list, HAVING and ORDER BY collect in this query's own list.
    aggregates = &aggs;
    selectList(q, *bq);
    if (q->having) bq->having = expr(q->having.get(), bq->scope);
    if (withOrder) orderBy(q, *bq);
  } catch (...) { aggregates = enclosing; throw; }
  aggregates = enclosing;
  bq->aggs = std::move(aggs);
  // A query is grouped if it has any aggregate or GROUP BY key; then checkGrouping runs.
  bq->grouped = !bq->aggs.empty() || !bq->groupBy.empty();
  if (bq->grouped) checkGrouping(*bq);
  // TOP, OFFSET and FETCH bind with no scope, so they take literals and variables but no columns.
  if (q->top) bq->top = scalar(q->top.get());
  if (withOrder && q->offset) bq->offset = scalar(q->offset.get());
  if (withOrder && q->fetch) bq->fetch = scalar(q->fetch.get());
  // A key seek whose values read outer columns makes the FROM rows depend on the outer row.
  if (bq->from && keySeek(*bq->from, bq->where.get())) bq->fromCorrelated = true;
  bq->correlated = bq->scope.maxOuter > 0;
  // an uncorrelated FROM under a correlated WHERE: the rows are read once and looked up by value
  if (bq->from && bq->nested && !bq->fromCorrelated && bq->where) {
    std::vector<const BExpr*> conj;
    conjuncts(bq->where.get(), conj);
    for (const BExpr* cj : conj) {
      if (cj->op != BOp::Compare || cj->name != "=") continue;
      const BExpr* l = cj->args[0].get();
      const BExpr* r = cj->args[1].get();
      // Both sides must share a type family other than the catch-all 6.
      if (typeFamily(l->type) != typeFamily(r->type) || typeFamily(l->type) == 6) continue;
      auto innerOuter = [&](const BExpr* inner, const BExpr* other) {
        bool a1 = false, o1 = false, a2 = false, o2 = false;
        // The range [0, width) covers every column of this query's FROM.
        return readsOnly(inner, 0, bq->scope.width, a1, o1) && a1 && !o1 && readsOnly(other, 0, bq->scope.width, a2, o2) && !a2;
      };
      if (innerOuter(l, r)) { bq->probe = cj; bq->probeInner = l; bq->probeOuter = r; break; }
      if (innerOuter(r, l)) { bq->probe = cj; bq->probeInner = r; bq->probeOuter = l; break; }
    }
  }
  return bq;
}

void Binder::selectList(const Select* q, BoundQuery& bq) {
  for (auto& it : q->items) {
    // A star expands each source, or only those whose alias or object key matches the qualifier's
    // last part, into items that copy the source column rather than bind an expression.
    if (it.expr->kind == ExprKind::Star) {
      auto st = static_cast<const StarExpr*>(it.expr.get());
      if (!q->from) raise(263, 16, w("Must specify table to select from."), true);
      bool any = false;
      u16 qual = st->qualifier.empty() ? u16() : text::key(st->qualifier.back());
      for (auto& src : bq.scope.sources) {
        if (!qual.empty() && src.aliasKey != qual && src.objectKey != qual) continue;
        any = true;
        for (size_t i = 0; i < src.cols.size(); ++i) {
          // Names starting with \x01, such as the row-id column, are skipped.
          if (!src.cols[i].name.empty() && src.cols[i].name[0] == u'\x01') continue;
          OutItem o;
          o.source = src.offset + int(i);
          o.meta = src.cols[i];
          o.meta.identity = false;
          o.item = &it;
          bq.items.push_back(std::move(o));
        }
      }
      // A qualifier matching no source raises 4104.
      if (!any) raise(4104, 16, w("The multi-part identifier \"") + x_.fullName(st->qualifier) + w("\" could not be bound."), true);
      continue;
    }
    OutItem o;
    o.expr = expr(it.expr.get(), bq.scope);
    o.item = &it;
    // An item is named by its alias, else by a plain column's last part, else left unnamed.
    if (it.hasAlias) o.meta.name = it.alias;
    else if (it.expr->kind == ExprKind::Column) o.meta.name = static_cast<const ColumnExpr*>(it.expr.get())->parts.back();
    o.meta.type = o.expr->type;
    o.meta.nullable = true;
    // Other items are nullable; a current-level column copies its source's flag, which join() has
    // already set for outer-join sides.
    if (o.expr->op == BOp::Column && o.expr->level == 0)   // a column of the query's own FROM keeps its nullability
      for (auto& src : bq.scope.sources)
        if (o.expr->index >= src.offset && o.expr->index < src.offset + int(src.cols.size()))
          o.meta.nullable = src.cols[size_t(o.expr->index - src.offset)].nullable;
    if (!it.assignVar.empty()) {
      o.assign = x_.findVar(it.assignVar);
      // The assignment target must be a declared scalar variable; a table variable raises 137.
      if (!o.assign || o.assign->table) raise(137, 15, w("Must declare the scalar variable \"") + it.assignVar + u"\".", true);
    }
    bq.items.push_back(std::move(o));
  }
  // The first item decides whether the SELECT assigns, and every item must agree: SELECT @a = 1, 2
  // raises 141 at the second item.
  bq.assigns = !q->items.empty() && !q->items[0].assignVar.empty();
  for (auto& it : q->items)
    if (it.assignVar.empty() == bq.assigns)
      raise(141, 15, w("A SELECT statement that assigns a value to a variable must not be combined with data-retrieval operations."), true);
}

void Binder::orderBy(const Select* q, BoundQuery& bq) {
  for (auto& o : q->orderBy) {
    OrderKey k;
    k.desc = o.desc;
    const Expr* ex = o.expr.get();
    // An integer literal is a 1-based position: ORDER BY 2 with three items gives outCol 1, while
    // 0 or 4 raises 108.
    if (ex->kind == ExprKind::Literal && static_cast<const LiteralExpr*>(ex)->value.index() == 1) {
      int64_t n = std::get<int64_t>(static_cast<const LiteralExpr*>(ex)->value);
      if (n < 1 || n > int64_t(bq.items.size()))
        raise(108, 16, w("The ORDER BY position number ") + text::num(n) + w(" is out of range of the number of items in the select list."), true);
      k.outCol = int(n - 1);
    } else if (ex->kind == ExprKind::Column && static_cast<const ColumnExpr*>(ex)->parts.size() == 1) {
      const u16& nm = static_cast<const ColumnExpr*>(ex)->parts[0];
      for (size_t i = 0; i < bq.items.size(); ++i)
        if (bq.items[i].item && bq.items[i].item->hasAlias && text::equal(bq.items[i].meta.name, nm)) { k.outCol = int(i); break; }
    }
    // Anything else binds against the FROM scope, where aggregates are still collected into this
    // query's list.
    if (k.outCol < 0) k.expr = expr(ex, bq.scope);
    // The type checked is the output column's or the bound expression's.
    refuseToSort(k.outCol >= 0 ? bq.items[size_t(k.outCol)].meta.type : k.expr->type);
    bq.order.push_back(std::move(k));
  }
}

// Each key must resolve to an output column, by integer position or by a name equal to an item's
// name; anything else, including position 0 or one past the end, raises 104.
void Binder::setOrder(const Select* q, BoundQuery& bq) {
  for (auto& o : q->orderBy) {
    int idx = -1;
    const Expr* ex = o.expr.get();
    if (ex->kind == ExprKind::Literal) {
      auto& v = static_cast<const LiteralExpr*>(ex)->value;
      if (v.index() == 1) idx = int(std::get<int64_t>(v)) - 1;
    } else if (ex->kind == ExprKind::Column) {
      for (size_t i = 0; i < bq.items.size(); ++i)
        if (text::equal(bq.items[i].meta.name, static_cast<const ColumnExpr*>(ex)->parts.back())) { idx = int(i); break; }
    }
    if (idx < 0 || idx >= int(bq.items.size()))
      raise(104, 16, w("ORDER BY items must appear in the select list if the statement contains a UNION, INTERSECT or EXCEPT operator."), true);
    bq.setOrder.push_back({idx, o.desc});
  }
}

// Every column outside an aggregate must be one of the grouping columns (checked when
// the GROUP BY list is made of plain columns).
void Binder::checkGrouping(BoundQuery& bq) {
  // Checking happens only when every GROUP BY key is a current-level column; one expression key
  // skips the whole check.
  std::unordered_set<int> groupCols;
  for (auto& g : bq.groupBy) {
    if (g->op != BOp::Column || g->level != 0) return;
    groupCols.insert(g->index);
  }
  // Shows the owning source's exposed name and the column, e.g. T.b, or the fallback when no
  // source owns the index.
  auto shownName = [&](int index, const u16& fallback) {
    for (auto& src : bq.scope.sources)
      if (index >= src.offset && index < src.offset + int(src.cols.size()))
        return src.exposed + u"." + src.cols[size_t(index - src.offset)].name;
    return fallback;
  };
  auto fail = [](const u16& shown) {
    raise(8120, 16, w("Column '") + shown + w("' is invalid in the select list because it is not contained in either an aggregate function or the GROUP BY clause."), true);
  };
  // Columns inside aggregates, subqueries and the listed predicates, and columns of outer scopes,
  // are not checked.
  std::function<void(const BExpr*)> check = [&](const BExpr* e) {
    if (!e) return;
    switch (e->op) {
      case BOp::Column:
        if (e->level == 0 && !groupCols.count(e->index)) fail(shownName(e->index, e->word));
        return;
      case BOp::Agg: case BOp::InQuery: case BOp::Exists: case BOp::Subquery:
      case BOp::IsNull: case BOp::Like: case BOp::Between: case BOp::InList:   // predicates are not checked
        return;
      default:
        for (auto& a : e->args) check(a.get());
    }
  };
  for (auto& o : bq.items) {
    // Star-expanded items are checked through their source index; with no GROUP BY, SELECT a,
    // COUNT(*) FROM T fails on a because the set is empty.
    if (o.source >= 0 && !groupCols.count(o.source)) fail(shownName(o.source, o.meta.name));
    check(o.expr.get());
  }
}

bool Binder::keySeek(BFrom& f, const BExpr* where) {
  // Only a base table with a primary key and a WHERE clause can seek.
  if (f.kind != BFrom::Table || f.table->pk.empty() || !where) return false;
  std::vector<const BExpr*> conj;
  conjuncts(where, conj);
  // Needs one value per primary key column, found in equality conjuncts in either operand order.
  std::vector<const BExpr*> key(f.table->pk.size(), nullptr);
  bool outer = false;
  for (const BExpr* cj : conj) {
    if (cj->op != BOp::Compare || cj->name != "=") continue;
    for (int side = 0; side < 2; ++side) {
      const BExpr* col = cj->args[size_t(side)].get();
      const BExpr* val = cj->args[size_t(1 - side)].get();
      // The column side must be a current-level column of the key not already given a value.
      if (col->op != BOp::Column || col->level != 0) continue;
      auto pos = std::find(f.table->pk.begin(), f.table->pk.end(), col->index);
      if (pos == f.table->pk.end() || key[size_t(pos - f.table->pk.begin())]) continue;
      bool any = false, reads = false;
      // The empty range [0, 0) rejects any value that reads this query's columns; outer columns
      // and constants pass and may set reads.
      if (!readsOnly(val, 0, 0, any, reads) || any) continue;
      if (typeFamily(val->type) != typeFamily(col->type)) continue;
      key[size_t(pos - f.table->pk.begin())] = val;
      outer = outer || reads;
    }
  }
  // A key column left without a value means no seek and seekKey stays unset; with pk (a, b) and
  // WHERE a = 1 AND b = @v, seekKey is [1, @v] and the result is false.
  for (const BExpr* k : key) if (!k) return false;
  f.seekKey = std::move(key);
  // True when some key value reads outer columns.
  return outer;
}

// ---------------------------------------------------------------- FROM

std::unique_ptr<BFrom> Binder::from(const TableRef* ref, BScope& scope, const Expr* where, const TableRef* rowIdTarget) {
  // Named tables, joins and applies go to their own methods; derived tables and VALUES are bound
  // here as one source named by the alias.
  switch (ref->kind) {
    case RefKind::Named: return named(ref, scope, where, ref == rowIdTarget);
    case RefKind::Join:
      if (ref->join == JoinType::CrossApply || ref->join == JoinType::OuterApply) return apply(ref, scope, rowIdTarget);
      return join(ref, scope, rowIdTarget);
    case RefKind::Derived: case RefKind::Values: break;
  }
  auto f = std::make_unique<BFrom>();
  Source src;
  src.aliasKey = src.objectKey = text::key(ref->alias);
  src.exposed = ref->alias;
  src.offset = scope.width;
  if (ref->kind == RefKind::Derived) {
    f->kind = BFrom::Query;
    // The derived query sees enclosing queries but not earlier tables of this FROM, and its
    // correlation carries into this scope.
    f->query = query(ref->query.get(), scope.outer);
    scope.maxOuter = std::max(scope.maxOuter, f->query->scope.maxOuter);
    for (auto& o : f->query->items) src.cols.push_back(o.meta);
  } else {
    f->kind = BFrom::Values;
    // VALUES rows bind in a fresh scope with the same outer scope.
    BScope vs;
    vs.outer = scope.outer;
    // a column's type is the common type of its rows, as the members of a UNION ALL
    std::vector<bool> typed;
    for (auto& r : ref->values) {
      std::vector<BExprPtr> row;
      for (auto& e : r) row.push_back(expr(e.get(), vs));
      if (src.cols.empty()) {
        // Columns start unnamed, nullable and int; a column that is NULL in every row stays int.
        src.cols.resize(row.size(), ColumnMeta{u"", kInt, true, false});
        typed.resize(row.size(), false);
      }
      // Rows of differing widths raise 10709.
      if (row.size() != src.cols.size())
        raise(10709, 16, w("The number of columns for each row in a table value constructor must be the same."), true);
      for (size_t i = 0; i < row.size(); ++i) {
        if (row[i]->isNullLiteral()) continue;
        // VALUES (1, NULL), (2.5, 'x') types column 1 as commonType(int, decimal) and column 2
        // from 'x' alone.
        src.cols[i].type = typed[i] ? commonType(src.cols[i].type, row[i]->type) : row[i]->type;
        typed[i] = true;
      }
      f->values.push_back(std::move(row));
    }
    for (auto& c : src.cols) f->valueTypes.push_back(c.type);
    scope.maxOuter = std::max(scope.maxOuter, vs.maxOuter);
  }
  if (!ref->columnAliases.empty()) {
    // A column alias list must match the column count exactly.
    if (ref->columnAliases.size() != src.cols.size())
      raise(8158, 16, w("'") + ref->alias + w("' has more columns than were specified in the column list."), true);
    for (size_t i = 0; i < src.cols.size(); ++i) src.cols[i].name = ref->columnAliases[i];
  }
  // Every derived-table column needs a name after aliasing: SELECT 1 with no alias raises 8155 for
  // column 1.
  if (ref->kind == RefKind::Derived)
    for (size_t i = 0; i < src.cols.size(); ++i)
      if (src.cols[i].name.empty())
        raise(8155, 16, w("No column name was specified for column ") + text::num(int64_t(i + 1)) + w(" of '") + ref->alias + u"'.", true);
  // The source's offset is the scope width before it, and the scope grows by its width.
  f->width = int(src.cols.size());
  scope.width += f->width;
  scope.sources.push_back(std::move(src));
  return f;
}

std::unique_ptr<BFrom> Binder::named(const TableRef* ref, BScope& scope, const Expr* where, bool withRowId) {
  const auto& name = ref->name;
  const u16& obj = name.back();
  // An empty last name part is a syntax error.
  if (obj.empty()) raise(102, 15, w("Incorrect syntax near '.'."), true);
  auto f = std::make_unique<BFrom>();
  std::vector<ColumnMeta> cols;
  CteScope* cteRef = nullptr;
  if (name.size() == 1)
    for (auto it = ctes_.rbegin(); it != ctes_.rend() && !cteRef; ++it)
      if (text::equal(it->def->name, obj)) cteRef = &*it;
  if (ref->call) {
    f = tableFunction(ref, scope, cols);
  } else if (cteRef) {
    f = cte(*cteRef, cols);
  } else if (obj[0] == u'@' || obj[0] == u'#') {
    f->table = x_.findTable(name);
  } else {
    u16 o;
    bool sys;
    auto d = x_.dbForName(name, o, sys, &db_);
    if (sys) {
      auto view = x_.systemView(d, o, nullptr, true);
      if (!view) raise(208, 16, w("Invalid object name '") + x_.fullName(name) + u"'.", true);
      f->kind = BFrom::SystemView;
      f->db = d;
      f->viewKey = text::key(o);
      // A matching name filter narrows the catalog view's rows.
      f->nameFilter = systemViewFilter(where, ref);
      cols = view->cols;
    } else if (auto it = d->tables.find(text::key(o)); it != d->tables.end()) {
      f->table = it->second;
      // When checkAccess is set, the session must have access to the table.
      if (checkAccess) x_.requireTableAccess(*d, false, f->table->name);
    } else if (auto vit = d->views.find(text::key(o)); vit != d->views.end()) {
      auto view = vit->second;
      u16 saved = db_;
      // db_, passed to dbForName as the default database, is the view's database while its query
      // binds, and is restored on success or exception.
      db_ = d->name;
      try {
        f->kind = BFrom::Query;
        f->query = query(view->query, nullptr);
      } catch (...) { db_ = saved; throw; }
      db_ = saved;
      for (size_t i = 0; i < f->query->items.size(); ++i) {
        cols.push_back(f->query->items[i].meta);
        // Declared view column names override the query's names positionally.
        if (i < view->columnNames.size()) cols.back().name = view->columnNames[i];
      }
    } else {
      raise(208, 16, w("Invalid object name '") + x_.fullName(name) + u"'.", true);
    }
  }
  // Both table paths end here; the row-id column is appended only for the row-id target.
  if (f->table) {
    f->kind = BFrom::Table;
    f->withRowId = withRowId;
    cols = f->table->cols;
    if (withRowId) cols.push_back(ColumnMeta{kRowIdColumn, kBigInt, false, false});
  }
  Source src;
  u16 objName = obj;
  // A last part beginning with INFORMATION_SCHEMA. loses those 19 characters, so
  // INFORMATION_SCHEMA.TABLES is exposed as TABLES.
  if (text::upper(objName).rfind(u"INFORMATION_SCHEMA.", 0) == 0) objName = objName.substr(19);
  // Without an alias, the object name is both the alias key and the exposed name.
  src.aliasKey = text::key(ref->alias.empty() ? objName : ref->alias);
  src.exposed = ref->alias.empty() ? objName : ref->alias;
  src.objectKey = text::key(objName);
  src.offset = scope.width;
  src.cols = std::move(cols);
  f->width = int(src.cols.size());
  scope.width += f->width;
  scope.sources.push_back(std::move(src));
  return f;
}

// "name = @v" or "name = 'x'" in the WHERE of a query over one catalog view: the view
// then lists only that principal, so that catalog lookups stay indexed.
BExprPtr Binder::systemViewFilter(const Expr* where, const TableRef* ref) {
  std::vector<const Expr*> conj;
  // Splits the unbound WHERE on AND, since the filter is chosen before the WHERE binds.
  std::function<void(const Expr*)> split = [&](const Expr* e) {
    if (!e) return;
    if (e->kind == ExprKind::Binary && static_cast<const BinaryExpr*>(e)->op == "AND") {
      split(static_cast<const BinaryExpr*>(e)->l.get());
      split(static_cast<const BinaryExpr*>(e)->r.get());
    } else {
      conj.push_back(e);
    }
  };
  split(where);
  for (const Expr* cj : conj) {
    if (cj->kind != ExprKind::Binary || static_cast<const BinaryExpr*>(cj)->op != "=") continue;
    auto b = static_cast<const BinaryExpr*>(cj);
    const Expr* col = b->l.get();
    const Expr* val = b->r.get();
    // The column may be on either side of the equals sign.
    if (col->kind != ExprKind::Column) std::swap(col, val);
    // The value must be a variable or literal; the first qualifying conjunct wins, e.g. WHERE
    // p.name = @n AND type = 'S' gives @n.
    if (col->kind != ExprKind::Column || (val->kind != ExprKind::Var && val->kind != ExprKind::Literal)) continue;
    auto ce = static_cast<const ColumnExpr*>(col);
    if (!text::equal(ce->parts.back(), u"name")) continue;
    // A qualified column must name the alias, or the object's last name when there is no alias.
    if (ce->parts.size() >= 2 && !text::equal(ce->parts[ce->parts.size() - 2], ref->alias.empty() ? ref->name.back() : ref->alias)) continue;
    // The value binds with no scope, so it cannot read columns.
    return scalar(val);
  }
  return nullptr;
}

std::unique_ptr<BFrom> Binder::join(const TableRef* ref, BScope& scope, const TableRef* rowIdTarget) {
  auto f = std::make_unique<BFrom>();
  f->kind = BFrom::Join;
  f->join = ref->join;
  f->left = from(ref->left.get(), scope, nullptr, rowIdTarget);
  // Columns below this width belong to the left side and everything bound before it.
  int leftWidth = scope.width;
  // the right side sees the outer scopes but not the left side
  BScope rs;
  // The right side binds in its own scope with the same outer scope, so it cannot read left
  // columns.
  rs.outer = scope.outer;
  f->right = from(ref->right.get(), rs, nullptr, rowIdTarget);
  // the outer side of an outer join may come out as NULLs
  auto mayBeNull = [](Source& src) { for (auto& c : src.cols) c.nullable = true; };
  // RIGHT and FULL joins make every left source nullable in place; LEFT and FULL make the right
  // copies nullable.
  if (ref->join == JoinType::Right || ref->join == JoinType::Full)
    for (auto& src : scope.sources) mayBeNull(src);
  for (auto& src : rs.sources) {
    Source s2 = src;
    // Right sources are copied with offsets shifted past the left: a right column at 0 with
    // leftWidth 3 lands at 3.
    s2.offset += leftWidth;
    if (ref->join == JoinType::Left || ref->join == JoinType::Full) mayBeNull(s2);
    scope.sources.push_back(std::move(s2));
  }
  scope.width += rs.width;
  scope.maxOuter = std::max(scope.maxOuter, rs.maxOuter);
  f->width = f->left->width + f->right->width;
  // A cross join has no ON clause.
  if (ref->join == JoinType::Cross) return f;
  auto* saved = aggregates;
  // The ON clause binds against both sides with aggregates disallowed; the list is restored on
  // success or exception.
  aggregates = nullptr;
  try {
    f->on = expr(ref->on.get(), scope);
  } catch (...) { aggregates = saved; throw; }
  aggregates = saved;
  // equality conjuncts between the two sides make a hash join
  std::vector<const BExpr*> conj;
  conjuncts(f->on.get(), conj);
  int total = scope.width;
  for (const BExpr* cj : conj) {
    if (cj->op != BOp::Compare || cj->name != "=") continue;
    const BExpr* l = cj->args[0].get();
    const BExpr* r = cj->args[1].get();
    if (typeFamily(l->type) != typeFamily(r->type) || typeFamily(l->type) == 6) continue;
    auto sides = [&](const BExpr* a, const BExpr* b) {
      bool a1 = false, o1 = false, a2 = false, o2 = false;
      // A key pair reads at least one left column on one side and at least one right column on the
      // other, and is stored left first; with three left and two right columns the ranges are [0,
      // 3) and [3, 5).
      return readsOnly(a, 0, leftWidth, a1, o1) && readsOnly(b, leftWidth, total, a2, o2) && a1 && a2;
    };
    if (sides(l, r)) f->keys.push_back({l, r});
    else if (sides(r, l)) f->keys.push_back({r, l});
  }
  // onlyKeys holds when every ON conjunct became a hash key.
  f->onlyKeys = conj.size() == f->keys.size();
  return f;
}

std::unique_ptr<BFrom> Binder::apply(const TableRef* ref, BScope& scope, const TableRef* rowIdTarget) {
  auto f = std::make_unique<BFrom>();
  f->kind = BFrom::Apply;
  f->join = ref->join;
  f->left = from(ref->left.get(), scope, nullptr, rowIdTarget);
  // The right side becomes a single source named by its alias, or by its last name part when it is
  // an unaliased named table.
  const TableRef* r = ref->right.get();
  Source src;
  src.aliasKey = src.objectKey = text::key(r->alias.empty() && r->kind == RefKind::Named ? r->name.back() : r->alias);
  src.exposed = r->alias.empty() && r->kind == RefKind::Named ? r->name.back() : r->alias;
  // the right side is evaluated for each row of the left side, which it sees as its outer scope
  BScope rs;
  // The left side's scope is the right side's outer scope, so left columns resolve at level 1.
  rs.outer = &scope;
  if (r->kind == RefKind::Derived) {
    f->right = std::make_unique<BFrom>();
    f->right->kind = BFrom::Query;
    // A derived right side binds with the left's scope as its outer scope.
    f->right->query = query(r->query.get(), &scope);
    for (auto& o : f->right->query->items) src.cols.push_back(o.meta);
    f->right->width = int(src.cols.size());
  } else {
    f->right = from(r, rs, nullptr, rowIdTarget);
    // Columns of every source bound on the right side are flattened into the one source.
    for (auto& s2 : rs.sources) for (auto& c : s2.cols) src.cols.push_back(c);
  }
  // Column aliases rename positionally, up to whichever list is shorter.
  for (size_t i = 0; i < src.cols.size() && i < r->columnAliases.size(); ++i) src.cols[i].name = r->columnAliases[i];
  // The right source starts after the left's columns and adds its width to the scope.
  src.offset = scope.width;
  f->width = f->left->width + int(src.cols.size());
  scope.width += int(src.cols.size());
  scope.sources.push_back(std::move(src));
  return f;
}

}  // namespace standin::eng
