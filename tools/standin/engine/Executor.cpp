// Statements: control flow, variables, transactions, data changes, catalog and
// security statements, procedures and the RPC entry points.
#include "tools/standin/engine/Exec.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace standin::eng {

namespace {
// Runs parsed statements one at a time. execList and execStmt send each Stmt to execStmtInner,
// which handles control flow, variables, transactions, impersonation and procedure calls, and
// hands data changes to execInsert, execUpdate and execDelete. Each data change here pushes an
// undo closure onto s.undo. execStmt unwinds to its mark when a statement fails, commit discards
// the list, and rollback or savepoints replay it newest first. Security checks take the login and
// database user from the innermost entry of s.contexts before falling back to s.login. Results,
// messages and done tokens go to a ResultSink, and CaptureSink redirects the rows of INSERT ...
// EXEC.
const TypeInfo kInt{SqlType::Int, 4, 10, 0};
// completeRow reads and generates identity values through kBigInt, whatever the identity column's
// own integer type.
const TypeInfo kBigInt{SqlType::BigInt, 8, 19, 0};
const TypeInfo kSysname{SqlType::NVarChar, 128, 0, 0};
const TypeInfo kNMax{SqlType::NVarChar, -1, 0, 0};

// Picks the type used to read a value: the declared type t when it fits the kind held at
// v.index(), otherwise typeOfValue(v). For example, an int64_t (index 1) tagged NVarChar gets
// typeOfValue's type, while the same value tagged BigInt keeps BigInt.
TypeInfo fixT(const Value& v, const TypeInfo& t) {
  switch (v.index()) {
    // A NULL has no type of its own, so the declared type is kept as is.
    case 0: return t;
    case 1: return isIntegerType(t.type) ? t : typeOfValue(v);
    case 2: return (t.type == SqlType::Float || t.type == SqlType::Real) ? t : typeOfValue(v);
    case 3: return (t.type == SqlType::Decimal || t.type == SqlType::Numeric || t.type == SqlType::Money || t.type == SqlType::SmallMoney) ? t : typeOfValue(v);
    case 4: return isStringType(t.type) ? t : typeOfValue(v);
    case 5: return (t.type == SqlType::Binary || t.type == SqlType::VarBinary || t.type == SqlType::Image) ? t : typeOfValue(v);
    case 6: return isDateType(t.type) ? t : typeOfValue(v);
    default: return typeOfValue(v);
  }
}

// A sink that keeps the rows of result sets (INSERT ... EXEC) and passes everything else on.
class CaptureSink : public ResultSink {
public:
  explicit CaptureSink(ResultSink& inner) : inner_(inner) {}
  // All captured result sets land in this one relation: columns come from the first set only, and
  // rows of later sets are appended to the same list.
  Relation rel;
  bool haveCols = false;
  void columns(const std::vector<Column>& cols) override {
    if (!haveCols) { for (auto& c : cols) rel.cols.push_back(ColumnMeta{c.name, c.type, c.nullable, c.identity}); haveCols = true; }
  }
  void row(const std::vector<Value>& values) override { rel.rows.push_back(values); }
  void message(const Message& m) override { inner_.message(m); }
  // Done tokens, return status and return values of the inner execution are dropped, so only the
  // outer INSERT reports a row count; messages and transaction events still reach the real sink.
  void done(DoneKind, bool, uint64_t, bool, uint16_t) override {}
  void databaseChanged(const u16& a, const u16& b) override { inner_.databaseChanged(a, b); }
  void transactionBegun(uint64_t d) override { inner_.transactionBegun(d); }
  void transactionCommitted(uint64_t d) override { inner_.transactionCommitted(d); }
  void transactionRolledBack(uint64_t d) override { inner_.transactionRolledBack(d); }
  void returnStatus(int32_t) override {}
  void returnValue(int, const u16&, const TypeInfo&, const Value&) override {}
private:
  ResultSink& inner_;
};


// These kinds run other statements, so execStmt does not clear caches, reset lastError or unwind
// undo entries for them; the child statements do that themselves.
bool isCompound(StmtKind k) {
  return k == StmtKind::If || k == StmtKind::While || k == StmtKind::Block || k == StmtKind::TryCatch ||
         k == StmtKind::ExecProc || k == StmtKind::ExecString;
}
}  // namespace

