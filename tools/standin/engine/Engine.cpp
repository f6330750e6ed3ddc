// The server: the catalog it starts with, logins, the list of live sessions and KILL.
#include "tools/standin/engine/Session.h"

#include <mutex>
#include <random>

namespace standin {

namespace eng {

// sa is created with principal id 1 and a one-byte sid of 1.
EngineImpl::EngineImpl(const u16& saPassword) {
  nextServerPrincipalId = 1;
  auto sa = makeLogin(u"sa", 'S', saPassword, false);
  sa->sid = Bytes(1, '\x01');
  addLogin(sa);
  nextServerPrincipalId = 2;
  // The nine server roles take ids 2 to 10 in this order (public 2, sysadmin 3), each with a
  // one-byte sid equal to its id. Ids from 267 on go to logins created later.
  const char* roles[] = {"public", "sysadmin", "securityadmin", "serveradmin", "setupadmin", "processadmin",
                         "diskadmin", "dbcreator", "bulkadmin"};
  for (const char* r : roles) {
    auto l = makeLogin(w(r), 'R', u"", true);
    l->sid = Bytes(1, char(l->id));
    addLogin(l);
  }
  nextServerPrincipalId = 267;
  // 3 is sysadmin's id from the order above.
  serverRoleMembers.insert({3, 1});   // sa is sysadmin
  // The four system databases take the fixed ids 1 to 4 in createDatabase, so user databases start
  // at 5.
  for (const char* d : {"master", "tempdb", "model", "msdb"}) createDatabase(w(d));
  nextDbId = 5;
}

// Sixteen random bytes come from two 64-bit draws, each written low byte first. The mutex guards
// the generator shared by every caller.
Bytes EngineImpl::newSid() {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  Bytes b(16, '\0');
  for (int i = 0; i < 16; i += 8) {
    uint64_t v = rng();
    for (int k = 0; k < 8; ++k) b[size_t(i) + size_t(k)] = char((v >> (8 * k)) & 0xFF);
  }
  return b;
}

std::shared_ptr<Login> EngineImpl::makeLogin(const u16& name, char type, const u16& password, bool fixed) {
  auto l = std::make_shared<Login>();
  // Each call uses up one server principal id.
  l->id = nextServerPrincipalId++;
  l->name = name;
  l->type = type;
  l->password = password;
  l->fixedRole = fixed;
  l->sid = newSid();
  l->created = l->modified = nowLocal();
  return l;
}

std::shared_ptr<Database> EngineImpl::createDatabase(const u16& name) {
  auto d = std::make_shared<Database>();
  // master, tempdb, model and msdb always get ids 1, 2, 3 and 4; any other name takes nextDbId.
  d->id = 1;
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
    d->addPrincipal(p);
  };
  // Every database starts with the same principals and fixed ids. dbo (1) is made a member of
  // db_owner (16384), and the user principals created later start at id 5.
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
  // A database with an equal key replaces the existing entry.
  databases[text::key(name)] = d;
  return d;
}

size_t EngineImpl::sessionCount() const {
  std::lock_guard<std::mutex> lock(sessionsMu);
  return sessions.size();
}

void EngineImpl::forget(SessionImpl& s) {
  std::lock_guard<std::mutex> lock(sessionsMu);
  auto it = sessions.find(s.spid_);
  // The entry is erased only if it still points at this session, since KILL may already have
  // removed it and the spid may since belong to a new session.
  if (it != sessions.end() && it->second == &s) sessions.erase(it);
}

bool EngineImpl::loginInUse(int loginId) const {
  bool used = false;
  // Scans every live session.
  forEachSession([&](const SessionImpl& s) { used = used || (s.login && s.login->id == loginId); });
  return used;
}

bool EngineImpl::databaseInUse(const u16& name) const {
  bool used = false;
  forEachSession([&](const SessionImpl& s) { used = used || text::equal(s.database(), name); });
  return used;
}

// The target's own request notices the flag (between statements, in a lock wait or a
// WAITFOR), rolls its transaction back and ends; an idle target is rolled back here.
// Either way the front end is told to close the connection.
void EngineImpl::kill(uint16_t spid) {
  std::lock_guard<std::mutex> lock(sessionsMu);
  auto it = sessions.find(spid);
  if (it == sessions.end()) raise(6106, 16, w("Process ID ") + text::num(spid) + w(" is not an active process ID."));
  SessionImpl& target = *it->second;
  // exchange reports the connectivity record only for the first KILL of a session.
  if (!target.killed.exchange(true)) connectivity.connectionClosed(target.connectionFacts(), CloseCause::Killed, 0);
  target.cancelRequested = true;
  // This wakes the target from a lock wait, and the notify below wakes it from WAITFOR.
  locks.interrupt(target.locks);
  {
    std::lock_guard<std::mutex> wake(target.wakeMu);
    target.wakeCv.notify_all();
  }
  // If requestMu can be taken, no request is running, so the session is ended and removed here.
  // Otherwise the running request ends itself on seeing the flag.
  std::unique_lock<std::mutex> idle(target.requestMu, std::try_to_lock);
  if (idle.owns_lock()) {
    endSession(target);
    sessions.erase(it);
  }
  if (target.closer) target.closer();
}

std::unique_ptr<Session> EngineImpl::login(const LoginRequest& req, Message& error, std::function<void()> closer) {
  auto fail = [&](int number, int severity, const u16& t) {
    error = Message{};
    error.number = number; error.severity = severity; error.state = 1; error.text = t; error.line = 1;
    return nullptr;
  };
  std::shared_ptr<Login> l;
  std::shared_ptr<Database> d;
  {
    // the catalog latch, not the catalog lock: a login does not wait for others' open transactions
    std::shared_lock<std::shared_mutex> latch(catalogLatch);
    l = findLogin(req.user);
    // An unknown login, a role or other non-SQL login, and a wrong password all give the same
    // error, 18456.
    if (!l || l->type != 'S' || l->password != req.password)
      return fail(18456, 14, w("Login failed for user '") + req.user + u"'.");
    if (l->disabled)
      return fail(18470, 14, w("Login failed for user '") + req.user + w("'. Reason: The account is disabled."));
    bool sysadmin = serverRoleMembers.count({kSysadmin, l->id}) > 0;
    u16 dbName = req.database.empty() ? l->defaultDb : req.database;
    d = findDb(dbName);
    // Sysadmins reach any database. Other logins need a user mapped to their sid, except in
    // master, tempdb and msdb.
    const bool access = d && (sysadmin || d->usersBySid.count(l->sid) || text::equal(d->name, u"master") ||
                              text::equal(d->name, u"tempdb") || text::equal(d->name, u"msdb"));
    if (!d || !access) {
      // 4064 is used when the login's default database was used, 4060 when the database was named
      // in the request.
      if (req.database.empty()) return fail(4064, 11, w("Cannot open user default database. Login failed."));
      return fail(4060, 11, w("Cannot open database \"") + dbName + w("\" requested by the login. The login failed."));
    }
  }
  std::lock_guard<std::mutex> lock(sessionsMu);
  uint16_t spid = nextSpid;
  while (sessions.count(spid)) ++spid;
  nextSpid = uint16_t(spid + 1 > 32000 ? 51 : spid + 1);
  auto s = std::make_unique<SessionImpl>(*this, spid);
  s->login = l;
  s->db = s->loginDb = d->name;
  s->encrypted = req.encrypted;
  s->clientAddress = req.clientAddress;
  s->serverAddress = req.serverAddress;
  s->clientPort = req.clientPort;
  s->serverPort = req.serverPort;
  s->connectionId = newGuid();
  s->loginTime = nowLocal();
  s->hostName = req.hostName;
  s->appName = req.appName;
  s->clientPid = req.clientPid;
  // An unknown language leaves the login's default language in place.
  if (!req.language.empty() && findLanguage(req.language)) s->loginLanguage = findLanguage(req.language)->name;
  s->setLanguage(s->loginLanguage);
  s->closer = std::move(closer);
  sessions[spid] = s.get();
  return s;
}

void EngineImpl::runScript(const u16& sql, ResultSink& sink) {
  // The script runs on a session with spid 1 logged in as sa, registered so session scans see it.
  SessionImpl s(*this, 1);
  s.login = findLogin(u"sa");
  s.connectionId = newGuid();
  s.loginTime = nowLocal();
  {
    std::lock_guard<std::mutex> lock(sessionsMu);
    sessions[1] = &s;
  }
  // Lines holding only GO (as sqlcmd reads them) separate the batches of the script.
  size_t start = 0, pos = 0;
  // Example: "a\nGO\nb" runs "a\n" when the GO line is reached, sets start past that line, and the
  // trailing "b" runs after the loop. A GO line only ends the text before it and is never sent
  // itself.
  while (pos <= sql.size()) {
    size_t end = sql.find(u'\n', pos);
    if (end == u16::npos) end = sql.size();
    u16 line = sql.substr(pos, end - pos);
    while (!line.empty() && (line.back() == u'\r' || line.back() == u' ' || line.back() == u'\t')) line.pop_back();
    while (!line.empty() && (line.front() == u' ' || line.front() == u'\t')) line.erase(0, 1);
    if (text::equal(line, u"GO")) {
      s.executeBatch(sql.substr(start, pos - start), sink);
      start = end + 1;
    }
    pos = end + 1;
  }
  if (start < sql.size()) s.executeBatch(sql.substr(start), sink);
}

}  // namespace eng

std::unique_ptr<Engine> createEngine(const u16& saPassword) {
  return std::make_unique<eng::EngineImpl>(saPassword);
}

}  // namespace standin
