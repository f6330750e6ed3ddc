// Queries and expressions: binding, FROM clauses with hash joins and APPLY,
// grouping, ordering, system views and built-in functions.
#include "tools/standin/engine/Exec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace standin::eng {

namespace {

// Shared type descriptors written as {type, length, precision, scale}. The nvarchar, varchar,
// varbinary and chr helpers below put their n in the length position.
const TypeInfo kInt{SqlType::Int, 4, 10, 0};
const TypeInfo kBigInt{SqlType::BigInt, 8, 19, 0};
const TypeInfo kBit{SqlType::Bit, 1, 1, 0};
const TypeInfo kFloat{SqlType::Float, 8, 53, 0};
const TypeInfo kSysname{SqlType::NVarChar, 128, 0, 0};
const TypeInfo kDateTime{SqlType::DateTime, 8, 23, 3};
const TypeInfo kGuid{SqlType::UniqueIdentifier, 16, 0, 0};
// sql_variant stands for a static type not known at bind time. colType falls back to it, and
// runSelectCore later replaces such column types from the values.
const TypeInfo kVariant{SqlType::SqlVariant, 8016, 0, 0};
TypeInfo nvarchar(int n) { return TypeInfo{SqlType::NVarChar, n, 0, 0}; }
TypeInfo varchar(int n) { return TypeInfo{SqlType::VarChar, n, 0, 0}; }
TypeInfo varbinary(int n) { return TypeInfo{SqlType::VarBinary, n, 0, 0}; }
TypeInfo chr(int n) { return TypeInfo{SqlType::Char, n, 0, 0}; }

// The type that matches the stored representation of a value.
TypeInfo fix(const Value& v, const TypeInfo& t) {
  // Reconciles a declared type with the variant alternative actually stored. If the declared type
  // fits the stored form it is kept; otherwise a type describing the value is used. A null keeps
  // t. A double under a declared int gives float, and a string under a non-string type gives
  // nvarchar(-1).
  switch (v.index()) {
    case 0: return t;
    case 1: return isIntegerType(t.type) ? t : typeOfValue(v);
    case 2: return (t.type == SqlType::Float || t.type == SqlType::Real) ? t : kFloat;
    case 3: return (t.type == SqlType::Decimal || t.type == SqlType::Numeric || t.type == SqlType::Money || t.type == SqlType::SmallMoney) ? t : typeOfValue(v);
    case 4: return isStringType(t.type) ? t : nvarchar(-1);
    case 5: return (t.type == SqlType::Binary || t.type == SqlType::VarBinary || t.type == SqlType::Image) ? t : varbinary(-1);
    case 6: return isDateType(t.type) ? t : kDateTime;
    default: return kGuid;
  }
}

// Groups types into families that decide whether an equality may be hashed. Both call sites skip
// conjuncts whose sides differ in family or fall into the catch-all family 6.
int family(const TypeInfo& t) {
  if (isStringType(t.type)) return 0;
  if (isNumericType(t.type)) return 1;
  if (isDateType(t.type)) return 3;
  if (t.type == SqlType::UniqueIdentifier) return 4;
  if (t.type == SqlType::Binary || t.type == SqlType::VarBinary) return 5;
  return 6;
}

// Flattens nested ANDs into their conjuncts, from left to right. An OR or any other node is kept
// whole, and a null expression adds nothing.
void splitAnd(const Expr* e, std::vector<const Expr*>& out) {
  if (!e) return;
  if (e->kind == ExprKind::Binary && static_cast<const BinaryExpr*>(e)->op == "AND") {
    splitAnd(static_cast<const BinaryExpr*>(e)->l.get(), out);
    splitAnd(static_cast<const BinaryExpr*>(e)->r.get(), out);
  } else {
    out.push_back(e);
  }
}

// Whether every level-0 column of an expression lies in [lo, hi); 'any' tells if there was one.
// Subqueries make an expression unsuitable (returns false).
bool refsIn(const Expr* e, int lo, int hi, bool& any, bool& outer) {
  // Outer references (level > 0) set outer and still count as fitting. NEWID, RAND and aggregates
  // make the expression unsuitable, because their value is not a plain function of the row. The
  // CASE, LIKE, IN and subquery kinds fall to the default and are unsuitable too.
  switch (e->kind) {
    case ExprKind::Column: {
      auto c = static_cast<const ColumnExpr*>(e);
      if (c->level > 0) { outer = true; return true; }
      any = true;
      return c->index >= lo && c->index < hi;
    }
    // Literals and variables do not depend on the row, so they fit any range.
    case ExprKind::Literal: case ExprKind::Var: case ExprKind::GlobalVar: return true;
    case ExprKind::Unary: return refsIn(static_cast<const UnaryExpr*>(e)->arg.get(), lo, hi, any, outer);
    case ExprKind::Binary: {
      auto b = static_cast<const BinaryExpr*>(e);
      return refsIn(b->l.get(), lo, hi, any, outer) && refsIn(b->r.get(), lo, hi, any, outer);
    }
    case ExprKind::Cast: return refsIn(static_cast<const CastExpr*>(e)->arg.get(), lo, hi, any, outer);
    case ExprKind::Func: {
      auto f = static_cast<const FuncExpr*>(e);
      if (f->isAggregate || f->name == "NEWID" || f->name == "RAND") return false;
      for (auto& a : f->args) if (!refsIn(a.get(), lo, hi, any, outer)) return false;
      return true;
    }
    default: return false;
  }
}

// Running state of one aggregate within one group. count covers non-null inputs (for DISTINCT, the
// first-seen ones only). acc and t hold the running value and its type.
struct AggState {
  int64_t count = 0;
  Value acc;
  TypeInfo t;
  std::unique_ptr<std::unordered_set<std::string>> seen;   // DISTINCT aggregates only
  // The STRING_AGG separator is evaluated once, at the group's first non-null input, and sepSet
  // records that.
  u16 sep; bool sepSet = false;
};

// Names that collectAggs treats as aggregates. STDEV, VAR and CHECKSUM_AGG are recognized here but
// reach the 40512 branch in addRow.
bool isAggName(const std::string& n) {
  return n == "COUNT" || n == "COUNT_BIG" || n == "SUM" || n == "AVG" || n == "MIN" || n == "MAX" ||
         n == "STRING_AGG" || n == "STDEV" || n == "VAR" || n == "CHECKSUM_AGG";
}

// Walks out level scopes, then finds the source whose range [offset, offset + column count) holds
// index. An index outside every source gets the shared sql_variant descriptor.
const TypeInfo& colType(const Scope* sc, int level, int index) {
  for (int i = 0; i < level; ++i) sc = sc->outer;
  int idx = index;
  for (auto& src : sc->sources) {
    if (idx >= src.offset && idx < src.offset + int(src.cols.size())) return src.cols[size_t(idx - src.offset)].type;
  }
  static TypeInfo v = kVariant;
  return v;
}

}  // namespace

// ---------------- binding ----------------

void Exec::collectAggs(const Expr* ex, std::vector<const FuncExpr*>& out) {
  // Finds aggregate calls in an expression, marks each FuncExpr as an aggregate and numbers it by
  // its position in out. eval later uses that aggIndex to pick the group's value. It does not
  // descend into an aggregate's own arguments or into subqueries (for IN, only the left side is
  // visited), so nested queries keep their own aggregates.
  if (!ex) return;
  switch (ex->kind) {
    case ExprKind::Func: {
      auto f = static_cast<const FuncExpr*>(ex);
      if (isAggName(f->name)) {
        // The marks persist on the AST node, and aggIndex is reassigned each time the query is
        // collected.
        const_cast<FuncExpr*>(f)->isAggregate = true;
        f->aggIndex = int(out.size());
        out.push_back(f);
        return;
      }
      for (auto& a : f->args) collectAggs(a.get(), out);
      return;
    }
    case ExprKind::Unary: collectAggs(static_cast<const UnaryExpr*>(ex)->arg.get(), out); return;
    case ExprKind::Binary: {
      auto b = static_cast<const BinaryExpr*>(ex);
      collectAggs(b->l.get(), out); collectAggs(b->r.get(), out); return;
    }
    case ExprKind::IsNull: collectAggs(static_cast<const IsNullExpr*>(ex)->arg.get(), out); return;
    case ExprKind::Like: {
      auto l = static_cast<const LikeExpr*>(ex);
      collectAggs(l->arg.get(), out); collectAggs(l->pattern.get(), out); return;
    }
    case ExprKind::Between: {
      auto b = static_cast<const BetweenExpr*>(ex);
      collectAggs(b->arg.get(), out); collectAggs(b->lo.get(), out); collectAggs(b->hi.get(), out); return;
    }
    case ExprKind::InList: {
      auto i = static_cast<const InListExpr*>(ex);
      collectAggs(i->arg.get(), out);
      for (auto& x : i->list) collectAggs(x.get(), out);
      return;
    }
    case ExprKind::InSubquery: collectAggs(static_cast<const InSubqueryExpr*>(ex)->arg.get(), out); return;
    case ExprKind::Case: {
      auto c = static_cast<const CaseExpr*>(ex);
      collectAggs(c->operand.get(), out);
      for (auto& wt : c->whens) { collectAggs(wt.first.get(), out); collectAggs(wt.second.get(), out); }
      collectAggs(c->elseExpr.get(), out);
      return;
    }
    case ExprKind::Cast: collectAggs(static_cast<const CastExpr*>(ex)->arg.get(), out); return;
    default: return;
  }
}

