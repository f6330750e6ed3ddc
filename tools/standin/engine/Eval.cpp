// Evaluation of bound expressions: values, three-valued conditions, LIKE, and the
// statement helpers that evaluate a piece of syntax without rows.
#include "tools/standin/engine/Binder.h"
#include "tools/standin/engine/Exec.h"

#include <climits>
#include <functional>

namespace standin::eng {

namespace {

// Maps a three-way comparison result c (negative, zero, positive) to True or False for the
// operator in op. Any op that is not "=", "<>", "<", ">" or "<=" is treated as ">=". For example,
// c = -1 with "<=" gives True. It never returns Unknown, so callers must handle nulls before
// calling it.
Tri fromComparison(int c, const std::string& op) {
  bool r = op == "=" ? c == 0 : op == "<>" ? c != 0 : op == "<" ? c < 0 : op == ">" ? c > 0 : op == "<=" ? c <= 0 : c >= 0;
  return r ? Tri::True : Tri::False;
}

// Turns a condition into a value: Unknown becomes a null Value, True becomes int64 1 and False
// becomes 0.
Value truth(Tri t) { return t == Tri::Unknown ? Value{} : Value{int64_t(t == Tri::True)}; }

// A call of a scalar function over bound arguments.
class BoundCall : public FnCall {
public:
  // Adapts a bound Func node to the FnCall interface by holding references to the node and the
  // context. It is built on the stack in eval, so it must not outlive that call. A null argument
  // pointer reads as a null value of type kVariant.
  BoundCall(Exec& ex, const BExpr& f, const EvalCtx& c) : FnCall(ex, f.name, f.type), f_(f), c_(c) {}
  size_t count() const override { return f_.args.size(); }
  // Evaluates the argument on each call, with no caching, so asking twice runs a subquery argument
  // twice.
  Value arg(size_t i) override { return f_.args[i] ? ex.eval(*f_.args[i], c_) : Value{}; }
  TypeInfo argType(size_t i) const override { return f_.args[i] ? f_.args[i]->type : kVariant; }
  bool argIsLiteral(size_t i) const override { return f_.args[i] && f_.args[i]->op == BOp::Literal; }
  Tri test(size_t i) override { return ex.test(*f_.args[i], c_); }
  // Returns the node's word whatever index is asked for.
  u16 word(size_t) const override { return f_.word; }

private:
  const BExpr& f_;
  const EvalCtx& c_;
};

}  // namespace

// Matches s against a LIKE pattern p with %, _, [..], [^..] and the escape character esc, where 0
// means none. Characters are compared through text::foldChar. Trailing blanks of s are dropped but
// those of p are not, so "ab " LIKE "ab" holds while "ab" LIKE "ab " does not.
bool likeMatch(const u16& s, const u16& p, char16_t esc) {
  // a matcher with backtracking on '%'
  size_t n = s.size();
  while (n > 0 && s[n - 1] == u' ') --n;   // trailing blanks are not significant for the match
  // i indexes the text and j the pattern. std::function lets the lambda call itself when a %
  // backtracks.
  std::function<bool(size_t, size_t)> m = [&](size_t i, size_t j) -> bool {
    while (j < p.size()) {
      char16_t c = p[j];
      // The escape character makes the next pattern character literal. An escape as the last
      // pattern character falls through and is matched as an ordinary character.
      if (esc && c == esc && j + 1 < p.size()) {
        if (i >= n || text::foldChar(s[i]) != text::foldChar(p[j + 1])) return false;
        ++i; j += 2;
        continue;
      }
      if (c == u'%') {
        while (j < p.size() && p[j] == u'%') ++j;
        // A run of % at the end of the pattern matches any remaining text.
        if (j == p.size()) return true;
        // Tries every split of the rest of the text, k = i through n, so % can also match an empty
        // tail.
        for (size_t k = i; k <= n; ++k) if (m(k, j)) return true;
        return false;
      }
      if (c == u'_') { if (i >= n) return false; ++i; ++j; continue; }
      if (c == u'[') {
        size_t k = j + 1;
        bool neg = false;
        if (k < p.size() && p[k] == u'^') { neg = true; ++k; }
        bool matched = false;
        size_t start = k;
        // A ']' right after '[' or '[^' is a member of the set, not its end.
        while (k < p.size() && (p[k] != u']' || k == start)) {
          // "x-y" is a range unless the character after '-' is ']'. So "[a-]" holds 'a', '-'.
          if (k + 2 < p.size() && p[k + 1] == u'-' && p[k + 2] != u']') {
            if (i < n && text::foldChar(s[i]) >= text::foldChar(p[k]) && text::foldChar(s[i]) <= text::foldChar(p[k + 2])) matched = true;
            k += 3;
          } else {
            if (i < n && text::foldChar(s[i]) == text::foldChar(p[k])) matched = true;
            ++k;
          }
        }
        // Without a closing bracket, '[' matches itself, unfolded, and j advances by one so the
        // characters after it are matched as ordinary pattern.
        if (k >= p.size()) {   // no closing bracket: a literal '['
          if (i >= n || s[i] != u'[') return false;
          ++i; ++j;
          continue;
        }
        // A plain set needs a match and a negated set needs none.
        if (i >= n || matched == neg) return false;
        ++i; j = k + 1;
        continue;
      }
      if (i >= n || text::foldChar(s[i]) != text::foldChar(c)) return false;
      ++i; ++j;
    }
    // the pattern is consumed; the rest of the text may only be blanks
    return i >= n;
  };
  return m(0, 0);
}

// Evaluates a condition three-valued. AND and OR skip their right side when the left side decides
// the result, so an error on the right is not raised. For example, Unknown AND False gives False,
// and Unknown OR False gives Unknown.
Tri Exec::test(const BExpr& e, const EvalCtx& c) {
  auto value = [&](size_t i) { return eval(*e.args[i], c); };
  auto typeOf = [&](size_t i, const Value& v) { return valueType(v, e.args[i]->type); };
  switch (e.op) {
    case BOp::And: {
      Tri l = test(*e.args[0], c);
      if (l == Tri::False) return Tri::False;
      Tri r = test(*e.args[1], c);
      if (r == Tri::False) return Tri::False;
      return (l == Tri::True && r == Tri::True) ? Tri::True : Tri::Unknown;
    }
    case BOp::Or: {
      Tri l = test(*e.args[0], c);
      if (l == Tri::True) return Tri::True;
      Tri r = test(*e.args[1], c);
      if (r == Tri::True) return Tri::True;
      return (l == Tri::False && r == Tri::False) ? Tri::False : Tri::Unknown;
    }
    case BOp::Compare: {
      Value l = value(0), r = value(1);
      if (isNull(l) || isNull(r)) return Tri::Unknown;
      return fromComparison(compareValues(l, typeOf(0, l), r, typeOf(1, r)), e.name);
    }
    case BOp::Not: {
      Tri t = test(*e.args[0], c);
      return t == Tri::Unknown ? t : t == Tri::True ? Tri::False : Tri::True;
    }
    // IS NULL is never Unknown; negated is IS NOT NULL.
    case BOp::IsNull: return (isNull(value(0)) != e.negated) ? Tri::True : Tri::False;
    case BOp::Like: {
      Value v = value(0), p = value(1);
      if (isNull(v) || isNull(p)) return Tri::Unknown;
      char16_t esc = 0;
      // The escape is evaluated only after both operands prove non-null. A null escape makes the
      // predicate Unknown, and anything other than exactly one character raises 506.
      if (e.args.size() > 2) {
        Value ev = value(2);
        if (isNull(ev)) return Tri::Unknown;
        u16 es = toText(ev, typeOf(2, ev));
        if (es.size() != 1) raise(506, 16, w("The invalid escape character \"") + es + w("\" was specified in a LIKE predicate."));
        esc = es[0];
      }
      bool m = likeMatch(toText(v, typeOf(0, v)), toText(p, typeOf(1, p)), esc);
      return (m != e.negated) ? Tri::True : Tri::False;
    }
    case BOp::Between: {
      Value v = value(0), lo = value(1), hi = value(2);
      // Split into v >= lo and v <= hi. For v = 5, lo = NULL, hi = 3, t1 is Unknown and t2 is
      // False, so r is False and NOT BETWEEN gives True. Negation flips only definite results.
      Tri t1 = (isNull(v) || isNull(lo)) ? Tri::Unknown : fromComparison(compareValues(v, typeOf(0, v), lo, typeOf(1, lo)), ">=");
      Tri t2 = (isNull(v) || isNull(hi)) ? Tri::Unknown : fromComparison(compareValues(v, typeOf(0, v), hi, typeOf(2, hi)), "<=");
      Tri r = (t1 == Tri::False || t2 == Tri::False) ? Tri::False : (t1 == Tri::True && t2 == Tri::True) ? Tri::True : Tri::Unknown;
      if (e.negated && r != Tri::Unknown) r = r == Tri::True ? Tri::False : Tri::True;
      return r;
    }
    case BOp::InList: {
      Value v = value(0);
      if (isNull(v)) return Tri::Unknown;
      bool unknown = false;
      // A match returns at once, and null items matter only when nothing matches. For example, 1
      // IN (NULL, 1) is True, while 2 IN (NULL, 1) and 2 NOT IN (NULL, 1) are both Unknown.
      for (size_t i = 1; i < e.args.size(); ++i) {
        Value y = value(i);
        if (isNull(y)) { unknown = true; continue; }
        if (compareValues(v, typeOf(0, v), y, typeOf(i, y)) == 0) return e.negated ? Tri::False : Tri::True;
      }
      if (unknown) return Tri::Unknown;
      return e.negated ? Tri::True : Tri::False;
    }
    case BOp::InQuery: {
      Value v = value(0);
      // The subquery runs with c as its outer context, so correlated columns resolve. It runs and
      // its column count is checked before v's nullness is looked at.
      auto rel = execQuery(*e.query, &c);
      if (rel->cols.size() != 1)
        raise(116, 16, w("Only one expression can be specified in the select list when the subquery is not introduced with EXISTS."), true);
      // An empty result decides the predicate even for a null v: False, or True when negated.
      if (rel->rows.empty()) return e.negated ? Tri::True : Tri::False;
      if (isNull(v)) return Tri::Unknown;
      bool unknown = false;
      for (auto& r : rel->rows) {
        if (isNull(r[0])) { unknown = true; continue; }
        if (compareValues(v, typeOf(0, v), r[0], valueType(r[0], rel->cols[0].type)) == 0) return e.negated ? Tri::False : Tri::True;
      }
      if (unknown) return Tri::Unknown;
      return e.negated ? Tri::True : Tri::False;
    }
    // EXISTS only tests for rows; the column count is not checked.
    case BOp::Exists: return execQuery(*e.query, &c)->rows.empty() ? Tri::False : Tri::True;
    default: break;
  }
  // Reached by any node that is not a condition, such as a column or arithmetic used where a
  // condition is expected.
  raise(4145, 15, w("An expression of non-boolean type specified in a context where a condition is expected."), true);
}

Value Exec::eval(const BExpr& e, const EvalCtx& c) {
  switch (e.op) {
    case BOp::Literal: return e.value;
    case BOp::Column: {
      const EvalCtx* k = &c;
      // e.level counts how many outer contexts to climb; 0 is the current row.
      for (int i = 0; i < e.level && k; ++i) k = k->outer;
      // A missing context or row, or an index past the row's end, yields null. evalConst relies on
      // this with its empty row.
      if (!k || !k->row || e.index >= int(k->row->size())) return Value{};
      return (*k->row)[size_t(e.index)];
    }
    case BOp::Var: return e.var->value;
    case BOp::Global: return e.global->eval(*this);
    case BOp::Not: case BOp::Compare: case BOp::And: case BOp::Or: case BOp::IsNull: case BOp::Like:
    case BOp::Between: case BOp::InList: case BOp::InQuery: case BOp::Exists:
      // A condition used as a value goes through test and truth, giving 1, 0 or NULL.
      return truth(test(e, c));
    case BOp::Neg: case BOp::BitNot: {
      const BExpr& a = *e.args[0];
      Value v = eval(a, c);
      if (isNull(v)) return v;
      if (e.op == BOp::BitNot) {
        // Variant index 1 is the int64 alternative; only that alternative takes '~'.
        if (v.index() != 1) raise(8117, 16, w("Operand data type ") + w(typeName(valueType(v, a.type).type)) + w(" is invalid for '~' operator."), true);
        int64_t x = ~std::get<int64_t>(v);
        // Masks to the operand's width. For a bit 1, ~1 is -2 and &1 gives 0; for tinyint 0, ~0
        // gives 255 rather than -1.
        if (a.type.type == SqlType::Bit) x &= 1;
        else if (a.type.type == SqlType::TinyInt) x &= 0xFF;
        return x;
      }
      switch (v.index()) {
        case 1: {
          int64_t x = std::get<int64_t>(v);
          // -INT32_MIN does not fit an int and -INT64_MIN fits no int64, so both raise 8115.
          if ((a.type.type == SqlType::Int && x == INT32_MIN) || x == INT64_MIN)
            raise(8115, 16, w("Arithmetic overflow error converting expression to data type int."));
          return -x;
        }
        case 2: return -std::get<double>(v);
        // A Decimal is negated through its unscaled value; the scale is kept.
        case 3: { Decimal d = std::get<Decimal>(v); d.unscaled = -d.unscaled; return d; }
        default: raise(8117, 16, w("Operand data type ") + w(typeName(valueType(v, a.type).type)) + w(" is invalid for minus operator."), true);
      }
    }
    case BOp::Arith: {
      Value l = eval(*e.args[0], c), r = eval(*e.args[1], c);
      // The result type arith reports through rt is not used here.
      TypeInfo rt;
      return arith(e.name, l, valueType(l, e.args[0]->type), r, valueType(r, e.args[1]->type), rt);
    }
    case BOp::Subquery: {
      auto rel = execQuery(*e.query, &c);
      if (rel->cols.size() != 1)
        raise(116, 16, w("Only one expression can be specified in the select list when the subquery is not introduced with EXISTS."), true);
      // A scalar subquery must give one column and at most one row; no row gives null.
      if (rel->rows.size() > 1)
        raise(512, 16, w("Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , >, >= or when the subquery is used as an expression."));
      return rel->rows.empty() ? Value{} : rel->rows[0][0];
    }
    case BOp::Case: {
      auto result = [&](const BExpr& r) {
        Value v = eval(r, c);
        if (isNull(v)) return v;
        return convert(v, valueType(v, r.type), e.type);
      };
      size_t i = 0;
      Value operand;
      if (e.simpleCase) operand = eval(*e.args[i++], c);
      // args hold the operand (simple CASE only), then WHEN/THEN pairs, then ELSE when hasElse.
      // For CASE x WHEN 1 THEN 'a' ELSE 'b' END, args.size() is 4 and i is 1, so whens = 4 - 1 - 1
      // = 2, which is one pair at k = 0.
      size_t whens = e.args.size() - i - (e.hasElse ? 1 : 0);
      for (size_t k = 0; k < whens; k += 2) {
        const BExpr& when = *e.args[i + k];
        bool hit;
        if (e.simpleCase) {
          Value x = eval(when, c);
          // A null operand or a null WHEN value never matches, so evaluation falls to ELSE or
          // null.
          hit = !isNull(operand) && !isNull(x) &&
                compareValues(operand, valueType(operand, e.args[0]->type), x, valueType(x, when.type)) == 0;
        } else {
          // In a searched CASE, an Unknown condition counts as no match.
          hit = test(when, c) == Tri::True;
        }
        if (hit) return result(*e.args[i + k + 1]);
      }
      return e.hasElse ? result(*e.args.back()) : Value{};
    }
    case BOp::Cast: {
      Value v = eval(*e.args[0], c);
      int style = 0;
      if (e.args.size() > 1) {
        Value sv = eval(*e.args[1], c);
        // A null style leaves style 0; otherwise the style is converted to int.
        if (!isNull(sv)) style = int(std::get<int64_t>(convert(sv, valueType(sv, e.args[1]->type), kInt)));
      }
      return convert(v, valueType(v, e.args[0]->type), e.type, style, e.tryCast);
    }
    case BOp::Func: {
      BoundCall call(*this, e, c);
      return e.fn->eval(call);
    }
    case BOp::Agg: {
      // Uses the aggregates of the nearest context that has any, indexed by e.slot; when no
      // context has them, raises 147.
      for (const EvalCtx* k = &c; k; k = k->outer)
        if (k->aggs) return (*k->aggs)[size_t(e.slot)];
      raise(147, 15, w("An aggregate may not appear in the WHERE clause unless it is in a subquery contained in a HAVING clause or a select list, and the column being aggregated is an outer reference."), true);
    }
    case BOp::UserFunc: return callScalarFunction(e, c);
    case BOp::Default: raise(102, 15, w("Incorrect syntax near the keyword 'DEFAULT'."), true);
  }
  return Value{};
}

// ---------------------------------------------------------------- expressions of statements

TypedValue Exec::evalConst(const Expr* e) {
  // Binds with a fresh Binder and evaluates on an empty row with no outer context. The type comes
  // from the run-time value, falling back to the bound type.
  Binder b(*this);
  BExprPtr be = b.scalar(e);
  EvalCtx c;
  Row empty;
  c.row = &empty;
  Value v = eval(*be, c);
  TypeInfo t = valueType(v, be->type);
  return TypedValue{std::move(v), t};
}

int64_t Exec::evalInt(const Expr* e) {
  TypedValue v = evalConst(e);
  // A null value gives 0; anything else is converted to bigint.
  if (isNull(v.value)) return 0;
  return std::get<int64_t>(convert(v.value, v.type, kBigInt));
}

u16 Exec::evalText(const Expr* e) {
  TypedValue v = evalConst(e);
  // A null value gives an empty string.
  if (isNull(v.value)) return u"";
  return toText(v.value, v.type);
}

bool Exec::condTrue(const Expr* e) {
  // Takes the catalog S lock before binding. Only True counts; Unknown and False give false.
  catalogRead();
  Binder b(*this);
  BExprPtr be = b.scalar(e);
  EvalCtx c;
  Row empty;
  c.row = &empty;
  bool result = test(*be, c) == Tri::True;
  endStatement();   // the condition is a statement of its own
  return result;
}

}  // namespace standin::eng
