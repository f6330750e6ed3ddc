// API server cursors as SQL Server has them: sp_cursoropen, sp_cursorfetch,
// sp_cursoroption and sp_cursorclose, by RPC (name or ProcID) or EXEC.
//
// A static (and a forward-only or fast-forward) cursor keeps the rows of its query as it
// was opened. A keyset cursor keeps the ids and primary keys of its rows, in its order,
// and reads each row as it is now when it is fetched, under the session's isolation level:
// a row deleted since, or whose key changed, comes back as missing (ROWSTAT 2, dummy
// values). A query that cannot have a keyset (not one table with a primary key; grouped,
// DISTINCT, a set operation) opens static instead, and a dynamic cursor opens as a keyset
// one or a static one, as SQL Server converts a cursor type it cannot give; @scrollopt
// says what was opened.
//
// What goes to the client: sp_cursoropen sends the result's column metadata (no rows) with
// a hidden last column ROWSTAT (int) and a DONEINPROC, then its output parameters; sp_cursorfetch sends the
// rows of its buffer with their ROWSTAT (the metadata again unless the RPC asked for none).
#include "tools/standin/engine/Cursors.h"

#include "tools/standin/engine/Binder.h"
#include "tools/standin/engine/Exec.h"

#include <algorithm>
#include <cstdio>

namespace standin::eng {

ServerCursor::ServerCursor() = default;
ServerCursor::~ServerCursor() = default;

namespace {

constexpr int kParameterized = 0x1000;
constexpr int kCheckAcceptedTypes = 0x8000;
constexpr int kAllowDirect = 0x2000;
constexpr int kReadOnly = 0x1;

int cursorTypeOf(int scrollopt) {
  for (int t : {kKeyset, kDynamic, kForwardOnly, kStatic, kFastForward})
    if (scrollopt & t) return t;
  return kKeyset;   // SQL Server's default
}

int64_t intArg(const Exec::Arg* a, int64_t dflt) {
  if (!a || isNull(a->value)) return dflt;
  return std::get<int64_t>(convert(a->value, a->type, kBigInt));
}

u16 hexHandle(int handle) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", unsigned(handle));
  return text::fromUtf8(buf);
}

// A value of the column's type for a missing row: SQL Server sends NULL where the column
// allows it and a zero or empty value where it does not.
Value dummyValue(const ColumnMeta& c) {
  if (c.nullable) return Value{};
  SqlType t = c.type.type;
  if (isNumericType(t) || t == SqlType::Bit) return convert(Value{int64_t(0)}, kInt, c.type);
  if (isStringType(t)) return u16();
  if (isBinaryType(t)) return Bytes();
  if (t == SqlType::UniqueIdentifier) return Guid{};
  return DateTimeValue{};
}

}  // namespace