// Resolves names and computes each node's static type st, children before parents, against scope.
// A column gets a (level, index) pair that eval uses to step out to the right context and pick the
// row value. Variables must already be declared. Function types come from a name table, and
// unknown names default to nvarchar(4000).
void Exec::bindExpr(const Expr* ex, const Scope* scope) {
  if (!ex) return;
  switch (ex->kind) {
    case ExprKind::Literal: ex->st = static_cast<const LiteralExpr*>(ex)->type; return;
    case ExprKind::Default: ex->st = kVariant; return;
    case ExprKind::Star: ex->st = kInt; return;
    case ExprKind::Var: {
      auto v = static_cast<const VarExpr*>(ex);
      Variable* var = findVar(v->name);
      if (!var) raise(137, 15, w("Must declare the scalar variable \"") + v->name + u"\".", true);
      ex->st = var->type;
      return;
    }
    case ExprKind::GlobalVar: {
      const std::string& n = static_cast<const GlobalVarExpr*>(ex)->name;
      // @@VERSION gets nvarchar(300), the other name-like globals get nvarchar(128), @@IDENTITY
      // gets numeric(38,0), and every other name gets int.
      if (n == "VERSION" || n == "SERVERNAME" || n == "SERVICENAME" || n == "LANGUAGE") ex->st = nvarchar(n == "VERSION" ? 300 : 128);
      else if (n == "IDENTITY") ex->st = TypeInfo{SqlType::Numeric, 17, 38, 0};
      else if (n == "SPID" || n == "NESTLEVEL" || n == "DATEFIRST" || n == "MAX_PRECISION" || n == "TEXTSIZE" || n == "LOCK_TIMEOUT")
        ex->st = kInt;
      else ex->st = kInt;
      return;
    }
    // Scopes are searched from the innermost outward, and the first scope with a match wins.
    // Within a scope every source is checked. matches counts distinct column positions, so a name
    // found in two sources raises 209. For example, id in both t1 and t2 is ambiguous, while t1.id
    // is not.
    case ExprKind::Column: {
      auto c = static_cast<const ColumnExpr*>(ex);
      const u16& colName = c->parts.back();
      u16 qual = c->parts.size() >= 2 ? text::key(c->parts[c->parts.size() - 2]) : u16();
      bool qualifierSeen = false;
      int level = 0;
      for (const Scope* sc = scope; sc; sc = sc->outer, ++level) {
        int found = -1, matches = 0;
        for (auto& src : sc->sources) {
          if (!qual.empty()) {
            // With a qualifier, a source qualifies by its alias key, or by its object key only
            // when the two keys are equal. So a table given a different alias cannot be named by
            // its table name.
            if (src.aliasKey != qual && !(src.objectKey == qual && src.aliasKey == src.objectKey)) continue;
            qualifierSeen = true;
          }
          for (size_t i = 0; i < src.cols.size(); ++i) {
            if (text::equal(src.cols[i].name, colName)) {
              // Only a position different from the first match counts again.
              if (found < 0 || found != src.offset + int(i)) ++matches;
              if (found < 0) found = src.offset + int(i);
              break;
            }
          }
        }
        if (matches > 1) raise(209, 16, w("Ambiguous column name '") + colName + u"'.", true);
        if (found >= 0) {
          c->level = level;
          c->index = found;
          const Scope* s2 = scope;
          // Each scope between the reference and its target counts an outer reference and records
          // the deepest level reached. runSelectCore reads outerRefs to decide whether a FROM or a
          // subquery result can be cached.
          for (int k = 0; k < level; ++k) { s2->outerRefs++; s2->deepestOuter = std::max(s2->deepestOuter, level - k); s2 = s2->outer; }
          ex->st = colType(scope, level, found);
          return;
        }
        // A qualifier matched a source in this scope but the column is not there. The search stops
        // with 207 instead of trying outer scopes.
        if (qualifierSeen) raise(207, 16, w("Invalid column name '") + colName + u"'.", true);
      }
      // The qualifier matched no source in any scope, so the whole dotted name is reported with
      // 4104.
      if (!qual.empty()) {
        u16 full;
        for (size_t i = 0; i < c->parts.size(); ++i) full += (i ? u"." : u"") + c->parts[i];
        raise(4104, 16, w("The multi-part identifier \"") + full + w("\" could not be bound."), true);
      }
      raise(207, 16, w("Invalid column name '") + colName + u"'.", true);
    }
    case ExprKind::Unary: {
      auto u = static_cast<const UnaryExpr*>(ex);
      bindExpr(u->arg.get(), scope);
      // NOT yields bit. Unary +, - and ~ keep the operand's type.
      ex->st = u->op == "NOT" ? kBit : u->arg->st;
      return;
    }
    case ExprKind::Binary: {
      auto b = static_cast<const BinaryExpr*>(ex);
      bindExpr(b->l.get(), scope);
      bindExpr(b->r.get(), scope);
      const std::string& op = b->op;
      if (op == "AND" || op == "OR" || op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") {
        ex->st = kBit;
      } else if (op == "+" && isStringType(b->l->st.type) && isStringType(b->r->st.type)) {
        TypeInfo t = commonType(b->l->st, b->r->st);
        t.type = (isUnicodeType(b->l->st.type) || isUnicodeType(b->r->st.type)) ? SqlType::NVarChar : SqlType::VarChar;
        t.length = (b->l->st.length < 0 || b->r->st.length < 0) ? -1 : b->l->st.length + b->r->st.length;
        if (t.length > (t.type == SqlType::NVarChar ? 4000 : 8000)) t.length = -1;
        ex->st = t;
      } else if (b->l->st.type == SqlType::SqlVariant || b->r->st.type == SqlType::SqlVariant) {
        const TypeInfo& other = b->l->st.type == SqlType::SqlVariant ? b->r->st : b->l->st;
        bool nullLit = (b->l->kind == ExprKind::Literal && b->l->st.type == SqlType::SqlVariant) ||
                       (b->r->kind == ExprKind::Literal && b->r->st.type == SqlType::SqlVariant);
        ex->st = nullLit ? other : kVariant;
      } else {
        ex->st = commonType(b->l->st, b->r->st);
        // bit, tinyint and smallint arithmetic widens to int.
        if (ex->st.type == SqlType::Bit || ex->st.type == SqlType::TinyInt || ex->st.type == SqlType::SmallInt) ex->st = kInt;
        bool dec = [](const TypeInfo& t) { return t.type == SqlType::Decimal || t.type == SqlType::Numeric || t.type == SqlType::Money || t.type == SqlType::SmallMoney; }(ex->st);
        if (dec && isNumericType(b->l->st.type) && isNumericType(b->r->st.type)) {
          // precision and scale of decimal arithmetic follow from a sample computation
          auto sample = [](const TypeInfo& t) -> Value {
            if (isIntegerType(t.type)) return int64_t(1);
            if (t.type == SqlType::Float || t.type == SqlType::Real) return 1.0;
            // money and smallmoney samples use scale 4, and other decimals use their declared
            // scale.
            return Decimal{__int128(1), t.type == SqlType::Money || t.type == SqlType::SmallMoney ? 4 : t.scale};
          };
          // Only the result type rt is kept, and the sample values are discarded. If arith raises,
          // the commonType result stays.
          try {
            TypeInfo rt;
            arith(op, sample(b->l->st), b->l->st, sample(b->r->st), b->r->st, rt);
            ex->st = rt;
          } catch (const SqlError&) {
          }
        }
      }
      return;
    }
    case ExprKind::IsNull: bindExpr(static_cast<const IsNullExpr*>(ex)->arg.get(), scope); ex->st = kBit; return;
    case ExprKind::Like: {
      auto l = static_cast<const LikeExpr*>(ex);
      bindExpr(l->arg.get(), scope); bindExpr(l->pattern.get(), scope); bindExpr(l->escape.get(), scope);
      ex->st = kBit; return;
    }
    case ExprKind::Between: {
      auto b = static_cast<const BetweenExpr*>(ex);
      bindExpr(b->arg.get(), scope); bindExpr(b->lo.get(), scope); bindExpr(b->hi.get(), scope);
      ex->st = kBit; return;
    }
    case ExprKind::InList: {
      auto i = static_cast<const InListExpr*>(ex);
      bindExpr(i->arg.get(), scope);
      for (auto& x : i->list) bindExpr(x.get(), scope);
      ex->st = kBit; return;
    }
    case ExprKind::InSubquery: bindExpr(static_cast<const InSubqueryExpr*>(ex)->arg.get(), scope); ex->st = kBit; return;
    case ExprKind::Exists: ex->st = kBit; return;
    case ExprKind::Subquery: ex->st = kVariant; return;
    case ExprKind::Case: {
      auto c = static_cast<const CaseExpr*>(ex);
      bindExpr(c->operand.get(), scope);
      TypeInfo t; bool first = true;
      for (auto& wt : c->whens) {
        bindExpr(wt.first.get(), scope); bindExpr(wt.second.get(), scope);
        // CASE branches that are NULL literals do not affect the result type. With no typed branch
        // at all, the result is int.
        if (wt.second->kind == ExprKind::Literal && isNull(static_cast<const LiteralExpr*>(wt.second.get())->value)) continue;
        t = first ? wt.second->st : commonType(t, wt.second->st); first = false;
      }
      if (c->elseExpr) {
        bindExpr(c->elseExpr.get(), scope);
        if (!(c->elseExpr->kind == ExprKind::Literal && isNull(static_cast<const LiteralExpr*>(c->elseExpr.get())->value)))
          t = first ? c->elseExpr->st : commonType(t, c->elseExpr->st), first = false;
      }
      ex->st = first ? kInt : t;
      return;
    }
    case ExprKind::Cast: {
      auto c = static_cast<const CastExpr*>(ex);
      bindExpr(c->arg.get(), scope); bindExpr(c->style.get(), scope);
      TypeInfo t = c->type;
      if (isStringType(t.type) && t.length == 1 && t.type != SqlType::Text && t.type != SqlType::NText) t.length = 30;
      ex->st = t;
      // CAST(x AS varchar) without a length means 30 characters
      const_cast<CastExpr*>(c)->type = t;
      return;
    }
    case ExprKind::Func: {
      auto f = static_cast<const FuncExpr*>(ex);
      const std::string& n = f->name;
      bool datePartFirst = n == "DATEADD" || n == "DATEDIFF" || n == "DATEPART" || n == "DATENAME" || n == "DATEDIFF_BIG";
      for (size_t i = 0; i < f->args.size(); ++i) {
        // For date functions, a first argument parsed as a column reference is a datepart keyword,
        // not a column, so it is left unbound.
        if (i == 0 && datePartFirst && f->args[0]->kind == ExprKind::Column) continue;
        bindExpr(f->args[i].get(), scope);
      }
      // A missing argument reads as sql_variant.
      auto arg = [&](size_t i) { return i < f->args.size() ? f->args[i]->st : kVariant; };
      if (n == "COUNT") ex->st = kInt;
      else if (n == "COUNT_BIG") ex->st = kBigInt;
      else if (n == "MIN" || n == "MAX") ex->st = arg(0);
      else if (n == "SUM") {
        TypeInfo t = arg(0);
        if (isIntegerType(t.type)) t = t.type == SqlType::BigInt ? kBigInt : kInt;
        else if (t.type == SqlType::Decimal || t.type == SqlType::Numeric) t.precision = 38;
        ex->st = t;
      } else if (n == "AVG") {
        TypeInfo t = arg(0);
        if (isIntegerType(t.type)) t = t.type == SqlType::BigInt ? kBigInt : kInt;
        else if (t.type == SqlType::Decimal || t.type == SqlType::Numeric) { t.precision = 38; t.scale = std::max(t.scale, 6); }
        ex->st = t;
      } else if (n == "ISNULL") ex->st = arg(0).type == SqlType::SqlVariant ? arg(1) : arg(0);
      else if (n == "COALESCE" || n == "IIF" || n == "NULLIF" || n == "CHOOSE") {
        TypeInfo t; bool first = true;
        // IIF and CHOOSE skip argument 0, the condition or the index. NULLIF takes only its first
        // argument's type.
        for (size_t i = (n == "IIF" || n == "CHOOSE") ? 1 : 0; i < f->args.size(); ++i) {
          if (f->args[i]->kind == ExprKind::Literal && isNull(static_cast<const LiteralExpr*>(f->args[i].get())->value)) continue;
          if (n == "NULLIF" && i > 0) break;
          t = first ? f->args[i]->st : commonType(t, f->args[i]->st); first = false;
        }
        ex->st = first ? kInt : t;
      } else if (n == "LEN" || n == "CHARINDEX" || n == "DATEDIFF" || n == "DATEPART" || n == "YEAR" || n == "MONTH" ||
                 n == "DAY" || n == "OBJECT_ID" || n == "DB_ID" || n == "USER_ID" || n == "DATABASE_PRINCIPAL_ID" ||
                 n == "IS_ROLEMEMBER" || n == "IS_MEMBER" || n == "IS_SRVROLEMEMBER" || n == "ERROR_NUMBER" ||
                 n == "ERROR_SEVERITY" || n == "ERROR_STATE" || n == "ERROR_LINE" || n == "ASCII" || n == "UNICODE" ||
                 n == "PATINDEX" || n == "ISNUMERIC" || n == "ISDATE" || n == "SUSER_ID" || n == "DATALENGTH" ||
                 n == "XACT_STATE" || n == "SIGN" || n == "@@ROWCOUNT" || n == "COLUMNPROPERTY" || n == "OBJECTPROPERTY")
        ex->st = n == "XACT_STATE" ? TypeInfo{SqlType::SmallInt, 2, 5, 0} : kInt;
      else if (n == "SCOPE_IDENTITY" || n == "IDENT_CURRENT") ex->st = TypeInfo{SqlType::Numeric, 17, 38, 0};
      else if (n == "GETDATE" || n == "GETUTCDATE" || n == "DATEADD") ex->st = n == "DATEADD" ? fix(Value{}, arg(2)) : kDateTime;
      else if (n == "SYSDATETIME" || n == "SYSUTCDATETIME") ex->st = TypeInfo{SqlType::DateTime2, 8, 27, 7};
      else if (n == "NEWID") ex->st = kGuid;
      else if (n == "SERVERPROPERTY" || n == "DATABASEPROPERTYEX") ex->st = kVariant;
      else if (n == "ABS" || n == "ROUND") ex->st = arg(0);
      else if (n == "CEILING" || n == "FLOOR") { TypeInfo t = arg(0); if (t.type == SqlType::Decimal || t.type == SqlType::Numeric) t.scale = 0; ex->st = t; }
      else if (n == "POWER" || n == "SQRT" || n == "RAND" || n == "PI" || n == "LOG" || n == "EXP" || n == "LOG10") ex->st = n == "POWER" ? arg(0) : kFloat;
      else if (n == "SUSER_SID") ex->st = varbinary(85);
      else if (n == "EOMONTH" || n == "DATEFROMPARTS") ex->st = TypeInfo{SqlType::Date, 3, 10, 0};
      else if (n == "LEFT" || n == "RIGHT" || n == "SUBSTRING" || n == "UPPER" || n == "LOWER" || n == "LTRIM" ||
               n == "RTRIM" || n == "TRIM" || n == "REVERSE" || n == "REPLACE" || n == "STUFF" || n == "REPLICATE") {
        // String functions return the first argument's type, made varying. A non-string input
        // gives varchar(8000). REPLACE, STUFF and REPLICATE get length 4000 or 8000, because their
        // output can grow.
        TypeInfo t = arg(0);
        if (!isStringType(t.type)) t = varchar(8000);
        if (t.type == SqlType::Char) t.type = SqlType::VarChar;
        if (t.type == SqlType::NChar) t.type = SqlType::NVarChar;
        if (n == "REPLACE" || n == "STUFF" || n == "REPLICATE") t.length = isUnicodeType(t.type) ? 4000 : 8000;
        ex->st = t;
      } else if (n == "QUOTENAME") ex->st = nvarchar(258);
      else if (n == "PARSENAME" || n == "DB_NAME" || n == "USER_NAME" || n == "SUSER_SNAME" || n == "SUSER_NAME" ||
               n == "OBJECT_NAME" || n == "ORIGINAL_LOGIN" || n == "APP_NAME" || n == "HOST_NAME" || n == "SCHEMA_NAME")
        ex->st = kSysname;
      else if (n == "CHAR") ex->st = chr(1);
      else if (n == "NCHAR") ex->st = TypeInfo{SqlType::NChar, 1, 0, 0};
      else if (n == "SPACE") ex->st = varchar(8000);
      else ex->st = nvarchar(4000);
      return;
    }
  }
}

// ---------------- evaluation ----------------

Value Exec::evalConst(const Expr* ex) {
  // Binds and evaluates with an empty scope and an empty row. Any column reference therefore fails
  // at binding with 207, or 4104 if qualified. Variables and functions still work.
  Scope sc;
  bindExpr(ex, &sc);
  EvalCtx c; c.scope = &sc;
  Row empty;
  c.row = &empty;
  return eval(ex, c);
}
// NULL gives 0, and any other value is converted to bigint.
int64_t Exec::evalInt(const Expr* ex) {
  Value v = evalConst(ex);
  if (isNull(v)) return 0;
  return std::get<int64_t>(convert(v, fix(v, ex->st), kBigInt));
}
// NULL gives an empty string.
u16 Exec::evalText(const Expr* ex) {
  Value v = evalConst(ex);
  if (isNull(v)) return u"";
  return toText(v, fix(v, ex->st));
}

// Turns a comparison result (negative, zero or positive) into a truth value for op. Any op not
// listed is treated as >=.
static Tri fromInt(int c, const std::string& op) {
  bool r = op == "=" ? c == 0 : op == "<>" ? c != 0 : op == "<" ? c < 0 : op == ">" ? c > 0 : op == "<=" ? c <= 0 : c >= 0;
  return r ? Tri::True : Tri::False;
}

