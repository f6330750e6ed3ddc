// Statements: the statement loop, control flow, variables, messages and errors,
// session statements (USE, SET, KILL) and the results sent to the client.
#include "tools/standin/engine/Exec.h"
#include "tools/standin/engine/Binder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace standin::eng {

namespace {

// A compound statement holds other statements, and each of those ran through execStmt on its own.
// execStmt therefore neither undoes a compound statement's changes on failure nor clears @@ERROR
// after it.
bool isCompound(StmtKind k) {
  return k == StmtKind::If || k == StmtKind::While || k == StmtKind::Block || k == StmtKind::TryCatch ||
         k == StmtKind::ExecProc || k == StmtKind::ExecString;
}

// The command code of the DONE that ends a statement without rows of its own, or -1 for
// the statements that send none: variable declarations, control of flow (its statements
// send theirs), and those that report their own end (queries, data changes, EXEC).
int plainDoneCommand(StmtKind k) {
  switch (k) {
    case StmtKind::BeginTran: return 0xD4;
    case StmtKind::CommitTran: case StmtKind::RollbackTran: case StmtKind::SaveTran: return 0xD5;
    case StmtKind::SetVar: case StmtKind::SetOption: case StmtKind::Print: case StmtKind::Raiserror:
    case StmtKind::ExecuteAs: case StmtKind::Revert: case StmtKind::Use: case StmtKind::Kill:
    case StmtKind::Create: case StmtKind::Drop: case StmtKind::Alter: case StmtKind::AlterRole:
    case StmtKind::Waitfor:
      return 0;
    default: return -1;
  }
}
}  // namespace

