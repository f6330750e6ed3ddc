// Execution of bound queries: FROM clauses (scans, catalog views, derived tables,
// hash and nested-loop joins, APPLY), filtering, grouping and aggregates, DISTINCT,
// ORDER BY, TOP, set operations and variable assignment.
#include "tools/standin/engine/Binder.h"
#include "tools/standin/engine/Exec.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_set>

namespace standin::eng {

namespace {

// Concatenates each value's key followed by a 0x1F marker, so rows with equal values give equal
// strings; the set operations and DISTINCT compare rows through these strings.
std::string rowKey(const Row& r) {
  std::string k;
  for (auto& v : r) { k += valueKey(v); k.push_back('\x1f'); }
  return k;
}

// The running state of one aggregate over one group.
struct AggState {
  // Non-null values counted, after DISTINCT filtering, or every row for COUNT(*).
  int64_t count = 0;
  // The running MIN/MAX value, sum or concatenated text; it stays null until the first non-null
  // value arrives.
  Value acc;
  // Type of acc, which can change as SUM's arithmetic widens it.
  TypeInfo t;
  std::unique_ptr<std::unordered_set<std::string>> seen;   // DISTINCT aggregates only
  // STRING_AGG separator, evaluated once at the first non-null value.
  u16 sep;
  bool sepSet = false;
};

}  // namespace

// Binds the statement with no enclosing scope, then runs it with no outer row.
std::shared_ptr<Relation> Exec::runQuery(const Select* q) {
  Binder b(*this);
  auto bq = b.query(q, nullptr);
  return execQuery(*bq, nullptr);
}

std::shared_ptr<Relation> Exec::execQuery(BoundQuery& q, const EvalCtx* outer) {
  checkCancel();
  // A cached result is returned as is; it is only stored below for nested queries that are
  // uncorrelated and have no assignments or TOP.
  if (q.cachedResult) return q.cachedResult;
  std::shared_ptr<Relation> result = q.next ? execSetOperation(q, outer) : execCore(q, outer);
  // an uncorrelated subquery gives the same rows for every outer row
  if (q.nested && !q.correlated && !q.assigns && !q.top) q.cachedResult = result;
  return result;
}

std::shared_ptr<Relation> Exec::execSetOperation(BoundQuery& q, const EvalCtx* outer) {
  // The first member's rows are copied into a new relation, so a cached member result is not
  // changed by the merging below.
  auto result = std::make_shared<Relation>(*execCore(q, outer));
  // Operators apply left to right: A UNION B EXCEPT C is (A UNION B) EXCEPT C.
  for (BoundQuery* m = &q; m->next; m = m->next.get()) {
    auto rhs = execCore(*m->next, outer);
    const std::string& op = m->setOp;
    if (op == "UNION ALL") {
      for (auto& r : rhs->rows) result->rows.push_back(r);
    } else if (op == "UNION") {
      // UNION removes duplicates across the whole combined result, including duplicates within the
      // left side alone.
      std::unordered_set<std::string> seen;
      std::vector<Row> out;
      for (auto* src : {&result->rows, &rhs->rows})
        for (auto& r : *src) if (seen.insert(rowKey(r)).second) out.push_back(r);
      result->rows = std::move(out);
    } else {
      // EXCEPT or INTERSECT: keeps the left rows whose key is absent from (EXCEPT) or present in
      // (INTERSECT) the right side, each distinct row once. For left {1,1,2} and right {2}, EXCEPT
      // gives {1} and INTERSECT gives {2}.
      std::unordered_set<std::string> other, seen;
      for (auto& r : rhs->rows) other.insert(rowKey(r));
      std::vector<Row> out;
      for (auto& r : result->rows) {
        std::string k = rowKey(r);
        bool in = other.count(k) > 0;
        if ((op == "EXCEPT") != in && seen.insert(k).second) out.push_back(r);
      }
      result->rows = std::move(out);
    }
  }
  // Every value is converted to the result column's type, which is taken from the first member's
  // columns.
  for (size_t i = 0; i < result->cols.size(); ++i)
    for (auto& r : result->rows) r[i] = convert(r[i], valueType(r[i], result->cols[i].type), result->cols[i].type);
  // setOrder holds (column index, descending) pairs; the stable sort keeps the combined order for
  // ties.
  if (!q.setOrder.empty())
    std::stable_sort(result->rows.begin(), result->rows.end(), [&](const Row& a, const Row& b) {
      for (auto& [i, desc] : q.setOrder) {
        int c = compareValues(a[size_t(i)], result->cols[size_t(i)].type, b[size_t(i)], result->cols[size_t(i)].type);
        if (c != 0) return desc ? c > 0 : c < 0;
      }
      return false;
    });
  return result;
}

// The rows of the FROM clause that pass WHERE.
std::vector<const Row*> Exec::filterRows(BoundQuery& q, const EvalCtx& ctx, std::vector<Row>& store) {
  // The returned pointers point into store or into cachedFrom, so the caller must keep store alive
  // while it uses them.
  const std::vector<Row>* rows = &store;
  if (!q.from) {
    // With no FROM there is one empty row, so SELECT 1 yields one row.
    store.push_back(Row{});
  } else if (q.cachedFrom) {
    rows = q.cachedFrom.get();
  } else {
    execFrom(*q.from, ctx.outer, store);
    if (q.nested && !q.fromCorrelated) {
      // the FROM does not depend on the outer row: keep its rows for the next one
      q.cachedFrom = std::make_shared<std::vector<Row>>(std::move(store));
      rows = q.cachedFrom.get();
    }
  }
  std::vector<const Row*> out;
  if (!q.where) {
    out.reserve(rows->size());
    for (auto& r : *rows) out.push_back(&r);
    return out;
  }
  EvalCtx c = ctx;
  // Builds one hash index per probe over the kept FROM rows, the first time that probe is used.
  // Inner values that are null are left out, and a null outer value returns nothing, because an
  // equality with null is never true. Each candidate is still tested against the full WHERE.
  if (q.cachedFrom && q.probe) {
    // look the rows up by value in a hash index of the kept FROM
    auto [it, fresh] = q.fromIndexes.try_emplace(q.probe);
    auto& idx = it->second;
    if (fresh) {
      idx.reserve(rows->size());
      for (size_t i = 0; i < rows->size(); ++i) {
        c.row = &(*rows)[i];
        Value v = eval(*q.probeInner, c);
        if (!isNull(v)) idx[valueKey(v)].push_back(i);
      }
    }
    // The outer side of the probe is evaluated with an empty row, so it can read only the outer
    // context.
    Row empty;
    c.row = &empty;
    Value ov = eval(*q.probeOuter, c);
    if (isNull(ov)) return out;
    auto f = idx.find(valueKey(ov));
    if (f == idx.end()) return out;
    for (size_t i : f->second) {
      c.row = &(*rows)[i];
      if (test(*q.where, c) == Tri::True) out.push_back(&(*rows)[i]);
    }
    return out;
  }
  for (auto& r : *rows) {
    c.row = &r;
    if (test(*q.where, c) == Tri::True) out.push_back(&r);
  }
  return out;
}

// Groups the rows and computes the aggregates of each group: the group's first row and
// its aggregate values.
std::vector<std::pair<const Row*, std::vector<Value>>> Exec::group(BoundQuery& q, const std::vector<const Row*>& rows,
                                                                  const EvalCtx& ctx) {
  // rep is the group's first row; st holds one state per aggregate, in the order of q.aggs.
  struct Group { const Row* rep = nullptr; std::vector<AggState> st; };
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> byKey;
  EvalCtx c = ctx;
  auto add = [&](Group& g, const Row* r) {
    c.row = r;
    for (size_t a = 0; a < q.aggs.size(); ++a) {
      const BExpr& f = *q.aggs[a];
      AggState& as = g.st[a];
      // COUNT(*) counts every row, nulls included.
      if (f.star) { ++as.count; continue; }
      Value v = eval(*f.args[0], c);
      // Every other aggregate skips nulls.
      if (isNull(v)) continue;
      TypeInfo vt = valueType(v, f.args[0]->type);
      // DISTINCT drops a value already seen, by its key, before it is counted or accumulated.
      if (f.distinct) {
        if (!as.seen) as.seen = std::make_unique<std::unordered_set<std::string>>();
        if (!as.seen->insert(valueKey(v)).second) continue;
      }
      ++as.count;
      const std::string& n = f.name;
      if (n == "COUNT" || n == "COUNT_BIG") continue;
      if (n == "MIN" || n == "MAX") {
        if (isNull(as.acc)) { as.acc = v; as.t = vt; continue; }
        int cmp = compareValues(v, vt, as.acc, as.t);
        if ((n == "MIN" && cmp < 0) || (n == "MAX" && cmp > 0)) { as.acc = v; as.t = vt; }
      } else if (n == "SUM" || n == "AVG") {
        // SUM and AVG reject text with error 8117. Integer values are widened to bigint first, so
        // two int values of 2000000000 sum without overflowing int.
        if (isStringType(vt.type))
          raise(8117, 16, w("Operand data type ") + w(typeName(vt.type)) + w(" is invalid for ") + w(n == "SUM" ? "sum" : "avg") + w(" operator."), true);
        if (isIntegerType(vt.type)) { v = convert(v, vt, kBigInt); vt = kBigInt; }
        if (isNull(as.acc)) { as.acc = v; as.t = vt; continue; }
        TypeInfo rt;
        as.acc = arith("+", as.acc, as.t, v, vt, rt);
        as.t = rt;
      } else {   // STRING_AGG
        // The separator is evaluated against the first row that has a non-null value; a null
        // separator joins with nothing.
        u16 sv = toText(v, vt);
        if (!as.sepSet) {
          if (f.args.size() > 1) {
            Value sp = eval(*f.args[1], c);
            as.sep = isNull(sp) ? u16() : toText(sp, valueType(sp, f.args[1]->type));
          }
          as.sepSet = true;
        }
        as.acc = isNull(as.acc) ? Value{sv} : Value{std::get<u16>(as.acc) + as.sep + sv};
      }
    }
  };
  for (const Row* r : rows) {
    std::string k;
    c.row = r;
    // The group key is the GROUP BY values' keys separated by 0x1F; with no GROUP BY every row
    // gets the empty key and falls into one group.
    for (auto& g : q.groupBy) { k += valueKey(eval(*g, c)); k.push_back('\x1f'); }
    auto [it, inserted] = byKey.try_emplace(k, groups.size());
    if (inserted) { groups.emplace_back(); groups.back().rep = r; groups.back().st.resize(q.aggs.size()); }
    add(groups[it->second], r);
  }
  // With no rows and no GROUP BY there is still one group, whose rep is null, so COUNT(*) over an
  // empty table returns one row holding 0; with GROUP BY, empty input gives no groups.
  if (groups.empty() && q.groupBy.empty()) { groups.emplace_back(); groups.back().st.resize(q.aggs.size()); }
  std::vector<std::pair<const Row*, std::vector<Value>>> out;
  out.reserve(groups.size());
  for (auto& g : groups) {
    std::vector<Value> vals(q.aggs.size());
    for (size_t a = 0; a < q.aggs.size(); ++a) {
      const BExpr& f = *q.aggs[a];
      AggState& as = g.st[a];
      if (f.name == "COUNT") {
        // COUNT raises 8115 above INT32_MAX, while COUNT_BIG returns the same count unchecked.
        if (as.count > INT32_MAX) raise(8115, 16, w("Arithmetic overflow error converting expression to data type int."));
        vals[a] = as.count;
      } else if (f.name == "COUNT_BIG") {
        vals[a] = as.count;
      } else if (f.name == "AVG") {
        // A group without values leaves AVG null. The sum is divided by the count through arith;
        // an integer sum keeps arith's result type, and any other sum is converted to the
        // aggregate's type.
        if (!isNull(as.acc)) {
          TypeInfo rt;
          Value avg = arith("/", as.acc, as.t, int64_t(as.count), kBigInt, rt);
          vals[a] = isIntegerType(as.t.type) ? avg : convert(avg, rt, f.type);
        }
      } else if (f.name == "SUM") {
        if (!isNull(as.acc)) vals[a] = convert(as.acc, as.t, f.type);
      } else {
        // MIN, MAX and STRING_AGG return the accumulated value, which is null when no value was
        // seen.
        vals[a] = as.acc;
      }
    }
    out.push_back({g.rep, std::move(vals)});
  }
  return out;
}

std::shared_ptr<Relation> Exec::execCore(BoundQuery& q, const EvalCtx* outer) {
  // Filters the FROM rows, projects them directly or per group, fixes unknown column types, then
  // applies DISTINCT, ORDER BY with OFFSET/FETCH, TOP and the variable assignments, in that order.
  EvalCtx ctx;
  ctx.outer = outer;
  std::vector<Row> store;
  std::vector<const Row*> filtered = filterRows(q, ctx, store);

  auto result = std::make_shared<Relation>();
  for (auto& o : q.items) result->cols.push_back(o.meta);
  // One ORDER BY key row per output row, kept at the same index; distinct, orderAndPage and
  // applyTop move both lists together.
  std::vector<Row> keys;
  Row emptyRow;
  auto emit = [&](const Row* r, const std::vector<Value>* aggVals) {
    EvalCtx c = ctx;
    c.row = r ? r : &emptyRow;
    c.aggs = aggVals;
    Row out;
    out.reserve(q.items.size());
    // A select item with a source column copies that value, or NULL when there is no row; any
    // other item is evaluated.
    for (auto& o : q.items) out.push_back(o.source >= 0 ? (r ? (*r)[size_t(o.source)] : Value{}) : eval(*o.expr, c));
    if (!q.order.empty()) {
      Row k;
      // A key bound to an output column reuses that value; otherwise, for example ORDER BY on an
      // unselected expression, it is evaluated against the source row.
      for (auto& ok : q.order) k.push_back(ok.outCol >= 0 ? out[size_t(ok.outCol)] : eval(*ok.expr, c));
      keys.push_back(std::move(k));
    }
    result->rows.push_back(std::move(out));
  };
  if (q.grouped) {
    // A row of nulls, scope width wide, stands in for the empty input's single group, so column
    // references in it read as NULL.
    Row nulls(static_cast<size_t>(q.scope.width));
    for (auto& [rep, vals] : group(q, filtered, ctx)) {
      const Row* r = rep ? rep : &nulls;
      if (q.having) {
        EvalCtx c = ctx;
        c.row = r;
        c.aggs = &vals;
        // HAVING sees the group's aggregate values; only True keeps the group, so Unknown drops it
        // like False.
        if (test(*q.having, c) != Tri::True) continue;
      }
      emit(r, &vals);
    }
  } else {
    result->rows.reserve(filtered.size());
    try {
      for (size_t i = 0; i < filtered.size(); ++i) {
        emit(filtered[i], nullptr);
        // For assignments, a trailing column records the index into filtered, so after sorting and
        // TOP each output row can find its source row again.
        if (q.assigns) result->rows.back().emplace_back(std::in_place_type<int64_t>, int64_t(i));   // its source row
      }
    } catch (SqlError&) {
      // If this query is the one being streamed, the rows made before the error are kept in
      // streamed_ before the error is passed on.
      if (&q == streamTop_) streamed_ = result;
      throw;
    }
  }
  // column types from the values when the static type was unknown
  for (size_t i = 0; i < result->cols.size(); ++i) {
    auto& col = result->cols[i];
    if (col.type.type != SqlType::SqlVariant) continue;
    col.type = kInt;
    for (auto& r : result->rows) if (!isNull(r[i])) { col.type = typeOfValue(r[i]); break; }
  }
  if (q.syntax->distinct) distinct(*result, keys);
  if (!q.order.empty()) orderAndPage(q, *result, keys);
  // TOP runs after ORDER BY, so it takes the first n rows in sorted order.
  if (q.top) applyTop(q, *result, keys);
  // For SELECT @s = @s + x over rows 1, 2 and 3 with @s = 0, each row re-evaluates its items after
  // the previous row's assignment, giving 1, 3 and finally 6.
  if (q.assigns && !q.grouped) {
    // each row assigns in turn (evaluated after the rows before it), so a variable can build up over the rows
    for (auto& r : result->rows) {
      EvalCtx c = ctx;
      c.row = filtered[size_t(std::get<int64_t>(r.back()))];
      if (!c.row) c.row = &emptyRow;
      for (auto& o : q.items) {
        Value v = o.source >= 0 ? (*c.row)[size_t(o.source)] : eval(*o.expr, c);
        assignVar(*o.assign, v, valueType(v, o.meta.type));
      }
    }
  } else if (q.assigns) {
    // Grouped assignments take the values already computed for each output row, in row order, so
    // the last row's values remain.
    for (auto& r : result->rows)
      for (size_t i = 0; i < q.items.size(); ++i) assignVar(*q.items[i].assign, r[i], valueType(r[i], result->cols[i].type));
  }
  if (q.assigns) {
    // assignedRows_ records how many rows assigned; clearing the columns means no result set is
    // returned.
    assignedRows_ = int64_t(result->rows.size());
    result->cols.clear();
  }
  return result;
}

// A recursive common table expression: the anchors' rows, then round after round the
// rows the recursive members make of the previous round's, until a round makes none.
void Exec::execRecursive(BFrom& f, std::vector<Row>& out) {
  // round holds the rows of the current level, anchors being level 0; every row a recursive member
  // produces is converted to the types of the first anchor's columns.
  auto round = std::make_shared<std::vector<Row>>();
  for (auto& a : f.anchors) {
    auto rel = execQuery(*a, nullptr);
    round->insert(round->end(), rel->rows.begin(), rel->rows.end());
  }
  std::vector<TypeInfo> types;
  for (auto& o : f.anchors.front()->items) types.push_back(o.meta.type);
  for (int level = 0; !round->empty(); ++level) {
    // The rows of a level are kept before the limit is checked. With maxRecursion 2, levels 0 and
    // 1 pass; if level 2 has any rows, they are appended and then error 530 is raised. A limit of
    // 0 means no limit.
    out.insert(out.end(), round->begin(), round->end());
    if (f.maxRecursion > 0 && level >= f.maxRecursion)
      raise(530, 16, w("The statement terminated. The maximum recursion ") + text::num(f.maxRecursion) +
                         w(" has been exhausted before statement completion."), true);
    *f.work = std::move(*round);
    round->clear();
    for (auto& m : f.recursive) {
      checkCancel();
      auto rel = execQuery(*m, nullptr);
      for (auto& r : rel->rows) {
        Row row = r;
        for (size_t i = 0; i < row.size() && i < types.size(); ++i) row[i] = convert(row[i], valueType(row[i], types[i]), types[i]);
        round->push_back(std::move(row));
      }
    }
  }
}

// Keeps the first occurrence of each row, together with its key row when there are keys.
void Exec::distinct(Relation& result, std::vector<Row>& keys) {
  std::unordered_set<std::string> seen;
  std::vector<Row> rowsOut, keysOut;
  for (size_t i = 0; i < result.rows.size(); ++i) {
    if (!seen.insert(rowKey(result.rows[i])).second) continue;
    rowsOut.push_back(std::move(result.rows[i]));
    if (!keys.empty()) keysOut.push_back(std::move(keys[i]));
  }
  result.rows = std::move(rowsOut);
  keys = std::move(keysOut);
}

// ORDER BY, then OFFSET / FETCH.
void Exec::orderAndPage(BoundQuery& q, Relation& result, std::vector<Row>& keys) {
  // Sorts indexes by the key rows, then moves rows and keys into that order. Nulls compare lowest,
  // so they come first ascending and last descending; the stable sort keeps emission order for
  // ties.
  std::vector<size_t> perm(result.rows.size());
  for (size_t i = 0; i < perm.size(); ++i) perm[i] = i;
  std::vector<TypeInfo> kt;
  for (auto& ok : q.order) kt.push_back(ok.outCol >= 0 ? result.cols[size_t(ok.outCol)].type : ok.expr->type);
  std::stable_sort(perm.begin(), perm.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < q.order.size(); ++k) {
      const Value& x = keys[a][k];
      const Value& y = keys[b][k];
      int c;
      if (isNull(x) || isNull(y)) c = isNull(x) == isNull(y) ? 0 : isNull(x) ? -1 : 1;
      else c = compareValues(x, valueType(x, kt[k]), y, valueType(y, kt[k]));
      if (c != 0) return q.order[k].desc ? c > 0 : c < 0;
    }
    return false;
  });
  std::vector<Row> sorted, sortedKeys;
  sorted.reserve(perm.size());
  for (size_t i : perm) { sorted.push_back(std::move(result.rows[i])); sortedKeys.push_back(std::move(keys[i])); }
  result.rows = std::move(sorted);
  keys = std::move(sortedKeys);
  if (!q.offset) return;
  // A null OFFSET counts as 0, and a negative one raises 10742. For 10 rows, OFFSET 3 FETCH 5
  // keeps rows 4 to 8; an offset past the end leaves no rows. A FETCH below 1 raises 10744.
  int64_t off = scalarInt(*q.offset);
  if (off < 0) raise(10742, 16, w("The offset specified in a OFFSET clause may not be negative."), true);
  size_t o = std::min<size_t>(size_t(off), result.rows.size());
  result.rows.erase(result.rows.begin(), result.rows.begin() + long(o));
  keys.erase(keys.begin(), keys.begin() + long(o));
  if (!q.fetch) return;
  int64_t n = scalarInt(*q.fetch);
  if (n < 1) raise(10744, 16, w("The number of rows provided for a FETCH clause must be greater then zero."), true);
  if (size_t(n) < result.rows.size()) { result.rows.resize(size_t(n)); keys.resize(size_t(n)); }
}