// Case-folding LIKE: % matches any run of characters, _ matches one, and [...] is a set or range,
// negated with ^. esc makes the next pattern character literal. Trailing blanks of the text are
// trimmed first, so 'ab  ' LIKE 'ab' is true. Blanks in the pattern stay significant.
bool likeMatch(const u16& s, const u16& p, char16_t esc) {
  // iterative matcher with backtracking on '%'
  size_t n = s.size();
  while (n > 0 && s[n - 1] == u' ') --n;   // trailing blanks are not significant for the match
  // Recursion happens only at %, which tries every text position from i to n for the rest of the
  // pattern.
  std::function<bool(size_t, size_t)> m = [&](size_t i, size_t j) -> bool {
    while (j < p.size()) {
      char16_t c = p[j];
      // An escape character as the last pattern character is treated as an ordinary character.
      if (esc && c == esc && j + 1 < p.size()) {
        if (i >= n || text::foldChar(s[i]) != text::foldChar(p[j + 1])) return false;
        ++i; j += 2; continue;
      }
      if (c == u'%') {
        while (j < p.size() && p[j] == u'%') ++j;
        // A trailing % matches whatever text is left.
        if (j == p.size()) return true;
        for (size_t k = i; k <= n; ++k) if (m(k, j)) return true;
        return false;
      }
      if (c == u'_') { if (i >= n) return false; ++i; ++j; continue; }
      // A ] right after [ or [^ is a member, because of the k == start test. A range needs a third
      // character that is not ], so [a-] holds a and -.
      if (c == u'[') {
        size_t k = j + 1;
        bool neg = false;
        if (k < p.size() && p[k] == u'^') { neg = true; ++k; }
        bool matched = false;
        size_t start = k;
        while (k < p.size() && (p[k] != u']' || k == start)) {
          if (k + 2 < p.size() && p[k + 1] == u'-' && p[k + 2] != u']') {
            if (i < n && text::foldChar(s[i]) >= text::foldChar(p[k]) && text::foldChar(s[i]) <= text::foldChar(p[k + 2])) matched = true;
            k += 3;
          } else {
            if (i < n && text::foldChar(s[i]) == text::foldChar(p[k])) matched = true;
            ++k;
          }
        }
        if (k >= p.size()) {  // no closing bracket: literal '['
          if (i >= n || s[i] != u'[') return false;
          ++i; ++j; continue;
        }
        // A plain set needs a match; a ^ set needs no match.
        if (i >= n || matched == neg) return false;
        ++i; j = k + 1; continue;
      }
      if (i >= n || text::foldChar(s[i]) != text::foldChar(c)) return false;
      ++i; ++j;
    }
    // pattern consumed; the rest of the text may only be blanks
    return i >= n;
  };
  return m(0, 0);
}

// Three-valued evaluation of a condition. AND returns False as soon as one side is False, and OR
// returns True as soon as one side is True. A comparison with NULL on either side is Unknown.
// Values are compared after fix reconciles them with their static types.
Tri Exec::pred(const Expr* ex, const EvalCtx& c) {
  switch (ex->kind) {
    case ExprKind::Binary: {
      auto b = static_cast<const BinaryExpr*>(ex);
      if (b->op == "AND") {
        Tri l = pred(b->l.get(), c);
        if (l == Tri::False) return Tri::False;
        Tri r = pred(b->r.get(), c);
        if (r == Tri::False) return Tri::False;
        // Unknown AND True is Unknown, while Unknown AND False is False.
        return (l == Tri::True && r == Tri::True) ? Tri::True : Tri::Unknown;
      }
      if (b->op == "OR") {
        Tri l = pred(b->l.get(), c);
        if (l == Tri::True) return Tri::True;
        Tri r = pred(b->r.get(), c);
        if (r == Tri::True) return Tri::True;
        return (l == Tri::False && r == Tri::False) ? Tri::False : Tri::Unknown;
      }
      if (b->op == "=" || b->op == "<>" || b->op == "<" || b->op == ">" || b->op == "<=" || b->op == ">=") {
        Value l = eval(b->l.get(), c);
        Value r = eval(b->r.get(), c);
        if (isNull(l) || isNull(r)) return Tri::Unknown;
        return fromInt(compareValues(l, fix(l, b->l->st), r, fix(r, b->r->st)), b->op);
      }
      break;
    }
    case ExprKind::Unary: {
      auto u = static_cast<const UnaryExpr*>(ex);
      if (u->op == "NOT") {
        Tri t = pred(u->arg.get(), c);
        // NOT keeps Unknown as Unknown.
        return t == Tri::Unknown ? t : t == Tri::True ? Tri::False : Tri::True;
      }
      break;
    }
    case ExprKind::IsNull: {
      auto i = static_cast<const IsNullExpr*>(ex);
      // IS NULL is never Unknown.
      bool n = isNull(eval(i->arg.get(), c));
      return (n != i->negated) ? Tri::True : Tri::False;
    }
    case ExprKind::Like: {
      auto l = static_cast<const LikeExpr*>(ex);
      Value v = eval(l->arg.get(), c), p = eval(l->pattern.get(), c);
      if (isNull(v) || isNull(p)) return Tri::Unknown;
      char16_t esc = 0;
      // A NULL escape makes the result Unknown, and an escape that is not exactly one character
      // raises 506.
      if (l->escape) {
        Value e2 = eval(l->escape.get(), c);
        if (isNull(e2)) return Tri::Unknown;
        u16 es = toText(e2, fix(e2, l->escape->st));
        if (es.size() != 1) raise(506, 16, w("The invalid escape character \"") + es + w("\" was specified in a LIKE predicate."));
        esc = es[0];
      }
      bool m = likeMatch(toText(v, fix(v, l->arg->st)), toText(p, fix(p, l->pattern->st)), esc);
      return (m != l->negated) ? Tri::True : Tri::False;
    }
    case ExprKind::Between: {
      auto b = static_cast<const BetweenExpr*>(ex);
      Value v = eval(b->arg.get(), c), lo = eval(b->lo.get(), c), hi = eval(b->hi.get(), c);
      // BETWEEN is evaluated as two comparisons, so v BETWEEN lo AND NULL is False when v < lo and
      // Unknown otherwise. NOT leaves Unknown unchanged.
      Tri t1 = (isNull(v) || isNull(lo)) ? Tri::Unknown : fromInt(compareValues(v, fix(v, b->arg->st), lo, fix(lo, b->lo->st)), ">=");
      Tri t2 = (isNull(v) || isNull(hi)) ? Tri::Unknown : fromInt(compareValues(v, fix(v, b->arg->st), hi, fix(hi, b->hi->st)), "<=");
      Tri r = (t1 == Tri::False || t2 == Tri::False) ? Tri::False : (t1 == Tri::True && t2 == Tri::True) ? Tri::True : Tri::Unknown;
      if (b->negated && r != Tri::Unknown) r = r == Tri::True ? Tri::False : Tri::True;
      return r;
    }
    case ExprKind::InList: {
      auto in = static_cast<const InListExpr*>(ex);
      Value v = eval(in->arg.get(), c);
      if (isNull(v)) return Tri::Unknown;
      bool unknown = false;
      // A match wins over NULLs in the list. With no match but a NULL present the result is
      // Unknown, so NOT IN (1, NULL) is never True.
      for (auto& x : in->list) {
        Value y = eval(x.get(), c);
        if (isNull(y)) { unknown = true; continue; }
        if (compareValues(v, fix(v, in->arg->st), y, fix(y, x->st)) == 0) return in->negated ? Tri::False : Tri::True;
      }
      if (unknown) return Tri::Unknown;
      return in->negated ? Tri::True : Tri::False;
    }
    case ExprKind::InSubquery: {
      auto in = static_cast<const InSubqueryExpr*>(ex);
      Value v = eval(in->arg.get(), c);
      // The subquery runs with the current scope and context as its outer ones, so it can read the
      // current row.
      auto rel = runSelect(in->query.get(), c.scope, &c);
      if (rel->cols.size() != 1)
        raise(116, 16, w("Only one expression can be specified in the select list when the subquery is not introduced with EXISTS."), true);
      // An empty subquery decides the result before the test value is checked, so NULL IN (empty
      // subquery) is False.
      if (rel->rows.empty()) return in->negated ? Tri::True : Tri::False;
      if (isNull(v)) return Tri::Unknown;
      bool unknown = false;
      for (auto& r : rel->rows) {
        if (isNull(r[0])) { unknown = true; continue; }
        if (compareValues(v, fix(v, in->arg->st), r[0], fix(r[0], rel->cols[0].type)) == 0) return in->negated ? Tri::False : Tri::True;
      }
      if (unknown) return Tri::Unknown;
      return in->negated ? Tri::True : Tri::False;
    }
    case ExprKind::Exists: {
      auto ex2 = static_cast<const ExistsExpr*>(ex);
      auto rel = runSelect(ex2->query.get(), c.scope, &c);
      return rel->rows.empty() ? Tri::False : Tri::True;
    }
    default: break;
  }
  // Any other expression kind, such as a bare column or arithmetic used as a condition, raises
  // 4145.
  raise(4145, 15, w("An expression of non-boolean type specified in a context where a condition is expected."), true);
}

// Evaluates an expression for the row in context c. NULL is an empty Value, and condition results
// become int64 1 or 0.
Value Exec::eval(const Expr* ex, const EvalCtx& c) {
  switch (ex->kind) {
    case ExprKind::Literal: return static_cast<const LiteralExpr*>(ex)->value;
    case ExprKind::Column: {
      auto col = static_cast<const ColumnExpr*>(ex);
      const EvalCtx* k = &c;
      // Steps out through outer contexts by level. A missing context or row, or an index past the
      // row's end, gives NULL.
      for (int i = 0; i < col->level && k; ++i) k = k->outer;
      if (!k || !k->row || col->index >= int(k->row->size())) return std::monostate{};
      return (*k->row)[size_t(col->index)];
    }
    case ExprKind::Var: {
      Variable* v = findVar(static_cast<const VarExpr*>(ex)->name);
      if (!v) raise(137, 15, w("Must declare the scalar variable \"") + static_cast<const VarExpr*>(ex)->name + u"\".", true);
      return v->value;
    }
    case ExprKind::GlobalVar: return globalVar(static_cast<const GlobalVarExpr*>(ex)->name);
    case ExprKind::Unary: {
      auto u = static_cast<const UnaryExpr*>(ex);
      if (u->op == "NOT") {
        Tri t = pred(u->arg.get(), c);
        return t == Tri::Unknown ? Value{} : Value{int64_t(t == Tri::False)};
      }
      Value v = eval(u->arg.get(), c);
      if (isNull(v) || u->op == "+") return v;
      // ~ applies only to integers. The result is masked to 1 bit for bit and 8 bits for tinyint,
      // so ~0 on a tinyint is 255.
      if (u->op == "~") {
        if (v.index() != 1) raise(8117, 16, w("Operand data type ") + w(typeName(fix(v, u->arg->st).type)) + w(" is invalid for '~' operator."), true);
        int64_t x = ~std::get<int64_t>(v);
        if (u->arg->st.type == SqlType::Bit) x &= 1;
        else if (u->arg->st.type == SqlType::TinyInt) x &= 0xFF;
        return x;
      }
      switch (v.index()) {
        case 1: {
          int64_t x = std::get<int64_t>(v);
          // Negating the smallest int (for an int operand) or the smallest int64 overflows and
          // raises 8115.
          if ((u->arg->st.type == SqlType::Int && x == INT32_MIN) || x == INT64_MIN)
            raise(8115, 16, w("Arithmetic overflow error converting expression to data type int."));
          return -x;
        }
        case 2: return -std::get<double>(v);
        case 3: { Decimal d = std::get<Decimal>(v); d.unscaled = -d.unscaled; return d; }
        default: raise(8117, 16, w("Operand data type ") + w(typeName(fix(v, u->arg->st).type)) + w(" is invalid for minus operator."), true);
      }
    }
    case ExprKind::Binary: {
      auto b = static_cast<const BinaryExpr*>(ex);
      const std::string& op = b->op;
      if (op == "AND" || op == "OR" || op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") {
        // Comparisons and logic go through pred. Unknown becomes NULL.
        Tri t = pred(ex, c);
        return t == Tri::Unknown ? Value{} : Value{int64_t(t == Tri::True)};
      }
      Value l = eval(b->l.get(), c), r = eval(b->r.get(), c);
      TypeInfo rt;
      // rt is not used, because the node's type was already set by bindExpr.
      return arith(op, l, fix(l, b->l->st), r, fix(r, b->r->st), rt);
    }
    case ExprKind::IsNull: case ExprKind::Like: case ExprKind::Between: case ExprKind::InList:
    case ExprKind::InSubquery: case ExprKind::Exists: {
      Tri t = pred(ex, c);
      return t == Tri::Unknown ? Value{} : Value{int64_t(t == Tri::True)};
    }
    case ExprKind::Subquery: {
      auto sq = static_cast<const SubqueryExpr*>(ex);
      auto rel = runSelect(sq->query.get(), c.scope, &c);
      if (rel->cols.size() != 1)
        raise(116, 16, w("Only one expression can be specified in the select list when the subquery is not introduced with EXISTS."), true);
      if (rel->rows.size() > 1)
        raise(512, 16, w("Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , >, >= or when the subquery is used as an expression."));
      // A scalar subquery's static type is refreshed from the actual column type on each
      // evaluation.
      ex->st = rel->cols[0].type;
      return rel->rows.empty() ? Value{} : rel->rows[0][0];
    }
    case ExprKind::Case: {
      auto cs = static_cast<const CaseExpr*>(ex);
      // Every branch result is converted to the CASE's bound type, so all rows share one type.
      auto result = [&](const Expr* r) {
        Value v = eval(r, c);
        if (isNull(v)) return v;
        return convert(v, fix(v, r->st), ex->st);
      };
      if (cs->operand) {
        Value o = eval(cs->operand.get(), c);
        for (auto& wt : cs->whens) {
          Value x = eval(wt.first.get(), c);
          // In a simple CASE, a NULL operand never matches a WHEN, so evaluation falls through to
          // ELSE.
          if (!isNull(o) && !isNull(x) && compareValues(o, fix(o, cs->operand->st), x, fix(x, wt.first->st)) == 0)
            return result(wt.second.get());
        }
      } else {
        for (auto& wt : cs->whens)
          if (pred(wt.first.get(), c) == Tri::True) return result(wt.second.get());
      }
      return cs->elseExpr ? result(cs->elseExpr.get()) : Value{};
    }
    case ExprKind::Cast: {
      auto cst = static_cast<const CastExpr*>(ex);
      Value v = eval(cst->arg.get(), c);
      int style = 0;
      if (cst->style) {
        Value sv = eval(cst->style.get(), c);
        // A NULL style counts as 0.
        if (!isNull(sv)) style = int(std::get<int64_t>(convert(sv, fix(sv, cst->style->st), kInt)));
      }
      return convert(v, fix(v, cst->arg->st), cst->type, style, cst->tryCast);
    }
    case ExprKind::Func: {
      auto f = static_cast<const FuncExpr*>(ex);
      // An aggregate reads its precomputed value by aggIndex from the nearest context holding
      // aggregate values. That is its own query's, or an outer query's for an outer aggregate
      // inside a subquery. With none, 147 is raised.
      if (f->isAggregate && f->aggIndex >= 0) {
        if (!c.aggs) {
          const EvalCtx* k = c.outer;
          while (k && !k->aggs) k = k->outer;
          if (!k) raise(147, 15, w("An aggregate may not appear in the WHERE clause unless it is in a subquery contained in a HAVING clause or a select list, and the column being aggregated is an outer reference."), true);
          return (*k->aggs)[size_t(f->aggIndex)];
        }
        return (*c.aggs)[size_t(f->aggIndex)];
      }
      return callFunc(f, c);
    }
    // * and DEFAULT are valid only where other code handles them. Reaching eval means they
    // appeared as ordinary expressions.
    case ExprKind::Star:
      raise(102, 15, w("Incorrect syntax near '*'."), true);
    case ExprKind::Default:
      raise(102, 15, w("Incorrect syntax near the keyword 'DEFAULT'."), true);
  }
  return {};
}

