// The engine object: server catalog set-up, logins and sessions.
#include "tools/standin/engine/Exec.h"

#include <random>

namespace standin {

namespace eng {

EngineImpl::EngineImpl(const u16& saPassword) {
  nextServerPrincipalId = 1;
  auto sa = addLogin(u"sa", 'S', saPassword, false);
  sa->sid = Bytes(1, '\x01');
  loginsBySid.clear();
  loginsBySid[sa->sid] = sa;
  nextServerPrincipalId = 2;
  const char* roles[] = {"public", "sysadmin", "securityadmin", "serveradmin", "setupadmin", "processadmin",
                         "diskadmin", "dbcreator", "bulkadmin"};
  for (const char* r : roles) {
    auto l = addLogin(w(r), 'R', u"", true);
    l->sid = Bytes(1, char(l->id));
  }
  nextServerPrincipalId = 267;
  serverRoleMembers.insert({3, 1});   // sa is sysadmin
  for (const char* d : {"master", "tempdb", "model", "msdb"}) createDatabase(w(d));
  nextDbId = 5;
}

Bytes EngineImpl::newSid() {
  static std::mt19937_64 rng{std::random_device{}()};
  Bytes b(16, '\0');
  for (int i = 0; i < 16; i += 8) {
    uint64_t v = rng();
    for (int k = 0; k < 8; ++k) b[size_t(i + k)] = char((v >> (8 * k)) & 0xFF);
  }
  return b;
}

std::shared_ptr<Login> EngineImpl::addLogin(const u16& name, char type, const u16& password, bool fixed) {
  auto l = std::make_shared<Login>();
  l->id = nextServerPrincipalId++;
  l->name = name;
  l->type = type;
  l->password = password;
  l->fixedRole = fixed;
  l->sid = newSid();
  l->created = l->modified = nowLocal();
  serverPrincipals[l->id] = l;
  loginsByName[text::key(name)] = l;
  loginsBySid[l->sid] = l;
  return l;
}

std::shared_ptr<Database> EngineImpl::createDatabase(const u16& name) {
  auto d = std::make_shared<Database>();
  static const int fixedIds[] = {1, 2, 3, 4, 5};
  (void)fixedIds;
  d->id = databases.empty() ? 1 : nextDbId;
  if (text::equal(name, u"tempdb")) d->id = 2;
  else if (text::equal(name, u"model")) d->id = 3;
  else if (text::equal(name, u"msdb")) d->id = 4;
  else if (!text::equal(name, u"master")) d->id = nextDbId++;
  d->name = name;
  d->created = nowLocal();
  auto add = [&](int id, const char* n, char type, bool fixed, Bytes sid) {
    auto p = std::make_shared<DbPrincipal>();
    p->id = id; p->name = w(n); p->type = type; p->fixedRole = fixed; p->sid = sid;
    p->created = p->modified = d->created;
    p->owningId = 1;
    if (type == 'S') p->defaultSchema = w(n);
    d->principals[id] = p;
    d->principalsByName[text::key(p->name)] = p;
    if (type == 'S' && !sid.empty()) d->usersBySid[sid] = p;
  };
  add(0, "public", 'R', true, {});
  add(1, "dbo", 'S', false, Bytes(1, '\x01'));
  add(2, "guest", 'S', false, Bytes(1, '\0'));
  add(3, "INFORMATION_SCHEMA", 'S', false, {});
  add(4, "sys", 'S', false, {});
  add(16384, "db_owner", 'R', true, {});
  add(16385, "db_accessadmin", 'R', true, {});
  add(16386, "db_securityadmin", 'R', true, {});
  add(16387, "db_ddladmin", 'R', true, {});
  add(16389, "db_backupoperator", 'R', true, {});
  add(16390, "db_datareader", 'R', true, {});
  add(16391, "db_datawriter", 'R', true, {});
  add(16392, "db_denydatareader", 'R', true, {});
  add(16393, "db_denydatawriter", 'R', true, {});
  d->principals[1]->defaultSchema = u"dbo";
  d->principals[2]->defaultSchema = u"guest";
  d->roleMembers.insert({16384, 1});
  d->nextPrincipalId = 5;
  databases[text::key(name)] = d;
  return d;
}

std::unique_ptr<Session> EngineImpl::login(const LoginRequest& req, Message& error, std::function<void()> closer) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  auto fail = [&](int number, int severity, const u16& t) {
    error = Message{};
    error.number = number; error.severity = severity; error.state = 1; error.text = t; error.line = 1;
    return nullptr;
  };
  auto l = findLogin(req.user);
  if (!l || l->type != 'S' || l->password != req.password || l->disabled)
    return fail(18456, 14, w("Login failed for user '") + req.user + u"'.");
  bool sysadmin = serverRoleMembers.count({3, l->id}) > 0;
  u16 dbName = req.database.empty() ? l->defaultDb : req.database;
  auto d = findDb(dbName);
  bool access = false;
  if (d) {
    if (sysadmin) access = true;
    else if (d->usersBySid.count(l->sid)) access = true;
    else if (text::equal(d->name, u"master") || text::equal(d->name, u"tempdb") || text::equal(d->name, u"msdb")) access = true;
  }
  if (!d || !access) {
    if (req.database.empty())
      return fail(4064, 11, w("Cannot open user default database. Login failed."));
    return fail(4060, 11, w("Cannot open database \"") + dbName + w("\" requested by the login. The login failed."));
  }
  uint16_t spid = nextSpid;
  while (sessions.count(spid)) ++spid;
  nextSpid = uint16_t(spid + 1 > 32000 ? 51 : spid + 1);
  auto s = std::make_unique<SessionImpl>(*this, spid);
  s->login = l;
  s->db = s->loginDb = d->name;
  s->encrypted = req.encrypted;
  s->connectionId = newGuid();
  s->loginTime = nowLocal();
  s->hostName = req.hostName;
  s->appName = req.appName;
  s->clientPid = req.clientPid;
  s->closer = std::move(closer);
  sessions[spid] = s.get();
  return s;
}

void EngineImpl::runScript(const u16& sql, ResultSink& sink) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  SessionImpl s(*this, 1);
  s.login = findLogin(u"sa");
  s.db = u"master";
  s.connectionId = newGuid();
  s.loginTime = nowLocal();
  sessions[1] = &s;
  runBatch(s, sql, sink);
  sessions.erase(1);
}