void Exec::applyTop(BoundQuery& q, Relation& result, std::vector<Row>& keys) {
  // TOP is evaluated without a row. PERCENT is rounded up: 50 percent of 7 rows keeps ceil(3.5) =
  // 4. A null count keeps no rows, a negative one raises 1060, and a count at least the row count
  // keeps every row.
  EvalCtx none;
  Value tv = eval(*q.top, none);
  TypeInfo tt = valueType(tv, q.top->type);
  size_t n;
  if (q.syntax->topPercent) {
    double p = isNull(tv) ? 0 : std::get<double>(convert(tv, tt, kFloat));
    if (p < 0 || p > 100) raise(1031, 16, w("Percent values must be between 0 and 100."), true);
    n = size_t(std::ceil(double(result.rows.size()) * p / 100.0));
  } else if (isNull(tv)) {
    n = 0;
  } else {
    int64_t x = std::get<int64_t>(convert(tv, tt, kBigInt));
    if (x < 0) raise(1060, 16, w("The number of rows in the TOP clause must be an integer."), true);
    n = size_t(x);
  }
  if (n >= result.rows.size()) return;
  size_t keep = n;
  // WITH TIES extends the kept rows while their keys equal the last row inside the limit (index n
  // - 1); it needs ORDER BY keys.
  if (q.syntax->withTies && n > 0 && !keys.empty()) {
    auto keyType = [&](size_t k) { return q.order[k].outCol >= 0 ? result.cols[size_t(q.order[k].outCol)].type : q.order[k].expr->type; };
    while (keep < result.rows.size()) {
      bool same = true;
      for (size_t k = 0; k < q.order.size() && same; ++k)
        same = compareValues(keys[keep][k], valueType(keys[keep][k], keyType(k)), keys[n - 1][k], valueType(keys[n - 1][k], keyType(k))) == 0;
      if (!same) break;
      ++keep;
    }
  }
  result.rows.resize(keep);
}