// ---------------- FROM ----------------

u16 Exec::fullName(const std::vector<u16>& name) const {
  // Empty parts are kept, so {db, "", t} gives "db..t".
  u16 r;
  for (size_t i = 0; i < name.size(); ++i) { if (i) r += u"."; r += name[i]; }
  return r;
}

// The object is the last part, the schema the one before, and the database the third from the end.
// A four-part name must name this server or be empty. The sys and INFORMATION_SCHEMA schemas set
// isSys. INFORMATION_SCHEMA objects get the prefix that systemView keys on, such as
// INFORMATION_SCHEMA.TABLES. No other schema name is checked.
std::shared_ptr<Database> Exec::dbForName(const std::vector<u16>& name, u16& object, bool& isSys) {
  object = name.back();
  isSys = false;
  u16 schema = name.size() >= 2 ? name[name.size() - 2] : u16();
  u16 dbn = name.size() >= 3 ? name[name.size() - 3] : u16();
  if (name.size() == 4 && !name[0].empty() && !text::equal(name[0], e.serverName()))
    raise(7202, 11, w("Could not find server '") + name[0] + w("' in sys.servers. Verify that the correct server name was specified."), true);
  if (text::equal(schema, u"sys") || text::equal(schema, u"INFORMATION_SCHEMA")) isSys = true;
  if (text::equal(schema, u"INFORMATION_SCHEMA")) object = u"INFORMATION_SCHEMA." + object;
  std::shared_ptr<Database> d;
  if (!dbn.empty()) {
    d = e.findDb(dbn);
    if (!d) raise(208, 16, w("Invalid object name '") + fullName(name) + u"'.", true);
  } else {
    d = curDb();
  }
  return d;
}

// A name starting with @ is a table variable and one starting with # is a session temp table,
// reported as belonging to tempdb. Anything else is looked up in its database, and sys names are
// never tables. With mustExist false, a miss returns nullptr instead of raising.
std::shared_ptr<TableDef> Exec::findTable(const std::vector<u16>& name, std::shared_ptr<Database>* dbOut, bool mustExist) {
  const u16& obj = name.back();
  if (!obj.empty() && obj[0] == u'@') {
    Variable* v = findVar(obj);
    if (!v || !v->table) raise(1087, 15, w("Must declare the table variable \"") + obj + u"\".", true);
    return v->table;
  }
  if (!obj.empty() && obj[0] == u'#') {
    auto it = s.tempTables.find(text::key(obj));
    if (it != s.tempTables.end()) { if (dbOut) *dbOut = e.findDb(u"tempdb"); return it->second; }
    if (mustExist) raise(208, 16, w("Invalid object name '") + obj + u"'.", true);
    return nullptr;
  }
  u16 o; bool sys;
  auto d = dbForName(name, o, sys);
  if (dbOut) *dbOut = d;
  if (!sys) {
    auto it = d->tables.find(text::key(o));
    if (it != d->tables.end()) return it->second;
  }
  if (mustExist) raise(208, 16, w("Invalid object name '") + fullName(name) + u"'.", true);
  return nullptr;
}

// Returns the rows of a named object as a new Relation. System objects come from systemView, views
// run as queries, and tables and table variables are copied.
std::shared_ptr<Relation> Exec::scanNamed(const TableRef* ref, const Scope& scope, const EvalCtx* outerCtx, const Expr* where, bool withRowId) {
  const auto& name = ref->name;
  const u16& obj = name.back();
  if (obj.empty()) raise(102, 15, w("Incorrect syntax near '.'."), true);
  std::shared_ptr<TableDef> t;
  std::shared_ptr<Database> d;
  if (obj[0] == u'@' || obj[0] == u'#') {
    t = findTable(name, &d);
  } else {
    u16 o; bool sys;
    d = dbForName(name, o, sys);
    if (sys) {
      // push "name = @v" down into the view so that catalog lookups stay indexed
      const u16* filter = nullptr;
      u16 filterValue;
      std::vector<const Expr*> conj;
      splitAnd(where, conj);
      // Takes the first conjunct of the form name = literal or name = @variable (either side
      // first) whose value is a non-null string. If the column is qualified, the qualifier must be
      // the alias or the object name. The full WHERE still filters the rows later.
      for (const Expr* cj : conj) {
        if (cj->kind != ExprKind::Binary || static_cast<const BinaryExpr*>(cj)->op != "=") continue;
        auto b = static_cast<const BinaryExpr*>(cj);
        const Expr* col = b->l.get(); const Expr* val = b->r.get();
        if (col->kind != ExprKind::Column) std::swap(col, val);
        if (col->kind != ExprKind::Column || (val->kind != ExprKind::Var && val->kind != ExprKind::Literal)) continue;
        auto ce = static_cast<const ColumnExpr*>(col);
        if (!text::equal(ce->parts.back(), u"name")) continue;
        if (ce->parts.size() >= 2 && !text::equal(ce->parts[ce->parts.size() - 2], ref->alias.empty() ? obj : ref->alias)) continue;
        Value v = evalConst(val);
        if (isNull(v) || v.index() != 4) continue;
        filterValue = std::get<u16>(v);
        filter = &filterValue;
        break;
      }
      // A null relation means the name is not a known system view.
      auto rel = systemView(d, o, filter);
      if (!rel) raise(208, 16, w("Invalid object name '") + fullName(name) + u"'.", true);
      return rel;
    }
    u16 k = text::key(o);
    auto it = d->tables.find(k);
    if (it != d->tables.end()) t = it->second;
    else {
      auto vit = d->views.find(k);
      if (vit != d->views.end()) {
        auto view = vit->second;
        // The view runs with the session database switched to the view's database, so unqualified
        // names inside it resolve there. It is restored on both exit paths.
        u16 saved = s.db;
        s.db = d->name;
        std::shared_ptr<Relation> r;
        try {
          // A view runs with no outer scope, so it cannot see the caller's columns.
          r = runSelect(view->query, nullptr, nullptr);
        } catch (...) { s.db = saved; throw; }
        s.db = saved;
        // The relation from runSelect can be one held in resultCache, so columns are renamed on a
        // copy.
        auto copy = std::make_shared<Relation>(*r);
        // A view column list renames leading columns only, up to the shorter of the two lengths.
        for (size_t i = 0; i < view->columnNames.size() && i < copy->cols.size(); ++i) copy->cols[i].name = view->columnNames[i];
        return copy;
      }
      raise(208, 16, w("Invalid object name '") + fullName(name) + u"'.", true);
    }
  }
  // Temp tables and table variables skip the access check.
  if (!t->isTemp && !t->isVariable) requireTableAccess(*d, false, t->name);
  auto rel = std::make_shared<Relation>();
  rel->cols = t->cols;
  rel->rows.reserve(t->rows.size());
  // Appends a hidden column holding each row's position in t->rows. Its name starts with \x01,
  // which star expansion skips.
  if (withRowId) {
    rel->cols.push_back(ColumnMeta{u"\x01rowid", kBigInt, false, false});
    for (size_t i = 0; i < t->rows.size(); ++i) {
      Row r = t->rows[i];
      r.push_back(int64_t(i));
      rel->rows.push_back(std::move(r));
    }
  } else {
    rel->rows = t->rows;
  }
  return rel;
}