// Expands a printf-like format for RAISERROR. Flags, width (digits or '*'), precision and length
// modifiers are parsed here, and padding is applied here too, not by snprintf. Example: "%5d|%-3s"
// with 42 and "ab" gives "   42|ab ". Each conversion consumes one argument, and "%%" gives a
// single '%'.
u16 formatMessage(const u16& fmt, const std::vector<Value>& args, const std::vector<TypeInfo>& types) {
  u16 out;
  size_t ai = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char16_t c = fmt[i];
    if (c != u'%') { out.push_back(c); continue; }
    if (i + 1 < fmt.size() && fmt[i + 1] == u'%') { out.push_back(u'%'); ++i; continue; }
    size_t j = i + 1;
    std::string spec = "%";
    while (j < fmt.size() && (fmt[j] == u'-' || fmt[j] == u'+' || fmt[j] == u' ' || fmt[j] == u'#' || fmt[j] == u'0')) spec.push_back(char(fmt[j++]));
    int width = -1, prec = -1;
    // A '*' width takes the next argument converted to int; a NULL argument gives width 0. If no
    // argument is left, the width stays -1 and no padding happens.
    if (j < fmt.size() && fmt[j] == u'*') { ++j; if (ai < args.size()) { width = isNull(args[ai]) ? 0 : int(std::get<int64_t>(convert(args[ai], fixT(args[ai], types[ai]), kInt))); ++ai; } }
    else { int v = 0; bool any = false; while (j < fmt.size() && fmt[j] >= u'0' && fmt[j] <= u'9') { v = v * 10 + (fmt[j++] - u'0'); any = true; } if (any) width = v; }
    // A '.' with no digits after it sets precision 0, so "%.s" prints an empty string.
    if (j < fmt.size() && fmt[j] == u'.') {
      ++j;
      if (j < fmt.size() && fmt[j] == u'*') { ++j; if (ai < args.size()) { prec = isNull(args[ai]) ? 0 : int(std::get<int64_t>(convert(args[ai], fixT(args[ai], types[ai]), kInt))); ++ai; } }
      else { int v = 0; while (j < fmt.size() && fmt[j] >= u'0' && fmt[j] <= u'9') v = v * 10 + (fmt[j++] - u'0'); prec = v; }
    }
    while (j < fmt.size() && (fmt[j] == u'h' || fmt[j] == u'l' || fmt[j] == u'I' || fmt[j] == u'6' || fmt[j] == u'4')) ++j;
    // A spec that runs off the end of the format is copied out literally, from its '%' onward, and
    // scanning stops.
    if (j >= fmt.size()) { out += fmt.substr(i); break; }
    char16_t conv = fmt[j];
    u16 piece;
    // Running out of arguments, or a NULL argument, prints "(null)" in place of the value.
    if (ai >= args.size()) piece = u"(null)";
    else {
      const Value& v = args[ai];
      const TypeInfo& t = fixT(v, types[ai]);
      ++ai;
      if (isNull(v)) piece = u"(null)";
      else if (conv == u's' || conv == u'S') {
        piece = toText(v, t);
        // Precision only cuts %s text: "%.3s" with "abcdef" gives "abc".
        if (prec >= 0 && int(piece.size()) > prec) piece.resize(size_t(prec));
      } else if (conv == u'd' || conv == u'i' || conv == u'u' || conv == u'x' || conv == u'X' || conv == u'o') {
        // Only an int64_t value is printed by the integer conversions; any other non-NULL value
        // prints as 0.
        int64_t x = v.index() == 1 ? std::get<int64_t>(v) : 0;
        char b[64];
        std::string f = spec + (conv == u'd' || conv == u'i' ? "lld" : conv == u'u' ? "llu" : conv == u'x' ? "llx" : conv == u'X' ? "llX" : "llo");
        // Unsigned, hex and octal conversions see only the low 32 bits: -1 with %x becomes
        // 0xFFFFFFFF and prints "ffffffff", while %d prints -1.
        std::snprintf(b, sizeof b, f.c_str(), (long long)(conv == u'd' || conv == u'i' ? x : (x & 0xFFFFFFFFLL)));
        piece = text::fromUtf8(b);
      } else {
        // An unknown conversion letter still uses up its argument but prints nothing.
        piece = u"";
      }
    }
    bool left = spec.find('-') != std::string::npos;
    // '0' pads with zeros only when '-' is absent. Example: 7 with "%03d" gives "007", and with
    // "%-3d" gives "7  ".
    if (width > 0 && int(piece.size()) < width) {
      u16 pad(size_t(width) - piece.size(), spec.find('0') != std::string::npos && !left ? u'0' : u' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
    // The loop's ++i then steps past the conversion character.
    i = j;
  }
  return out;
}

// ---------------- security helpers ----------------

std::shared_ptr<Login> Exec::effLogin() const {
  // The newest impersonation context wins if it carries a login; otherwise s.login is used.
  if (!s.contexts.empty()) {
    if (s.contexts.back().login) return s.contexts.back().login;
  }
  return s.login;
}
std::shared_ptr<Database> Exec::curDb() const {
  // Resolves s.db on every call, so a dropped current database shows up as error 911.
  auto d = e.findDb(s.db);
  if (!d) raise(911, 16, w("Database '") + s.db + w("' does not exist. Make sure that the name is entered correctly."), true);
  return d;
}
// Tells whether memberId belongs to roleId directly or through nested roles. e.serverRoleMembers
// is ordered by {role, member} pairs. Example: login 10 in role 20 and role 20 in role 7. {7,10}
// is missing, so the walk finds role 20 holding 10 and recurses, and srvRoleMember(20, 7) finds
// {7,20}.
bool Exec::srvRoleMember(int memberId, int roleId, int depth) const {
  // The depth cap stops endless recursion when roles contain each other in a cycle.
  if (depth > 32) return false;
  const auto& m = e.serverRoleMembers;
  if (m.count({roleId, memberId})) return true;
  // walk the distinct roles (few) and follow the ones the member belongs to
  for (auto it = m.begin(); it != m.end(); it = m.upper_bound({it->first, INT32_MAX})) {
    int r = it->first;
    if (r == roleId || !m.count({r, memberId})) continue;
    auto p = e.serverPrincipals.find(r);
    // Membership is followed only through roles that are not fixed roles.
    if (p != e.serverPrincipals.end() && !p->second->fixedRole && srvRoleMember(r, roleId, depth + 1)) return true;
  }
  return false;
}
bool Exec::inServerRole(const Login& l, int roleId) const { return srvRoleMember(l.id, roleId); }
bool Exec::hasServerRole(int roleId) const {
  // Under a user-only impersonation (EXECUTE AS USER) no server role applies, not even role 3.
  if (!s.contexts.empty() && s.contexts.back().isUser) return false;
  auto l = effLogin();
  if (!l) return false;
  // Role 3 is the role isSysadmin tests, and it counts as membership in every server role.
  if (inServerRole(*l, 3)) return true;
  return inServerRole(*l, roleId);
}
bool Exec::isSysadmin() const { return hasServerRole(3); }
// Picks the database principal for the current security context. A user context only maps inside
// its own database and gives null elsewhere. Login id 1 and role-3 members map to principal 1.
// Other logins match by SID, and in master, tempdb and msdb they fall back to principal 2. A null
// result means the database cannot be accessed.
std::shared_ptr<DbPrincipal> Exec::effUser(const Database& d) const {
  if (!s.contexts.empty() && s.contexts.back().isUser) {
    if (text::equal(s.contexts.back().dbName, d.name)) return d.principal(s.contexts.back().userName);
    return nullptr;
  }
  auto l = effLogin();
  if (!l) return nullptr;
  if (l->id == 1 || inServerRole(*l, 3)) return d.principals.at(1);
  auto it = d.usersBySid.find(l->sid);
  if (it != d.usersBySid.end()) return it->second;
  if (text::equal(d.name, u"master") || text::equal(d.name, u"tempdb") || text::equal(d.name, u"msdb")) return d.principals.at(2);
  return nullptr;
}
// Same walk as srvRoleMember but over the database's roleMembers, with no fixed-role exclusion;
// every principal counts as a member of role 0.
bool Exec::roleMember(const Database& d, int memberId, int roleId, int depth) const {
  if (depth > 32) return false;
  if (roleId == 0) return true;   // everybody is in public
  const auto& m = d.roleMembers;
  if (m.count({roleId, memberId})) return true;
  for (auto it = m.begin(); it != m.end(); it = m.upper_bound({it->first, INT32_MAX})) {
    int r = it->first;
    if (r == roleId || !m.count({r, memberId})) continue;
    if (roleMember(d, r, roleId, depth + 1)) return true;
  }
  return false;
}
bool Exec::isDbRoleMember(const Database& d, int memberId, int roleId) const { return roleMember(d, memberId, roleId); }
bool Exec::isDbo(const Database& d) const {
  auto u = effUser(d);
  if (!u) return false;
  // Principal 1 or membership in role 16384 counts as dbo.
  return u->id == 1 || roleMember(d, u->id, 16384);
}
bool Exec::hasDbRole(const Database& d, int roleId) const {
  auto u = effUser(d);
  if (!u) return false;
  if (u->id == 1) return true;
  // Role 16384 also satisfies any other database role check.
  return roleMember(d, u->id, roleId) || roleMember(d, u->id, 16384);
}
// Writes need role 16391 and reads need role 16390 unless the user is dbo. A failure raises 229 at
// severity 14.
void Exec::requireTableAccess(const Database& d, bool write, const u16& objName) {
  if (isDbo(d)) return;
  if (hasDbRole(d, write ? 16391 : 16390)) return;
  raise(229, 14, w("The ") + w(write ? "INSERT" : "SELECT") + w(" permission was denied on the object '") + objName +
                     w("', database '") + d.name + w("', schema 'dbo'."));
}

// ---------------- variables ----------------

Variable* Exec::findVar(const u16& name) {
  // Only the innermost frame is searched, so a procedure or dynamic batch cannot see its caller's
  // variables.
  if (frames.empty()) return nullptr;
  auto& vars = frames.back()->vars;
  auto it = vars.find(text::key(name));
  return it == vars.end() ? nullptr : &it->second;
}

void Exec::setVar(const u16& name, const Value& v, const TypeInfo& t) {
  Variable* var = findVar(name);
  if (!var) raise(137, 15, w("Must declare the scalar variable \"") + name + u"\".", true);
  // Table variables cannot take a scalar assignment, and raise the same 137 as an undeclared name.
  if (var->table) raise(137, 15, w("Must declare the scalar variable \"") + name + u"\".", true);
  // The value is converted to the variable's declared type, so assigning 3.7 to an int variable
  // stores the converted result.
  var->value = convert(v, fixT(v, t), var->type);
}

// Runs in two passes. With predecl, predeclare registers the name and type ahead of execution and
// rejects duplicates with 134. Without it, the DECLARE statement itself reuses that entry (or
// makes one), builds the table for a table variable, or applies the initializer.
void Exec::declareVar(Frame& f, const DeclareStmt::Item& it, bool predecl) {
  u16 k = text::key(it.name);
  if (predecl) {
    if (f.vars.count(k))
      raise(134, 15, w("The variable name '") + it.name + w("' has already been declared. Variable names must be unique within a query batch or stored procedure."), true);
    Variable v;
    v.type = it.type;
    f.vars[k] = v;
    return;
  }
  // The entry already exists from predeclare, so running the DECLARE again, say inside a WHILE,
  // finds it again. With no initializer the old value is kept from the previous pass.
  Variable& v = f.vars[k];
  v.type = it.type;
  if (it.isTable) {
    auto t = std::make_shared<TableDef>();
    t->name = it.name;
    t->isVariable = true;
    for (auto& c : it.cols) {
      // Primary key and identity columns are made NOT NULL whatever the declaration says.
      ColumnMeta m{c.name, c.type, c.nullable && !c.primaryKey && !c.identity, c.identity};
      if (c.identity) { t->identityCol = int(t->cols.size()); t->identSeed = c.seed; t->identIncr = c.incr; }
      if (c.primaryKey) t->pk.push_back(int(t->cols.size()));
      t->cols.push_back(m);
      // defaults holds raw pointers into the declaration's expressions; astOwner records
      // batchOwner_ next to them.
      t->defaults.push_back(c.defaultExpr.get());
    }
    t->astOwner = batchOwner_;
    v.table = t;
    return;
  }
  if (it.init) {
    // The initializer is evaluated once, as a constant expression, each time this DECLARE runs.
    Value x = evalConst(it.init.get());
    v.value = convert(x, fixT(x, it.init->st), v.type);
  }
}

// Registers every DECLARE in the list before any of it runs, descending into IF branches, WHILE
// bodies, blocks and both halves of TRY/CATCH. A name declared twice anywhere in the batch
// therefore fails before the first statement runs.
void Exec::predeclare(const std::vector<StmtPtr>& list, Frame& f) {
  for (auto& st : list) {
    switch (st->kind) {
      case StmtKind::Declare:
        for (auto& it : static_cast<const DeclareStmt*>(st.get())->items) declareVar(f, it, true);
        break;
      case StmtKind::If: {
        auto i = static_cast<const IfStmt*>(st.get());
        std::vector<StmtPtr> tmp;
        // walk without taking ownership
        auto walk = [&](const Stmt* x) {
          if (!x) return;
          std::vector<StmtPtr> one;
          // IfStmt branches are single owned nodes, so each is wrapped in a temporary StmtPtr for
          // the recursive call and released afterwards, on the throwing path too, so the vector
          // never deletes a node it does not own.
          one.emplace_back(const_cast<Stmt*>(x));
          try { predeclare(one, f); } catch (...) { one[0].release(); throw; }
          one[0].release();
        };
        walk(i->then.get()); walk(i->otherwise.get());
        break;
      }
      case StmtKind::While: {
        std::vector<StmtPtr> one;
        one.emplace_back(static_cast<const WhileStmt*>(st.get())->body.get());
        try { predeclare(one, f); } catch (...) { one[0].release(); throw; }
        one[0].release();
        break;
      }
      case StmtKind::Block: predeclare(static_cast<const BlockStmt*>(st.get())->body, f); break;
      case StmtKind::TryCatch:
        predeclare(static_cast<const TryCatchStmt*>(st.get())->tryBody, f);
        predeclare(static_cast<const TryCatchStmt*>(st.get())->catchBody, f);
        break;
      default: break;
    }
  }
}

// The condition is bound to an empty scope and evaluated on an empty row, so it can use only
// variables, constants and subqueries, not outer columns.
bool Exec::condTrue(const Expr* ex) {
  Scope sc;
  bindExpr(ex, &sc);
  Row empty;
  EvalCtx c; c.row = &empty; c.scope = &sc;
  // UNKNOWN (for example a comparison with NULL) counts as false, just like False.
  return pred(ex, c) == Tri::True;
}

// ---------------- results ----------------

void Exec::done(bool hasCount, uint64_t count, uint16_t cmd, bool error) {
  // Inside a procedure or dynamic batch (nest() > 0) DONEINPROC is sent instead of DONE, and SET
  // NOCOUNT ON hides the count but not the done token itself.
  sink.done(nest() == 0 ? DoneKind::Done : DoneKind::DoneInProc, hasCount && !s.nocount, count, error, cmd);
  doneSent_ = true;
}

// Sends a relation to the sink as one result set. sql_variant columns are advertised as
// NVarChar(4000), and each value is converted to the advertised column type before it is sent.
void Exec::sendResult(const Relation& rel) {
  std::vector<Column> cols;
  cols.reserve(rel.cols.size());
  for (auto& c : rel.cols) {
    Column col; col.name = c.name; col.type = c.type; col.nullable = c.nullable; col.identity = c.identity;
    if (col.type.type == SqlType::SqlVariant) col.type = TypeInfo{SqlType::NVarChar, 4000, 0, 0};
    cols.push_back(col);
  }
  sink.columns(cols);
  for (auto& r : rel.rows) {
    Row out = r;
    for (size_t i = 0; i < out.size() && i < rel.cols.size(); ++i) {
      // values leave the engine in the representation of their column's type
      if (isNull(out[i])) continue;
      const TypeInfo& ct = cols[i].type;
      // Strings that already fit a VarChar/NVarChar column and integers in Int/BigInt columns skip
      // conversion; with length -1 (MAX) any string fits.
      if (out[i].index() == 4 && (ct.type == SqlType::VarChar || ct.type == SqlType::NVarChar) &&
          (ct.length < 0 || std::get<u16>(out[i]).size() <= size_t(ct.length)))
        continue;
      if (out[i].index() == 1 && (ct.type == SqlType::Int || ct.type == SqlType::BigInt)) continue;
      // Everything else is converted from its own effective type: an int64_t in a sql_variant
      // column, for example, goes out as NVarChar text.
      out[i] = convert(out[i], fixT(out[i], rel.cols[i].type), ct);
    }
    sink.row(out);
  }
}

void Exec::reportError(const SqlError& err) {
  Message m;
  m.number = err.number; m.severity = err.severity; m.state = err.state; m.text = err.text;
  m.procedure = err.procedure; m.line = err.line > 0 ? err.line : stmtLine;
  // Only severity above 10 counts as an error; informational messages are sent but not counted.
  if (m.severity > 10) ++errorsReported_;
  sink.message(m);
  // Each reported error is followed by a done token with the error flag and no count.
  done(false, 0, 0, true);
}

// ---------------- statement loop ----------------

Exec::Flow Exec::execList(const std::vector<StmtPtr>& list) {
  // Stops at the first Break, Continue or Return and hands that flow to the enclosing loop or
  // caller.
  for (auto& st : list) {
    Flow f = execStmt(st.get());
    if (f != Flow::Normal) return f;
  }
  return Flow::Normal;
}

Exec::Flow Exec::execStmt(const Stmt* st) {
  // A cancel request or a KILL from another session surfaces here, before the next statement
  // starts.
  if (s.cancelRequested.load() || s.killed) throw Cancelled{};
  // mark is the undo depth before this statement, so a failure can undo just this statement's
  // changes.
  size_t mark = s.undo.size();
  int savedLine = stmtLine;
  stmtLine = st->line;
  // Simple statements start with empty query caches. Compound statements skip this, because each
  // child statement clears them itself.
  if (!isCompound(st->kind)) { fromCache.clear(); resultCache.clear(); scopeCache_.clear(); }
  try {
    Flow f = execStmtInner(st);
    // DECLARE and PRINT leave the previous error number in place for a later @@ERROR check.
    if (!isCompound(st->kind) && st->kind != StmtKind::Declare && st->kind != StmtKind::Print) s.lastError = 0;
    // outside a transaction every finished statement is committed
    if (s.trancount == 0) s.undo.clear();
    stmtLine = savedLine;
    return f;
  } catch (SqlError& err) {
    if (!isCompound(st->kind))
      while (s.undo.size() > mark) { auto fn = std::move(s.undo.back()); s.undo.pop_back(); fn(); }
    if (s.trancount == 0) s.undo.clear();
    // A negative nest (set by a rethrowing THROW) is stamped with the current level, and TryCatch
    // compares this level to spot name errors raised in its own scope.
    if (err.nest < 0) err.nest = nest();
    if (err.procedure.empty() && !frame().procName.empty()) err.procedure = frame().procName;
    if (err.line <= 0) err.line = st->line;
    s.lastError = err.number;
    stmtLine = savedLine;
    // Inside a TRY block the error goes to the enclosing TryCatch without being reported.
    if (tryDepth > 0) throw;
    // Severity 10 and below is only a message, and the batch continues.
    if (err.severity <= 10) { reportError(err); return Flow::Normal; }
    reportError(err);
    // With XACT_ABORT ON any error above severity 10 rolls back the whole transaction and ends the
    // batch.
    if (s.xactAbort && s.trancount > 0) rollbackTran(u"", false);
    if (err.abortsBatch || s.xactAbort) throw BatchAbort{};
    return Flow::Normal;
  }
}

Exec::Flow Exec::execStmtInner(const Stmt* st) {
  switch (st->kind) {
    case StmtKind::Empty: return Flow::Normal;
    case StmtKind::Select: {
      auto q = static_cast<const SelectStmt*>(st)->query.get();
      if (!q->into.empty()) {
        // The query runs before the name check, so an error in the query itself is reported before
        // a name clash.
        auto rel = runSelect(q, nullptr, nullptr, true);
        std::shared_ptr<Database> d;
        if (findTable(q->into, &d, false)) {
          u16 nm = q->into.back();
          raise(2714, 16, w("There is already an object named '") + nm + w("' in the database."));
        }
        auto t = std::make_shared<TableDef>();
        t->name = q->into.back();
        t->objectId = e.objectId();
        t->created = t->modified = nowLocal();
        for (auto& c : rel->cols) t->cols.push_back(c), t->defaults.push_back(nullptr);
        // A leading '#' makes a session temp table kept in s.tempTables, tagged with the nesting
        // level that created it.
        bool temp = t->name[0] == u'#';
        u16 k = text::key(t->name);
        if (temp) {
          t->isTemp = true; t->dbName = u"tempdb"; t->createdNest = nest();
          s.tempTables[k] = t;
          pushUndo([this, k] { s.tempTables.erase(k); });
        } else {
          u16 o; bool sys;
          auto db = dbForName(q->into, o, sys);
          // A permanent table needs dbo or role 16387, otherwise 262 is raised.
          if (!isDbo(*db) && !hasDbRole(*db, 16387)) raise(262, 14, w("CREATE TABLE permission denied in database '") + db->name + u"'.");
          t->dbName = db->name;
          db->tables[k] = t;
          std::weak_ptr<Database> wd = db;
          // The undo holds a weak_ptr so it does not keep the database alive; if the database is
          // gone, undoing does nothing.
          pushUndo([wd, k] { if (auto d2 = wd.lock()) d2->tables.erase(k); });
        }
        for (auto& r : rel->rows) t->rows.push_back(r);
        size_t n = rel->rows.size();
        TableDef* tp = t.get();
        // Undo runs newest first, so on rollback this entry drops the copied rows before the entry
        // above removes the table.
        pushUndo([tp, n] { tp->rows.resize(tp->rows.size() - std::min(n, tp->rows.size())); });
        s.rowcount = int64_t(n);
        done(true, n, 0xC1);
        return Flow::Normal;
      }
      // -1 marks "no assignment". runSelect sets assignedRows_ when the SELECT assigns variables,
      // and then no result set is sent.
      assignedRows_ = -1;
      auto rel = runSelect(q, nullptr, nullptr, true);
      if (assignedRows_ >= 0) {
        s.rowcount = assignedRows_;
        done(true, uint64_t(assignedRows_), 0xC1);
        return Flow::Normal;
      }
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
    case StmtKind::Truncate: {
      auto t = findTable(static_cast<const TruncateStmt*>(st)->table);
      // The old rows are moved into a shared vector owned by the undo closure, so a rollback can
      // restore them in full.
      auto old = std::make_shared<std::vector<Row>>(std::move(t->rows));
      t->rows.clear();
      t->pkDirty = true;
      TableDef* tp = t.get();
      int64_t oldIdent = t->identCurrent; bool oldUsed = t->identUsed;
      // Resetting identUsed makes the next generated identity start again from identSeed.
      t->identCurrent = 0; t->identUsed = false;
      pushUndo([tp, old, oldIdent, oldUsed] { tp->rows = *old; tp->pkDirty = true; tp->identCurrent = oldIdent; tp->identUsed = oldUsed; });
      return Flow::Normal;
    }
    case StmtKind::Declare: {
      for (auto& it : static_cast<const DeclareStmt*>(st)->items) declareVar(frame(), it, false);
      return Flow::Normal;
    }
    case StmtKind::SetVar: {
      auto sv = static_cast<const SetVarStmt*>(st);
      Variable* var = findVar(sv->name);
      if (!var) raise(137, 15, w("Must declare the scalar variable \"") + sv->name + u"\".", true);
      Value v = evalConst(sv->value.get());
      TypeInfo vt = fixT(v, sv->value->st);
      // Compound operators use only their first character: SET @x += 2 with @x = 5 computes
      // arith("+", 5, 2) = 7, which setVar then converts to @x's type.
      if (sv->op != "=") {
        TypeInfo rt;
        v = arith(sv->op.substr(0, 1), var->value, fixT(var->value, var->type), v, vt, rt);
        vt = rt;
      }
      setVar(sv->name, v, vt);
      s.rowcount = 1;
      return Flow::Normal;
    }
    case StmtKind::SetOption: {
      auto so = static_cast<const SetOptionStmt*>(st);
      for (auto& o : so->options) {
        // Each option is also recorded in s.options under its name.
        if (o == "NOCOUNT") s.nocount = so->value == "ON";
        else if (o == "XACT_ABORT") s.xactAbort = so->value == "ON";
        else if (o == "ROWCOUNT") s.rowcountLimit = so->valueExpr ? evalInt(so->valueExpr.get()) : 0;
        else if (o == "IDENTITY_INSERT") {
          // IDENTITY_INSERT's target table arrives as a string literal, split into name parts
          // here; a table without an identity column raises 8106.
          u16 nm = std::get<u16>(static_cast<const LiteralExpr*>(so->valueExpr.get())->value);
          std::vector<u16> parts = splitName(nm);
          auto t = findTable(parts);
          if (t->identityCol < 0)
            raise(8106, 16, w("Table '") + t->name + w("' does not have the identity property. Cannot perform SET operation."));
          t->identityInsert = so->value == "ON";
        }
        s.options[o] = so->value;
      }
      return Flow::Normal;
    }
    case StmtKind::If: {
      auto i = static_cast<const IfStmt*>(st);
      // The chosen branch runs through execStmt, so it gets its own undo mark and error handling.
      if (condTrue(i->cond.get())) return execStmt(i->then.get());
      if (i->otherwise) return execStmt(i->otherwise.get());
      return Flow::Normal;
    }
    case StmtKind::While: {
      auto wh = static_cast<const WhileStmt*>(st);
      while (true) {
        // Caches are cleared on each pass so the condition sees changes made by the previous pass.
        fromCache.clear(); resultCache.clear(); scopeCache_.clear();
        if (!condTrue(wh->cond.get())) break;
        // Continue from the body simply starts the next pass, Break leaves the loop, and Return
        // goes up to the caller.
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
      if (r->value) {
        // A RETURN value is allowed only inside a procedure or a nested batch; a bare RETURN is
        // allowed anywhere.
        if (nest() == 0 && frame().procName.empty())
          raise(178, 15, w("A RETURN statement with a return value cannot be used in this context."), true);
        frame().returnStatus = int(evalInt(r->value.get()));
      }
      return Flow::Return;
    }
    case StmtKind::Print: {
      auto p = static_cast<const PrintStmt*>(st);
      Value v = evalConst(p->value.get());
      Message m; m.number = 0; m.state = 1; m.severity = 0;
      // PRINT of NULL prints an empty line; messages carry number 0 and severity 0.
      m.text = isNull(v) ? u"" : toText(v, fixT(v, p->value->st));
      m.line = st->line; m.procedure = frame().procName;
      sink.message(m);
      return Flow::Normal;
    }
    case StmtKind::Raiserror: {
      auto r = static_cast<const RaiserrorStmt*>(st);
      // args[0] is the message, args[1] the severity and args[2] the state; any further arguments
      // feed the format.
      Value msg = evalConst(r->args[0].get());
      int sev = int(evalInt(r->args[1].get()));
      int state = int(evalInt(r->args[2].get()));
      // A negative state becomes 1 and anything above 255 becomes 255.
      if (state < 0) state = 1;
      if (state > 255) state = 255;
      std::vector<Value> args; std::vector<TypeInfo> types;
      for (size_t i = 3; i < r->args.size(); ++i) { args.push_back(evalConst(r->args[i].get())); types.push_back(r->args[i]->st); }
      int number = 50000;
      u16 textv;
      // A numeric message id always raises 18054, so the formatting below only runs for text or
      // NULL messages.
      if (msg.index() == 1) {
        number = int(std::get<int64_t>(msg));
        raise(18054, 16, w("Error ") + text::num(number) + w(", severity ") + text::num(sev) + w(", state ") + text::num(state) +
                             w(" was raised, but no message with that error number was found in sys.messages. If error is larger than 50000, make sure the user-defined message is added using sp_addmessage."));
      }
      textv = formatMessage(isNull(msg) ? u16() : toText(msg, fixT(msg, r->args[0]->st)), args, types);
      // Long messages are cut to 2044 characters plus "...", 2047 in all.
      if (textv.size() > 2047) textv = textv.substr(0, 2044) + u"...";
      if (sev < 0) sev = 0;
      // The permission check uses the severity before it is capped, so a non-sysadmin asking for
      // 30 gets 2754, not severity 25.
      if (sev > 18 && !isSysadmin())
        raise(2754, 16, w("Error severity levels greater than 18 can only be specified by members of the sysadmin role, using the WITH LOG option."));
      if (sev > 25) sev = 25;
      bool seterror = std::find(r->with.begin(), r->with.end(), "SETERROR") != r->with.end();
      // Severity 10 and below is sent as a message with number 50000 and does not stop execution.
      if (sev <= 10) {
        Message m; m.number = seterror ? number : 0; m.severity = sev; m.state = state; m.text = textv; m.line = st->line;
        m.procedure = frame().procName;
        if (msg.index() != 1) m.number = 50000;
        sink.message(m);
        return Flow::Normal;
      }
      // Higher severities become a SqlError numbered 50000, which execStmt or an enclosing TRY
      // handles.
      SqlError err; err.number = number; err.severity = sev; err.state = state; err.text = textv;
      throw err;
    }
    case StmtKind::Throw: {
      auto t = static_cast<const ThrowStmt*>(st);
      // A THROW with no arguments rethrows the error of the innermost active CATCH block.
      if (!t->number) {
        if (catchStack.empty())
          raise(10704, 15, w("To rethrow an error, a THROW statement must be used inside a CATCH block."), true);
        SqlError err = catchStack.back();
        err.abortsBatch = true;
        // nest -1 makes execStmt stamp the rethrown error with the level it is raised at.
        err.nest = -1;
        throw err;
      }
      int64_t num = evalInt(t->number.get());
      // The number must be between 50000 and 2147483647 and the state between 0 and 255; the
      // severity is always 16.
      if (num < 50000 || num > 2147483647)
        raise(35100, 16, w("Error number ") + text::num(num) + w(" in the THROW statement is outside the valid range. Specify an error number in the valid range of 50000 to 2147483647."));
      int64_t state = evalInt(t->state.get());
      if (state < 0 || state > 255)
        raise(35101, 16, w("State ") + text::num(state) + w(" in the THROW statement is outside the valid range. Specify a state in the valid range of 0 to 255."));
      SqlError err; err.number = int(num); err.severity = 16; err.state = int(state); err.text = evalText(t->message.get());
      err.abortsBatch = true;
      throw err;
    }
    case StmtKind::TryCatch: {
      auto tc = static_cast<const TryCatchStmt*>(st);
      // myNest tells errors raised by this scope's own statements apart from errors of called
      // procedures or dynamic SQL.
      int myNest = nest();
      ++tryDepth;
      try {
        Flow f = execList(tc->tryBody);
        --tryDepth;
        return f;
      } catch (SqlError& err) {
        --tryDepth;
        // Invalid object, column or variable errors raised at this same nest level skip the CATCH
        // block: the outermost TRY reports them and ends the batch.
        if ((err.number == 208 || err.number == 207 || err.number == 4104 || err.number == 209 || err.number == 137) && err.nest == myNest) {
          // name resolution errors of the same scope are not caught
          if (tryDepth > 0) throw;
          reportError(err);
          throw BatchAbort{};
        }
        // Under XACT_ABORT the open transaction is doomed on entry to CATCH, so a later COMMIT
        // raises 3930.
        if (s.xactAbort && s.trancount > 0) s.doomed = true;
        // catchStack supplies the error that an argumentless THROW rethrows, and it is popped on
        // every exit path from the CATCH body.
        catchStack.push_back(err);
        Flow f;
        try { f = execList(tc->catchBody); } catch (...) { catchStack.pop_back(); throw; }
        catchStack.pop_back();
        return f;
      }
    }
    case StmtKind::ExecString: {
      auto es = static_cast<const ExecStringStmt*>(st);
      u16 sql;
      // The parts are concatenated as text, and NULL parts are left out.
      for (auto& p : es->parts) {
        Value v = evalConst(p.get());
        if (!isNull(v)) sql += toText(v, fixT(v, p->st));
      }
      size_t ctxDepth = s.contexts.size();
      // EXEC ... AS USER/LOGIN runs the ExecuteAs case with a built statement, which pushes an
      // impersonation context.
      if (!es->asUser.empty()) {
        ExecuteAsStmt tmp;
        auto lit = std::make_unique<LiteralExpr>(); lit->value = es->asUser; lit->type = kSysname;
        tmp.name = std::move(lit); tmp.login = es->asLogin;
        execStmtInner(&tmp);
      }
      // The dynamic batch gets a new frame one level deeper, so it cannot see this batch's
      // variables.
      Frame f; f.nest = nest() + 1;
      // The context stack is cut back to its earlier depth on success and on failure, which ends
      // the impersonation and any EXECUTE AS left open inside the batch.
      try { runDynamic(sql, f); } catch (...) { s.contexts.resize(std::min(ctxDepth, s.contexts.size())); throw; }
      s.contexts.resize(std::min(ctxDepth, s.contexts.size()));
      return Flow::Normal;
    }
    case StmtKind::ExecProc: {
      auto ep = static_cast<const ExecProcStmt*>(st);
      std::vector<u16> name = ep->proc;
      // With EXEC @name the procedure name is read from the variable and split into parts at run
      // time.
      if (ep->procVar) name = splitName(evalText(ep->procVar.get()));
      std::vector<Arg> args;
      for (auto& a : ep->args) {
        Arg x; x.name = a.name; x.output = a.output;
        if (!a.value) x.isDefault = true;
        else {
          x.expr = a.value.get();
          x.value = evalConst(a.value.get());
          x.type = fixT(x.value, a.value->st);
          if (a.value->kind == ExprKind::Var) x.var = static_cast<const VarExpr*>(a.value.get())->name;
          // OUTPUT needs a variable argument to write back into; a constant raises 179.
          if (a.output && x.var.empty())
            raise(179, 15, w("Cannot use the OUTPUT option when passing a constant to a stored procedure."), true);
        }
        args.push_back(std::move(x));
      }
      int status = callProcedure(name, args, false);
      // EXEC @rc = proc stores the procedure's return status in @rc.
      if (!ep->returnVar.empty()) setVar(ep->returnVar, int64_t(status), kInt);
      return Flow::Normal;
    }
    case StmtKind::ExecuteAs: {
      auto ea = static_cast<const ExecuteAsStmt*>(st);
      // EXECUTE AS CALLER leaves the security context unchanged.
      if (ea->caller) return Flow::Normal;
      u16 name = evalText(ea->name.get());
      SessionImpl::Context c;
      if (ea->login) {
        auto l = e.findLogin(name);
        // A login can be impersonated only if it exists and has type 'S', and the caller is
        // sysadmin or is that same login; otherwise 15406 is raised.
        if (!l || l->type != 'S' || !(isSysadmin() || (effLogin() && l->id == effLogin()->id)))
          raise(15406, 16, w("Cannot execute as the server principal because the principal \"") + name +
                               w("\" does not exist, this type of principal cannot be impersonated, or you do not have permission."));
        c.login = l;
      } else {
        auto d = curDb();
        auto u = d->principal(name);
        auto me = effUser(*d);
        // A user must have type 'S' and not be principal 2, 3 or 4; the caller must be dbo,
        // sysadmin or that same user, otherwise 15517 is raised.
        bool allowed = u && u->type == 'S' && u->id != 3 && u->id != 4 && u->id != 2 &&
                       (isDbo(*d) || isSysadmin() || (me && me->id == u->id));
        if (!allowed)
          raise(15517, 16, w("Cannot execute as the database principal because the principal \"") + name +
                               w("\" does not exist, this type of principal cannot be impersonated, or you do not have permission."));
        c.isUser = true;
        c.userName = u->name;
        c.dbName = d->name;
        // The context also records a login: "sa" for principal 1, else the login with the user's
        // SID.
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
      // Contexts nest: REVERT pops only the newest one.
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
        Value v = evalConst(t->name.get());
        name = isNull(v) ? u16() : toText(v, fixT(v, t->name->st));
        // Transaction and savepoint names over 32 characters raise 103.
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
      auto k = static_cast<const KillStmt*>(st);
      int64_t spid = evalInt(k->spid.get());
      // KILL needs server role 7 (or role 3), and a session cannot kill itself.
      if (!hasServerRole(7)) raise(6102, 14, w("User does not have permission to use the KILL statement."));
      if (spid == s.spid_) raise(6104, 16, w("Cannot use KILL to kill your own process."));
      // The id is narrowed to 16 bits for the lookup, but the range test raises 6106 first: 70000
      // is rejected even if it wraps onto a live session id.
      auto it = e.sessions.find(uint16_t(spid));
      if (spid <= 0 || spid > 65535 || it == e.sessions.end())
        raise(6106, 16, w("Process ID ") + text::num(spid) + w(" is not an active process ID."));
      SessionImpl* target = it->second;
      // The target's undo list runs newest first, rolling back its open work before the session is
      // dropped.
      for (auto u = target->undo.rbegin(); u != target->undo.rend(); ++u) (*u)();
      target->undo.clear();
      target->trancount = 0;
      target->killed = true;
      // The target's next execStmt sees these flags and throws Cancelled.
      target->cancelRequested = true;
      e.sessions.erase(it);
      if (target->closer) target->closer();
      return Flow::Normal;
    }
    case StmtKind::Create: case StmtKind::Drop: case StmtKind::Alter:
      execDdl(static_cast<const DdlStmt*>(st));
      return Flow::Normal;
    default:
      raise(40512, 16, w("The stand-in does not support this statement."));
  }
}

// ---------------- transactions ----------------

void Exec::beginTran(const u16& name) {
  // Only the outermost BEGIN takes a new descriptor, records the name, clears savepoints and
  // notifies the sink.
  if (s.trancount == 0) {
    s.descriptor = e.nextDescriptor++;
    s.tranName = name;
    s.savepoints.clear();
    ++s.trancount;
    sink.transactionBegun(s.descriptor);
    return;
  }
  // A nested BEGIN only raises the count: after two BEGINs trancount is 2, and the sink has seen
  // one transactionBegun.
  ++s.trancount;
}
void Exec::commitTran() {
  if (s.trancount == 0) raise(3902, 16, w("The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."));
  if (s.doomed)
    raise(3930, 16, w("The current transaction cannot be committed and cannot support operations that write to the log file. Roll back the transaction."));
  // Only the commit that brings the count to 0 discards the undo list and makes the changes
  // permanent; committing at trancount 2 just leaves 1.
  if (--s.trancount == 0) {
    s.undo.clear();
    s.savepoints.clear();
    sink.transactionCommitted(s.descriptor);
  }
}
void Exec::rollbackTran(const u16& name, bool hasName) {
  if (s.trancount == 0) raise(3903, 16, w("The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."));
  // A name other than the transaction's own (case-sensitive) must be a savepoint. The newest
  // savepoint of that name is used.
  if (hasName && name != s.tranName) {
    // a savepoint of that name (names are case sensitive)
    for (size_t i = s.savepoints.size(); i-- > 0;) {
      if (s.savepoints[i].first == name) {
        size_t mark = s.savepoints[i].second;
        while (s.undo.size() > mark) { auto fn = std::move(s.undo.back()); s.undo.pop_back(); fn(); }
        // Undo goes back to the savepoint's mark, the savepoint itself stays, and later ones are
        // dropped. The transaction and trancount stay as they are.
        s.savepoints.resize(i + 1);
        return;
      }
    }
    raise(6401, 16, w("Cannot roll back ") + name + w(". No transaction or savepoint of that name was found."));
  }
  // A full rollback undoes everything and sets trancount to 0, whatever the nesting depth.
  while (!s.undo.empty()) { auto fn = std::move(s.undo.back()); s.undo.pop_back(); fn(); }
  s.trancount = 0;
  s.doomed = false;
  s.savepoints.clear();
  sink.transactionRolledBack(s.descriptor);
}
void Exec::saveTran(const u16& name) {
  if (s.trancount == 0) raise(628, 16, w("Cannot issue SAVE TRANSACTION when there is no active transaction."));
  // A savepoint remembers the undo depth, which a later named rollback unwinds to.
  s.savepoints.push_back({name, s.undo.size()});
}

void Exec::useDatabase(const u16& name, bool report) {
  auto d = e.findDb(name);
  if (!d) raise(911, 16, w("Database '") + name + w("' does not exist. Make sure that the name is entered correctly."));
  // A missing database raises 911. A database with no user for the current context raises 916, and
  // s.db stays unchanged.
  if (!effUser(*d)) {
    auto l = effLogin();
    raise(916, 14, w("The server principal \"") + (l ? l->name : u16()) + w("\" is not able to access the database \"") + d->name +
                       w("\" under the current security context."));
  }
  u16 old = s.db;
  s.db = d->name;
  // USE reports the change to the sink together with message 5701; calls with report false switch
  // silently.
  if (report) {
    sink.databaseChanged(d->name, old);
    Message m; m.number = 5701; m.severity = 0; m.state = 2; m.text = w("Changed database context to '") + d->name + u"'.";
    sink.message(m);
  }
}

// ---------------- data changes ----------------

std::string Exec::pkKey(const TableDef& t, const Row& r) const {
  std::string k;
  // Key columns are joined with a 0x1F separator after each column, so column boundaries stay in
  // the key.
  for (int c : t.pk) { k += valueKey(r[size_t(c)]); k.push_back('\x1f'); }
  return k;
}
void Exec::checkPk(TableDef& t) {
  if (t.pk.empty()) return;
  // The key-to-position index is rebuilt only when pkDirty is set, and positions are row indexes
  // into t.rows.
  if (t.pkDirty) {
    t.pkIndex.clear();
    t.pkIndex.reserve(t.rows.size());
    for (size_t i = 0; i < t.rows.size(); ++i) t.pkIndex[pkKey(t, t.rows[i])] = i;
    t.pkDirty = false;
  }
}

// Checks and converts one value for a column on INSERT or UPDATE (verb names the statement in
// error 515). NULL into a NOT NULL column raises 515. Over-long strings or bytes raise 2628. The
// value is then converted from its effective type to the column type.
Value Exec::storeValue(const TableDef& t, int col, const Value& v, const TypeInfo& vt, const char* verb) {
  const ColumnMeta& c = t.cols[size_t(col)];
  if (isNull(v)) {
    if (!c.nullable)
      raise(515, 16, w("Cannot insert the value NULL into column '") + c.name + w("', table '") + t.dbName + w(".dbo.") + t.name +
                         w("'; column does not allow nulls. ") + w(verb) + w(" fails."), false, 2);
    return v;
  }
  TypeInfo src = fixT(v, vt);
  // Length checks apply only to positive lengths; MAX columns (length -1) take any size.
  if ((isStringType(c.type.type) || c.type.type == SqlType::VarBinary || c.type.type == SqlType::Binary) && c.type.length > 0) {
    if (v.index() == 4 && isStringType(c.type.type)) {
      const u16& sv = std::get<u16>(v);
      size_t n = sv.size();
      while (n > size_t(c.type.length) && sv[n - 1] == u' ') --n;   // trailing blanks are cut silently
      if (n > size_t(c.type.length))
        raise(2628, 16, w("String or binary data would be truncated in table '") + t.dbName + w(".dbo.") + t.name + w("', column '") +
                            c.name + w("'. Truncated value: '") + sv.substr(0, size_t(c.type.length)) + w("'."));
    }
    if (v.index() == 5 && std::get<Bytes>(v).size() > size_t(c.type.length))
      raise(2628, 16, w("String or binary data would be truncated in table '") + t.dbName + w(".dbo.") + t.name + w("', column '") +
                          c.name + w("'. Truncated value: ''."));
  }
  return convert(v, src, c.type);
}

void Exec::insertRow(TableDef& t, Row row) {
  // The key is checked against the index before the row is added, and the new row's position is
  // its index after push_back.
  if (!t.pk.empty()) {
    checkPk(t);
    std::string k = pkKey(t, row);
    if (t.pkIndex.count(k)) {
      u16 vals;
      for (size_t i = 0; i < t.pk.size(); ++i) {
        if (i) vals += u", ";
        const Value& v = row[size_t(t.pk[i])];
        // The duplicate key is shown as comma-separated values, with NULL as <NULL>.
        vals += isNull(v) ? u16(u"<NULL>") : toText(v, t.cols[size_t(t.pk[i])].type);
      }
      raise(2627, 14, w("Violation of PRIMARY KEY constraint '") + t.pkName + w("'. Cannot insert duplicate key in object 'dbo.") +
                          t.name + w("'. The duplicate key value is (") + vals + w(")."));
    }
    t.pkIndex[k] = t.rows.size();
  }
  t.rows.push_back(std::move(row));
  TableDef* tp = &t;
  // The undo pops the last row, which is this row as long as undo entries run newest first.
  pushUndo([tp] { if (!tp->rows.empty()) tp->rows.pop_back(); tp->pkDirty = true; });
}

// Builds a full table row from the values given for the columns in colMap. Entries flagged in
// isDefault are treated as not given. Given values go through storeValue, and missing ones get the
// identity value, the column default or NULL.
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
    // Each row with an identity column updates @@IDENTITY (s.lastIdentity) and the frame's scope
    // identity.
    if (int(c) == t.identityCol) {
      if (given[c]) {
        if (!t.identityInsert)
          raise(544, 16, w("Cannot insert explicit value for identity column in table '") + t.name + w("' when IDENTITY_INSERT is set to OFF."));
        row[c] = storeValue(t, int(c), row[c], t.cols[c].type, verb);
        int64_t v = std::get<int64_t>(convert(row[c], t.cols[c].type, kBigInt));
        // An explicit value moves identCurrent only in the direction of the increment: with
        // increment 1 and current 5, inserting 3 leaves 5, while inserting 9 sets 9.
        if (!t.identUsed || (t.identIncr > 0 ? v > t.identCurrent : v < t.identCurrent)) t.identCurrent = v;
        t.identUsed = true;
      } else {
        // Generated values start at the seed and then step by the increment: seed 100, increment
        // 10 gives 100, 110, 120.
        int64_t v = t.identUsed ? t.identCurrent + t.identIncr : t.identSeed;
        t.identCurrent = v; t.identUsed = true;
        row[c] = storeValue(t, int(c), Value{v}, kBigInt, verb);
      }
      Decimal idv{std::get<int64_t>(convert(row[c], t.cols[c].type, kBigInt)), 0};
      s.lastIdentity = idv;
      frame().scopeIdentity = idv;
      continue;
    }
    if (!given[c]) {
      if (t.defaults.size() > c && t.defaults[c]) {
        // Default expressions are evaluated again for every row.
        Value v = evalConst(t.defaults[c]);
        row[c] = storeValue(t, int(c), v, t.defaults[c]->st, verb);
      } else {
        // With no default, NULL is stored, which raises 515 on a NOT NULL column.
        row[c] = storeValue(t, int(c), Value{}, t.cols[c].type, verb);
      }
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
    // For a missing target, a permanent name that is a view raises 40512; otherwise findTable is
    // called again to raise the lookup error.
    if (st->table.back()[0] != u'#' && st->table.back()[0] != u'@') {
      auto db = dbForName(st->table, o, sys);
      if (db->views.count(text::key(o))) raise(40512, 16, w("The stand-in does not support INSERT into a view."));
    }
    findTable(st->table, &d, true);
  }
  // Temp tables and table variables need no permission check.
  if (!t->isTemp && !t->isVariable) requireTableAccess(*d, true, t->name);
  std::vector<int> colMap;
  if (!st->columns.empty()) {
    for (auto& cn : st->columns) {
      int idx = -1;
      for (size_t i = 0; i < t->cols.size(); ++i) if (text::equal(t->cols[i].name, cn)) { idx = int(i); break; }
      if (idx < 0) raise(207, 16, w("Invalid column name '") + cn + u"'.", true);
      colMap.push_back(idx);
    }
  } else {
    // Without a column list every column takes a value except the identity column, which is
    // included only under IDENTITY_INSERT, and then 8101 is raised right after.
    for (size_t i = 0; i < t->cols.size(); ++i) if (int(i) != t->identityCol || t->identityInsert) colMap.push_back(int(i));
  }
  if (t->identityInsert && st->columns.empty() && t->identityCol >= 0)
    raise(8101, 16, w("An explicit value for the identity column in table '") + t->name + w("' can only be specified when a column list is used and IDENTITY_INSERT is ON."));
  std::vector<Row> rows;
  std::vector<std::vector<bool>> defaults;
  std::vector<std::vector<TypeInfo>> types;
  // DEFAULT VALUES inserts one row with an empty column map, so completeRow fills every column
  // from identity, defaults or NULL.
  if (st->defaultValues) { rows.push_back(Row{}); defaults.push_back({}); colMap.clear(); }
  else if (!st->values.empty()) {
    for (auto& r : st->values) {
      // Each VALUES row must match the column count: more values raise 110 and fewer raise 109.
      if (r.size() != colMap.size()) {
        if (r.size() > colMap.size())
          raise(110, 15, w("There are fewer columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement."), true);
        raise(109, 15, w("There are more columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement."), true);
      }
      Row vals; std::vector<bool> defs;
      for (auto& x : r) {
        if (x->kind == ExprKind::Default) { vals.push_back(Value{}); defs.push_back(true); continue; }
        Value v = evalConst(x.get());
        vals.push_back(v); defs.push_back(false);
      }
      rows.push_back(std::move(vals)); defaults.push_back(std::move(defs));
    }
  } else {
    std::shared_ptr<Relation> rel;
    if (st->query) rel = runSelect(st->query.get(), nullptr, nullptr);
    else {
      // EXEC runs in a second Exec that shares s and a copy of the frame stack, with CaptureSink
      // gathering the procedure's rows.
      CaptureSink cap(sink);
      Exec inner(s, cap);
      inner.frames = frames;
      inner.batchOwner_ = batchOwner_;
      inner.execStmtInner(st->exec.get());
      rel = std::make_shared<Relation>(std::move(cap.rel));
    }
    // The column count is not checked when EXEC produced no rows, since there may be no column
    // list to compare with.
    if (!rel->rows.empty() || st->query) {
      size_t nc = rel->cols.size();
      if (nc > colMap.size())
        raise(121, 15, w("The select list for the INSERT statement contains more items than the insert list. The number of SELECT values must match the number of INSERT columns."), true);
      if (nc < colMap.size())
        raise(120, 15, w("The select list for the INSERT statement contains fewer items than the insert list. The number of SELECT values must match the number of INSERT columns."), true);
    }
    for (auto& r : rel->rows) { rows.push_back(r); defaults.push_back(std::vector<bool>(r.size(), false)); }
  }
  // TOP keeps the first n source rows: TOP (2) over 5 rows inserts 2, and a negative n keeps all
  // rows.
  if (st->top) {
    int64_t n = evalInt(st->top.get());
    if (n >= 0 && size_t(n) < rows.size()) rows.resize(size_t(n));
  }
  size_t count = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // A failing row stops the loop; execStmt then runs the undo entries of the rows already
    // inserted, so the statement adds all of its rows or none.
    Row full = completeRow(*t, colMap, rows[i], defaults[i].empty() ? std::vector<bool>(colMap.size(), false) : defaults[i], "INSERT");
    insertRow(*t, std::move(full));
    ++count;
  }
  t->modified = nowLocal();
  s.rowcount = int64_t(count);
  done(true, count, 0xC3);
}

// Works out which rows of the target table change, builds each new row from the current stored
// row, and applies the changes only after every row has been computed. This way SET expressions
// and WHERE see the values from before the update.
void Exec::execUpdate(const UpdateStmt* st) {
  // the rows to change come from a FROM clause that includes the target with its row numbers
  TableRef self;
  self.kind = RefKind::Named;
  self.name = st->table;
  const TableRef* from = st->from ? st->from.get() : &self;
  const TableRef* target = nullptr;
  // Finds the FROM entry that is the target: an alias equal to a one-part target name, or a
  // matching last name part when that entry has no alias, the target name has several parts, or
  // there is no FROM.
  std::function<void(const TableRef*)> findTarget = [&](const TableRef* r) {
    if (!r || target) return;
    if (r->kind == RefKind::Named) {
      if (st->table.size() == 1 && !r->alias.empty() && text::equal(r->alias, st->table[0])) { target = r; return; }
      if (text::equal(r->name.back(), st->table.back()) && (r->alias.empty() || st->table.size() > 1 || !st->from)) { target = r; return; }
    }
    if (r->kind == RefKind::Join) { findTarget(r->left.get()); findTarget(r->right.get()); }
  };
  findTarget(from);
  TableRef extra;
  std::unique_ptr<TableRef> joined;
  if (!target) {
    // UPDATE t SET ... FROM other: the target joins the FROM as a cross join
    extra.kind = RefKind::Named; extra.name = st->table;
    target = &extra;
  }
  std::shared_ptr<Database> d;
  auto t = findTable(target->name, &d);
  if (!t->isTemp && !t->isVariable) requireTableAccess(*d, true, t->name);

  Scope scope;
  std::vector<Row> rows;
  // scan the target with row ids
  auto scanTarget = [&](Scope& sc, std::vector<Row>& out) {
    auto rel = scanNamed(target, sc, nullptr, nullptr, true);
    Source src;
    src.aliasKey = text::key(target->alias.empty() ? target->name.back() : target->alias);
    src.objectKey = text::key(target->name.back());
    src.offset = sc.width; src.cols = rel->cols;
    sc.width += int(rel->cols.size());
    sc.sources.push_back(src);
    out = std::move(rel->rows);
  };
  int rowIdCol = -1;
  // With no FROM, the target is scanned alone and its last column carries the row id.
  if (from == target || (target == &extra && !st->from)) {
    scanTarget(scope, rows);
    rowIdCol = scope.width - 1;
  } else {
    // build the FROM, substituting the target scan where it appears
    std::vector<Row> fromRows;
    // With a FROM that does not name the target, every target row is paired with every FROM row,
    // and the FROM's sources are shifted past the target's columns.
    if (target == &extra) {
      scanTarget(scope, rows);
      rowIdCol = scope.width - 1;
      Scope rs;
      buildFrom(from, rs, fromRows, nullptr, nullptr);
      std::vector<Row> out;
      for (auto& l : rows) for (auto& r : fromRows) { Row x = l; x.insert(x.end(), r.begin(), r.end()); out.push_back(std::move(x)); }
      for (auto& src : rs.sources) { Source s2 = src; s2.offset += scope.width; scope.sources.push_back(s2); }
      scope.width += rs.width;
      rows = std::move(out);
    } else {
      // With the target inside the FROM, rowIdTarget_ makes buildFrom append a "\x01rowid" column
      // to the target's scan. Reset clears it again when this block exits, on exceptions too.
      rowIdTarget_ = target;
      // the target scan in buildFrom carries the row id as its last column
      struct Reset { Exec* x; ~Reset() { x->rowIdTarget_ = nullptr; } } reset{this};
      buildFrom(from, scope, rows, nullptr, nullptr);
      for (auto& src : scope.sources)
        if (!src.cols.empty() && src.cols.back().name == u"\x01rowid") rowIdCol = src.offset + int(src.cols.size()) - 1;
    }
  }
  EvalCtx ctx; ctx.scope = &scope;
  if (st->where) bindExpr(st->where.get(), &scope);
  std::vector<std::pair<int, const Expr*>> sets;
  std::vector<std::pair<u16, const Expr*>> varSets;
  for (auto& [col, ex] : st->sets) {
    // "SET @v = expr" assigns a variable from each qualifying row instead of changing a column.
    if (col.size() == 1 && !col[0].empty() && col[0][0] == u'@') { bindExpr(ex.get(), &scope); varSets.push_back({col[0], ex.get()}); continue; }
    int idx = -1;
    for (size_t i = 0; i < t->cols.size(); ++i) if (text::equal(t->cols[i].name, col.back())) { idx = int(i); break; }
    if (idx < 0) raise(207, 16, w("Invalid column name '") + col.back() + u"'.", true);
    // Identity columns cannot be assigned; 8102 is raised.
    if (idx == t->identityCol) raise(8102, 16, w("Cannot update identity column '") + t->cols[size_t(idx)].name + u"'.");
    bindExpr(ex.get(), &scope);
    sets.push_back({idx, ex.get()});
  }
  // "SET @v = col = expr" changes the column, and later copies the column's new stored value into
  // @v.
  for (auto& [var, cs] : st->varColSets) {
    int idx = -1;
    for (size_t i = 0; i < t->cols.size(); ++i) if (text::equal(t->cols[i].name, cs.first.back())) { idx = int(i); break; }
    if (idx < 0) raise(207, 16, w("Invalid column name '") + cs.first.back() + u"'.", true);
    bindExpr(cs.second.get(), &scope);
    sets.push_back({idx, cs.second.get()});
  }
  int64_t limit = st->top ? evalInt(st->top.get()) : -1;
  std::vector<std::pair<size_t, Row>> changes;
  std::unordered_set<size_t> seen;
  for (auto& r : rows) {
    ctx.row = &r;
    if (st->where && pred(st->where.get(), ctx) != Tri::True) continue;
    size_t rid = size_t(std::get<int64_t>(r[size_t(rowIdCol)]));
    // A target row matched by several joined rows changes only once, using the first match.
    if (!seen.insert(rid).second) continue;
    // TOP counts distinct target rows changed, not joined rows.
    if (limit >= 0 && int64_t(changes.size()) >= limit) break;
    // The new row starts from the stored row, not the scanned copy, and only the SET columns are
    // replaced.
    Row nr = t->rows[rid];
    for (auto& [idx, ex] : sets) {
      Value v = ex->kind == ExprKind::Default
                    ? (t->defaults[size_t(idx)] ? evalConst(t->defaults[size_t(idx)]) : Value{})
                    : eval(ex, ctx);
      nr[size_t(idx)] = storeValue(*t, idx, v, ex->st, "UPDATE");
    }
    // Variables are assigned on each qualifying row, so after the statement they hold the values
    // from the last row processed.
    for (auto& [var, ex] : varSets) { Value v = eval(ex, ctx); setVar(var, v, ex->st); }
    for (auto& [var, cs] : st->varColSets) {
      for (auto& [idx, ex] : sets) if (ex == cs.second.get()) setVar(var, nr[size_t(idx)], t->cols[size_t(idx)].type);
    }
    changes.push_back({rid, std::move(nr)});
  }
  // apply, checking the primary key afterwards
  auto old = std::make_shared<std::vector<std::pair<size_t, Row>>>();
  // The old rows are kept for undo before being replaced in place.
  for (auto& [rid, nr] : changes) { old->push_back({rid, t->rows[rid]}); t->rows[rid] = std::move(nr); }
  TableDef* tp = t.get();
  t->pkDirty = true;
  pushUndo([tp, old] { for (auto& [rid, r] : *old) tp->rows[rid] = r; tp->pkDirty = true; });
  // The primary key is checked over the whole table after all changes. The undo entry is already
  // pushed, so a 2627 here is rolled back by execStmt's handler.
  if (!t->pk.empty() && !changes.empty()) {
    std::unordered_set<std::string> keys;
    for (auto& r : t->rows) {
      if (!keys.insert(pkKey(*t, r)).second) {
        u16 vals;
        for (size_t i = 0; i < t->pk.size(); ++i) { if (i) vals += u", "; vals += toText(r[size_t(t->pk[i])], t->cols[size_t(t->pk[i])].type); }
        raise(2627, 14, w("Violation of PRIMARY KEY constraint '") + t->pkName + w("'. Cannot insert duplicate key in object 'dbo.") +
                            t->name + w("'. The duplicate key value is (") + vals + w(")."));
      }
    }
  }
  t->modified = nowLocal();
  s.rowcount = int64_t(changes.size());
  done(true, changes.size(), 0xC5);
}

// Deletes by row position: it finds matching row ids in the target, rebuilds the row vector
// without them, and keeps the removed rows with their old positions for undo.
void Exec::execDelete(const DeleteStmt* st) {
  std::shared_ptr<Database> d;
  TableRef self;
  self.kind = RefKind::Named;
  self.name = st->table;
  const TableRef* target = &self;
  if (st->from) {
    // The target is an alias equal to a one-part name, or any entry whose last name part matches.
    std::function<const TableRef*(const TableRef*)> find = [&](const TableRef* r) -> const TableRef* {
      if (!r) return nullptr;
      if (r->kind == RefKind::Named) {
        if (st->table.size() == 1 && !r->alias.empty() && text::equal(r->alias, st->table[0])) return r;
        if (text::equal(r->name.back(), st->table.back())) return r;
      }
      if (r->kind == RefKind::Join) { if (auto x = find(r->left.get())) return x; return find(r->right.get()); }
      return nullptr;
    };
    if (auto x = find(st->from.get())) target = x;
  }
  auto t = findTable(target->name, &d);
  if (!t->isTemp && !t->isVariable) {
    // DELETE needs dbo or role 16391, otherwise 229 is raised.
    if (!isDbo(*d) && !hasDbRole(*d, 16391))
      raise(229, 14, w("The DELETE permission was denied on the object '") + t->name + w("', database '") + d->name + w("', schema 'dbo'."));
  }
  Scope scope;
  std::vector<Row> rows;
  int rowIdCol = -1;
  // With no FROM, or a FROM that does not name the target, the target is scanned with its row id
  // and, if there is a FROM, paired with every FROM row.
  if (!st->from || target == &self) {
    auto rel = scanNamed(target, scope, nullptr, nullptr, true);
    Source src;
    src.aliasKey = text::key(target->alias.empty() ? target->name.back() : target->alias);
    src.objectKey = text::key(target->name.back());
    src.cols = rel->cols; scope.width = int(rel->cols.size()); scope.sources.push_back(src);
    rows = std::move(rel->rows);
    rowIdCol = scope.width - 1;
    if (st->from) {
      Scope rs; std::vector<Row> fr;
      buildFrom(st->from.get(), rs, fr, nullptr, nullptr);
      std::vector<Row> out;
      for (auto& l : rows) for (auto& r : fr) { Row x = l; x.insert(x.end(), r.begin(), r.end()); out.push_back(std::move(x)); }
      for (auto& s2 : rs.sources) { Source c2 = s2; c2.offset += scope.width; scope.sources.push_back(c2); }
      scope.width += rs.width;
      rows = std::move(out);
    }
  } else {
    // Otherwise buildFrom's own scan of the target carries the row id, as in execUpdate.
    rowIdTarget_ = target;
    struct Reset { Exec* x; ~Reset() { x->rowIdTarget_ = nullptr; } } reset{this};
    buildFrom(st->from.get(), scope, rows, nullptr, nullptr);
    for (auto& src : scope.sources)
      if (!src.cols.empty() && src.cols.back().name == u"\x01rowid") rowIdCol = src.offset + int(src.cols.size()) - 1;
  }
  EvalCtx ctx; ctx.scope = &scope;
  if (st->where) bindExpr(st->where.get(), &scope);
  int64_t limit = st->top ? evalInt(st->top.get()) : -1;
  std::vector<size_t> ids;
  std::unordered_set<size_t> seen;
  for (auto& r : rows) {
    ctx.row = &r;
    if (st->where && pred(st->where.get(), ctx) != Tri::True) continue;
    size_t rid = size_t(std::get<int64_t>(r[size_t(rowIdCol)]));
    // Duplicate ids from joins are dropped, and TOP counts distinct rows.
    if (!seen.insert(rid).second) continue;
    if (limit >= 0 && int64_t(ids.size()) >= limit) break;
    ids.push_back(rid);
  }
  // Sorting lets the single pass below match ids to positions in order.
  std::sort(ids.begin(), ids.end());
  auto removed = std::make_shared<std::vector<std::pair<size_t, Row>>>();
  if (!ids.empty()) {
    std::vector<Row> keep;
    keep.reserve(t->rows.size() - ids.size());
    size_t k = 0;
    for (size_t i = 0; i < t->rows.size(); ++i) {
      if (k < ids.size() && ids[k] == i) { removed->push_back({i, std::move(t->rows[i])}); ++k; }
      else keep.push_back(std::move(t->rows[i]));
    }
    t->rows = std::move(keep);
    t->pkDirty = true;
    TableDef* tp = t.get();
    pushUndo([tp, removed] {
      // Reinserting in ascending index order restores the old positions: [A,B,C,D] with 1 and 3
      // deleted gives [A,C], and undo inserts B at 1 and then D at 3.
      for (auto& [i, r] : *removed) tp->rows.insert(tp->rows.begin() + long(i), r);
      tp->pkDirty = true;
    });
  }
  s.rowcount = int64_t(ids.size());
  done(true, ids.size(), 0xC4);
}

}  // namespace standin::eng