bool Exec::cursorProcedure(const u16& key, std::vector<Arg>& args, int& status) {
  const bool open = key == u"SP_CURSOROPEN", fetch = key == u"SP_CURSORFETCH", option = key == u"SP_CURSOROPTION",
             close = key == u"SP_CURSORCLOSE";
  if (!open && !fetch && !option && !close) return false;
  const u16 procName = text::lower(key);
  // output parameters go back to the RPC's RETURNVALUEs, and to the variables of an EXEC
  auto output = [&](Arg* a, int64_t v) {
    if (!a || !a->output) return;
    Arg& m = *a;
    m.value = v;
    m.type = kInt;
    if (!m.var.empty()) setVar(m.var, m.value, kInt);
  };
  auto mutableArgs = [&](const std::vector<const Arg*>& bound) {
    std::vector<Arg*> out;
    for (const Arg* a : bound) out.push_back(a ? &args[size_t(a - args.data())] : nullptr);
    return out;
  };
  auto find = [&](const Arg* a) -> ServerCursor& {
    int handle = int(intArg(a, 0));
    auto it = s.cursors.find(handle);
    if (it == s.cursors.end())
      raise(16909, 16, procName + w(": The cursor identifier value provided (") + hexHandle(handle) + w(") is not valid."));
    return *it->second;
  };
  if (open) {
    std::vector<Arg> head(args.begin(), args.begin() + long(std::min<size_t>(args.size(), 5)));
    auto b = bindArgs({{"@cursor", true}, {"@stmt", true}, {"@scrollopt", false}, {"@ccopt", false}, {"@rowcount", false}},
                      head, procName);
    Arg* given[5];
    for (size_t i = 0; i < 5; ++i) given[i] = b[i] ? &args[size_t(b[i] - head.data())] : nullptr;
    const int scrollopt = int(intArg(given[2], kKeyset));
    const int ccopt = int(intArg(given[3], 4));
    u16 paramDecl;
    if ((scrollopt & kParameterized) && args.size() > 5 && !isNull(args[5].value)) paramDecl = toText(args[5].value, args[5].type);
    auto c = std::make_shared<ServerCursor>();
    openCursor(*c, toText(given[1]->value, given[1]->type), paramDecl, args, scrollopt, ccopt);
    if (c->handle == 0) {   // ran directly (ALLOW_DIRECT), no cursor
      output(given[0], 0);
      return true;
    }
    c->concurrency = c->type == kStatic ? kReadOnly : (ccopt & 0xF ? ccopt & 0xF : 4);
    s.cursors[c->handle] = c;
    output(given[0], c->handle);
    output(given[2], c->type);
    output(given[3], c->concurrency);
    output(given[4], c->type == kDynamic || c->type == kForwardOnly || c->type == kFastForward ? -1 : c->size());
    return true;
  }
  if (fetch) {
    auto b = mutableArgs(bindArgs({{"@cursor", true}, {"@fetchtype", false}, {"@rownum", false}, {"@nrows", false}}, args, procName));
    ServerCursor& c = find(b[0]);
    const int fetchType = int(intArg(b[1], kFetchNext));
    if (fetchType == kFetchInfo) {
      const int64_t pos = c.position > c.size() ? -1 : c.position;
      output(b[2], pos);
      output(b[3], c.type == kDynamic ? -1 : c.size());
      return true;
    }
    status = fetchCursor(c, fetchType, intArg(b[2], 0), intArg(b[3], 20), procName);
    return true;
  }
  if (option) {
    auto b = mutableArgs(bindArgs({{"@cursor", true}, {"@code", true}, {"@value", true}}, args, procName));
    ServerCursor& c = find(b[0]);
    switch (intArg(b[1], 0)) {
      case 1: case 3: break;   // TEXTPTR_ONLY, TEXTDATA: large values are always sent whole
      case 2: c.name = isNull(b[2]->value) ? u16() : toText(b[2]->value, b[2]->type); break;   // CURSOR_NAME
      case 4: output(b[2], c.type); break;          // SCROLLOPT
      case 5: output(b[2], c.concurrency); break;   // CCOPT
      case 6: output(b[2], c.type == kDynamic || c.type == kForwardOnly || c.type == kFastForward ? -1 : c.size()); break;   // ROWCOUNT
      default: raise(16902, 16, procName + w(": The value of parameter 'code' is invalid."));
    }
    return true;
  }
  auto b = bindArgs({{"@cursor", true}}, args, procName);
  ServerCursor& c = find(b[0]);
  s.cursors.erase(c.handle);
  return true;
}