// Turns a FROM item into rows and adds its sources to scope, each recording the column offset
// where its columns start in the combined row. Named tables, derived tables and VALUES lists are
// leaves. A join builds its left side into the same scope and its right side into a separate one,
// whose offsets are then shifted.
void Exec::buildFrom(const TableRef* ref, Scope& scope, std::vector<Row>& rows, const EvalCtx* outerCtx, const Expr* where) {
  switch (ref->kind) {
    case RefKind::Named: {
      auto rel = scanNamed(ref, scope, outerCtx, where, ref == rowIdTarget_);
      Source src;
      u16 objName = ref->name.back();
      // The 19-character INFORMATION_SCHEMA. prefix is stripped, so the exposed name is the bare
      // view name.
      if (text::upper(objName).rfind(u"INFORMATION_SCHEMA.", 0) == 0) objName = objName.substr(19);
      src.aliasKey = text::key(ref->alias.empty() ? objName : ref->alias);
      src.exposed = ref->alias.empty() ? objName : ref->alias;
      src.objectKey = text::key(objName);
      src.offset = scope.width;
      src.cols = rel->cols;
      scope.width += int(rel->cols.size());
      scope.sources.push_back(std::move(src));
      rows = std::move(rel->rows);
      return;
    }
    case RefKind::Derived: case RefKind::Values: {
      std::shared_ptr<Relation> rel;
      if (ref->kind == RefKind::Derived) {
        // A derived table runs against scope.outer, so it sees enclosing queries but not sibling
        // FROM items.
        rel = runSelect(ref->query.get(), scope.outer, outerCtx);
      } else {
        rel = std::make_shared<Relation>();
        // Each VALUES row is bound and evaluated in an empty scope. The first row sets the column
        // types.
        Scope vs; vs.outer = scope.outer;
        for (auto& r : ref->values) {
          Row row;
          EvalCtx c; c.outer = outerCtx; c.scope = &vs; Row empty; c.row = &empty;
          for (auto& x : r) { bindExpr(x.get(), &vs); row.push_back(eval(x.get(), c)); }
          if (rel->cols.empty()) for (auto& x : r) rel->cols.push_back(ColumnMeta{u"", x->st, true, false});
          if (row.size() != rel->cols.size())
            raise(10709, 16, w("The number of columns for each row in a table value constructor must be the same."), true);
          rel->rows.push_back(std::move(row));
        }
        // Columns still typed sql_variant, for example from NULLs, become int.
        for (auto& col : rel->cols) if (col.type.type == SqlType::SqlVariant) col.type = kInt;
      }
      Source src;
      src.aliasKey = src.objectKey = text::key(ref->alias);
      src.exposed = ref->alias;
      src.offset = scope.width;
      src.cols = rel->cols;
      // A column alias list must match the column count exactly. Unnamed columns in a derived
      // table then raise 8155, as with SELECT 1 and no alias.
      if (!ref->columnAliases.empty()) {
        if (ref->columnAliases.size() != src.cols.size())
          raise(8158, 16, w("'") + ref->alias + w("' has more columns than were specified in the column list."), true);
        for (size_t i = 0; i < src.cols.size(); ++i) src.cols[i].name = ref->columnAliases[i];
      }
      // VALUES columns may stay unnamed.
      for (auto& col : src.cols)
        if (col.name.empty() && ref->kind == RefKind::Derived)
          raise(8155, 16, w("No column name was specified for column ") + text::num(int64_t(&col - &src.cols[0] + 1)) +
                              w(" of '") + ref->alias + u"'.", true);
      scope.width += int(src.cols.size());
      scope.sources.push_back(std::move(src));
      rows = rel->rows;
      return;
    }
    case RefKind::Join: break;
  }
  // join
  std::vector<Row> left;
  // WHERE is passed down only to a leaf that is itself the FROM. Join inputs get nullptr, so no
  // name filter is pushed into them.
  buildFrom(ref->left.get(), scope, left, outerCtx, nullptr);
  int leftWidth = scope.width;
  // APPLY evaluates the right side once per left row, with that row as the outer context, so the
  // right side can use left columns. The right source is registered afterwards, with the columns
  // from the first evaluation.
  if (ref->join == JoinType::CrossApply || ref->join == JoinType::OuterApply) {
    const TableRef* r = ref->right.get();
    std::vector<Row> out;
    std::vector<ColumnMeta> rcols;
    bool haveCols = false;
    auto runRight = [&](const Row& lrow) {
      EvalCtx c; c.row = &lrow; c.outer = outerCtx; c.scope = &scope;
      if (r->kind == RefKind::Derived) return runSelect(r->query.get(), &scope, &c);
      Scope tmp; tmp.outer = &scope;
      std::vector<Row> rr;
      buildFrom(r, tmp, rr, &c, nullptr);
      auto rel = std::make_shared<Relation>();
      for (auto& src : tmp.sources) for (auto& col : src.cols) rel->cols.push_back(col);
      rel->rows = std::move(rr);
      return rel;
    };
    for (const Row& lrow : left) {
      auto rel = runRight(lrow);
      if (!haveCols) { rcols = rel->cols; haveCols = true; }
      if (rel->rows.empty()) {
        if (ref->join == JoinType::OuterApply) {
          // OUTER APPLY keeps a left row with no right rows, padding the right side with NULLs.
          Row row = lrow; row.resize(size_t(leftWidth) + rcols.size());
          out.push_back(std::move(row));
        }
        continue;
      }
      for (auto& rr : rel->rows) {
        Row row; row.reserve(lrow.size() + rr.size());
        row.insert(row.end(), lrow.begin(), lrow.end());
        row.insert(row.end(), rr.begin(), rr.end());
        out.push_back(std::move(row));
      }
    }
    // With no left rows, the right side runs once against an all-NULL left row, only to learn its
    // columns.
    if (!haveCols) {
      Row nulls(static_cast<size_t>(leftWidth));
      rcols = runRight(nulls)->cols;
    }
    Source src;
    src.aliasKey = src.objectKey = text::key(r->alias.empty() && r->kind == RefKind::Named ? r->name.back() : r->alias);
    src.exposed = r->alias.empty() && r->kind == RefKind::Named ? r->name.back() : r->alias;
    src.offset = scope.width;
    src.cols = rcols;
    if (!r->columnAliases.empty())
      for (size_t i = 0; i < src.cols.size() && i < r->columnAliases.size(); ++i) src.cols[i].name = r->columnAliases[i];
    scope.width += int(src.cols.size());
    scope.sources.push_back(std::move(src));
    rows = std::move(out);
    return;
  }
  // The right side gets its own scope sharing only the outer chain, so it cannot see left columns.
  // ON sees both after the offsets are shifted.
  Scope rs; rs.outer = scope.outer;
  std::vector<Row> right;
  buildFrom(ref->right.get(), rs, right, outerCtx, nullptr);
  for (auto& src : rs.sources) {
    Source s2 = src;
    s2.offset += leftWidth;
    scope.sources.push_back(std::move(s2));
  }
  scope.width += rs.width;
  int total = scope.width;
  size_t rw = size_t(rs.width);
  // Fills a missing side with NULLs. With left width 2 and total width 5, combine(&l, nullptr)
  // gives l0, l1, NULL, NULL, NULL.
  auto combine = [&](const Row* l, const Row* r) {
    Row row; row.reserve(size_t(total));
    if (l) row.insert(row.end(), l->begin(), l->end()); else row.resize(size_t(leftWidth));
    if (r) row.insert(row.end(), r->begin(), r->end()); else row.resize(size_t(total));
    return row;
  };
  std::vector<Row> out;
  // A cross join has no ON and pairs every left row with every right row.
  if (ref->join == JoinType::Cross) {
    out.reserve(left.size() * right.size());
    for (auto& l : left) for (auto& r : right) out.push_back(combine(&l, &r));
    rows = std::move(out);
    return;
  }
  // ON is bound against the combined scope, so its column indexes address the combined row.
  bindExpr(ref->on.get(), &scope);
  // equi-join conjuncts for a hash join
  std::vector<const Expr*> conj;
  splitAnd(ref->on.get(), conj);
  std::vector<std::pair<const Expr*, const Expr*>> keys;   // (left expr, right expr)
  // An equality becomes a hash key when its two sides share a family and one side uses only left
  // columns while the other uses only right columns, each using at least one. a.id = b.aid
  // qualifies; a.id = 5 does not, because one side has no column.
  for (const Expr* cj : conj) {
    if (cj->kind != ExprKind::Binary || static_cast<const BinaryExpr*>(cj)->op != "=") continue;
    auto b = static_cast<const BinaryExpr*>(cj);
    bool a1 = false, o1 = false, a2 = false, o2 = false;
    if (family(b->l->st) != family(b->r->st) || family(b->l->st) == 6) continue;
    if (refsIn(b->l.get(), 0, leftWidth, a1, o1) && refsIn(b->r.get(), leftWidth, total, a2, o2) && a1 && a2) keys.push_back({b->l.get(), b->r.get()});
    else {
      a1 = o1 = a2 = o2 = false;
      if (refsIn(b->l.get(), leftWidth, total, a1, o1) && refsIn(b->r.get(), 0, leftWidth, a2, o2) && a1 && a2) keys.push_back({b->r.get(), b->l.get()});
    }
  }
  // Records which right rows found a partner, for the RIGHT and FULL padding at the end.
  std::vector<char> rightMatched(right.size(), 0);
  bool keepLeft = ref->join == JoinType::Left || ref->join == JoinType::Full;
  bool keepRight = ref->join == JoinType::Right || ref->join == JoinType::Full;
  EvalCtx c; c.outer = outerCtx; c.scope = &scope;
  if (!keys.empty()) {
    std::unordered_map<std::string, std::vector<size_t>> hash;
    // Right key expressions use combined-row indexes, so each right row is copied into buf at
    // offset leftWidth before they are evaluated. A row with a NULL key never enters the table,
    // since NULL never equals anything.
    Row buf(static_cast<size_t>(total));
    c.row = &buf;
    for (size_t i = 0; i < right.size(); ++i) {
      std::copy(right[i].begin(), right[i].end(), buf.begin() + leftWidth);
      std::string k; bool nul = false;
      // Key values are joined with a separator character after each one, so two-key tuples cannot
      // run together.
      for (auto& kp : keys) { Value v = eval(kp.second, c); if (isNull(v)) { nul = true; break; } k += valueKey(v); k.push_back('\x1f'); }
      if (!nul) hash[k].push_back(i);
    }
    // buf is cleared, so no right values remain visible while the left keys are evaluated.
    std::fill(buf.begin(), buf.end(), Value{});
    for (auto& l : left) {
      std::copy(l.begin(), l.end(), buf.begin());
      c.row = &buf;
      std::string k; bool nul = false;
      for (auto& kp : keys) { Value v = eval(kp.first, c); if (isNull(v)) { nul = true; break; } k += valueKey(v); k.push_back('\x1f'); }
      bool matched = false;
      if (!nul) {
        auto it = hash.find(k);
        if (it != hash.end()) {
          for (size_t ri : it->second) {
            Row row = combine(&l, &right[ri]);
            c.row = &row;
            // When every conjunct is a hash key, equal keys decide the match. Otherwise the whole
            // ON is evaluated again on the combined row.
            if (conj.size() == keys.size() || pred(ref->on.get(), c) == Tri::True) {
              matched = true; rightMatched[ri] = 1;
              out.push_back(std::move(row));
            }
          }
        }
      }
      // LEFT and FULL joins keep an unmatched left row with a NULL right side.
      if (!matched && keepLeft) out.push_back(combine(&l, nullptr));
    }
  } else {
    // Without hash keys, every pair is tested with ON.
    for (auto& l : left) {
      bool matched = false;
      for (size_t ri = 0; ri < right.size(); ++ri) {
        Row row = combine(&l, &right[ri]);
        c.row = &row;
        if (pred(ref->on.get(), c) == Tri::True) {
          matched = true; rightMatched[ri] = 1;
          out.push_back(std::move(row));
        }
      }
      if (!matched && keepLeft) out.push_back(combine(&l, nullptr));
    }
  }
  // Unmatched right rows are appended after all the rows produced from the left side.
  if (keepRight)
    for (size_t ri = 0; ri < right.size(); ++ri)
      if (!rightMatched[ri]) out.push_back(combine(nullptr, &right[ri]));
  (void)rw;
  rows = std::move(out);
}

// ---------------- SELECT ----------------

void Exec::bindSelectList(const Select* q, Scope& scope, std::vector<std::pair<const Expr*, u16>>& items) {
  (void)q; (void)scope; (void)items;
}

// Runs a query expression: one SELECT block or a chain of set operations, then the ORDER BY that
// applies to the combined result. A cached result is returned as is.
std::shared_ptr<Relation> Exec::runSelect(const Select* q, const Scope* outer, const EvalCtx* outerCtx, bool forOutput) {
  // Cancellation is checked at the start of every query, nested subqueries included.
  if (s.cancelRequested.load()) throw Cancelled{};
  auto rc = resultCache.find(q);
  // resultCache is keyed by the Select node and filled by runSelectCore for uncorrelated
  // subqueries.
  if (rc != resultCache.end()) return rc->second;
  if (!q->setNext) {
    std::vector<std::vector<Value>> keys;
    return runSelectCore(q, outer, outerCtx, nullptr);
  }
  // set operations, evaluated left to right
  auto result = std::make_shared<Relation>(*runSelectCore(q, outer, outerCtx, nullptr));
  const Select* cur = q;
  while (cur->setNext) {
    // The chain runs strictly left to right, so A UNION B INTERSECT C computes (A UNION B)
    // INTERSECT C.
    auto rhs = runSelectCore(cur->setNext.get(), outer, outerCtx, nullptr);
    if (rhs->cols.size() != result->cols.size())
      raise(205, 16, w("All queries combined using a UNION, INTERSECT or EXCEPT operator must have an equal number of expressions in their target lists."), true);
    // Each column's type widens to the common type of both inputs.
    for (size_t i = 0; i < result->cols.size(); ++i) result->cols[i].type = commonType(result->cols[i].type, rhs->cols[i].type);
    auto keyOf = [](const Row& r) { std::string k; for (auto& v : r) { k += valueKey(v); k.push_back('\x1f'); } return k; };
    const std::string& op = cur->setOp;
    // UNION ALL keeps duplicates. UNION removes duplicates across both sides, including any
    // already in the left rows.
    if (op == "UNION ALL") {
      for (auto& r : rhs->rows) result->rows.push_back(r);
    } else if (op == "UNION") {
      std::unordered_set<std::string> seen;
      std::vector<Row> out;
      for (auto* src : {&result->rows, &rhs->rows})
        for (auto& r : *src) if (seen.insert(keyOf(r)).second) out.push_back(r);
      result->rows = std::move(out);
    } else {
      // EXCEPT keeps left rows absent from the right, INTERSECT keeps those present, and both
      // remove duplicates from their output.
      std::unordered_set<std::string> other, seen;
      for (auto& r : rhs->rows) other.insert(keyOf(r));
      std::vector<Row> out;
      for (auto& r : result->rows) {
        std::string k = keyOf(r);
        bool in = other.count(k) > 0;
        if ((op == "EXCEPT") != in && seen.insert(k).second) out.push_back(r);
      }
      result->rows = std::move(out);
    }
    cur = cur->setNext.get();
  }
  // All values are converted to the merged column types.
  for (size_t i = 0; i < result->cols.size(); ++i)
    for (auto& r : result->rows) r[i] = convert(r[i], fix(r[i], result->cols[i].type), result->cols[i].type);
  // ORDER BY over a set operation accepts only an ordinal or a result column name. ORDER BY 2
  // sorts on the second column, and anything else raises 104.
  if (!q->orderBy.empty()) {
    std::vector<std::pair<int, bool>> ord;
    for (auto& o : q->orderBy) {
      int idx = -1;
      if (o.expr->kind == ExprKind::Literal) {
        auto& v = static_cast<const LiteralExpr*>(o.expr.get())->value;
        if (v.index() == 1) idx = int(std::get<int64_t>(v)) - 1;
      } else if (o.expr->kind == ExprKind::Column) {
        for (size_t i = 0; i < result->cols.size(); ++i)
          if (text::equal(result->cols[i].name, static_cast<const ColumnExpr*>(o.expr.get())->parts.back())) { idx = int(i); break; }
      }
      if (idx < 0 || idx >= int(result->cols.size()))
        raise(104, 16, w("ORDER BY items must appear in the select list if the statement contains a UNION, INTERSECT or EXCEPT operator."), true);
      ord.push_back({idx, o.desc});
    }
    std::stable_sort(result->rows.begin(), result->rows.end(), [&](const Row& a, const Row& b) {
      for (auto& [i, desc] : ord) {
        int c = compareValues(a[size_t(i)], result->cols[size_t(i)].type, b[size_t(i)], result->cols[size_t(i)].type);
        if (c != 0) return desc ? c > 0 : c < 0;
      }
      return false;
    });
  }
  (void)forOutput;
  return result;
}

