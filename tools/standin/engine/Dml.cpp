// Data changes: INSERT, UPDATE and DELETE, with the checks of the target columns.
#include "tools/standin/engine/Binder.h"
#include "tools/standin/engine/Exec.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <unordered_set>

namespace standin::eng {

namespace {

// A sink that keeps the rows of result sets (INSERT ... EXEC) and passes everything else on.
class CaptureSink : public ResultSink {
public:
  // Every callback not about result sets goes straight to the inner sink, so messages and
  // transaction changes inside the procedure still reach the client while its rows are kept here.
  explicit CaptureSink(ResultSink& inner) : inner_(inner) {}
  // Columns come from the first result set only, but rows from every result set are appended, so a
  // procedure returning several result sets feeds all their rows into one relation shaped like the
  // first.
  Relation rel;
  bool haveCols = false;
  void columns(const std::vector<Column>& cols) override {
    if (!haveCols) { for (auto& c : cols) rel.cols.push_back(ColumnMeta{c.name, c.type, c.nullable, c.identity}); haveCols = true; }
  }
  void row(const std::vector<Value>& values) override { rel.rows.push_back(values); }
  void message(const Message& m) override { inner_.message(m); }
  // The procedure's per-statement done counts, return status and output values are dropped; the
  // INSERT reports only its own count when it ends.
  void done(DoneKind, bool, uint64_t, bool, uint16_t) override {}
  void databaseChanged(const u16& a, const u16& b) override { inner_.databaseChanged(a, b); }
  void languageChanged(const u16& a, const u16& b) override { inner_.languageChanged(a, b); }
  void transactionBegun(uint64_t d) override { inner_.transactionBegun(d); }
  void transactionCommitted(uint64_t d) override { inner_.transactionCommitted(d); }
  void transactionRolledBack(uint64_t d) override { inner_.transactionRolledBack(d); }
  void returnStatus(int32_t) override {}
  void returnValue(int, const u16&, const TypeInfo&, const Value&) override {}
private:
  ResultSink& inner_;
};

}  // namespace

// ---------------- data changes ----------------

Value Exec::storeValue(const TableDef& t, int col, const Value& v, const TypeInfo& vt, const char* verb) {
  // Checks one value against column col and converts it to the column type: NULL on a NOT NULL
  // column raises 515 naming verb, and a string or binary value longer than a fixed positive
  // length raises 2628. Lengths of 0 or -1 (max) skip the length check.
  const ColumnMeta& c = t.cols[size_t(col)];
  if (isNull(v)) {
    if (!c.nullable)
      raise(515, 16, w("Cannot insert the value NULL into column '") + c.name + w("', table '") + t.dbName + w(".dbo.") + t.name +
                         w("'; column does not allow nulls. ") + w(verb) + w(" fails."), false, 2);
    return v;
  }
  TypeInfo src = valueType(v, vt);
  if ((isStringType(c.type.type) || c.type.type == SqlType::VarBinary || c.type.type == SqlType::Binary) && c.type.length > 0) {
    // Index 4 of Value is u16 and index 5 is Bytes. This block only decides whether to raise, so
    // the value passed to convert is still v.
    if (v.index() == 4 && isStringType(c.type.type)) {
      const u16& sv = std::get<u16>(v);
      size_t n = sv.size();
      while (n > size_t(c.type.length) && sv[n - 1] == u' ') --n;   // trailing blanks are cut silently
      // Example with varchar(3): "ab   " trims to n = 3 and passes, while "abcd " trims one blank
      // to n = 4 and raises with the text 'abc'.
      if (n > size_t(c.type.length))
        raise(2628, 16, w("String or binary data would be truncated in table '") + t.dbName + w(".dbo.") + t.name + w("', column '") +
                            c.name + w("'. Truncated value: '") + sv.substr(0, size_t(c.type.length)) + w("'."));
    }
    // Binary values get no trailing-blank allowance: any value longer than the column length
    // raises, with an empty truncated-value text.
    if (v.index() == 5 && std::get<Bytes>(v).size() > size_t(c.type.length))
      raise(2628, 16, w("String or binary data would be truncated in table '") + t.dbName + w(".dbo.") + t.name + w("', column '") +
                          c.name + w("'. Truncated value: ''."));
  }
  return convert(v, src, c.type);
}

// The error of a row whose key (TableDef::keyColumns) another row has: 2627 for the
// primary key and UNIQUE constraints, 2601 for a unique index.
void Exec::duplicateKey(const TableDef& t, const Row& row, size_t key) {
  // Key 0 is the primary key and key k > 0 is t.uniques[k-1]. For example, key 2 reports
  // uniques[1] as a unique index (2601) when its index flag is set, otherwise as a UNIQUE KEY
  // constraint (2627).
  u16 vals = keyValuesText(t, row, t.keyColumns(key));
  u16 object = w("dbo.") + t.name;
  if (key && t.uniques[key - 1].index)
    raise(2601, 14, w("Cannot insert duplicate key row in object '") + object + w("' with unique index '") + t.uniques[key - 1].name +
                        w("'. The duplicate key value is (") + vals + w(")."));
  raise(2627, 14, w(key ? "Violation of UNIQUE KEY constraint '" : "Violation of PRIMARY KEY constraint '") +
                      (key ? t.uniques[key - 1].name : t.pkName) + w("'. Cannot insert duplicate key in object '") + object +
                      w("'. The duplicate key value is (") + vals + w(")."));
}

// Inserts a row that no other row's key collides with. The new row is locked (X) before
// others can see it; a key held by another transaction's uncommitted row waits for
// that transaction to end.
void Exec::insertRow(const std::shared_ptr<TableDef>& t, Row row) {
  // Private tables take no row locks and never wait on another transaction's row.
  bool shared = !t->isPrivate();
  for (int attempt = 0;; ++attempt) {
    bool taken = false;
    size_t key = 0;
    // The callback takes X on the fresh row with tryAcquire, which does not wait, before
    // insertUnique makes the row visible to others.
    RowId id = t->insertUnique(row, taken, key, [&](RowId fresh) {
      if (shared) e.locks.tryAcquire(s.locks, LockResource::ofRow(t->lockId, fresh), LockMode::X, LockDuration::Transaction);
    });
    if (!taken) {
      logUndo(RowUndo{RowUndo::Inserted, t, id, {}});
      return;
    }
    LockResource other = LockResource::ofRow(t->lockId, id);
    // The colliding row belongs to another open transaction. Waiting for S on it blocks until that
    // transaction ends; the lock is then released and the insert retried from the start.
    if (shared && e.locks.heldByOthers(s.locks, other, LockMode::S)) {
      if (lock(other, LockMode::S, LockDuration::Statement)) e.locks.release(s.locks, other);
      continue;
    }
    // a committed row has the key (one more look: its transaction may have just ended)
    if (attempt > 0 || !shared) duplicateKey(*t, row, key);
  }
}

// Builds the full-width row: colMap[i] is the table column of values[i]. Values flagged in
// isDefault, and columns absent from colMap, take their default, and the identity column takes the
// next identity. Example: table (id identity, a, b), colMap {1, 2}, values {x, DEFAULT} gives a =
// x, b = its default and id = nextIdentity().
Row Exec::completeRow(TableDef& t, const std::vector<int>& colMap, const Row& values, const std::vector<bool>& isDefault, const char* verb) {
  Row row(t.cols.size());
  std::vector<bool> given(t.cols.size(), false);
  for (size_t i = 0; i < colMap.size(); ++i) {
    int c = colMap[i];
    if (isDefault[i]) continue;
    given[size_t(c)] = true;
    row[size_t(c)] = values[i];
  }
  for (size_t c = 0; c < t.cols.size(); ++c) {
    if (int(c) == t.identityCol) {
      if (given[c]) {
        // An explicit identity value is only allowed while IDENTITY_INSERT is on for this table.
        // seeIdentity then learns the value so later generated values take it into account.
        if (!identityInsertOn(t))
          raise(544, 16, w("Cannot insert explicit value for identity column in table '") + t.name + w("' when IDENTITY_INSERT is set to OFF."));
        row[c] = storeValue(t, int(c), row[c], t.cols[c].type, verb);
        t.seeIdentity(std::get<int64_t>(convert(row[c], t.cols[c].type, kBigInt)));
      } else {
        row[c] = storeValue(t, int(c), Value{t.nextIdentity()}, kBigInt, verb);
      }
      // The stored identity, whether explicit or generated, becomes both the session's last
      // identity and the current frame's scope identity, one row at a time.
      Decimal idv{std::get<int64_t>(convert(row[c], t.cols[c].type, kBigInt)), 0};
      s.lastIdentity = idv;
      frame().scopeIdentity = idv;
      continue;
    }
    if (!given[c]) {
      TypeInfo dt;
      // With no default the value is NULL typed as the column, so a NOT NULL column without a
      // default raises 515 in storeValue.
      Value v = columnDefault(t, c, dt);
      row[c] = storeValue(t, int(c), v, dt, verb);
      continue;
    }
    row[c] = storeValue(t, int(c), row[c], t.cols[c].type, verb);
  }
  return row;
}

void Exec::execInsert(const InsertStmt* st) {
  std::shared_ptr<Database> d;
  auto t = findTable(st->table, &d, false);
  if (!t) {
    u16 o; bool sys;
    // Names starting with # or @ (temporary tables, table variables) skip the view check.
    if (st->table.back()[0] != u'#' && st->table.back()[0] != u'@') {
      auto db = dbForName(st->table, o, sys);
      if (db->views.count(text::key(o))) raise(40512, 16, w("The stand-in does not support INSERT into a view."));
    }
    findTable(st->table, &d, true);
  }
  // Permission is checked only for permanent tables.
  if (!t->isTemp && !t->isVariable) requireTableAccess(*d, true, t->name);
  std::vector<int> colMap;
  if (!st->columns.empty()) {
    for (auto& cn : st->columns) {
      int idx = -1;
      for (size_t i = 0; i < t->cols.size(); ++i) if (text::equal(t->cols[i].name, cn)) { idx = int(i); break; }
      // Unknown columns in the list raise 207.
      if (idx < 0) raise(207, 16, w("Invalid column name '") + cn + u"'.", true);
      colMap.push_back(idx);
    }
  } else {
    // Without a column list every column is a target except the identity column, which is included
    // only when IDENTITY_INSERT is on.
    for (size_t i = 0; i < t->cols.size(); ++i) if (int(i) != t->identityCol || identityInsertOn(*t)) colMap.push_back(int(i));
  }
  // That combination is refused outright: an explicit identity value needs an explicit column
  // list.
  if (identityInsertOn(*t) && st->columns.empty() && t->identityCol >= 0)
    raise(8101, 16, w("An explicit value for the identity column in table '") + t->name + w("' can only be specified when a column list is used and IDENTITY_INSERT is ON."));
  std::vector<Row> rows;
  std::vector<std::vector<bool>> defaults;
  std::vector<std::vector<TypeInfo>> types;
  // DEFAULT VALUES is one empty row with an empty colMap, so completeRow fills every column from
  // its default or the identity.
  if (st->defaultValues) { rows.push_back(Row{}); defaults.push_back({}); colMap.clear(); }
  else if (!st->values.empty()) {
    for (auto& r : st->values) {
      // More values than columns raises 110, fewer raises 109; each VALUES row is checked.
      if (r.size() != colMap.size()) {
        if (r.size() > colMap.size())
          raise(110, 15, w("There are fewer columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement."), true);
        raise(109, 15, w("There are more columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement."), true);
      }
      Row vals; std::vector<bool> defs;
      for (auto& x : r) {
        // The DEFAULT keyword leaves a NULL placeholder and a true flag, which completeRow
        // replaces with the column default.
        if (x->kind == ExprKind::Default) { vals.emplace_back(); defs.push_back(true); continue; }
        TypedValue v = evalConst(x.get());
        vals.push_back(v.value);
        defs.push_back(false);
      }
      rows.push_back(std::move(vals)); defaults.push_back(std::move(defs));
    }
  } else {
    std::shared_ptr<Relation> rel;
    if (st->query) rel = runQuery(st->query.get());
    else {
      CaptureSink cap(sink);
      // INSERT ... EXEC runs the procedure on an inner Exec sharing this session, frames and batch
      // owner, with its result sets captured by cap.
      Exec inner(s, cap);
      inner.frames = frames;
      inner.batchOwner_ = batchOwner_;
      inner.execStmtInner(st->exec.get());
      rel = std::make_shared<Relation>(std::move(cap.rel));
      catalogRead();   // the procedure's statements ended with theirs
    }
    // The count check applies to every INSERT ... SELECT, but to INSERT ... EXEC only when the
    // procedure returned rows; an EXEC with no rows inserts nothing and raises nothing.
    if (!rel->rows.empty() || st->query) {
      size_t nc = rel->cols.size();
      if (nc > colMap.size())
        raise(121, 15, w("The select list for the INSERT statement contains more items than the insert list. The number of SELECT values must match the number of INSERT columns."), true);
      if (nc < colMap.size())
        raise(120, 15, w("The select list for the INSERT statement contains fewer items than the insert list. The number of SELECT values must match the number of INSERT columns."), true);
    }
    for (auto& r : rel->rows) { rows.push_back(r); defaults.push_back(std::vector<bool>(r.size(), false)); }
  }
  if (st->top) {
    // A negative TOP, or one at least the row count, keeps every row. Example: TOP (2) over 5 rows
    // keeps the first 2.
    int64_t n = evalInt(st->top.get());
    if (n >= 0 && size_t(n) < rows.size()) rows.resize(size_t(n));
  }
  if (!t->isPrivate()) {
    // The IX table lock is held to the end of the transaction. Because the lock may have waited,
    // the table is checked again for having been dropped meanwhile.
    lock(LockResource::ofTable(t->lockId), LockMode::IX, LockDuration::Transaction);
    if (t->dropped) raise(208, 16, w("Invalid object name '") + t->name + u"'.", true);
  }
  size_t count = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Only the DEFAULT VALUES row has an empty flag vector; it gets an all-false vector of
    // colMap's size, here zero.
    Row full = completeRow(*t, colMap, rows[i], defaults[i].empty() ? std::vector<bool>(colMap.size(), false) : defaults[i], "INSERT");
    insertRow(t, std::move(full));
    ++count;
  }
  s.rowcount = int64_t(count);
  // 0xC3 is the INSERT command code.
  done(true, count, 0xC3);
}