// Evaluated without a row; null gives 0.
int64_t Exec::scalarInt(const BExpr& e) {
  EvalCtx none;
  Value v = eval(e, none);
  if (isNull(v)) return 0;
  return std::get<int64_t>(convert(v, valueType(v, e.type), kBigInt));
}

// ---------------------------------------------------------------- FROM

void Exec::execFrom(BFrom& f, const EvalCtx* outer, std::vector<Row>& out) {
  // Each kind of source writes its rows into out.
  switch (f.kind) {
    case BFrom::Table: readTable(f, outer, out); return;
    case BFrom::SystemView: {
      u16 filter;
      bool filtered = false;
      if (f.nameFilter) {
        EvalCtx none;
        Value v = eval(*f.nameFilter, none);
        // Only a text value narrows the catalog view's rows; any other value reads the whole view.
        if (v.index() == 4) { filter = std::get<u16>(v); filtered = true; }
      }
      out = std::move(systemView(f.db, f.viewKey, filtered ? &filter : nullptr)->rows);
      return;
    }
    // The rows are copied because the relation may be cached for later outer rows.
    case BFrom::Query: out = execQuery(*f.query, outer)->rows; return;
    // The current recursion level's rows.
    case BFrom::WorkTable: out = *f.work; return;
    case BFrom::Function: runTableFunction(f, outer, out); return;
    case BFrom::Recursive: execRecursive(f, out); return;
    // Each cell is evaluated with an empty row but can still see the outer row, and is converted
    // to its column's type.
    case BFrom::Values: {
      EvalCtx c;
      c.outer = outer;
      Row empty;
      c.row = &empty;
      for (auto& r : f.values) {
        Row row;
        row.reserve(r.size());
        for (size_t i = 0; i < r.size(); ++i) {
          Value v = eval(*r[i], c);
          const TypeInfo& t = f.valueTypes[i];
          row.push_back(convert(v, valueType(v, r[i]->type), t));
        }
        out.push_back(std::move(row));
      }
      return;
    }
    case BFrom::Join: execJoin(f, outer, out); return;
    case BFrom::Apply: execApply(f, outer, out); return;
  }
}