// Evaluates one SELECT block in this order: FROM (possibly reused from fromCache), WHERE, select
// list, grouping and aggregates, HAVING, DISTINCT, ORDER BY with OFFSET/FETCH, TOP, and variable
// assignment. The rows flow as pointers until the result rows are built.
std::shared_ptr<Relation> Exec::runSelectCore(const Select* q, const Scope* outer, const EvalCtx* outerCtx, std::vector<std::vector<Value>>*) {
  Scope localScope;
  localScope.outer = outer;
  std::vector<Row> rowsStore;
  const std::vector<Row>* rows = &rowsStore;
  CachedFrom* cached = nullptr;
  Row emptyRow;
  Scope* scopePtr = &localScope;
  if (q->from) {
    auto it = fromCache.find(q);
    // On a cache hit the stored scope is reused and only its outer pointer is refreshed.
    if (it != fromCache.end()) {
      // the FROM does not depend on the outer row: reuse its rows and its scope
      cached = &it->second;
      scopePtr = &scopeCache_[q];
      scopePtr->outer = outer;
      rows = &cached->rel->rows;
    } else {
      buildFrom(q->from.get(), localScope, rowsStore, outerCtx, q->where.get());
      // A FROM is cached only for a subquery whose FROM made no outer references. A correlated
      // EXISTS over a plain table then builds its rows once and reuses them for every outer row.
      if (localScope.outerRefs == 0 && outer) {
        CachedFrom cf;
        cf.rel = std::make_shared<Relation>();
        cf.rel->rows = std::move(rowsStore);
        auto& slot = fromCache[q];
        slot = std::move(cf);
        cached = &slot;
        rows = &cached->rel->rows;
        scopeCache_[q] = localScope;
        scopePtr = &scopeCache_[q];
      }
    }
  } else {
    // Without a FROM there is one empty row, so SELECT 1 returns a single row.
    rowsStore.push_back(Row{});
  }
  Scope& scope = *scopePtr;
  // Recorded so the end of the function can tell whether binding this block added outer
  // references.
  int outerRefsBefore = scope.outerRefs;

  EvalCtx ctx; ctx.outer = outerCtx; ctx.scope = &scope;

  // WHERE
  std::vector<const Row*> filtered;
  if (q->where) {
    bindExpr(q->where.get(), &scope);
    const std::vector<size_t>* candidates = nullptr;
    std::vector<const Expr*> conj;
    splitAnd(q->where.get(), conj);
    // An index lookup is possible only when the FROM rows are cached and therefore stable across
    // outer rows.
    if (cached) {
      // an equality with an outer value: look the rows up in a hash index of the cached FROM
      for (const Expr* cj : conj) {
        if (cj->kind != ExprKind::Binary || static_cast<const BinaryExpr*>(cj)->op != "=") continue;
        auto b = static_cast<const BinaryExpr*>(cj);
        if (family(b->l->st) != family(b->r->st) || family(b->l->st) == 6) continue;
        const Expr* inner = nullptr; const Expr* outerSide = nullptr;
        bool a1 = false, o1 = false, a2 = false, o2 = false;
        // The inner side must use only this block's columns, at least one, with no outer
        // references. The other side must use no local columns, though outer references, variables
        // or literals are allowed. t.k = o.k with o outer qualifies, and so does t.k = 5.
        bool l0 = refsIn(b->l.get(), 0, scope.width, a1, o1) && a1 && !o1;
        bool r0 = refsIn(b->r.get(), 0, scope.width, a2, o2) && !a2;
        if (l0 && r0) { inner = b->l.get(); outerSide = b->r.get(); }
        else {
          a1 = o1 = a2 = o2 = false;
          bool r1 = refsIn(b->r.get(), 0, scope.width, a1, o1) && a1 && !o1;
          bool l1 = refsIn(b->l.get(), 0, scope.width, a2, o2) && !a2;
          if (r1 && l1) { inner = b->r.get(); outerSide = b->l.get(); }
        }
        if (!inner) continue;
        // Each conjunct gets its own index, kept in the cached FROM, so it is built at first use
        // and reused for later outer rows.
        auto& idx = cached->indexes[cj];
        if (idx.empty() && !rows->empty()) {
          idx.reserve(rows->size());
          for (size_t i = 0; i < rows->size(); ++i) {
            EvalCtx c2 = ctx; c2.row = &(*rows)[i];
            Value v = eval(inner, c2);
            if (!isNull(v)) idx[valueKey(v)].push_back(i);
          }
          idx[std::string("\x02")];   // marks the index as built
        }
        // The outer side uses no local columns, so it is evaluated against an empty local row.
        ctx.row = &emptyRow;
        Value ov = eval(outerSide, ctx);
        static const std::vector<size_t> none;
        // A NULL outer value can match nothing, so the candidate list is empty.
        if (isNull(ov)) candidates = &none;
        else {
          auto f = idx.find(valueKey(ov));
          candidates = f == idx.end() ? &none : &f->second;
        }
        break;
      }
    }
    // Candidates still have to pass the full WHERE.
    if (candidates) {
      for (size_t i : *candidates) {
        ctx.row = &(*rows)[i];
        if (pred(q->where.get(), ctx) == Tri::True) filtered.push_back(&(*rows)[i]);
      }
    } else {
      for (auto& r : *rows) {
        ctx.row = &r;
        if (pred(q->where.get(), ctx) == Tri::True) filtered.push_back(&r);
      }
    }
  } else {
    filtered.reserve(rows->size());
    for (auto& r : *rows) filtered.push_back(&r);
  }

  // select list (stars expanded)
  struct OutItem { const Expr* expr = nullptr; int srcIndex = -1; u16 name; const SelectItem* item = nullptr; };
  std::vector<OutItem> outItems;
  // Builds one output item per output column. A star expands into items that read directly from a
  // source column index.
  for (auto& it : q->items) {
    if (it.expr->kind == ExprKind::Star) {
      auto st = static_cast<const StarExpr*>(it.expr.get());
      if (!q->from) raise(263, 16, w("Must specify table to select from."), true);
      bool any = false;
      u16 qual = st->qualifier.empty() ? u16() : text::key(st->qualifier.back());
      for (auto& src : scope.sources) {
        // A star qualifier matches a source by its alias key or its object key.
        if (!qual.empty() && src.aliasKey != qual && src.objectKey != qual) continue;
        any = true;
        for (size_t i = 0; i < src.cols.size(); ++i) {
          // Hidden columns whose names start with \x01, such as the row-id column, are never
          // expanded.
          if (!src.cols[i].name.empty() && src.cols[i].name[0] == u'\x01') continue;
          OutItem o; o.srcIndex = src.offset + int(i); o.name = src.cols[i].name; o.item = &it;
          outItems.push_back(o);
        }
      }
      if (!any) raise(4104, 16, w("The multi-part identifier \"") + fullName(st->qualifier) + w("\" could not be bound."), true);
      continue;
    }
    bindExpr(it.expr.get(), &scope);
    OutItem o; o.expr = it.expr.get(); o.item = &it;
    if (it.hasAlias) o.name = it.alias;
    else if (it.expr->kind == ExprKind::Column) o.name = static_cast<const ColumnExpr*>(it.expr.get())->parts.back();
    outItems.push_back(o);
  }
  // The first item decides whether this is an assignment SELECT. Any item that differs from it
  // raises 141.
  bool assign = !q->items.empty() && !q->items[0].assignVar.empty();
  for (auto& it : q->items)
    if (it.assignVar.empty() == assign)
      raise(141, 15, w("A SELECT statement that assigns a value to a variable must not be combined with data-retrieval operations."), true);

  // aggregates and grouping
  std::vector<const FuncExpr*> aggs;
  // Aggregates are numbered in the order select list, then HAVING, then ORDER BY. That numbering
  // indexes each group's vals.
  for (auto& it : q->items) collectAggs(it.expr.get(), aggs);
  collectAggs(q->having.get(), aggs);
  for (auto& o : q->orderBy) collectAggs(o.expr.get(), aggs);
  for (auto& g : q->groupBy) bindExpr(g.get(), &scope);
  if (q->having) bindExpr(q->having.get(), &scope);
  // Any aggregate makes the query grouped, so SELECT COUNT(*) FROM t forms one group.
  bool grouped = !aggs.empty() || !q->groupBy.empty();
  if (grouped) {
    // every column outside an aggregate must be one of the grouping columns
    std::unordered_set<int> groupCols;
    // The grouping check below runs only when every GROUP BY item is a plain local column. With
    // expression groupings nothing is checked.
    bool onlyColumns = true;
    for (auto& g : q->groupBy) {
      if (g->kind == ExprKind::Column && static_cast<const ColumnExpr*>(g.get())->level == 0)
        groupCols.insert(static_cast<const ColumnExpr*>(g.get())->index);
      else onlyColumns = false;
    }
    // Looks for a local column that is neither inside an aggregate nor grouped, and names it as
    // exposed.column in error 8120.
    std::function<void(const Expr*)> check = [&](const Expr* x) {
      if (!x) return;
      switch (x->kind) {
        case ExprKind::Column: {
          auto c = static_cast<const ColumnExpr*>(x);
          if (c->level != 0 || groupCols.count(c->index)) return;
          u16 shown = c->parts.back();
          for (auto& src : scope.sources)
            if (c->index >= src.offset && c->index < src.offset + int(src.cols.size()))
              shown = src.exposed + u"." + src.cols[size_t(c->index - src.offset)].name;
          raise(8120, 16, w("Column '") + shown + w("' is invalid in the select list because it is not contained in either an aggregate function or the GROUP BY clause."), true);
        }
        case ExprKind::Func: {
          auto f = static_cast<const FuncExpr*>(x);
          if (f->isAggregate) return;
          for (auto& a : f->args) check(a.get());
          return;
        }
        case ExprKind::Unary: check(static_cast<const UnaryExpr*>(x)->arg.get()); return;
        case ExprKind::Binary: check(static_cast<const BinaryExpr*>(x)->l.get()); check(static_cast<const BinaryExpr*>(x)->r.get()); return;
        case ExprKind::Cast: check(static_cast<const CastExpr*>(x)->arg.get()); return;
        case ExprKind::IsNull: check(static_cast<const IsNullExpr*>(x)->arg.get()); return;
        case ExprKind::Case: {
          auto cs = static_cast<const CaseExpr*>(x);
          check(cs->operand.get());
          for (auto& wt : cs->whens) { check(wt.first.get()); check(wt.second.get()); }
          check(cs->elseExpr.get());
          return;
        }
        default: return;   // subqueries and predicates are not checked
      }
    };
    // Star-expanded items have no expression, so their source index is checked directly.
    if (onlyColumns) {
      for (auto& o : outItems) {
        if (o.srcIndex >= 0 && !groupCols.count(o.srcIndex)) {
          u16 shown = o.name;
          for (auto& src : scope.sources)
            if (o.srcIndex >= src.offset && o.srcIndex < src.offset + int(src.cols.size())) shown = src.exposed + u"." + o.name;
          raise(8120, 16, w("Column '") + shown + w("' is invalid in the select list because it is not contained in either an aggregate function or the GROUP BY clause."), true);
        }
        if (o.expr) check(o.expr);
      }
    }
  }

  // rep is the group's first row, used for grouped columns and HAVING. st holds the running
  // aggregate states and vals the finished values.
  struct Group { const Row* rep = nullptr; std::vector<AggState> st; std::vector<Value> vals; };
  std::vector<Group> groups;
  if (grouped) {
    std::unordered_map<std::string, size_t> gidx;
    auto addRow = [&](Group& g, const Row* r) {
      ctx.row = r;
      for (size_t a = 0; a < aggs.size(); ++a) {
        const FuncExpr* f = aggs[a];
        AggState& as = g.st[a];
        // COUNT(*) counts rows, NULLs included.
        if (f->star) { ++as.count; continue; }
        if (f->args.empty()) raise(174, 15, w("The ") + text::fromUtf8(text::upperAscii(f->name) == "COUNT" ? "count" : f->name) + w(" function requires 1 argument(s)."), true);
        Value v = eval(f->args[0].get(), ctx);
        // NULL inputs are ignored. With DISTINCT, a value already seen in this group is skipped
        // before it is counted.
        if (isNull(v)) continue;
        TypeInfo vt = fix(v, f->args[0]->st);
        if (f->distinct) {
          if (!as.seen) as.seen = std::make_unique<std::unordered_set<std::string>>();
          if (!as.seen->insert(valueKey(v)).second) continue;
        }
        ++as.count;
        const std::string& n = f->name;
        if (n == "COUNT" || n == "COUNT_BIG") continue;
        if (n == "MIN" || n == "MAX") {
          if (isNull(as.acc)) { as.acc = v; as.t = vt; }
          else {
            int cmp = compareValues(v, vt, as.acc, as.t);
            if ((n == "MIN" && cmp < 0) || (n == "MAX" && cmp > 0)) { as.acc = v; as.t = vt; }
          }
        } else if (n == "SUM" || n == "AVG") {
          if (isStringType(vt.type)) raise(8117, 16, w("Operand data type ") + w(typeName(vt.type)) + w(" is invalid for ") + text::fromUtf8(n == "SUM" ? "sum" : "avg") + w(" operator."), true);
          // Integers are summed as bigint and converted to the bound SUM or AVG type when the
          // group is finished.
          if (isIntegerType(vt.type)) { v = convert(v, vt, kBigInt); vt = kBigInt; }
          if (isNull(as.acc)) { as.acc = v; as.t = vt; }
          else { TypeInfo rt; as.acc = arith("+", as.acc, as.t, v, vt, rt); as.t = rt; }
        } else if (n == "STRING_AGG") {
          u16 sv = toText(v, vt);
          // Without a second argument the separator is empty.
          if (!as.sepSet) { Value sp = eval(f->args.size() > 1 ? f->args[1].get() : f->args[0].get(), ctx); as.sep = f->args.size() > 1 ? toText(sp, fix(sp, f->args[1]->st)) : u16(); as.sepSet = true; }
          if (isNull(as.acc)) as.acc = sv; else as.acc = std::get<u16>(as.acc) + as.sep + sv;
        } else {
          raise(40512, 16, w("The stand-in does not support the aggregate ") + text::fromUtf8(n) + u".", true);
        }
      }
    };
    for (const Row* r : filtered) {
      std::string k;
      ctx.row = r;
      // Rows whose key strings match share a group. Groups keep the order in which they were first
      // seen.
      for (auto& g : q->groupBy) { k += valueKey(eval(g.get(), ctx)); k.push_back('\x1f'); }
      auto [it, inserted] = gidx.try_emplace(k, groups.size());
      if (inserted) { groups.emplace_back(); groups.back().rep = r; groups.back().st.resize(aggs.size()); }
      addRow(groups[it->second], r);
    }
    // With no rows and no GROUP BY, one empty group still exists, so SELECT COUNT(*) over an empty
    // table returns 0 and SUM returns NULL.
    if (groups.empty() && q->groupBy.empty()) { groups.emplace_back(); groups.back().st.resize(aggs.size()); }
    for (auto& g : groups) {
      g.vals.resize(aggs.size());
      for (size_t a = 0; a < aggs.size(); ++a) {
        const std::string& n = aggs[a]->name;
        AggState& as = g.st[a];
        if (n == "COUNT") {
          // COUNT must fit in int. COUNT_BIG has no such limit.
          if (as.count > INT32_MAX) raise(8115, 16, w("Arithmetic overflow error converting expression to data type int."));
          g.vals[a] = as.count;
        } else if (n == "COUNT_BIG") g.vals[a] = as.count;
        else if (n == "AVG") {
          if (isNull(as.acc)) g.vals[a] = Value{};
          else {
            TypeInfo rt;
            // AVG is the accumulated sum divided by the count. For integer inputs the quotient
            // from arith is kept as is; for other inputs it is converted to the bound AVG type.
            Value avg = arith("/", as.acc, as.t, int64_t(as.count), kBigInt, rt);
            g.vals[a] = isIntegerType(as.t.type) ? avg : convert(avg, rt, aggs[a]->st);
          }
        } else if (n == "SUM") g.vals[a] = isNull(as.acc) ? Value{} : convert(as.acc, as.t, aggs[a]->st);
        else g.vals[a] = as.acc;
      }
    }
  }

  auto result = std::make_shared<Relation>();
  for (auto& o : outItems) {
    ColumnMeta m;
    m.name = o.name;
    // A star column copies its source metadata, but the identity flag is cleared.
    if (o.srcIndex >= 0) {
      for (auto& src : scope.sources)
        if (o.srcIndex >= src.offset && o.srcIndex < src.offset + int(src.cols.size())) m = src.cols[size_t(o.srcIndex - src.offset)];
      m.identity = false;
    } else {
      m.type = o.expr->st;
      m.nullable = true;
    }
    result->cols.push_back(m);
  }

  // ORDER BY keys: output column, or an expression of the source row
  struct OrderKey { int outCol = -1; const Expr* expr = nullptr; bool desc = false; };
  std::vector<OrderKey> okeys;
  // An ORDER BY item is tried as an ordinal first (ORDER BY 2 gives output column 1), then as the
  // alias of an aliased item. Otherwise it is bound against the source scope and evaluated per
  // row, so it may use columns that are not selected.
  for (auto& o : q->orderBy) {
    OrderKey k; k.desc = o.desc;
    if (o.expr->kind == ExprKind::Literal && static_cast<const LiteralExpr*>(o.expr.get())->value.index() == 1) {
      int64_t n = std::get<int64_t>(static_cast<const LiteralExpr*>(o.expr.get())->value);
      if (n < 1 || n > int64_t(outItems.size()))
        raise(108, 16, w("The ORDER BY position number ") + text::num(n) + w(" is out of range of the number of items in the select list."), true);
      k.outCol = int(n - 1);
    } else if (o.expr->kind == ExprKind::Column && static_cast<const ColumnExpr*>(o.expr.get())->parts.size() == 1) {
      const u16& nm = static_cast<const ColumnExpr*>(o.expr.get())->parts[0];
      for (size_t i = 0; i < outItems.size(); ++i)
        if (outItems[i].item && outItems[i].item->hasAlias && text::equal(outItems[i].name, nm)) { k.outCol = int(i); break; }
    }
    if (k.outCol < 0) {
      bindExpr(o.expr.get(), &scope);
      k.expr = o.expr.get();
    }
    okeys.push_back(k);
  }

  std::vector<Row> keys;
  // The sort keys are computed together with each output row, so they stay aligned with the rows
  // through DISTINCT, sorting and trimming.
  auto emit = [&](const Row* r, const std::vector<Value>* aggVals) {
    EvalCtx c = ctx; c.row = r ? r : &emptyRow; c.aggs = aggVals;
    Row out;
    out.reserve(outItems.size());
    for (auto& o : outItems) {
      if (o.srcIndex >= 0) out.push_back(r ? (*r)[size_t(o.srcIndex)] : Value{});
      else out.push_back(eval(o.expr, c));
    }
    if (!okeys.empty()) {
      Row k;
      for (auto& ok : okeys) k.push_back(ok.outCol >= 0 ? out[size_t(ok.outCol)] : eval(ok.expr, c));
      keys.push_back(std::move(k));
    }
    result->rows.push_back(std::move(out));
  };
  if (grouped) {
    std::vector<Row> nullRow;
    // The no-row group has no representative row, so an all-NULL row of full width stands in for
    // it.
    Row nulls(static_cast<size_t>(scope.width));
    for (auto& g : groups) {
      const Row* rep = g.rep ? g.rep : &nulls;
      // HAVING sees the representative row and the group's aggregate values.
      if (q->having) {
        EvalCtx c = ctx; c.row = rep; c.aggs = &g.vals;
        if (pred(q->having.get(), c) != Tri::True) continue;
      }
      emit(rep, &g.vals);
    }
  } else {
    result->rows.reserve(filtered.size());
    for (const Row* r : filtered) emit(r, nullptr);
  }
  // column types from the values when the static type was unknown
  for (size_t i = 0; i < result->cols.size(); ++i) {
    auto& col = result->cols[i];
    // A column whose static type was unknown takes the type of its first non-NULL value, or int if
    // every value is NULL.
    if (col.type.type == SqlType::SqlVariant) {
      col.type = kInt;
      for (auto& r : result->rows) if (!isNull(r[i])) { col.type = typeOfValue(r[i]); break; }
    }
  }

  // DISTINCT
  if (q->distinct) {
    std::unordered_set<std::string> seen;
    std::vector<Row> rowsOut, keysOut;
    // Duplicates are removed on the whole output row, keeping the first occurrence and its sort
    // key.
    for (size_t i = 0; i < result->rows.size(); ++i) {
      std::string k;
      for (auto& v : result->rows[i]) { k += valueKey(v); k.push_back('\x1f'); }
      if (!seen.insert(k).second) continue;
      rowsOut.push_back(std::move(result->rows[i]));
      if (!keys.empty()) keysOut.push_back(std::move(keys[i]));
    }
    result->rows = std::move(rowsOut);
    keys = std::move(keysOut);
  }
  // ORDER BY
  if (!okeys.empty()) {
    // The sort runs on positions. NULLs sort first in ascending order and last in descending
    // order, because the sign flips with desc.
    std::vector<size_t> perm(result->rows.size());
    for (size_t i = 0; i < perm.size(); ++i) perm[i] = i;
    std::vector<TypeInfo> kt;
    for (auto& ok : okeys) kt.push_back(ok.outCol >= 0 ? result->cols[size_t(ok.outCol)].type : ok.expr->st);
    auto less = [&](size_t a, size_t b) {
      for (size_t k = 0; k < okeys.size(); ++k) {
        const Value& x = keys[a][k]; const Value& y = keys[b][k];
        int c;
        if (isNull(x) || isNull(y)) c = isNull(x) == isNull(y) ? 0 : isNull(x) ? -1 : 1;
        else c = compareValues(x, fix(x, kt[k]), y, fix(y, kt[k]));
        if (c != 0) return okeys[k].desc ? c > 0 : c < 0;
      }
      return false;
    };
    std::stable_sort(perm.begin(), perm.end(), less);
    std::vector<Row> sorted, sortedKeys;
    sorted.reserve(perm.size());
    for (size_t i : perm) { sorted.push_back(std::move(result->rows[i])); sortedKeys.push_back(std::move(keys[i])); }
    result->rows = std::move(sorted);
    keys = std::move(sortedKeys);
    // OFFSET is applied only inside an ORDER BY, and FETCH only after OFFSET.
    if (q->offset) {
      int64_t off = evalInt(q->offset.get());
      if (off < 0) raise(10742, 16, w("The offset specified in a OFFSET clause may not be negative."), true);
      size_t o = std::min<size_t>(size_t(off), result->rows.size());
      result->rows.erase(result->rows.begin(), result->rows.begin() + long(o));
      keys.erase(keys.begin(), keys.begin() + long(o));
      if (q->fetch) {
        int64_t n = evalInt(q->fetch.get());
        if (n < 1) raise(10744, 16, w("The number of rows provided for a FETCH clause must be greater then zero."), true);
        // A FETCH larger than the remaining rows keeps them all.
        if (size_t(n) < result->rows.size()) { result->rows.resize(size_t(n)); keys.resize(size_t(n)); }
      }
    }
    (void)less;
  }
  // TOP
  if (q->top) {
    // TOP is evaluated once as a constant, so it cannot reference columns.
    Value tv = evalConst(q->top.get());
    size_t n;
    if (q->topPercent) {
      double p = isNull(tv) ? 0 : std::get<double>(convert(tv, fix(tv, q->top->st), kFloat));
      if (p < 0 || p > 100) raise(1031, 16, w("Percent values must be between 0 and 100."), true);
      // PERCENT rounds up, so 50 percent of 7 rows keeps 4.
      n = size_t(std::ceil(double(result->rows.size()) * p / 100.0));
    } else {
      if (isNull(tv)) n = 0;
      else {
        int64_t x = std::get<int64_t>(convert(tv, fix(tv, q->top->st), kBigInt));
        if (x < 0) raise(1060, 16, w("The number of rows in the TOP clause must be an integer."), true);
        n = size_t(x);
      }
    }
    if (n < result->rows.size()) {
      size_t keep = n;
      // WITH TIES keeps extending past n while a row's sort keys equal those of row n - 1. It
      // needs ORDER BY keys.
      if (q->withTies && n > 0 && !keys.empty()) {
        while (keep < result->rows.size()) {
          bool same = true;
          for (size_t k = 0; k < okeys.size(); ++k)
            if (compareValues(keys[keep][k], fix(keys[keep][k], okeys[k].outCol >= 0 ? result->cols[size_t(okeys[k].outCol)].type : okeys[k].expr->st),
                              keys[n - 1][k], fix(keys[n - 1][k], okeys[k].outCol >= 0 ? result->cols[size_t(okeys[k].outCol)].type : okeys[k].expr->st)) != 0) { same = false; break; }
          if (!same) break;
          ++keep;
        }
      }
      result->rows.resize(keep);
    }
  }
  // variable assignment
  if (assign) {
    // Each row assigns every variable in turn, so the last row's values remain. Zero rows leave
    // the variables unchanged.
    for (auto& r : result->rows) {
      for (size_t i = 0; i < outItems.size(); ++i) {
        const SelectItem* it = outItems[i].item;
        setVar(it->assignVar, r[i], fix(r[i], result->cols[i].type));
      }
    }
    // The result's columns are cleared, so an assignment SELECT produces a relation with no
    // columns.
    assignedRows_ = int64_t(result->rows.size());
    result->cols.clear();
  }
  if (scope.outerRefs == outerRefsBefore && outer && !assign && q->top == nullptr) {
    // an uncorrelated subquery gives the same rows for every outer row
    resultCache[q] = result;
  }
  return result;
}