namespace {

// The reference of a FROM clause that an UPDATE or DELETE target names (by alias or
// table name), or null.
const TableRef* findTarget(const TableRef* r, const std::vector<u16>& target, bool hasFrom) {
  if (!r) return nullptr;
  if (r->kind == RefKind::Named) {
    if (target.size() == 1 && !r->alias.empty() && text::equal(r->alias, target[0])) return r;
    if (text::equal(r->name.back(), target.back()) && (r->alias.empty() || target.size() > 1 || !hasFrom)) return r;
  }
  if (r->kind != RefKind::Join) return nullptr;
  if (auto x = findTarget(r->left.get(), target, hasFrom)) return x;
  return findTarget(r->right.get(), target, hasFrom);
}

}  // namespace

Value Exec::columnDefault(const TableDef& t, size_t col, TypeInfo& type) {
  // A default is evaluated as a constant, and its own type is returned so storeValue converts from
  // it to the column type.
  if (t.defaults.size() > col && t.defaults[col]) {
    TypedValue v = evalConst(t.defaults[col]);
    type = v.type;
    return v.value;
  }
  type = t.cols[col].type;
  return Value{};
}

// The rows an UPDATE or DELETE reads: its FROM clause (or the target alone) bound with
// the target's row position as a hidden column. When the target is not part of FROM it
// joins it as a cross join. Returns the rows and the position of the row-id column.
void Exec::targetRows(TargetRows& tr, const std::vector<u16>& targetName, const TableRef* fromClause, const Expr* where) {
  TableRef self;
  self.kind = RefKind::Named;
  self.name = targetName;
  // self is the target named alone; it is used when there is no FROM, or when FROM does not
  // contain the target.
  const TableRef* target = fromClause ? findTarget(fromClause, targetName, true) : &self;
  tr.binder = std::make_unique<Binder>(*this);
  Binder& b = *tr.binder;
  std::unique_ptr<BFrom> f;
  if (target) {
    f = b.from(fromClause ? fromClause : &self, tr.scope, where, target);
  } else {
    f = std::make_unique<BFrom>();
    f->kind = BFrom::Join;
    f->join = JoinType::Cross;
    // Example: UPDATE t SET ... FROM u gives t cross join u, with the target on the left and the
    // row-id column among its columns.
    f->left = b.from(&self, tr.scope, nullptr, &self);
    f->right = b.from(fromClause, tr.scope);
    f->width = f->left->width + f->right->width;
    target = &self;
  }
  tr.table = findTable(target->name, &tr.db);
  for (auto& src : tr.scope.sources)
    if (!src.cols.empty() && src.cols.back().name == u"\x01rowid") tr.rowIdCol = src.offset + int(src.cols.size()) - 1;
  if (where) tr.where = b.expr(where, tr.scope);
  // A key seek on the WHERE is tried only when FROM is a single table.
  if (f->kind == BFrom::Table) b.keySeek(*f, tr.where.get());
  execFrom(*f, nullptr, tr.rows);
}