// The right side is re-run for every left row, with that left row as its context row, so it may
// refer to the left side's columns. A Query right side is read straight from its relation without
// copying.
void Exec::execApply(BFrom& f, const EvalCtx* outer, std::vector<Row>& out) {
  std::vector<Row> left;
  execFrom(*f.left, outer, left);
  int leftWidth = f.left->width;
  for (const Row& l : left) {
    EvalCtx c;
    c.row = &l;
    c.outer = outer;
    std::vector<Row> rightStore;
    const std::vector<Row>* right = &rightStore;
    std::shared_ptr<Relation> rel;
    if (f.right->kind == BFrom::Query) { rel = execQuery(*f.right->query, &c); right = &rel->rows; }
    else execFrom(*f.right, &c, rightStore);
    if (right->empty()) {
      // OUTER APPLY keeps a left row with no right rows and pads it with nulls to the full width;
      // CROSS APPLY drops it.
      if (f.join == JoinType::OuterApply) {
        Row row = l;
        row.resize(size_t(f.width));
        out.push_back(std::move(row));
      }
      continue;
    }
    for (auto& r : *right) {
      Row row;
      row.reserve(size_t(leftWidth) + r.size());
      row.insert(row.end(), l.begin(), l.end());
      row.insert(row.end(), r.begin(), r.end());
      out.push_back(std::move(row));
    }
  }
}