// ---------------- system views ----------------

std::shared_ptr<Relation> Exec::systemView(const std::shared_ptr<Database>& db, const u16& name, const u16* nameFilter) {
  // Builds a catalog view in memory from engine and database state. name is the upper-cased key,
  // and INFORMATION_SCHEMA names keep their prefix. nameFilter comes from scanNamed and limits
  // rows in the branches that use it. An unknown name returns nullptr, and the caller raises 208.
  u16 n = text::key(name);
  auto rel = std::make_shared<Relation>();
  auto col = [&](const char* nm, TypeInfo t, bool nullable = true) { rel->cols.push_back(ColumnMeta{w(nm), t, nullable, false}); };
  auto bitv = [](bool b) { return Value{int64_t(b ? 1 : 0)}; };
  auto sysadmin = isSysadmin();
  if (n == u"SERVER_PRINCIPALS" || n == u"SQL_LOGINS") {
    bool sqlLogins = n == u"SQL_LOGINS";
    col("name", kSysname, false); col("principal_id", kInt, false); col("sid", varbinary(85)); col("type", chr(1), false);
    col("type_desc", nvarchar(60)); col("is_disabled", kBit); col("create_date", kDateTime, false); col("modify_date", kDateTime, false);
    col("default_database_name", kSysname); col("default_language_name", kSysname); col("credential_id", kInt);
    col("owning_principal_id", kInt); col("is_fixed_role", kBit, false);
    if (sqlLogins) { col("is_policy_checked", kBit); col("is_expiration_checked", kBit); col("password_hash", varbinary(256)); }
    auto me = effLogin();
    // Without seeAll, only fixed server roles, the caller's own login and the login with id 1 are
    // listed.
    bool seeAll = sysadmin || hasServerRole(4);
    auto add = [&](const Login& l) {
      // SQL_LOGINS lists logins of type 'S' only and adds three extra columns.
      if (sqlLogins && l.type != 'S') return;
      if (!seeAll && !(l.type == 'R' && l.fixedRole) && l.id != me->id && l.id != 1) return;
      Row r{l.name, int64_t(l.id), l.sid, u16(1, char16_t(l.type)), w(l.type == 'S' ? "SQL_LOGIN" : "SERVER_ROLE"),
            bitv(l.disabled), l.created, l.modified};
      // Only SQL logins report a default database and language; roles report NULL.
      if (l.type == 'S') { r.push_back(l.defaultDb); r.push_back(u16(u"us_english")); }
      else { r.push_back(Value{}); r.push_back(Value{}); }
      r.push_back(Value{});
      r.push_back(l.type == 'R' ? Value{int64_t(l.owningId)} : Value{});
      r.push_back(bitv(l.fixedRole));
      if (sqlLogins) { r.push_back(bitv(l.checkPolicy)); r.push_back(bitv(l.checkExpiration)); r.push_back(Bytes("\x02\x00", 2)); }
      rel->rows.push_back(std::move(r));
    };
    // With a filter, the name is looked up directly instead of scanning every principal.
    if (nameFilter) { if (auto l = e.findLogin(*nameFilter)) add(*l); }
    else for (auto& [id, l] : e.serverPrincipals) add(*l);
    return rel;
  }
  if (n == u"SERVER_ROLE_MEMBERS") {
    col("role_principal_id", kInt, false); col("member_principal_id", kInt, false);
    for (auto& [r, m] : e.serverRoleMembers) rel->rows.push_back(Row{int64_t(r), int64_t(m)});
    return rel;
  }
  if (n == u"DATABASE_PRINCIPALS") {
    col("name", kSysname, false); col("principal_id", kInt, false); col("type", chr(1), false); col("type_desc", nvarchar(60));
    col("default_schema_name", kSysname); col("create_date", kDateTime, false); col("modify_date", kDateTime, false);
    col("owning_principal_id", kInt); col("sid", varbinary(85)); col("is_fixed_role", kBit, false);
    col("authentication_type", kInt, false); col("authentication_type_desc", nvarchar(60));
    auto me = effUser(*db);
    // Without seeAll, SQL users with an id above 4 other than the caller are hidden, while roles
    // and low ids are always listed.
    bool seeAll = isDbo(*db) || hasDbRole(*db, 16385) || hasDbRole(*db, 16386);
    const Value sqlUser{u16(u"SQL_USER")}, dbRole{u16(u"DATABASE_ROLE")}, instance{u16(u"INSTANCE")}, none{u16(u"NONE")};
    const Value typeS{u16(u"S")}, typeR{u16(u"R")};
    rel->rows.reserve(nameFilter ? 1 : db->principals.size());
    auto add = [&](const DbPrincipal& p) {
      if (!seeAll && p.type == 'S' && p.id > 4 && (!me || me->id != p.id)) return;
      // Only SQL users with a login and an id other than 3 or 4 report an authentication type.
      bool hasAuth = p.type == 'S' && !p.withoutLogin && p.id != 3 && p.id != 4;
      Row r;
      r.reserve(12);
      r.emplace_back(p.name);
      r.emplace_back(int64_t(p.id));
      r.push_back(p.type == 'S' ? typeS : typeR);
      r.push_back(p.type == 'S' ? sqlUser : dbRole);
      r.push_back(p.type == 'S' ? Value{p.defaultSchema} : Value{});
      r.emplace_back(p.created);
      r.emplace_back(p.modified);
      r.push_back(p.type == 'R' ? Value{int64_t(p.owningId)} : Value{});
      r.push_back(p.sid.empty() ? Value{} : Value{p.sid});
      r.push_back(bitv(p.fixedRole));
      r.emplace_back(int64_t(hasAuth ? 1 : 0));
      r.push_back(hasAuth ? instance : none);
      rel->rows.push_back(std::move(r));
    };
    if (nameFilter) { if (auto p = db->principal(*nameFilter)) add(*p); }
    else for (auto& [id, p] : db->principals) add(*p);
    return rel;
  }
  if (n == u"DATABASE_ROLE_MEMBERS") {
    col("role_principal_id", kInt, false); col("member_principal_id", kInt, false);
    for (auto& [r, m] : db->roleMembers) rel->rows.push_back(Row{int64_t(r), int64_t(m)});
    return rel;
  }
  if (n == u"DATABASES") {
    col("name", kSysname); col("database_id", kInt, false); col("source_database_id", kInt); col("owner_sid", varbinary(85));
    col("create_date", kDateTime, false); col("compatibility_level", TypeInfo{SqlType::TinyInt, 1, 3, 0}, false);
    col("collation_name", kSysname); col("user_access", TypeInfo{SqlType::TinyInt, 1, 3, 0}); col("user_access_desc", nvarchar(60));
    col("is_read_only", kBit); col("state", TypeInfo{SqlType::TinyInt, 1, 3, 0}); col("state_desc", nvarchar(60));
    std::vector<std::shared_ptr<Database>> dbs;
    // Databases are listed in id order. Every column besides name, id and create date carries a
    // constant.
    for (auto& [k, d] : e.databases) if (!nameFilter || text::equal(d->name, *nameFilter)) dbs.push_back(d);
    std::sort(dbs.begin(), dbs.end(), [](auto& a, auto& b) { return a->id < b->id; });
    for (auto& d : dbs)
      rel->rows.push_back(Row{d->name, int64_t(d->id), Value{}, Bytes(1, '\x01'), d->created, int64_t(160),
                              u16(u"SQL_Latin1_General_CP1_CI_AS"), int64_t(0), u16(u"MULTI_USER"), int64_t(0), int64_t(0), u16(u"ONLINE")});
    return rel;
  }
  if (n == u"SCHEMAS") {
    col("name", kSysname, false); col("schema_id", kInt, false); col("principal_id", kInt);
    // The same four schemas are listed for every database.
    rel->rows.push_back(Row{u16(u"dbo"), int64_t(1), int64_t(1)});
    rel->rows.push_back(Row{u16(u"guest"), int64_t(2), int64_t(2)});
    rel->rows.push_back(Row{u16(u"INFORMATION_SCHEMA"), int64_t(3), int64_t(3)});
    rel->rows.push_back(Row{u16(u"sys"), int64_t(4), int64_t(4)});
    return rel;
  }
  if (n == u"OBJECTS" || n == u"TABLES" || n == u"VIEWS" || n == u"PROCEDURES" || n == u"ALL_OBJECTS") {
    col("name", kSysname, false); col("object_id", kInt, false); col("principal_id", kInt); col("schema_id", kInt, false);
    col("parent_object_id", kInt, false); col("type", chr(2)); col("type_desc", nvarchar(60));
    col("create_date", kDateTime, false); col("modify_date", kDateTime, false); col("is_ms_shipped", kBit, false);
    auto add = [&](const u16& nm, int id, const char* type, const char* desc, const DateTimeValue& cr) {
      if (nameFilter && !text::equal(nm, *nameFilter)) return;
      rel->rows.push_back(Row{nm, int64_t(id), Value{}, int64_t(1), int64_t(0), w(type), w(desc), cr, cr, int64_t(0)});
    };
    // OBJECTS and ALL_OBJECTS combine tables, views and procedures, and the other names list only
    // their own kind.
    bool all = n == u"OBJECTS" || n == u"ALL_OBJECTS";
    std::vector<std::pair<int, std::function<void()>>> items;
    if (all || n == u"TABLES") for (auto& [k, t] : db->tables) add(t->name, t->objectId, "U ", "USER_TABLE", t->created);
    if (all || n == u"VIEWS") for (auto& [k, v] : db->views) add(v->name, v->objectId, "V ", "VIEW", v->created);
    if (all || n == u"PROCEDURES") for (auto& [k, p] : db->procs) add(p->name, p->objectId, "P ", "SQL_STORED_PROCEDURE", p->created);
    // In tempdb, session temp tables appear under a padded name: the name plus underscores up to
    // 116 characters, then a suffix. #t gets 114 underscores.
    if (text::equal(db->name, u"tempdb") && (all || n == u"TABLES"))
      for (auto& [k, t] : s.tempTables) add(t->name + u16(std::max<size_t>(0, 116 - t->name.size()), u'_') + u"000000000001", t->objectId, "U ", "USER_TABLE", t->created);
    // Rows are ordered by object_id.
    std::sort(rel->rows.begin(), rel->rows.end(), [](const Row& a, const Row& b) { return std::get<int64_t>(a[1]) < std::get<int64_t>(b[1]); });
    return rel;
  }
  if (n == u"COLUMNS") {
    col("object_id", kInt, false); col("name", kSysname); col("column_id", kInt, false); col("system_type_id", TypeInfo{SqlType::TinyInt, 1, 3, 0}, false);
    col("user_type_id", kInt, false); col("max_length", TypeInfo{SqlType::SmallInt, 2, 5, 0}, false);
    col("precision", TypeInfo{SqlType::TinyInt, 1, 3, 0}, false); col("scale", TypeInfo{SqlType::TinyInt, 1, 3, 0}, false);
    col("is_nullable", kBit); col("is_identity", kBit, false);
    // Maps each SqlType to the numeric id reported in both system_type_id and user_type_id. A type
    // not listed gives 0.
    auto typeId = [](SqlType t) {
      switch (t) {
        case SqlType::Int: return 56; case SqlType::BigInt: return 127; case SqlType::SmallInt: return 52; case SqlType::TinyInt: return 48;
        case SqlType::Bit: return 104; case SqlType::Decimal: return 106; case SqlType::Numeric: return 108; case SqlType::Money: return 60;
        case SqlType::SmallMoney: return 122; case SqlType::Float: return 62; case SqlType::Real: return 59; case SqlType::DateTime: return 61;
        case SqlType::SmallDateTime: return 58; case SqlType::DateTime2: return 42; case SqlType::Date: return 40; case SqlType::Time: return 41;
        case SqlType::Char: return 175; case SqlType::VarChar: return 167; case SqlType::NChar: return 239; case SqlType::NVarChar: return 231;
        case SqlType::Text: return 35; case SqlType::NText: return 99; case SqlType::Binary: return 173; case SqlType::VarBinary: return 165;
        case SqlType::Image: return 34; case SqlType::UniqueIdentifier: return 36; case SqlType::Xml: return 241; case SqlType::SqlVariant: return 98;
      }
      return 0;
    };
    auto addTable = [&](const TableDef& t) {
      for (size_t i = 0; i < t.cols.size(); ++i) {
        const auto& c = t.cols[i];
        int len = c.type.length;
        // max_length is in bytes, so Unicode lengths double: nvarchar(10) gives 20. Max types keep
        // -1.
        if (isStringType(c.type.type) && isUnicodeType(c.type.type) && len > 0) len *= 2;
        if (isIntegerType(c.type.type) || isNumericType(c.type.type) || isDateType(c.type.type)) len = c.type.length;
        // Decimal and numeric storage size follows precision bands: up to 9 gives 5, up to 19
        // gives 9, up to 28 gives 13, and beyond that 17. Precision 10 reports 9.
        if (c.type.type == SqlType::Decimal || c.type.type == SqlType::Numeric) len = c.type.precision <= 9 ? 5 : c.type.precision <= 19 ? 9 : c.type.precision <= 28 ? 13 : 17;
        if (c.type.type == SqlType::Text || c.type.type == SqlType::NText || c.type.type == SqlType::Image) len = 16;
        rel->rows.push_back(Row{int64_t(t.objectId), c.name, int64_t(i + 1), int64_t(typeId(c.type.type)), int64_t(typeId(c.type.type)),
                                int64_t(len), int64_t(c.type.precision), int64_t(c.type.scale), bitv(c.nullable), bitv(c.identity)});
      }
    };
    for (auto& [k, t] : db->tables) addTable(*t);
    if (text::equal(db->name, u"tempdb")) for (auto& [k, t] : s.tempTables) addTable(*t);
    return rel;
  }
  if (n == u"DM_EXEC_SESSIONS" || n == u"DM_EXEC_REQUESTS" || n == u"DM_EXEC_CONNECTIONS" || n == u"SYSPROCESSES") {
    bool req = n == u"DM_EXEC_REQUESTS", conn = n == u"DM_EXEC_CONNECTIONS";
    TypeInfo sm{SqlType::SmallInt, 2, 5, 0};
    if (req) {
      col("session_id", sm, false); col("request_id", kInt, false); col("start_time", kDateTime, false); col("status", nvarchar(30), false);
      col("command", nvarchar(32), false); col("database_id", sm, false); col("user_id", kInt, false); col("connection_id", kGuid);
      col("blocking_session_id", sm); col("open_transaction_count", kInt, false); col("transaction_isolation_level", sm, false);
    } else if (conn) {
      col("session_id", kInt); col("connection_id", kGuid, false); col("net_transport", nvarchar(40), false);
      col("encrypt_option", nvarchar(40), false); col("auth_scheme", nvarchar(40), false); col("client_net_address", varchar(48));
    } else {
      col("session_id", sm, false); col("login_time", kDateTime, false); col("host_name", kSysname); col("program_name", kSysname);
      col("host_process_id", kInt); col("login_name", kSysname, false); col("status", nvarchar(30), false);
      col("database_id", sm); col("original_login_name", kSysname, false); col("is_user_process", kBit, false);
      col("open_transaction_count", kInt); col("transaction_isolation_level", sm);
    }
    // Without seeAll, only the caller's own session is listed.
    bool seeAll = sysadmin || hasServerRole(7);
    for (auto& [spid, ss] : e.sessions) {
      if (!seeAll && ss != &s) continue;
      // Requests list running sessions only.
      if (req && !ss->running) continue;
      auto d = e.findDb(ss->db);
      // A session whose database is not found reports database id 1.
      int64_t dbid = d ? d->id : 1;
      if (req)
        rel->rows.push_back(Row{int64_t(spid), int64_t(0), nowLocal(), u16(u"running"), u16(u"SELECT"), dbid, int64_t(1),
                                ss->connectionId, int64_t(0), int64_t(ss->trancount), int64_t(2)});
      else if (conn)
        rel->rows.push_back(Row{int64_t(spid), ss->connectionId, u16(u"TCP"), u16(ss->encrypted ? u"TRUE" : u"FALSE"),
                                u16(u"SQL"), u16(u"127.0.0.1")});
      else
        rel->rows.push_back(Row{int64_t(spid), ss->loginTime, ss->hostName, ss->appName, int64_t(ss->clientPid),
                                ss->login ? ss->login->name : u16(), u16(ss->running ? u"running" : u"sleeping"), dbid,
                                ss->login ? ss->login->name : u16(), int64_t(1), int64_t(ss->trancount), int64_t(2)});
    }
    return rel;
  }
  if (n == u"DM_OS_RING_BUFFERS") {
    // Only the columns are defined, so this view returns no rows.
    col("ring_buffer_address", varbinary(8), false); col("ring_buffer_type", nvarchar(60), false);
    col("timestamp", kBigInt, false); col("record", nvarchar(3072));
    return rel;
  }
  if (n == u"INFORMATION_SCHEMA.TABLES") {
    col("TABLE_CATALOG", kSysname); col("TABLE_SCHEMA", kSysname); col("TABLE_NAME", kSysname, false); col("TABLE_TYPE", varchar(10));
    // Every table and view is reported in schema dbo. Session temp tables are not included.
    for (auto& [k, t] : db->tables) rel->rows.push_back(Row{db->name, u16(u"dbo"), t->name, u16(u"BASE TABLE")});
    for (auto& [k, v] : db->views) rel->rows.push_back(Row{db->name, u16(u"dbo"), v->name, u16(u"VIEW")});
    return rel;
  }
  if (n == u"INFORMATION_SCHEMA.COLUMNS") {
    col("TABLE_CATALOG", kSysname); col("TABLE_SCHEMA", kSysname); col("TABLE_NAME", kSysname, false); col("COLUMN_NAME", kSysname);
    col("ORDINAL_POSITION", kInt); col("IS_NULLABLE", varchar(3)); col("DATA_TYPE", nvarchar(128)); col("CHARACTER_MAXIMUM_LENGTH", kInt);
    for (auto& [k, t] : db->tables)
      for (size_t i = 0; i < t->cols.size(); ++i) {
        const auto& c = t->cols[i];
        rel->rows.push_back(Row{db->name, u16(u"dbo"), t->name, c.name, int64_t(i + 1), u16(c.nullable ? u"YES" : u"NO"),
                                w(typeName(c.type.type)), isStringType(c.type.type) ? Value{int64_t(c.type.length)} : Value{}});
      }
    return rel;
  }
  // A name matching no branch is unknown to the catalog.
  return nullptr;
}

}  // namespace standin::eng