// The rows an UPDATE or DELETE changes are locked exclusively to the end of the
// transaction (they were read under update locks).
void Exec::lockChanged(const TableDef& t, const std::vector<RowId>& ids) {
  if (t.isPrivate()) return;
  for (RowId id : ids) lock(LockResource::ofRow(t.lockId, id), LockMode::X, LockDuration::Transaction);
}

// Rows are first all read and their new rows computed, then locked, replaced and logged, and only
// then are the key indexes moved.
void Exec::execUpdate(const UpdateStmt* st) {
  TargetRows tr;
  targetRows(tr, st->table, st->from.get(), st->where.get());
  auto t = tr.table;
  if (!t->isTemp && !t->isVariable) requireTableAccess(*tr.db, true, t->name);
  Binder& b = *tr.binder;
  std::vector<std::pair<int, BExprPtr>> sets;          // column, value
  std::vector<std::pair<Variable*, BExprPtr>> varSets;  // SET @v = expr
  auto columnOf = [&](const u16& name) {
    for (size_t i = 0; i < t->cols.size(); ++i) if (text::equal(t->cols[i].name, name)) return int(i);
    raise(207, 16, w("Invalid column name '") + name + u"'.", true);
  };
  for (auto& [col, ex] : st->sets) {
    if (col.size() == 1 && !col[0].empty() && col[0][0] == u'@') {
      Variable* v = findVar(col[0]);
      // Table variables and undeclared names raise 137.
      if (!v || v->table) raise(137, 15, w("Must declare the scalar variable \"") + col[0] + u"\".", true);
      varSets.push_back({v, b.expr(ex.get(), tr.scope)});
      continue;
    }
    int idx = columnOf(col.back());
    if (idx == t->identityCol) raise(8102, 16, w("Cannot update identity column '") + t->cols[size_t(idx)].name + u"'.");
    sets.push_back({idx, b.expr(ex.get(), tr.scope)});
  }
  std::vector<std::pair<Variable*, size_t>> varColSets;  // @v = col = expr: the variable takes the new value
  for (auto& [var, cs] : st->varColSets) {
    int idx = columnOf(cs.first.back());
    Variable* v = findVar(var);
    if (!v || v->table) raise(137, 15, w("Must declare the scalar variable \"") + var + u"\".", true);
    // k is the position in sets of the column assignment, so the variable takes the stored,
    // converted column value rather than the raw expression.
    varColSets.push_back({v, sets.size()});
    sets.push_back({idx, b.expr(cs.second.get(), tr.scope)});
  }
  // -1 means there is no TOP.
  int64_t limit = st->top ? evalInt(st->top.get()) : -1;
  std::vector<std::pair<size_t, Row>> changes;
  std::unordered_set<size_t> seen;
  EvalCtx ctx;
  for (auto& r : tr.rows) {
    ctx.row = &r;
    if (tr.where && test(*tr.where, ctx) != Tri::True) continue;
    size_t rid = size_t(std::get<int64_t>(r[size_t(tr.rowIdCol)]));
    // A target row reached through several joined rows is changed once, by its first qualifying
    // row. Duplicates are skipped before the TOP check, so they do not count against it.
    if (!seen.insert(rid).second) continue;
    if (limit >= 0 && int64_t(changes.size()) >= limit) break;
    auto current = t->read(RowId(rid));
    // The row is read again from the table; a row that no longer exists is skipped.
    if (!current) continue;
    Row nr = std::move(*current);
    for (auto& [idx, ex] : sets) {
      TypeInfo vt = ex->type;
      // Expressions are evaluated against the row read by targetRows, not nr, so every SET sees
      // the old values of the row.
      Value v = ex->op == BOp::Default ? columnDefault(*t, size_t(idx), vt) : eval(*ex, ctx);
      nr[size_t(idx)] = storeValue(*t, idx, v, vt, "UPDATE");
    }
    // Variables are assigned for every qualifying row, so the last one processed leaves its value.
    for (auto& [var, ex] : varSets) assignVar(*var, eval(*ex, ctx), ex->type);
    for (auto& [var, k] : varColSets) assignVar(*var, nr[size_t(sets[k].first)], t->cols[size_t(sets[k].first)].type);
    changes.push_back({rid, std::move(nr)});
  }
  // apply; the key index follows once every row has its new values
  std::vector<RowId> ids;
  for (auto& [rid, nr] : changes) ids.push_back(RowId(rid));
  // X locks are taken on every changed row before any row is replaced.
  lockChanged(*t, ids);
  std::vector<Row> before, after;
  for (auto& [rid, nr] : changes) {
    // replace returns the old row, which goes into the undo record and into before for moveKeys.
    before.push_back(t->replace(RowId(rid), nr));
    after.push_back(std::move(nr));
    logUndo(RowUndo{RowUndo::Updated, t, RowId(rid), before.back()});
  }
  size_t key = 0;
  int taken = t->moveKeys(ids, before, after, key);
  // moveKeys returns the position in after of a row whose new key collides, or a negative value
  // when none does.
  if (taken >= 0) duplicateKey(*t, after[size_t(taken)], key);
  s.rowcount = int64_t(changes.size());
  done(true, changes.size(), 0xC5);
}