void Exec::execJoin(BFrom& f, const EvalCtx* outer, std::vector<Row>& out) {
  std::vector<Row> left, right;
  execFrom(*f.left, outer, left);
  execFrom(*f.right, outer, right);
  size_t leftWidth = size_t(f.left->width), total = size_t(f.width);
  // A missing side is padded with nulls, so an unmatched left row has nulls in every right column,
  // and an unmatched right row has nulls in every left column.
  auto combine = [&](const Row* l, const Row* r) {
    Row row;
    row.reserve(total);
    if (l) row.insert(row.end(), l->begin(), l->end()); else row.resize(leftWidth);
    if (r) row.insert(row.end(), r->begin(), r->end()); else row.resize(total);
    return row;
  };
  if (f.join == JoinType::Cross) {
    out.reserve(left.size() * right.size());
    for (auto& l : left) for (auto& r : right) out.push_back(combine(&l, &r));
    return;
  }
  std::vector<char> rightMatched(right.size(), 0);
  bool keepLeft = f.join == JoinType::Left || f.join == JoinType::Full;
  bool keepRight = f.join == JoinType::Right || f.join == JoinType::Full;
  EvalCtx c;
  c.outer = outer;
  auto matchOne = [&](const Row& l, size_t ri, bool& matched) {
    Row row = combine(&l, &right[ri]);
    c.row = &row;
    // onlyKeys means ON consists only of the equality keys, so a hash match alone is a match.
    if (f.onlyKeys || test(*f.on, c) == Tri::True) {
      matched = true;
      rightMatched[ri] = 1;
      out.push_back(std::move(row));
    }
  };
  if (!f.keys.empty()) {
    // hash join on the equality keys; the rest of ON is checked on each candidate pair
    auto keyOf = [&](const Row& buf, bool leftSide, std::string& k) {
      c.row = &buf;
      for (auto& kp : f.keys) {
        Value v = eval(*(leftSide ? kp.first : kp.second), c);
        if (isNull(v)) return false;
        k += valueKey(v);
        k.push_back('\x1f');
      }
      return true;
    };
    std::unordered_map<std::string, std::vector<size_t>> hash;
    // Right rows are placed at the leftWidth offset, so the key expressions see the same column
    // layout as the joined row.
    Row buf(total);
    for (size_t i = 0; i < right.size(); ++i) {
      std::copy(right[i].begin(), right[i].end(), buf.begin() + long(leftWidth));
      std::string k;
      if (keyOf(buf, false, k)) hash[k].push_back(i);
    }
    // Cleared so that right-side values left in buf cannot be read while evaluating left keys.
    std::fill(buf.begin(), buf.end(), Value{});
    for (auto& l : left) {
      std::copy(l.begin(), l.end(), buf.begin());
      std::string k;
      bool matched = false;
      if (keyOf(buf, true, k))
        if (auto it = hash.find(k); it != hash.end())
          for (size_t ri : it->second) matchOne(l, ri, matched);
      if (!matched && keepLeft) out.push_back(combine(&l, nullptr));
    }
  } else {
    // Without equality keys every pair is tested against ON.
    for (auto& l : left) {
      bool matched = false;
      for (size_t ri = 0; ri < right.size(); ++ri) {
        Row row = combine(&l, &right[ri]);
        c.row = &row;
        if (test(*f.on, c) == Tri::True) {
          matched = true;
          rightMatched[ri] = 1;
          out.push_back(std::move(row));
        }
      }
      if (!matched && keepLeft) out.push_back(combine(&l, nullptr));
    }
  }
  // RIGHT and FULL add each unmatched right row after all rows driven by the left side.
  if (keepRight)
    for (size_t ri = 0; ri < right.size(); ++ri)
      if (!rightMatched[ri]) out.push_back(combine(nullptr, &right[ri]));
}