SessionImpl::SessionImpl(EngineImpl& e, uint16_t spid) : eng(e), spid_(spid) {}

SessionImpl::~SessionImpl() {
  std::lock_guard<std::recursive_mutex> lock(eng.mu);
  // an open transaction is rolled back when the session ends
  if (trancount > 0)
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
  undo.clear();
  if (eng.sessions.count(spid_) && eng.sessions[spid_] == this) eng.sessions.erase(spid_);
}

u16 SessionImpl::currentDatabase() const {
  std::lock_guard<std::recursive_mutex> lock(eng.mu);
  return db;
}
uint64_t SessionImpl::transactionDescriptor() const {
  std::lock_guard<std::recursive_mutex> lock(eng.mu);
  return trancount > 0 ? descriptor : 0;
}
void SessionImpl::executeBatch(const u16& sql, ResultSink& sink) {
  std::lock_guard<std::recursive_mutex> lock(eng.mu);
  runBatch(*this, sql, sink);
}
void SessionImpl::executeRpc(const u16& procName, std::vector<RpcParam>& params, ResultSink& sink) {
  std::lock_guard<std::recursive_mutex> lock(eng.mu);
  runRpc(*this, procName, params, sink);
}
void SessionImpl::transactionManager(TmRequest req, const u16& name, ResultSink& sink) {
  std::lock_guard<std::recursive_mutex> lock(eng.mu);
  runTm(*this, req, name, sink);
}

// Minimal reset for the front end's RESETCONNECTION flags; see Session::reset.
bool SessionImpl::reset(bool keepTransaction, ResultSink& sink) {
  std::lock_guard<std::recursive_mutex> lock(eng.mu);
  if (!contexts.empty()) {
    Message m; m.number = 18059; m.severity = 20; m.state = 1;
    m.text = w("The connection has been dropped because the principal that opened it subsequently assumed a new "
               "security context, and then tried to reset the connection under its impersonated security context. "
               "This scenario is not supported. See \"Impersonation Overview\" in Books Online.");
    sink.message(m);
    return false;
  }
  if (trancount > 0 && !keepTransaction) {
    Exec ex(*this, sink);
    Frame f;
    ex.frames.push_back(&f);
    ex.rollbackTran(u"", false);
  }
  // Temporary tables go; the undo entries of a kept transaction may still name them.
  if (trancount > 0) undo.push_back([dropped = tempTables] {});
  tempTables.clear();
  nocount = xactAbort = false;
  rowcountLimit = 0;
  auto isolation = options.find("TRANSACTION");   // SET TRANSACTION ISOLATION LEVEL survives
  std::map<std::string, std::string> kept;
  if (isolation != options.end()) kept.insert(*isolation);
  options = std::move(kept);
  lastIdentity.reset();
  rowcount = 0;
  lastError = 0;
  language = u"us_english";
  auto home = eng.findDb(loginDb);
  if (home && !text::equal(db, home->name)) {
    u16 old = db;
    db = home->name;
    sink.databaseChanged(db, old);
  }
  return true;
}

}  // namespace eng

std::unique_ptr<Engine> createEngine(const u16& saPassword) {
  return std::make_unique<eng::EngineImpl>(saPassword);
}

}  // namespace standin