void Exec::execDelete(const DeleteStmt* st) {
  TargetRows tr;
  targetRows(tr, st->table, st->from.get(), st->where.get());
  auto t = tr.table;
  // Deleting from a permanent table needs dbo or membership in the kDbDataWriter role.
  if (!t->isTemp && !t->isVariable && !isDbo(*tr.db) && !hasDbRole(*tr.db, kDbDataWriter))
    raise(229, 14, w("The DELETE permission was denied on the object '") + t->name + w("', database '") + tr.db->name + w("', schema 'dbo'."));
  int64_t limit = st->top ? evalInt(st->top.get()) : -1;
  std::vector<size_t> ids;
  std::unordered_set<size_t> seen;
  EvalCtx ctx;
  for (auto& r : tr.rows) {
    ctx.row = &r;
    if (tr.where && test(*tr.where, ctx) != Tri::True) continue;
    size_t rid = size_t(std::get<int64_t>(r[size_t(tr.rowIdCol)]));
    if (!seen.insert(rid).second) continue;
    // As in UPDATE, duplicates of a row are dropped before TOP counts.
    if (limit >= 0 && int64_t(ids.size()) >= limit) break;
    ids.push_back(rid);
  }
  std::vector<RowId> locked(ids.begin(), ids.end());
  lockChanged(*t, locked);
  // erase returns the removed row, which the undo record keeps.
  for (size_t rid : ids) logUndo(RowUndo{RowUndo::Deleted, t, RowId(rid), t->erase(RowId(rid))});
  s.rowcount = int64_t(ids.size());
  done(true, ids.size(), 0xC4);
}