// ---------------------------------------------------------------- reading tables

namespace {

// UPDATE and DELETE targets carry their RowId as a trailing bigint column.
void withRowId(std::vector<Row>& out, Row row, RowId id) {
  row.emplace_back(std::in_place_type<int64_t>, int64_t(id));
  out.push_back(std::move(row));
}

}  // namespace

// The rows of a FROM's table, read under the locks of the session's isolation level:
// READ UNCOMMITTED takes none; READ COMMITTED waits for rows other transactions changed
// and keeps nothing; REPEATABLE READ keeps a shared lock on every row read; SERIALIZABLE
// a shared lock on the table. An UPDATE's or DELETE's target is read under update (U)
// row locks instead, which only other writers wait for.
void Exec::readTable(BFrom& f, const EvalCtx* outer, std::vector<Row>& out) {
  const std::shared_ptr<TableDef>& t = f.table;
  // A seek whose key cannot match reads nothing. A private table is read without any locks.
  const bool target = f.withRowId, keyed = !f.seekKey.empty();
  std::vector<RowId> ids;
  if (keyed && !seekKey(f, outer, ids)) return;
  auto readUnlocked = [&] { keyed ? readIds(*t, ids, target, out) : t->scan(out, target); };
  if (t->isPrivate()) return readUnlocked();
  Isolation iso = s.isolation;
  if (iso == Isolation::Snapshot)
    raise(3952, 16, w("Snapshot isolation transaction failed accessing database '") + t->dbName +
                        w("' because snapshot isolation is not allowed in this database. Use ALTER DATABASE to allow snapshot isolation."));
  LockResource table = LockResource::ofTable(t->lockId);
  // Table lock: a target takes IX, or SIX under SERIALIZABLE; a reader takes S under SERIALIZABLE,
  // IS for the transaction under REPEATABLE READ, IS for the statement under READ COMMITTED, and
  // nothing under READ UNCOMMITTED.
  if (target) lock(table, iso == Isolation::Serializable ? LockMode::SIX : LockMode::IX, LockDuration::Transaction);
  else if (iso == Isolation::Serializable) lock(table, LockMode::S, LockDuration::Transaction);
  else if (iso != Isolation::ReadUncommitted)
    lock(table, LockMode::IS, iso == Isolation::RepeatableRead ? LockDuration::Transaction : LockDuration::Statement);
  // Checked once the table lock is granted, so a table dropped while this statement waited raises
  // 208.
  if (t->dropped) raise(208, 16, w("Invalid object name '") + t->name + u"'.", true);
  if (!target) {
    // SERIALIZABLE reads no row locks because its table S lock already covers every row.
    if (iso == Isolation::ReadUncommitted || iso == Isolation::Serializable) return readUnlocked();
    // no other transaction has changes in the table: its rows are all committed
    if (iso == Isolation::ReadCommitted && !keyed &&
        t->scanIf(out, false, [&] { return !e.locks.heldByOthers(s.locks, table, LockMode::S); }))
      return;
  }
  // A full read visits every slot id from 0 to slotCount - 1; slots that hold no row produce
  // nothing.
  if (!keyed) {
    size_t n = t->slotCount();
    ids.reserve(n);
    for (size_t i = 0; i < n; ++i) ids.push_back(RowId(i));
  }
  for (RowId id : ids) {
    checkCancel();
    // The cancel check runs before each row, so a long wait on row locks can still be cancelled.
    std::optional<Row> r = readRowLocked(*t, id, target);
    if (r) target ? withRowId(out, std::move(*r), id) : out.push_back(std::move(*r));
  }
}

