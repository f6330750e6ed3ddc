// The request entry points of a session: a batch, an RPC, a transaction-manager
// request.
#include "tools/standin/engine/Exec.h"

#include <algorithm>

namespace standin::eng {


// ---------------- the session ----------------

SessionImpl::SessionImpl(EngineImpl& e, uint16_t spid) : eng(e), spid_(spid), locks(spid) {}

// The session leaves the engine's list before it is ended. Holding requestMu keeps endSession from
// overlapping a running request or anything else that holds the same mutex.
SessionImpl::~SessionImpl() {
  eng.forget(*this);
  std::lock_guard<std::mutex> lock(requestMu);   // a KILL may be rolling this session back
  endSession(*this);
}

// Only setDb writes db, and it does so under infoMu so that readers in other sessions, who go
// through database(), see a whole name. The session's own thread may read db directly.
void SessionImpl::setDb(const u16& name) {
  std::lock_guard<std::mutex> lock(infoMu);
  db = name;
}

u16 SessionImpl::database() const {
  std::lock_guard<std::mutex> lock(infoMu);
  return db;
}

// Goes through the locked reader like any other caller, so it is fine to call from outside the
// session's thread.
u16 SessionImpl::currentDatabase() const { return database(); }

// A copy of the connection's identity and end points, taken when the connectivity ring buffer
// records a close.
ConnectionFacts SessionImpl::connectionFacts() const {
  return ConnectionFacts{spid_, connectionId, clientAddress, serverAddress, clientPort, serverPort};
}

// A client that went away between requests leaves no record; a failed receive or input
// the protocol does not allow does, unless a KILL closed the connection (recorded then).
void SessionImpl::connectionEnded(ConnectionEnd how, int osError) {
  if (how == ConnectionEnd::Normal || killed) return;
  // A ReadError end is recorded as CloseCause::ReadError. Any other end that is neither Normal nor
  // after a KILL is recorded as BadInput.
  eng.connectivity.connectionClosed(connectionFacts(), how == ConnectionEnd::ReadError ? CloseCause::ReadError : CloseCause::BadInput,
                                    osError);
}

// A linear search over a function-local static table, so the returned pointer stays valid for the
// life of the program. Either the name or the alias matches. For example, "German" returns the
// Deutsch entry with dateFirst 1.
const LanguageInfo* findLanguage(const u16& name) {
  static const LanguageInfo languages[] = {
      {u"us_english", u"English", u"mdy", 7}, {u"British", u"British English", u"dmy", 1},
      {u"Deutsch", u"German", u"dmy", 1},     {u"Français", u"French", u"dmy", 1},
      {u"Español", u"Spanish", u"dmy", 1},    {u"Italiano", u"Italian", u"dmy", 1},
  };
  for (auto& l : languages)
    if (text::equal(name, l.name) || text::equal(name, l.alias)) return &l;
  return nullptr;
}

void SessionImpl::setLanguage(const u16& name) {
  const LanguageInfo* l = findLanguage(name);
  // An unknown name falls back to us_english, which is in the table, so l is never null past this
  // line.
  if (!l) l = findLanguage(u"us_english");
  // The language name and its first day of the week change together under infoMu, so another
  // session never pairs one language's name with another's DATEFIRST.
  std::lock_guard<std::mutex> lock(infoMu);
  language_ = l->name;
  dateFirst = l->dateFirst;
}

u16 SessionImpl::languageName() const {
  std::lock_guard<std::mutex> lock(infoMu);
  return language_;
}

// Zero while no transaction is open, even though descriptor may still hold the value of an earlier
// transaction.
uint64_t SessionImpl::transactionDescriptor() const { return trancount > 0 ? descriptor : 0; }

void SessionImpl::executeBatch(const u16& sql, ResultSink& sink) {
  // requestMu makes batches, RPCs, transaction-manager requests, reset and the destructor run one
  // at a time for this session.
  std::lock_guard<std::mutex> lock(requestMu);
  runBatch(*this, sql, sink);
}

void SessionImpl::executeRpc(const u16& procName, std::vector<RpcParam>& params, ResultSink& sink) {
  // Options 0 means kRpcNoMetadata is off.
  executeRpcWithOptions(procName, params, 0, sink);
}

void SessionImpl::executeRpcWithOptions(const u16& procName, std::vector<RpcParam>& params, uint16_t options, ResultSink& sink) {
  std::lock_guard<std::mutex> lock(requestMu);
  runRpc(*this, procName, params, options, sink);
}

void SessionImpl::transactionManager(TmRequest req, const u16& name, ResultSink& sink) {
  std::lock_guard<std::mutex> lock(requestMu);
  runTm(*this, req, name, sink);
}

// Returns the session to its state after login, for the front end's RESETCONNECTION
// flags (see Session::reset).
bool SessionImpl::reset(bool keepTransaction, ResultSink& sink) {
  std::lock_guard<std::mutex> lock(requestMu);
  if (killed) return true;   // the request that follows reports the kill
  // A session still inside EXECUTE AS cannot be reset. It gets a severity-20 message and false,
  // and none of its state is touched.
  if (!contexts.empty()) {
    Message m; m.number = 18059; m.severity = 20; m.state = 1;
    m.text = w("The connection has been dropped because the principal that opened it subsequently assumed a new "
               "security context, and then tried to reset the connection under its impersonated security context. "
               "This scenario is not supported. See \"Impersonation Overview\" in Books Online.");
    sink.message(m);
    return false;
  }
  // With keepTransaction false, an open transaction is rolled back in full. The client is told
  // through transactionRolledBack with the session's descriptor.
  if (trancount > 0 && !keepTransaction) {
    rollbackAll(*this);
    sink.transactionRolledBack(descriptor);
  }
  // The temporary tables go; the undo records of a kept transaction name the old set
  // and its tables, which they keep alive.
  for (auto& [k, t] : temps->byName) t->dropped = true;
  // A fresh, empty set replaces the old one, so this session's later requests see no temporary
  // tables.
  temps = std::make_shared<TempTables>();
  cursors.clear();
  identityInsert.reset();
  // From here on the settings return to their values after login: no NOCOUNT or XACT_ABORT, no
  // ROWCOUNT limit, lock waits without limit, and normal deadlock priority.
  nocount = xactAbort = false;
  rowcountLimit = 0;
  lockTimeoutMs = -1;
  locks.deadlockPriority = 0;
  options.clear();           // the isolation level (isolation) survives, as in SQL Server
  lastIdentity.reset();
  rowcount = 0;
  lastError = 0;
  // This also puts DATEFIRST back to the login language's first day.
  setLanguage(loginLanguage);
  textSize = kDefaultTextSize;
  // The database changes back to the login's database only when it differs. The client gets the
  // new and old names.
  if (!text::equal(db, loginDb)) {
    u16 old = db;
    setDb(loginDb);
    sink.databaseChanged(loginDb, old);
  }
  // True both after a full reset and when the session was killed.
  return true;
}

// ---------------- request entry points ----------------

namespace {

// The time a request runs: it shows as running, and at its end its statement locks go
// (outside a transaction, its changes are committed). A killed request rolls its
// transaction back and takes the session off the server's list.
struct Running {
  Exec& ex;
  // The flag is set for the whole request so that other sessions see the session as running.
  explicit Running(Exec& x) : ex(x) { ex.s.running = true; }
  ~Running() {
    SessionImpl& s = ex.s;
    s.running = false;
    // A killed session is ended and taken off the server's list here, on its own request thread.
    // The caller still holds requestMu.
    if (s.killed) {
      endSession(s);
      s.eng.forget(s);
    } else {
      // Otherwise the request ends like a statement: statement locks go and, outside a
      // transaction, changes are committed.
      ex.endStatement();
    }
  }
};

// Answers a request that arrives after a KILL. Nothing runs; the client gets message 3980 and a
// DONE with the error flag set.
void reportKilled(ResultSink& sink) {
  Message m; m.number = 3980; m.severity = 16; m.state = 1;
  m.text = w("The request failed to run because the batch is aborted, this can be caused by abort signal sent from client, or another request is running in the same session, which makes the session busy.");
  sink.message(m);
  sink.done(DoneKind::Done, false, 0, true, 0);
}

// What a request stopped by attention or KILL reports.
void reportCancelled(SessionImpl& s, ResultSink& sink) {
  // A KILL gets message 596 and an error DONE. A plain attention gets only a DONE without the
  // error flag.
  if (s.killed) {
    Message m; m.number = 596; m.severity = 21; m.state = 1;
    m.text = w("Cannot continue the execution because the session is in the kill state.");
    sink.message(m);
    sink.done(DoneKind::Done, false, 0, true, 0);
  } else {
    sink.done(DoneKind::Done, false, 0, false, 0);
  }
  // The flag is cleared so the session's next request is not cancelled at its first statement.
  s.cancelRequested = false;
}

}  // namespace

void runBatch(SessionImpl& s, const u16& sql, ResultSink& sink) {
  // The check runs before any Exec or Running exists, so a killed session neither starts a request
  // nor runs cleanup again.
  if (s.killed) { reportKilled(sink); return; }
  Exec ex(s, sink);
  // Running is declared after ex, so it is destroyed first and its endStatement call still finds
  // ex alive.
  Running running(ex);
  Frame f; f.nest = 0;
  ex.frames.push_back(&f);
  std::shared_ptr<Batch> batch;
  try {
    // The parser reads the current QUOTED_IDENTIFIER. If it hands back a different value because
    // it read a SET QUOTED_IDENTIFIER in the batch, that value is stored so that later batches
    // parse with it.
    bool quotedIdentifier = s.quotedIdentifier();
    batch = std::make_shared<Batch>(parseBatch(sql, quotedIdentifier));
    if (quotedIdentifier != s.quotedIdentifier()) s.options["QUOTED_IDENTIFIER"] = quotedIdentifier ? "ON" : "OFF";
  } catch (ParseError& pe) {
    // A syntax error rejects the whole batch before any statement runs: one message and an error
    // DONE.
    Message m; m.number = pe.number; m.severity = pe.severity; m.state = 1; m.text = pe.text; m.line = pe.line;
    sink.message(m);
    sink.done(DoneKind::Done, false, 0, true, 0);
    return;
  }
  // CREATE VIEW / PROCEDURE must start the batch
  for (size_t i = 0; i < batch->stmts.size(); ++i) {
    auto* st = batch->stmts[i].get();
    if ((st->kind == StmtKind::Create || st->kind == StmtKind::Alter) &&
        (static_cast<DdlStmt*>(st)->what == "VIEW" || static_cast<DdlStmt*>(st)->what == "PROCEDURE") && i > 0) {
      Message m; m.number = 111; m.severity = 15; m.state = 1; m.line = st->line;
      m.text = w("'CREATE ") + text::fromUtf8(static_cast<DdlStmt*>(st)->what) + w("' must be the first statement in a query batch.");
      // CREATE and ALTER PROCEDURE share one text. The view text names CREATE even for ALTER VIEW.
      if (static_cast<DdlStmt*>(st)->what == "PROCEDURE") m.text = w("'CREATE/ALTER PROCEDURE' must be the first statement in a query batch.");
      if (static_cast<DdlStmt*>(st)->what == "VIEW") m.text = w("'CREATE VIEW' must be the first statement in a query batch.");
      sink.message(m);
      sink.done(DoneKind::Done, false, 0, true, 0);
      return;
    }
  }
  // ex keeps the parsed batch alive for as long as the objects made from it exist. Table variables
  // hold raw pointers into its default expressions (see declareVar).
  ex.batchOwner_ = batch;
  try {
    // Every DECLARE in the batch is registered before the first statement runs. A duplicate name
    // (error 134) stops the batch with nothing executed.
    ex.predeclare(batch->stmts, f);
  } catch (SqlError& err) {
    ex.reportError(err);
    return;
  }
  try {
    ex.execList(batch->stmts);
  } catch (const std::exception& x) {
    // An unexpected C++ exception inside a statement ends the batch with message 40513, which
    // carries the exception's text.
    Message m; m.number = 40513; m.severity = 16; m.state = 1;
    m.text = w("The stand-in failed inside the statement: ") + text::fromUtf8(x.what());
    sink.message(m);
    sink.done(DoneKind::Done, false, 0, true, 0);
    return;
  } catch (BatchAbort&) {
  } catch (Cancelled&) {
    reportCancelled(s, sink);
    return;
  } catch (SqlError& err) {
    ex.reportError(err);
  }
  // A final DONE is sent only when no statement sent one, for example a batch of DECLAREs only or
  // an empty batch.
  if (!ex.doneSent_) sink.done(DoneKind::Done, false, 0, false, 0);
}

void runRpc(SessionImpl& s, const u16& procName, std::vector<RpcParam>& params, uint16_t options, ResultSink& sink) {
  if (s.killed) { reportKilled(sink); return; }
  Exec ex(s, sink);
  // With kRpcNoMetadata set in options, ex.noMetadata is on for the whole call.
  ex.noMetadata = (options & Session::kRpcNoMetadata) != 0;
  Running running(ex);
  Frame f; f.nest = 0;
  ex.frames.push_back(&f);
  std::vector<Exec::Arg> args;
  for (auto& p : params) {
    Exec::Arg a; a.name = p.name; a.value = p.value; a.type = p.type; a.output = p.output;
    // Variant index 4 holds text, as sendRows's check shows. A string-typed parameter whose value
    // is not NULL and is not text takes the type of the value it actually carries.
    if (isStringType(a.type.type) && a.value.index() != 4 && !isNull(a.value)) a.type = typeOfValue(a.value);
    args.push_back(std::move(a));
  }
  int status = 0;
  u16 k = text::key(procName);
  // The key is compared with upper-case names, and a leading "SYS." is dropped so that
  // sys.sp_execute and sp_execute match.
  if (k.rfind(u"SYS.", 0) == 0) k = k.substr(4);
  // A missing position reads as NULL. textOf turns NULL or missing into empty text, so a short
  // parameter list gives empty SQL instead of going out of range.
  auto param = [&](size_t i) -> Value { return i < args.size() ? args[i].value : Value{}; };
  auto textOf = [&](size_t i) -> u16 { Value v = param(i); return isNull(v) ? u16() : toText(v, args[i].type); };
  try {
    try {
      ex.catalogRead();
      // For these calls, parameter 0 is the handle (written back here so the output return sends
      // it), 1 is the parameter declaration and 2 is the SQL text. Handles come from nextHandle,
      // which starts at 1 and only grows.
      if (k == u"SP_PREPARE" || k == u"SP_PREPEXEC") {
        int handle = s.nextHandle++;
        s.prepared[handle] = PreparedStmt{textOf(1), textOf(2)};
        args[0].value = int64_t(handle);
        args[0].type = kInt;
        if (k == u"SP_PREPEXEC") {
          // The statement's own parameters start at position 3, after the handle, declaration and
          // text.
          ex.executeSql(textOf(2), textOf(1), args, 3);
        } else {
          // sp_prepare answers with the statement's column metadata, as SQL Server does; a
          // statement that cannot be described yet (a table it creates) reports its errors when run
          std::vector<ColumnMeta> cols;
          bool described = false;
          // A describe failure is swallowed. The prepare still succeeds without metadata, and the
          // error shows when the statement is executed.
          try { described = ex.describeBatch(textOf(2), textOf(1), cols); } catch (SqlError&) {}
          if (described) sink.columns(wireColumns(cols));
        }
      } else if (k == u"SP_EXECUTE") {
        Value hv = param(0);
        // A NULL handle becomes 0, which no prepare hands out, so it ends in error 8179.
        int handle = isNull(hv) ? 0 : int(std::get<int64_t>(convert(hv, args[0].type, kInt)));
        auto it = s.prepared.find(handle);
        if (it == s.prepared.end()) raise(8179, 16, w("Could not find prepared statement with handle ") + text::num(handle) + u".");
        // The entry is copied, so the SQL and declaration stay valid even if the prepared map
        // changes while the statement runs.
        PreparedStmt ps = it->second;
        // For sp_execute the statement's parameters start at position 1, right after the handle.
        ex.executeSql(ps.sql, ps.paramDecl, args, 1);
      } else if (k == u"SP_UNPREPARE") {
        Value hv = param(0);
        int handle = isNull(hv) ? 0 : int(std::get<int64_t>(convert(hv, args[0].type, kInt)));
        if (!s.prepared.erase(handle)) raise(8179, 16, w("Could not find prepared statement with handle ") + text::num(handle) + u".");
      } else {
        std::vector<u16> name = ex.splitName(procName);
        status = ex.callProcedure(name, args, true);
      }
    } catch (SqlError& err) {
      // An error without a procedure name is reported under the procedure the client called.
      if (err.procedure.empty()) err.procedure = procName;
      ex.reportError(err);
      // Error 2812 gives return status 0; every other error here gives -6.
      status = err.number == 2812 ? 0 : -6;
    }
  } catch (BatchAbort&) {
    // A batch abort was already reported by the statement that failed; only the status is set
    // here.
    status = -6;
  } catch (Cancelled&) {
    reportCancelled(s, sink);
    return;
  } catch (const std::exception& x) {
    Message m; m.number = 40513; m.severity = 16; m.state = 1;
    m.text = w("The stand-in failed inside the statement: ") + text::fromUtf8(x.what());
    sink.message(m);
    // Counting the message makes the closing DONEPROC carry the error flag.
    ++ex.errorsReported_;
    status = -6;
  }
  // The return status comes first, then the output parameters in their original positions.
  sink.returnStatus(status);
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i].output) continue;
    TypeInfo t = params[i].type;
    Value v = isNull(args[i].value) ? Value{} : convert(args[i].value, args[i].type, t, 0, true);
    sink.returnValue(int(i), params[i].name, t, v);
  }
  // The error flag tells clients that the call failed (a missing procedure, a failing statement).
  sink.done(DoneKind::DoneProc, false, 0, ex.errorsReported_ > 0, 0xE0);
}

void runTm(SessionImpl& s, TmRequest req, const u16& name, ResultSink& sink) {
  if (s.killed) { reportKilled(sink); return; }
  Exec ex(s, sink);
  Running running(ex);
  // The frame keeps its default nest of 0, as in the batch and RPC paths.
  Frame f;
  ex.frames.push_back(&f);
  try {
    switch (req) {
      case TmRequest::Begin: ex.beginTran(name); break;
      case TmRequest::Commit: ex.commitTran(); break;
      // A named rollback happens only when the name is not empty; an empty name rolls back the
      // whole transaction.
      case TmRequest::Rollback: ex.rollbackTran(name, !name.empty()); break;
      case TmRequest::Save: ex.saveTran(name); break;
    }
    // A DONE is sent only on success. On failure, reportError sends its own DONE with the error
    // flag.
    sink.done(DoneKind::Done, false, 0, false, 0);
  } catch (SqlError& err) {
    ex.reportError(err);
  }
}

}  // namespace standin::eng