// Opens c for stmt (one SELECT; with ALLOW_DIRECT anything else runs as a batch and
// leaves c without a handle), its parameters in paramDecl with values from args[6...].
void Exec::openCursor(ServerCursor& c, const u16& stmt, const u16& paramDecl, std::vector<Arg>& args, int requested,
                      int ccopt) {
  c.owner = parseNested(stmt, quotedIdentifier());
  c.frame = std::make_unique<Frame>();
  c.frame->nest = nest() + 1;
  std::vector<ProcParamDef> params;
  if (!paramDecl.empty()) bindSqlParams(paramDecl, params, args, 6, *c.frame);
  const Select* select = nullptr;
  if (c.owner->stmts.size() == 1 && c.owner->stmts[0]->kind == StmtKind::Select) {
    select = static_cast<const SelectStmt*>(c.owner->stmts[0].get())->query.get();
    if (!select->into.empty()) select = nullptr;
  }
  if (!select) {
    if (!(ccopt & kAllowDirect))
      raise(16937, 16, w("A server cursor is not allowed on a remote stored procedure or stored procedure with more than one SELECT statement. Use a default result set or client cursor."));
    Message m; m.number = 16954; m.severity = 10; m.text = w("Executing SQL directly; no cursor."); m.line = stmtLine;
    sink.message(m);
    Frame f; f.nest = nest() + 1;
    for (auto& [k, v] : c.frame->vars) f.vars[k] = v;
    runDynamic(stmt, f);
    return;
  }
  frames.push_back(c.frame.get());
  struct Pop { std::vector<Frame*>& f; ~Pop() { f.pop_back(); } } pop{frames};
  Binder binder(*this);
  c.query = binder.query(select, nullptr);
  BoundQuery& q = *c.query;
  const int wanted = cursorTypeOf(requested);
  const bool keysetable = !q.next && !q.grouped && q.aggs.empty() && !select->distinct && !q.assigns && q.from &&
                          q.from->kind == BFrom::Table && !q.from->table->pk.empty();
  c.type = wanted;
  if (wanted == kKeyset || wanted == kDynamic) c.type = keysetable ? kKeyset : kStatic;
  if ((requested & kCheckAcceptedTypes) && !(requested & (c.type << 16)))
    raise(16955, 16, w("Could not create an acceptable cursor."));
  for (auto& o : q.items) c.cols.push_back(o.meta);
  if (c.type == kKeyset) {
    c.table = q.from->table;
    fillKeyset(c, q);
  } else {
    auto rel = execQuery(q, nullptr);
    c.cols = rel->cols;   // the types the rows gave, where the query left them open
    c.rows = std::move(rel->rows);
    c.query.reset();
  }
  c.handle = s.nextCursor++;
  std::vector<Column> cols = wireColumns(c.cols);
  Column rowstat;
  rowstat.name = u"ROWSTAT";
  rowstat.type = kInt;
  rowstat.nullable = false;
  rowstat.hidden = true;
  cols.push_back(rowstat);
  sink.columns(cols);
  sink.done(DoneKind::DoneInProc, false, 0, false, 0xC1);   // no rows: the count stays zero
}

// The keyset: the ids and primary keys of the query's rows, in its order.
void Exec::fillKeyset(ServerCursor& c, BoundQuery& q) {
  EvalCtx ctx;
  std::vector<Row> store;
  std::vector<const Row*> rows = filterRows(q, ctx, store);
  Relation rel;
  for (auto& o : q.items) rel.cols.push_back(o.meta);
  std::vector<Row> keys;
  for (size_t i = 0; i < rows.size(); ++i) {
    EvalCtx rc = ctx;
    rc.row = rows[i];
    Row out;
    for (auto& o : q.items) out.push_back(o.source >= 0 ? (*rows[i])[size_t(o.source)] : eval(*o.expr, rc));
    if (!q.order.empty()) {
      Row k;
      for (auto& ok : q.order) k.push_back(ok.outCol >= 0 ? out[size_t(ok.outCol)] : eval(*ok.expr, rc));
      keys.push_back(std::move(k));
    }
    out.emplace_back(std::in_place_type<int64_t>, int64_t(i));   // which source row, carried through the ordering
    rel.rows.push_back(std::move(out));
  }
  if (!q.order.empty()) orderAndPage(q, rel, keys);
  if (q.top) applyTop(q, rel, keys);
  for (auto& r : rel.rows) {
    const Row& src = *rows[size_t(std::get<int64_t>(r.back()))];
    std::string key = c.table->keyOf(src);
    if (auto id = c.table->findKey(key)) c.keyset.emplace_back(*id, std::move(key));
  }
}