// SELECT ... INTO: creates the table from the query's columns and fills it.
void Exec::execSelectInto(const Select* q) {
  // The query runs before the target name is checked.
  auto rel = runQuery(q);
  std::shared_ptr<Database> d;
  if (findTable(q->into, &d, false)) {
    u16 nm = q->into.back();
    raise(2714, 16, w("There is already an object named '") + nm + w("' in the database."));
  }
  auto t = std::make_shared<TableDef>();
  t->name = q->into.back();
  t->objectId = e.objectId();
  t->created = t->modified = nowLocal();
  // The new table copies the query's column metadata and has no defaults.
  for (auto& c : rel->cols) t->cols.push_back(c), t->defaults.push_back(nullptr);
  bool temp = t->name[0] == u'#';
  u16 k = text::key(t->name);
  if (temp) {
    t->isTemp = true; t->dbName = u"tempdb"; t->createdNest = nest();
    // The undo record carries no previous table for this name.
    logUndo(TempTableUndo{s.temps, k, nullptr});
    s.temps->byName[k] = t;
  } else {
    u16 o; bool sys;
    auto db = dbForName(q->into, o, sys);
    if (!isDbo(*db) && !hasDbRole(*db, kDbDdlAdmin)) raise(262, 14, w("CREATE TABLE permission denied in database '") + db->name + u"'.");
    t->dbName = db->name;
    // The existence check is repeated under changeCatalog and covers any kind of object, not only
    // the tables that findTable sees.
    changeCatalog([&] {
      if (db->objectExists(t->name)) raise(2714, 16, w("There is already an object named '") + t->name + w("' in the database."));
      logUndo(ObjectUndo{db, ObjectKind::Table, k, nullptr, nullptr, nullptr});
      db->tables[k] = t;
    });
  }
  // the new table is the creator's until the end of its transaction: its rows need no undo
  for (auto& r : rel->rows) t->insert(r);
  size_t n = rel->rows.size();
  s.rowcount = int64_t(n);
  // 0xC1 is the command code also used for SELECT.
  done(true, n, 0xC1);
}

void Exec::execTruncate(const TruncateStmt* st) {
  auto t = findTable(st->table);
  if (!t->isPrivate()) {
    lock(LockResource::ofTable(t->lockId), LockMode::X, LockDuration::Transaction);
    if (t->dropped) raise(208, 16, w("Invalid object name '") + t->name + u"'.", true);
  }
  std::unique_lock latch(t->latch);
  // The old rows, key indexes and identity state move into the undo record. The table is then
  // emptied and its identity restarts, and all of this happens under its latch.
  logUndo(TruncateUndo{t, std::move(t->data), std::move(t->keyIndexes), t->identCurrent, t->identUsed});
  t->data = RowSlots{};
  t->keyIndexes.clear();
  t->identCurrent = 0;
  t->identUsed = false;
}

// IDENTITY_INSERT is on for at most one table per session: the one the weak pointer names. When
// that pointer has expired, the result is false.
bool Exec::identityInsertOn(const TableDef& t) const { return s.identityInsert.lock().get() == &t; }

}  // namespace standin::eng