// One row under its row lock (the table's lock is the caller's).
std::optional<Row> Exec::readRowLocked(const TableDef& t, RowId id, bool target) {
  // A target takes a U lock for the statement. REPEATABLE READ keeps an S lock for the
  // transaction. Otherwise the row is read directly when no other session holds a lock that
  // conflicts with S; if one does, this waits for S, reads, and releases the lock only if this
  // call newly acquired it.
  LockResource row = LockResource::ofRow(t.lockId, id);
  std::optional<Row> r;
  Isolation iso = s.isolation;
  if (target) {
    lock(row, LockMode::U, LockDuration::Statement);
    r = t.read(id);
  } else if (iso == Isolation::RepeatableRead) {
    lock(row, LockMode::S, LockDuration::Transaction);
    r = t.read(id);
  } else if (!t.readIf(id, r, [&] { return !e.locks.heldByOthers(s.locks, row, LockMode::S); })) {
    // another transaction has changed the row: wait for it, read, and keep nothing
    bool fresh = lock(row, LockMode::S, LockDuration::Statement);
    r = t.read(id);
    if (fresh) e.locks.release(s.locks, row);
  }
  return r;
}

// The row of the key that WHERE fixes, if any; false when no row can match.
bool Exec::seekKey(BFrom& f, const EvalCtx* outer, std::vector<RowId>& ids) {
  // Key expressions are evaluated against an empty row with the outer context, then converted to
  // the primary key columns' types in key order. A null or an unconvertible value returns false. A
  // key that finds no row still returns true, with ids left empty.
  EvalCtx c;
  c.outer = outer;
  Row empty;
  c.row = &empty;
  std::vector<Value> key;
  for (size_t i = 0; i < f.seekKey.size(); ++i) {
    const BExpr& k = *f.seekKey[i];
    Value v = eval(k, c);
    if (isNull(v)) return false;
    const TypeInfo& colType = f.table->cols[size_t(f.table->pk[i])].type;
    try {
      key.push_back(convert(v, valueType(v, k.type), colType));
    } catch (const SqlError&) {
      return false;   // no value of the column's type equals it
    }
  }
  if (auto id = f.table->findKey(f.table->keyOfValues(key))) ids.push_back(*id);
  return true;
}

// Reads without locks; ids whose read returns nothing are skipped.
void Exec::readIds(const TableDef& t, const std::vector<RowId>& ids, bool rowIds, std::vector<Row>& out) {
  for (RowId id : ids)
    if (auto r = t.read(id)) rowIds ? withRowId(out, std::move(*r), id) : out.push_back(std::move(*r));
}

}  // namespace standin::eng