// Row 'index' of a keyset as it is now, read under the session's isolation level.
Row Exec::keysetRow(ServerCursor& c, size_t index, int& status) {
  const TableDef& t = *c.table;
  auto [id, key] = c.keyset[index];
  std::optional<Row> r;
  if (!t.dropped) {
    Isolation iso = s.isolation;
    LockResource table = LockResource::ofTable(t.lockId);
    if (t.isPrivate() || iso == Isolation::ReadUncommitted) {
      r = t.read(id);
    } else if (iso == Isolation::Serializable) {
      lock(table, LockMode::S, LockDuration::Transaction);
      r = t.read(id);
    } else {
      lock(table, LockMode::IS, iso == Isolation::RepeatableRead ? LockDuration::Transaction : LockDuration::Statement);
      r = readRowLocked(t, id, false);
    }
  }
  status = r && t.keyOf(*r) == key ? kFetchSucceeded : kFetchMissing;
  Row out;
  if (status == kFetchMissing) {
    for (auto& col : c.cols) out.push_back(dummyValue(col));
    return out;
  }
  EvalCtx ctx;
  ctx.row = &*r;
  for (auto& o : c.query->items) out.push_back(o.source >= 0 ? (*r)[size_t(o.source)] : eval(*o.expr, ctx));
  return out;
}

// Moves the fetch buffer as the fetch type says and sends its rows; returns the RPC's
// status (2 when PREV had to start at the first row).
int Exec::fetchCursor(ServerCursor& c, int fetchType, int64_t rownum, int64_t nrows, const u16& procName) {
  const int64_t n = c.size();
  const bool forwardOnly = c.type == kForwardOnly || c.type == kFastForward;
  auto invalid = [&](const char* param) { raise(16902, 16, procName + w(": The value of parameter '") + w(param) + w("' is invalid.")); };
  const char* name = nullptr;
  switch (fetchType) {
    case kFetchFirst: name = c.type == kFastForward ? "FIRST" : nullptr; break;
    case kFetchNext: case kFetchRefresh: break;
    case kFetchPrev: name = "PREV"; break;
    case kFetchLast: name = "LAST"; break;
    case kFetchAbsolute: name = "ABSOLUTE"; break;
    case kFetchRelative: name = "RELATIVE"; break;
    default: invalid("fetchtype");
  }
  if (forwardOnly && name)
    raise(16911, 16, procName + w(": The fetch type ") + w(name) + w(" cannot be used with forward only cursors."));
  if (nrows < 0 || (nrows == 0 && fetchType != kFetchFirst && fetchType != kFetchLast && fetchType != kFetchRefresh)) invalid("nrows");
  int status = 0;
  int64_t start = 0, count = nrows;
  switch (fetchType) {
    case kFetchFirst: start = nrows == 0 ? 0 : 1; break;
    case kFetchNext: start = c.position == 0 ? 1 : c.position + std::max<int64_t>(c.bufferRows, 1); break;
    case kFetchPrev:
      if (c.position <= 1) { start = 0; break; }
      start = c.position - nrows;
      if (start < 1) { start = 1; status = 2; }
      break;
    case kFetchLast: start = nrows == 0 ? n + 1 : std::max<int64_t>(1, n - nrows + 1); break;
    case kFetchAbsolute: start = rownum >= 0 ? rownum : n + rownum + 1; break;
    case kFetchRelative: start = c.position + rownum; break;
    case kFetchRefresh: start = c.position; count = c.bufferRows; break;
  }
  Relation rel;
  rel.cols = c.cols;
  rel.cols.push_back(ColumnMeta{u"ROWSTAT", kInt, false, false});
  if (start < 1 || start > n || count == 0) {
    c.position = start < 1 ? 0 : n + 1;
    c.bufferRows = 0;
  } else {
    c.position = start;
    c.bufferRows = std::min(count, n - start + 1);
    frames.push_back(c.frame.get());
    struct Pop { std::vector<Frame*>& f; ~Pop() { f.pop_back(); } } pop{frames};
    for (int64_t i = start; i < start + c.bufferRows; ++i) {
      checkCancel();
      int rowStatus = kFetchSucceeded;
      Row r = c.table ? keysetRow(c, size_t(i - 1), rowStatus) : c.rows[size_t(i - 1)];
      r.emplace_back(std::in_place_type<int64_t>, int64_t(rowStatus));
      rel.rows.push_back(std::move(r));
    }
  }
  std::vector<Column> cols = wireColumns(rel.cols);
  cols.back().hidden = true;
  noMetadata ? sink.columnsWithoutMetadata(cols) : sink.columns(cols);
  sendRows(rel, cols);
  sink.done(DoneKind::DoneInProc, false, 0, false, 0xC1);
  return status;
}

}  // namespace standin::eng