// printf-style formatting for RAISERROR. The steps are: flags (- + space # 0), a width of digits
// or *, a precision after '.', length modifiers (skipped), then the conversion. Each * and each
// conversion consumes the next argument. For example, "%5d" with 42 gives "   42", and "%-4s|"
// with 'ab' gives "ab  |".
u16 formatMessage(const u16& fmt, const std::vector<Value>& args, const std::vector<TypeInfo>& types) {
  u16 out;
  size_t ai = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char16_t c = fmt[i];
    if (c != u'%') { out.push_back(c); continue; }
    // "%%" writes one '%' and consumes no argument.
    if (i + 1 < fmt.size() && fmt[i + 1] == u'%') { out.push_back(u'%'); ++i; continue; }
    size_t j = i + 1;
    std::string spec = "%";
    while (j < fmt.size() && (fmt[j] == u'-' || fmt[j] == u'+' || fmt[j] == u' ' || fmt[j] == u'#' || fmt[j] == u'0')) spec.push_back(char(fmt[j++]));
    int width = -1, prec = -1;
    // A * width takes the next argument as an integer, and a NULL argument gives 0. Without a
    // remaining argument the width stays unset.
    if (j < fmt.size() && fmt[j] == u'*') { ++j; if (ai < args.size()) { width = isNull(args[ai]) ? 0 : int(std::get<int64_t>(convert(args[ai], valueType(args[ai], types[ai]), kInt))); ++ai; } }
    else { int v = 0; bool any = false; while (j < fmt.size() && fmt[j] >= u'0' && fmt[j] <= u'9') { v = v * 10 + (fmt[j++] - u'0'); any = true; } if (any) width = v; }
    if (j < fmt.size() && fmt[j] == u'.') {
      ++j;
      if (j < fmt.size() && fmt[j] == u'*') { ++j; if (ai < args.size()) { prec = isNull(args[ai]) ? 0 : int(std::get<int64_t>(convert(args[ai], valueType(args[ai], types[ai]), kInt))); ++ai; } }
      else { int v = 0; while (j < fmt.size() && fmt[j] >= u'0' && fmt[j] <= u'9') v = v * 10 + (fmt[j++] - u'0'); prec = v; }
    }
    while (j < fmt.size() && (fmt[j] == u'h' || fmt[j] == u'l' || fmt[j] == u'I' || fmt[j] == u'6' || fmt[j] == u'4')) ++j;
    // A specification that runs to the end of the format is copied out as it stands and formatting
    // stops. For example, "50%" stays "50%".
    if (j >= fmt.size()) { out += fmt.substr(i); break; }
    char16_t conv = fmt[j];
    u16 piece;
    // A missing argument and a NULL one both print "(null)".
    if (ai >= args.size()) piece = u"(null)";
    else {
      const Value& v = args[ai];
      const TypeInfo& t = valueType(v, types[ai]);
      ++ai;
      if (isNull(v)) piece = u"(null)";
      else if (conv == u's' || conv == u'S') {
        // The precision truncates text: "%.2s" with 'abcd' gives "ab".
        piece = toText(v, t);
        if (prec >= 0 && int(piece.size()) > prec) piece.resize(size_t(prec));
      } else if (conv == u'd' || conv == u'i' || conv == u'u' || conv == u'x' || conv == u'X' || conv == u'o') {
        // Only int64 values (variant index 1) format as numbers; any other kind prints 0.
        int64_t x = v.index() == 1 ? std::get<int64_t>(v) : 0;
        char b[64];
        std::string f = spec + (conv == u'd' || conv == u'i' ? "lld" : conv == u'u' ? "llu" : conv == u'x' ? "llx" : conv == u'X' ? "llX" : "llo");
        // Signed conversions use the full 64 bits. u, x, X and o use the low 32 bits, so -1 with
        // %x prints "ffffffff".
        std::snprintf(b, sizeof b, f.c_str(), (long long)(conv == u'd' || conv == u'i' ? x : (x & 0xFFFFFFFFLL)));
        piece = text::fromUtf8(b);
      } else {
        // An unknown conversion letter prints nothing but still consumes its argument.
        piece = u"";
      }
    }
    bool left = spec.find('-') != std::string::npos;
    if (width > 0 && int(piece.size()) < width) {
      // Zero padding needs the 0 flag and right alignment; '-' always pads with spaces on the
      // right.
      u16 pad(size_t(width) - piece.size(), spec.find('0') != std::string::npos && !left ? u'0' : u' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
    // i moves to the conversion letter, and the loop's ++i steps past it.
    i = j;
  }
  return out;
}

// ---------------- variables ----------------

Variable* Exec::findVar(const u16& name) {
  // Only the innermost frame is searched, so a procedure or dynamic SQL scope does not see its
  // caller's variables. The lookup uses text::key, the key the frame's map is built with.
  if (frames.empty()) return nullptr;
  auto& vars = frames.back()->vars;
  auto it = vars.find(text::key(name));
  return it == vars.end() ? nullptr : &it->second;
}

// The value is converted from the type it actually carries into the variable's declared type.
void Exec::assignVar(Variable& var, const Value& v, const TypeInfo& t) { var.value = convert(v, valueType(v, t), var.type); }

void Exec::checkCancel() {
  // Called at the start of each statement, so an attention or KILL takes effect between
  // statements.
  if (s.cancelRequested.load() || s.killed) throw Cancelled{};
}

void Exec::setVar(const u16& name, const Value& v, const TypeInfo& t) {
  Variable* var = findVar(name);
  // A name that is missing and a name that belongs to a table variable both get error 137.
  if (!var) raise(137, 15, w("Must declare the scalar variable \"") + name + u"\".", true);
  if (var->table) raise(137, 15, w("Must declare the scalar variable \"") + name + u"\".", true);
  var->value = convert(v, valueType(v, t), var->type);
}

void Exec::declareVar(Frame& f, const DeclareStmt::Item& it, bool predecl) {
  u16 k = text::key(it.name);
  // The predeclare pass only registers the name and type, leaving the value NULL. A second
  // declaration of the same name in the scope is error 134.
  if (predecl) {
    if (f.vars.count(k))
      raise(134, 15, w("The variable name '") + it.name + w("' has already been declared. Variable names must be unique within a query batch or stored procedure."), true);
    Variable v;
    v.type = it.type;
    f.vars[k] = v;
    return;
  }
  // At run time the entry already exists. A DECLARE without an initializer leaves the current
  // value alone, so inside a loop the variable keeps the previous pass's value.
  Variable& v = f.vars[k];
  v.type = it.type;
  if (it.isTable) {
    // Each run of the DECLARE builds a new, empty table, so a table variable declared in a loop
    // starts over on every pass.
    auto t = std::make_shared<TableDef>();
    t->name = it.name;
    t->isVariable = true;
    for (auto& c : it.cols) {
      // A column is nullable only when declared so and it is neither a primary-key nor an identity
      // column.
      ColumnMeta m{c.name, c.type, c.nullable && !c.primaryKey && !c.identity, c.identity};
      // The index is taken before the push, so it is the column's own position.
      if (c.identity) { t->identityCol = int(t->cols.size()); t->identSeed = c.seed; t->identIncr = c.incr; }
      if (c.primaryKey) t->pk.push_back(int(t->cols.size()));
      t->cols.push_back(m);
      t->defaults.push_back(c.defaultExpr.get());
    }
    addUniqueKeys(*t, it.cols, it.uniques, nullptr);
    // The defaults pushed above point into the batch's syntax tree; astOwner keeps that tree alive
    // as long as the table.
    t->astOwner = batchOwner_;
    v.table = t;
    return;
  }
  if (it.init) {
    // The initializer is evaluated once per run of the DECLARE and converted to the declared type.
    TypedValue x = evalConst(it.init.get());
    v.value = convert(x.value, x.type, v.type);
  }
}

namespace {
// Declares the variables of a statement and of the statements inside it.
void predeclareIn(Exec& x, const Stmt* st, Frame& f) {
  // Recurses through IF, WHILE, blocks and TRY/CATCH. Every other kind, EXEC included, declares
  // nothing in this frame.
  if (!st) return;
  switch (st->kind) {
    case StmtKind::Declare:
      for (auto& it : static_cast<const DeclareStmt*>(st)->items) x.declareVar(f, it, true);
      return;
    case StmtKind::If:
      predeclareIn(x, static_cast<const IfStmt*>(st)->then.get(), f);
      predeclareIn(x, static_cast<const IfStmt*>(st)->otherwise.get(), f);
      return;
    case StmtKind::While: predeclareIn(x, static_cast<const WhileStmt*>(st)->body.get(), f); return;
    case StmtKind::Block: x.predeclare(static_cast<const BlockStmt*>(st)->body, f); return;
    case StmtKind::TryCatch:
      x.predeclare(static_cast<const TryCatchStmt*>(st)->tryBody, f);
      x.predeclare(static_cast<const TryCatchStmt*>(st)->catchBody, f);
      return;
    default: return;
  }
}
}  // namespace

// Variables are declared for the whole batch or procedure before it runs, as SQL
// Server's compiler does (a DECLARE inside a loop declares once).
void Exec::predeclare(const std::vector<StmtPtr>& list, Frame& f) {
  for (auto& st : list) predeclareIn(*this, st.get(), f);
}

// ---------------- results ----------------

void Exec::done(bool hasCount, uint64_t count, uint16_t cmd, bool error) {
  if (functionDepth > 0) return;   // a function's statements end without DONE tokens
  // DoneKind::Done is used at nest 0 and DoneInProc inside a procedure. A count is sent only when
  // hasCount is set and NOCOUNT is off. doneSent_ tells runBatch that its closing DONE is not
  // needed.
  sink.done(nest() == 0 ? DoneKind::Done : DoneKind::DoneInProc, hasCount && !s.nocount, count, error, cmd);
  doneSent_ = true;
}

void Exec::sendResult(const Relation& rel) {
  std::vector<Column> cols = wireColumns(rel.cols);
  sink.columns(cols);
  sendRows(rel, cols);
}

void Exec::sendRows(const Relation& rel, const std::vector<Column>& cols) {
  for (auto& r : rel.rows) {
    Row out = r;
    // The loop stops at the shorter of the row and the column list.
    for (size_t i = 0; i < out.size() && i < rel.cols.size(); ++i) {
      // values leave the engine in the representation of their column's type
      if (isNull(out[i])) continue;
      const TypeInfo& ct = cols[i].type;
      // Text that already fits a varchar or nvarchar column, and int64 values of int or bigint
      // columns, are sent as they are. Everything else is converted to the column's type.
      if (out[i].index() == 4 && (ct.type == SqlType::VarChar || ct.type == SqlType::NVarChar) &&
          (ct.length < 0 || std::get<u16>(out[i]).size() <= size_t(ct.length)))
        continue;
      if (out[i].index() == 1 && (ct.type == SqlType::Int || ct.type == SqlType::BigInt)) continue;
      out[i] = convert(out[i], valueType(out[i], rel.cols[i].type), ct);
    }
    // TEXTSIZE is applied after conversion, to the value as it will be sent.
    limitLargeValues(out, cols);
    sink.row(out);
  }
}

// A SELECT that sends its result. A run-time error reaches the client as on SQL Server:
// after the result's columns and the rows that a streaming plan produced before it.
std::shared_ptr<Relation> Exec::runStreamedQuery(const Select* q) {
  Binder b(*this);
  auto bq = b.query(q, nullptr);
  // Only a plain query can stream: no next query, grouping, variable assignment, ORDER BY, TOP or
  // DISTINCT.
  bool streams = !bq->next && !bq->grouped && !bq->assigns && bq->order.empty() && !bq->top && !q->distinct;
  // streamTop_ is set only for the time execQuery runs and is cleared on both the normal and the
  // error exit.
  streamTop_ = streams ? bq.get() : nullptr;
  streamed_.reset();
  try {
    auto rel = execQuery(*bq, nullptr);
    streamTop_ = nullptr;
    return rel;
  } catch (SqlError&) {
    streamTop_ = nullptr;
    // On an error, a query that does not assign variables first sends its columns and the rows
    // collected in streamed_, cut to ROWCOUNT; otherwise it sends an empty result with the query's
    // column metadata. The error is rethrown so execStmt reports it after them.
    if (!bq->assigns) {
      auto head = streamed_ ? std::move(streamed_) : std::make_shared<Relation>();
      if (head->cols.empty())
        for (auto& o : bq->items) head->cols.push_back(o.meta);
      if (s.rowcountLimit > 0 && head->rows.size() > size_t(s.rowcountLimit)) head->rows.resize(size_t(s.rowcountLimit));
      sendResult(*head);
    }
    throw;
  }
}

void Exec::reportError(const SqlError& err) {
  Message m;
  m.number = err.number; m.severity = err.severity; m.state = err.state; m.text = err.text;
  // An error without a line of its own takes the line of the statement running now.
  m.procedure = err.procedure; m.line = err.line > 0 ? err.line : stmtLine;
  // Only severity above 10 counts as an error. runRpc uses this count for the error flag of its
  // closing DONEPROC.
  if (m.severity > 10) ++errorsReported_;
  sink.message(m);
  done(false, 0, 0, true);
}

// ---------------- statement loop ----------------

Exec::Flow Exec::execList(const std::vector<StmtPtr>& list) {
  for (auto& st : list) {
    Flow f = execStmt(st.get());
    // Break, Continue and Return stop the list and go up to the enclosing loop or caller.
    if (f != Flow::Normal) return f;
  }
  return Flow::Normal;
}

namespace {

// The catalog lock a statement starts with: none for the statements that only steer
// the batch or the transaction, U for those that change the catalog, else S.
enum class CatalogUse { None, Read, Change };
CatalogUse catalogUse(const Stmt* st) {
  switch (st->kind) {
    case StmtKind::Create: case StmtKind::Drop: case StmtKind::Alter: return CatalogUse::Change;
    case StmtKind::Select:
      // SELECT ... INTO creates a table, so it needs the catalog-change lock.
      return static_cast<const SelectStmt*>(st)->query->into.empty() ? CatalogUse::Read : CatalogUse::Change;
    case StmtKind::If: case StmtKind::While: case StmtKind::Block: case StmtKind::TryCatch: case StmtKind::Break:
    case StmtKind::Continue: case StmtKind::Empty: case StmtKind::BeginTran: case StmtKind::CommitTran:
    case StmtKind::RollbackTran: case StmtKind::SaveTran: case StmtKind::Kill: case StmtKind::Waitfor:
      return CatalogUse::None;
    default: return CatalogUse::Read;
  }
}

}  // namespace

// Runs one statement: its catalog lock, its execution, and its end (statement locks
// released; outside a transaction its changes committed). A failing statement undoes
// its own changes and nothing else.
Exec::Flow Exec::execStmt(const Stmt* st) {
  checkCancel();
  // The size of the undo log before the statement, so a failure undoes this statement's records
  // and nothing earlier.
  size_t mark = s.undo.size();
  int savedLine = stmtLine;
  stmtLine = st->line;
  try {
    switch (catalogUse(st)) {
      case CatalogUse::Read: catalogRead(); break;
      case CatalogUse::Change: catalogIntent(); break;
      case CatalogUse::None: break;
    }
    // In FMTONLY mode, a statement that describeOnly handles ends here without running.
    if (fmtOnly() && describeOnly(st)) {
      stmtLine = savedLine;
      endStatement();
      return Flow::Normal;
    }
    Flow f = execStmtInner(st);
    // Inside a procedure, SET NOCOUNT ON spares the DONEINPROC of such statements.
    if (int cmd = plainDoneCommand(st->kind); cmd >= 0 && (nest() == 0 || !s.nocount)) done(false, 0, uint16_t(cmd));
    // A successful statement clears @@ERROR. Compound statements, DECLARE and PRINT leave it as it
    // was.
    if (!isCompound(st->kind) && st->kind != StmtKind::Declare && st->kind != StmtKind::Print) s.lastError = 0;
    stmtLine = savedLine;
    endStatement();
    return f;
  } catch (SqlError& err) {
    // For a compound statement, the inner statement that failed has already undone itself, and the
    // earlier inner statements keep their changes.
    if (!isCompound(st->kind)) undoTo(s, mark);
    endStatement();
    // A nest of -1 means none was set yet; the current scope's nest is filled in. TRY/CATCH
    // compares it to tell name errors of its own scope.
    if (err.nest < 0) err.nest = nest();
    if (err.procedure.empty() && !frame().procName.empty()) err.procedure = frame().procName;
    if (err.line <= 0) err.line = st->line;
    s.lastError = err.number;
    stmtLine = savedLine;
    // Inside TRY the error goes up unreported, for the CATCH block to handle.
    if (tryDepth > 0) throw;
    // An error of severity 10 or less is informational: it is reported and the batch goes on.
    if (err.severity <= 10) { reportError(err); return Flow::Normal; }
    reportError(err);
    // With XACT_ABORT ON, an open transaction is rolled back before the batch is aborted.
    if (s.xactAbort && s.trancount > 0) rollbackTran(u"", false);
    // Without XACT_ABORT, only an error marked abortsBatch stops the batch; otherwise the next
    // statement runs.
    if (err.abortsBatch || s.xactAbort) throw BatchAbort{};
    return Flow::Normal;
  } catch (Cancelled&) {
    // an attention or KILL: the statement's changes go; with XACT_ABORT ON, the transaction too
    if (!isCompound(st->kind)) undoTo(s, mark);
    if (s.xactAbort && s.trancount > 0) {
      rollbackAll(s);
      sink.transactionRolledBack(s.descriptor);
    }
    endStatement();
    stmtLine = savedLine;
    throw;
  }
}

Exec::Flow Exec::execStmtInner(const Stmt* st) {
  switch (st->kind) {
    case StmtKind::Empty: return Flow::Normal;
    case StmtKind::Select: {
      auto q = static_cast<const SelectStmt*>(st)->query.get();
      if (!q->into.empty()) { execSelectInto(q); return Flow::Normal; }
      // -1 means no variables were assigned. A value of 0 or more after the query means it
      // assigned variables: no rows are sent, only the count.
      assignedRows_ = -1;
      auto rel = runStreamedQuery(q);
      if (assignedRows_ >= 0) {
        s.rowcount = assignedRows_;
        done(true, uint64_t(assignedRows_), 0xC1);
        return Flow::Normal;
      }
      // The shared result is copied before it is cut. For example, ROWCOUNT 10 with 25 rows sends
      // 10 and sets @@ROWCOUNT to 10.
      if (s.rowcountLimit > 0 && rel->rows.size() > size_t(s.rowcountLimit)) {
        // SET ROWCOUNT stops the query after that many rows
        auto limited = std::make_shared<Relation>(*rel);
        limited->rows.resize(size_t(s.rowcountLimit));
        rel = limited;
      }
      sendResult(*rel);
      s.rowcount = int64_t(rel->rows.size());
      done(true, rel->rows.size(), 0xC1);
      return Flow::Normal;
    }
    case StmtKind::Insert: execInsert(static_cast<const InsertStmt*>(st)); return Flow::Normal;
    case StmtKind::Update: execUpdate(static_cast<const UpdateStmt*>(st)); return Flow::Normal;
    case StmtKind::Delete: execDelete(static_cast<const DeleteStmt*>(st)); return Flow::Normal;
    case StmtKind::Truncate: execTruncate(static_cast<const TruncateStmt*>(st)); return Flow::Normal;
    case StmtKind::Declare: {
      for (auto& it : static_cast<const DeclareStmt*>(st)->items) declareVar(frame(), it, false);
      return Flow::Normal;
    }
    case StmtKind::SetVar: {
      auto sv = static_cast<const SetVarStmt*>(st);
      Variable* var = findVar(sv->name);
      if (!var) raise(137, 15, w("Must declare the scalar variable \"") + sv->name + u"\".", true);
      TypedValue tv = evalConst(sv->value.get());
      Value v = std::move(tv.value);
      TypeInfo vt = tv.type;
      // A compound operator passes its first character to arith. For example, @i += 2 with @i = 5
      // computes 5 + 2 in arith's result type, and setVar converts 7 back to @i's type.
      if (sv->op != "=") {
        TypeInfo rt;
        v = arith(sv->op.substr(0, 1), var->value, valueType(var->value, var->type), v, vt, rt);
        vt = rt;
      }
      setVar(sv->name, v, vt);
      // SET @v always sets @@ROWCOUNT to 1.
      s.rowcount = 1;
      return Flow::Normal;
    }
    case StmtKind::SetOption: {
      auto so = static_cast<const SetOptionStmt*>(st);
      for (auto& o : so->options) {
        // Each option named in the statement is handled in turn. LOCK_TIMEOUT values below -1
        // become -1, and a ROWCOUNT without an expression becomes 0, which means no limit.
        if (o == "NOCOUNT") s.nocount = so->value == "ON";
        else if (o == "TRANSACTION") s.isolation = isolationLevel(so->value);
        else if (o == "LOCK_TIMEOUT") s.lockTimeoutMs = std::max<int64_t>(evalInt(so->valueExpr.get()), -1);
        else if (o == "DEADLOCK_PRIORITY") s.locks.deadlockPriority = deadlockPriority(so);
        else if (o == "XACT_ABORT") s.xactAbort = so->value == "ON";
        else if (o == "ROWCOUNT") s.rowcountLimit = so->valueExpr ? evalInt(so->valueExpr.get()) : 0;
        else if (o == "DATEFIRST") s.dateFirst = dateFirst(so);
        else if (o == "TEXTSIZE") {
          int64_t n = so->valueExpr ? evalInt(so->valueExpr.get()) : 0;
          // A negative size is treated like 0, so SET TEXTSIZE -5 also gives 4096; anything above
          // kDefaultTextSize is clamped to it.
          s.textSize = n <= 0 ? 4096 : std::min<int64_t>(n, SessionImpl::kDefaultTextSize);   // 0: SQL Server's default, 4 KB
        } else if (o == "LANGUAGE") setLanguage(so);
        else if (o == "IDENTITY_INSERT") {
          // The table name arrives as a text literal and is resolved like any object name.
          u16 nm = std::get<u16>(static_cast<const LiteralExpr*>(so->valueExpr.get())->value);
          std::vector<u16> parts = splitName(nm);
          auto t = findTable(parts);
          if (t->identityCol < 0)
            raise(8106, 16, w("Table '") + t->name + w("' does not have the identity property. Cannot perform SET operation."));
          auto current = s.identityInsert.lock();
          if (so->value == "ON") {
            // Only one table per session can have it ON. Turning it ON again for the same table is
            // allowed, and turning it OFF for a table that is not the current one does nothing.
            if (current && current != t)
              raise(8107, 16, w("IDENTITY_INSERT is already ON for table '") + current->dbName + w(".dbo.") + current->name +
                                  w("'. Cannot perform SET operation for table '") + t->name + w("'."));
            s.identityInsert = t;
          } else if (current == t) {
            s.identityInsert.reset();
          }
        }
        if (o == "QUOTED_IDENTIFIER") continue;   // taken when the batch was read
        // Each option is also recorded as text, which optionBits reads for @@OPTIONS.
        s.options[o] = so->value;
        // the two defaults of nullability exclude each other
        if (so->value == "ON" && o == "ANSI_NULL_DFLT_ON") s.options["ANSI_NULL_DFLT_OFF"] = "OFF";
        // Setting either default ON records the other as OFF, so @@OPTIONS never shows both.
        if (so->value == "ON" && o == "ANSI_NULL_DFLT_OFF") s.options["ANSI_NULL_DFLT_ON"] = "OFF";
      }
      return Flow::Normal;
    }
    case StmtKind::If: {
      auto i = static_cast<const IfStmt*>(st);
      if (fmtOnly()) {
        // SQL Server describes both branches, whatever the condition
        Flow f = execStmt(i->then.get());
        if (f == Flow::Normal && i->otherwise) f = execStmt(i->otherwise.get());
        return f;
      }
      if (condTrue(i->cond.get())) return execStmt(i->then.get());
      if (i->otherwise) return execStmt(i->otherwise.get());
      return Flow::Normal;
    }
    case StmtKind::While: {
      auto wh = static_cast<const WhileStmt*>(st);
      if (fmtOnly()) {   // the body once: nothing it would change runs, so its condition could hold forever
        Flow f = execStmt(wh->body.get());
        return f == Flow::Return ? f : Flow::Normal;
      }
      // A Continue from the body just tests the condition again.
      while (true) {
        if (!condTrue(wh->cond.get())) break;
        Flow f = execStmt(wh->body.get());
        if (f == Flow::Break) break;
        if (f == Flow::Return) return f;
      }
      return Flow::Normal;
    }
    case StmtKind::Block: return execList(static_cast<const BlockStmt*>(st)->body);
    case StmtKind::Break: return Flow::Break;
    case StmtKind::Continue: return Flow::Continue;
    case StmtKind::Return: {
      auto r = static_cast<const ReturnStmt*>(st);
      // In a scalar function, RETURN converts its value to the function's result type and stores
      // it in the frame.
      if (r->value && frame().functionResult) {
        TypedValue v = evalConst(r->value.get());
        frame().returnValue = convert(v.value, valueType(v.value, v.type), *frame().functionResult);
        return Flow::Return;
      }
      if (r->value) {
        // A RETURN value at batch level is error 178; in a procedure it becomes the return status.
        if (nest() == 0 && frame().procName.empty())
          raise(178, 15, w("A RETURN statement with a return value cannot be used in this context."), true);
        frame().returnStatus = int(evalInt(r->value.get()));
      }
      return Flow::Return;
    }
    case StmtKind::Print: {
      auto p = static_cast<const PrintStmt*>(st);
      TypedValue v = evalConst(p->value.get());
      Message m; m.number = 0; m.state = 1; m.severity = 0;
      // PRINT of NULL sends an empty line at severity 0.
      m.text = isNull(v.value) ? u"" : toText(v.value, v.type);
      m.line = st->line; m.procedure = frame().procName;
      sink.message(m);
      return Flow::Normal;
    }
    case StmtKind::Raiserror: {
      auto r = static_cast<const RaiserrorStmt*>(st);
      TypedValue msgv = evalConst(r->args[0].get());
      const Value& msg = msgv.value;
      int sev = int(evalInt(r->args[1].get()));
      int state = int(evalInt(r->args[2].get()));
      // A negative state becomes 1 and one above 255 becomes 255. For example, -3 gives 1.
      if (state < 0) state = 1;
      if (state > 255) state = 255;
      std::vector<Value> args; std::vector<TypeInfo> types;
      for (size_t i = 3; i < r->args.size(); ++i) {
        TypedValue a = evalConst(r->args[i].get());
        args.push_back(std::move(a.value));
        types.push_back(a.type);
      }
      int number = 50000;
      u16 textv;
      // A numeric message id is always answered with error 18054, since no message catalog is
      // consulted here.
      if (msg.index() == 1) {
        number = int(std::get<int64_t>(msg));
        raise(18054, 16, w("Error ") + text::num(number) + w(", severity ") + text::num(sev) + w(", state ") + text::num(state) +
                             w(" was raised, but no message with that error number was found in sys.messages. If error is larger than 50000, make sure the user-defined message is added using sp_addmessage."));
      }
      textv = formatMessage(isNull(msg) ? u16() : toText(msg, msgv.type), args, types);
      // A longer message is cut to 2044 characters plus "...", 2047 in all.
      if (textv.size() > 2047) textv = textv.substr(0, 2044) + u"...";
      if (sev < 0) sev = 0;
      // The sysadmin check sees the severity as given, before it is clamped to 25.
      if (sev > 18 && !isSysadmin())
        raise(2754, 16, w("Error severity levels greater than 18 can only be specified by members of the sysadmin role, using the WITH LOG option."));
      if (sev > 25) sev = 25;
      bool seterror = std::find(r->with.begin(), r->with.end(), "SETERROR") != r->with.end();
      // Severity 10 or less goes out as an informational message numbered 50000, and execution
      // goes on.
      if (sev <= 10) {
        Message m; m.number = seterror ? number : 0; m.severity = sev; m.state = state; m.text = textv; m.line = st->line;
        m.procedure = frame().procName;
        if (msg.index() != 1) m.number = 50000;
        sink.message(m);
        return Flow::Normal;
      }
      // A higher severity becomes an SqlError, which execStmt or an enclosing TRY handles.
      SqlError err; err.number = number; err.severity = sev; err.state = state; err.text = textv;
      throw err;
    }
    case StmtKind::Throw: {
      auto t = static_cast<const ThrowStmt*>(st);
      // THROW without arguments rethrows the error of the innermost CATCH. It is marked to abort
      // the batch, and its nest is reset so execStmt assigns the rethrowing scope's nest.
      if (!t->number) {
        if (catchStack.empty())
          raise(10704, 15, w("To rethrow an error, a THROW statement must be used inside a CATCH block."), true);
        SqlError err = catchStack.back();
        err.abortsBatch = true;
        err.nest = -1;
        throw err;
      }
      int64_t num = evalInt(t->number.get());
      if (num < 50000 || num > 2147483647)
        raise(35100, 16, w("Error number ") + text::num(num) + w(" in the THROW statement is outside the valid range. Specify an error number in the valid range of 50000 to 2147483647."));
      int64_t state = evalInt(t->state.get());
      if (state < 0 || state > 255)
        raise(35101, 16, w("State ") + text::num(state) + w(" in the THROW statement is outside the valid range. Specify a state in the valid range of 0 to 255."));
      // A THROW with arguments always has severity 16 and aborts the batch.
      SqlError err; err.number = int(num); err.severity = 16; err.state = int(state); err.text = evalText(t->message.get());
      err.abortsBatch = true;
      throw err;
    }
    case StmtKind::TryCatch: {
      auto tc = static_cast<const TryCatchStmt*>(st);
      int myNest = nest();
      // tryDepth makes execStmt rethrow errors instead of reporting them while the TRY body runs.
      ++tryDepth;
      try {
        Flow f = execList(tc->tryBody);
        --tryDepth;
        return f;
      } catch (SqlError& err) {
        --tryDepth;
        // These errors, raised in the TRY's own scope, are not caught: they are reported and abort
        // the batch, or go to an outer TRY unreported. From a deeper scope, such as a called
        // procedure, they reach the CATCH.
        if ((err.number == 208 || err.number == 207 || err.number == 4104 || err.number == 209 || err.number == 137) && err.nest == myNest) {
          // name resolution errors of the same scope are not caught
          if (tryDepth > 0) throw;
          reportError(err);
          throw BatchAbort{};
        }
        // With XACT_ABORT ON and a transaction open, the transaction is doomed before CATCH runs.
        if (s.xactAbort && s.trancount > 0) s.doomed = true;
        catchStack.push_back(err);
        Flow f;
        // The caught error stays on catchStack while the CATCH body runs, for THROW without
        // arguments, and is popped on both exits.
        try { f = execList(tc->catchBody); } catch (...) { catchStack.pop_back(); throw; }
        catchStack.pop_back();
        return f;
      }
    }
    case StmtKind::ExecString: {
      auto es = static_cast<const ExecStringStmt*>(st);
      u16 sql;
      // The parts are concatenated and NULL parts are skipped, so EXEC of a NULL string runs an
      // empty batch.
      for (auto& p : es->parts) {
        TypedValue v = evalConst(p.get());
        if (!isNull(v.value)) sql += toText(v.value, v.type);
      }
      // EXEC (...) AS USER/LOGIN pushes a context only for this call. The stack goes back to its
      // earlier depth on success and on error; min() allows for a REVERT inside having popped
      // below it.
      size_t ctxDepth = s.contexts.size();
      if (!es->asUser.empty()) {
        ExecuteAsStmt tmp;
        auto lit = std::make_unique<LiteralExpr>(); lit->value = es->asUser; lit->type = kSysname;
        tmp.name = std::move(lit); tmp.login = es->asLogin;
        execStmtInner(&tmp);
      }
      // Dynamic SQL runs in a new frame one level deeper, so the caller's variables are not
      // visible to it.
      Frame f; f.nest = nest() + 1;
      try { runDynamic(sql, f); } catch (...) { s.contexts.resize(std::min(ctxDepth, s.contexts.size())); throw; }
      s.contexts.resize(std::min(ctxDepth, s.contexts.size()));
      return Flow::Normal;
    }
    case StmtKind::ExecProc: {
      auto ep = static_cast<const ExecProcStmt*>(st);
      std::vector<u16> name = ep->proc;
      if (ep->procVar) name = splitName(evalText(ep->procVar.get()));
      std::vector<Arg> args;
      for (auto& a : ep->args) {
        Arg x; x.name = a.name; x.output = a.output;
        // An argument without a value is passed as DEFAULT.
        if (!a.value) x.isDefault = true;
        else {
          x.expr = a.value.get();
          TypedValue v = evalConst(a.value.get());
          x.value = std::move(v.value);
          x.type = v.type;
          // The variable's name is kept so that an OUTPUT argument can be written back to it.
          if (a.value->kind == ExprKind::Var) x.var = static_cast<const VarExpr*>(a.value.get())->name;
          if (a.output && x.var.empty())
            raise(179, 15, w("Cannot use the OUTPUT option when passing a constant to a stored procedure."), true);
        }
        args.push_back(std::move(x));
      }
      int status = callProcedure(name, args, false);
      // EXEC @r = proc stores the procedure's status in @r.
      if (!ep->returnVar.empty()) setVar(ep->returnVar, int64_t(status), kInt);
      return Flow::Normal;
    }
    case StmtKind::ExecuteAs: {
      auto ea = static_cast<const ExecuteAsStmt*>(st);
      // EXECUTE AS CALLER changes nothing.
      if (ea->caller) return Flow::Normal;
      u16 name = evalText(ea->name.get());
      SessionImpl::Context c;
      if (ea->login) {
        auto l = e.findLogin(name);
        // Impersonating a login requires that it exists, has type 'S', and that the caller is
        // sysadmin or is impersonating its own login.
        if (!l || l->type != 'S' || !(isSysadmin() || (effLogin() && l->id == effLogin()->id)))
          raise(15406, 16, w("Cannot execute as the server principal because the principal \"") + name +
                               w("\" does not exist, this type of principal cannot be impersonated, or you do not have permission."));
        c.login = l;
      } else {
        auto d = curDb();
        auto u = d->principal(name);
        auto me = effUser(*d);
        // Impersonating a user requires type 'S' and an id other than 2, 3 or 4. The caller must
        // be dbo, sysadmin, or that same user.
        bool allowed = u && u->type == 'S' && u->id != 3 && u->id != 4 && u->id != 2 &&
                       (isDbo(*d) || isSysadmin() || (me && me->id == u->id));
        if (!allowed)
          raise(15517, 16, w("Cannot execute as the database principal because the principal \"") + name +
                               w("\" does not exist, this type of principal cannot be impersonated, or you do not have permission."));
        c.isUser = true;
        c.userName = u->name;
        c.dbName = d->name;
        // User id 1 maps to the sa login; other users find their login by sid.
        if (u->id == 1) c.login = e.findLogin(u"sa");
        else {
          auto it = e.loginsBySid.find(u->sid);
          if (it != e.loginsBySid.end()) c.login = it->second;
        }
        if (!c.login) {
          // a user without a login gets a token with no server permissions
          auto l = std::make_shared<Login>();
          l->id = -1; l->name = u->name; l->sid = u->sid;
          c.login = l;
        }
      }
      // Contexts form a stack; REVERT pops the top and does nothing when it is empty.
      s.contexts.push_back(c);
      return Flow::Normal;
    }
    case StmtKind::Revert:
      if (!s.contexts.empty()) s.contexts.pop_back();
      return Flow::Normal;
    case StmtKind::BeginTran: case StmtKind::CommitTran: case StmtKind::RollbackTran: case StmtKind::SaveTran: {
      auto t = static_cast<const TranStmt*>(st);
      u16 name;
      bool hasName = t->name != nullptr;
      if (t->name) {
        TypedValue v = evalConst(t->name.get());
        name = isNull(v.value) ? u16() : toText(v.value, v.type);
        // A transaction name longer than 32 characters is error 103.
        if (name.size() > 32)
          raise(103, 15, w("The identifier that starts with '") + name.substr(0, 32) + w("' is too long. Maximum length is 32."), true);
      }
      if (st->kind == StmtKind::BeginTran) beginTran(name);
      else if (st->kind == StmtKind::CommitTran) commitTran();
      else if (st->kind == StmtKind::RollbackTran) rollbackTran(name, hasName && !name.empty());
      else saveTran(name);
      return Flow::Normal;
    }
    case StmtKind::Use: useDatabase(static_cast<const UseStmt*>(st)->db, true); return Flow::Normal;
    case StmtKind::Kill: {
      int64_t spid = evalInt(static_cast<const KillStmt*>(st)->spid.get());
      {
        // the catalog latch, not the catalog lock: KILL must not wait for its target's transaction
        std::shared_lock<std::shared_mutex> latch(e.catalogLatch);
        if (!hasServerRole(kProcessAdmin)) raise(6102, 14, w("User does not have permission to use the KILL statement."));
      }
      // The range check comes before the narrowing to uint16_t, so 70000 is rejected instead of
      // wrapping to 4464.
      if (spid == s.spid_) raise(6104, 16, w("Cannot use KILL to kill your own process."));
      if (spid <= 0 || spid > 65535) raise(6106, 16, w("Process ID ") + text::num(spid) + w(" is not an active process ID."));
      e.kill(uint16_t(spid));
      return Flow::Normal;
    }
    case StmtKind::Waitfor: waitFor(static_cast<const WaitforStmt*>(st)); return Flow::Normal;
    case StmtKind::Create: case StmtKind::Drop: case StmtKind::Alter:
      execDdl(static_cast<const DdlStmt*>(st));
      return Flow::Normal;
    default:
      // Any statement kind not handled above is error 40512.
      raise(40512, 16, w("The stand-in does not support this statement."));
  }
}

void Exec::useDatabase(const u16& name, bool report) {
  auto d = e.findDb(name);
  if (!d) raise(911, 16, w("Database '") + name + w("' does not exist. Make sure that the name is entered correctly."));
  // The effective security context must map to a user in the target database.
  if (!effUser(*d)) {
    auto l = effLogin();
    raise(916, 14, w("The server principal \"") + (l ? l->name : u16()) + w("\" is not able to access the database \"") + d->name +
                       w("\" under the current security context."));
  }
  // The old name is kept for the client's database-change notice.
  u16 old = s.db;
  s.setDb(d->name);
  // With report false, the database changes with no notice and no message 5701.
  if (report) {
    sink.databaseChanged(d->name, old);
    Message m; m.number = 5701; m.severity = 0; m.state = 2; m.text = w("Changed database context to '") + d->name + u"'.";
    sink.message(m);
  }
}

// ---------------- session settings ----------------

Isolation Exec::isolationLevel(const std::string& level) {
  if (level == "READ UNCOMMITTED") return Isolation::ReadUncommitted;
  if (level == "READ COMMITTED") return Isolation::ReadCommitted;
  if (level == "REPEATABLE READ") return Isolation::RepeatableRead;
  if (level == "SERIALIZABLE") return Isolation::Serializable;
  if (level == "SNAPSHOT") return Isolation::Snapshot;
  // Any other level text is syntax error 102.
  raise(102, 15, w("Incorrect syntax near '") + text::fromUtf8(level) + w("'."), true);
}

// SET DEADLOCK_PRIORITY LOW | NORMAL | HIGH | -10 .. 10
int Exec::deadlockPriority(const SetOptionStmt* so) {
  // LOW is -5, NORMAL 0 and HIGH 5. A number must lie in -10 to 10, and a missing value gives 0.
  if (so->value == "LOW") return -5;
  if (so->value == "NORMAL") return 0;
  if (so->value == "HIGH") return 5;
  int64_t n = so->valueExpr ? evalInt(so->valueExpr.get()) : 0;
  if (n < -10 || n > 10)
    raise(1463, 16, w("Invalid value ") + text::num(n) + w(" for DEADLOCK_PRIORITY. Valid values are LOW, NORMAL, HIGH, or a number between -10 and 10."));
  return int(n);
}

// SET TEXTSIZE: values of the large types (text, ntext, image and the (max) types) are
// cut to that many bytes when they leave the engine.
void Exec::limitLargeValues(Row& row, const std::vector<Column>& cols) const {
  int64_t limit = s.textSize.load();
  // The default size means no limit, so rows pass untouched.
  if (limit >= SessionImpl::kDefaultTextSize) return;
  for (size_t i = 0; i < row.size() && i < cols.size(); ++i) {
    const TypeInfo& t = cols[i].type;
    bool large = t.type == SqlType::Text || t.type == SqlType::NText || t.type == SqlType::Image ||
                 (t.length < 0 && (t.type == SqlType::VarChar || t.type == SqlType::NVarChar || t.type == SqlType::VarBinary));
    if (!large) continue;
    if (auto* sv = std::get_if<u16>(&row[i])) {
      // The limit is in bytes, and Unicode text takes two per character. For example, TEXTSIZE 10
      // leaves 5 characters of an nvarchar(max) value.
      size_t chars = size_t(isUnicodeType(t.type) ? limit / 2 : limit);
      if (sv->size() > chars) sv->resize(chars);
    } else if (auto* bv = std::get_if<Bytes>(&row[i])) {
      if (bv->size() > size_t(limit)) bv->resize(size_t(limit));
    }
  }
}

// SET DATEFIRST 1 .. 7
int Exec::dateFirst(const SetOptionStmt* so) {
  int64_t n = so->valueExpr ? evalInt(so->valueExpr.get()) : 0;
  // Only 1 to 7 is accepted; a missing value gives 0 and is rejected.
  if (n < 1 || n > 7)
    raise(2724, 16, w("Parameter or variable '") + text::num(n) + w("' has an invalid data type."));
  return int(n);
}

// SET LANGUAGE: the language and its first day of the week.
void Exec::setLanguage(const SetOptionStmt* so) {
  // The language comes from an expression or, failing that, from the keyword text of the
  // statement.
  u16 name = so->valueExpr ? evalText(so->valueExpr.get()) : text::fromUtf8(so->value);
  const LanguageInfo* l = findLanguage(name);
  // Unlike a session reset, which falls back to us_english, SET LANGUAGE with an unknown name is
  // an error.
  if (!l) raise(2738, 16, w("A language with the name '") + name + w("' does not exist."));   // no such entry in syslanguages
  u16 old = s.languageName();
  s.setLanguage(l->name);
  // The client gets the new and old language names, then message 5703.
  sink.languageChanged(l->name, old);
  Message m; m.number = 5703; m.severity = 0; m.state = 1; m.text = w("Changed language setting to ") + u16(l->name) + u".";
  sink.message(m);
}

// @@OPTIONS: the user options bits of the session's SET options.
int64_t Exec::optionBits() const {
  static const std::pair<const char*, int> bits[] = {
      {"DISABLE_DEF_CNST_CHK", 1}, {"IMPLICIT_TRANSACTIONS", 2}, {"CURSOR_CLOSE_ON_COMMIT", 4}, {"ANSI_WARNINGS", 8},
      {"ANSI_PADDING", 16}, {"ANSI_NULLS", 32}, {"ARITHABORT", 64}, {"ARITHIGNORE", 128}, {"QUOTED_IDENTIFIER", 256},
      {"ANSI_NULL_DFLT_ON", 1024}, {"ANSI_NULL_DFLT_OFF", 2048}, {"CONCAT_NULL_YIELDS_NULL", 4096},
      {"NUMERIC_ROUNDABORT", 8192}};
  // 5496 is 8+16+32+64+256+1024+4096 from the table above. Options the session set override these
  // bits; for example, ANSI_NULLS OFF gives 5496-32 = 5464.
  int64_t r = 5496;   // what an ODBC login starts with: ANSI_WARNINGS .. ARITHABORT, QUOTED_IDENTIFIER, ANSI_NULL_DFLT_ON, CONCAT_NULL
  for (auto& [name, bit] : bits) {
    auto it = s.options.find(name);
    if (it == s.options.end()) continue;
    if (it->second == "ON") r |= bit;
    else if (it->second == "OFF") r &= ~int64_t(bit);
  }
  // NOCOUNT and XACT_ABORT come from the session's own fields, not from the options map.
  if (s.nocount) r |= 512;
  if (s.xactAbort) r |= 16384;
  return r;
}

// ---------------- WAITFOR ----------------

namespace {

// 'hh:mm[:ss[.mmm]]' as a time of day in milliseconds, or -1.
int64_t timeOfDayMs(const u16& t) {
  int h = 0, m = 0, s = 0, ms = 0, fields = 0;
  size_t i = 0;
  // Reads at most maxDigits digits into out and reports whether it read any.
  auto number = [&](int maxDigits, int& out) {
    size_t start = i;
    int v = 0;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9' && int(i - start) < maxDigits) v = v * 10 + (t[i++] - u'0');
    out = v;
    return i > start;
  };
  while (i < t.size() && t[i] == u' ') ++i;
  if (!number(2, h)) return -1;
  ++fields;
  if (i < t.size() && t[i] == u':') { ++i; if (!number(2, m)) return -1; ++fields; }
  if (i < t.size() && t[i] == u':') { ++i; if (!number(2, s)) return -1; ++fields; }
  if (i < t.size() && t[i] == u'.') {
    ++i;
    size_t start = i;
    if (!number(3, ms)) return -1;
    // The fraction is scaled to milliseconds: ".5" gives 500 and ".05" gives 50.
    for (size_t k = i - start; k < 3; ++k) ms *= 10;
  }
  while (i < t.size() && t[i] == u' ') ++i;
  // At least hours and minutes are required, so "10" gives -1. For example, "1:02:03.4" gives
  // ((1*60+2)*60+3)*1000+400 = 3723400.
  if (i != t.size() || fields < 2 || h > 23 || m > 59 || s > 59) return -1;
  return ((int64_t(h) * 60 + m) * 60 + s) * 1000 + ms;
}

}  // namespace

// WAITFOR DELAY / TIME: sleeps holding no statement locks (a transaction keeps its own),
// and wakes for an attention or a KILL.
void Exec::waitFor(const WaitforStmt* st) {
  u16 spec = evalText(st->value.get());
  int64_t ms = timeOfDayMs(spec);
  if (ms < 0) raise(148, 15, w("Incorrect time syntax in time string '") + spec + w("' used with WAITFOR."));
  if (st->time) {
    int64_t now = nowLocal().ticks / 10000;
    // WAITFOR TIME waits until that time of day. If it has already passed today, the wait runs to
    // the same time the next day, adding a day's 86400000 ms.
    ms = ms >= now ? ms - now : ms + int64_t{24} * 3600 * 1000 - now;
  }
  // The statement's locks are released before the sleep, so other sessions do not wait on them for
  // its length.
  endStatement();
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  struct Waiting {
    std::atomic<bool>& flag;
    // inWaitfor is cleared on every exit, including the Cancelled throw.
    explicit Waiting(std::atomic<bool>& f) : flag(f) { flag = true; }
    ~Waiting() { flag = false; }
  } waiting(s.inWaitfor);
  std::unique_lock<std::mutex> lock(s.wakeMu);
  while (std::chrono::steady_clock::now() < until) {
    // An attention or KILL ends the wait with Cancelled, which execStmt handles like any other
    // cancel.
    if (s.cancelRequested.load() || s.killed.load()) throw Cancelled{};
    // Each wait lasts at most 20 ms, so a cancel is seen within that time even without a
    // notification on wakeCv.
    s.wakeCv.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  }
}

}  // namespace standin::eng
