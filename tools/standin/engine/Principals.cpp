// Security principals: logins, users, roles and server roles, their
// memberships, the password policy and sp_change_users_login.
#include "tools/standin/engine/Exec.h"

#include <algorithm>

namespace standin::eng {


// Rejects passwords shorter than 8 characters (15116), then counts how many of four classes
// appear: ASCII uppercase, ASCII lowercase, ASCII digit, and anything else. At least 3 classes are
// required. For example, "abcDEF12" has lower, upper and digit, so it passes unless it contains
// the login name.
void Exec::checkPasswordPolicy(const u16& login, const u16& pw) {
  if (pw.size() < 8)
    raise(15116, 16, w("Password validation failed. The password does not meet the operating system policy requirements because it is too short."));
  int classes = 0;
  bool up = false, low = false, dig = false, sym = false;
  // Any character outside the ASCII letter and digit ranges counts as a symbol, including spaces
  // and non-ASCII letters.
  for (char16_t c : pw) {
    if (c >= u'A' && c <= u'Z') up = true;
    else if (c >= u'a' && c <= u'z') low = true;
    else if (c >= u'0' && c <= u'9') dig = true;
    else sym = true;
  }
  classes = int(up) + int(low) + int(dig) + int(sym);
  // The name test only applies to logins of 3 or more characters and compares both strings in
  // upper case. So login "bob" rejects "xBoB99!!", while login "sa" never triggers it.
  bool containsName = login.size() >= 3 && text::upper(pw).find(text::upper(login)) != u16::npos;
  if (classes < 3 || containsName)
    raise(15118, 16, w("Password validation failed. The password does not meet the operating system policy requirements because it is not complex enough."));
}

// Only a database role ('R') with a nonzero id can be changed. dbo may always change it,
// securityadmin may change non-fixed roles, and the role's owner may change it too. A missing role
// and a refused one raise the same 15151, so the caller cannot tell them apart.
void Exec::alterRoleMember(const u16& roleName, const u16& memberName, bool add) {
  auto d = curDb();
  auto role = d->principal(roleName);
  auto me = effUser(*d);
  bool allowed = false;
  if (role && role->type == 'R' && role->id != 0) {
    allowed = isDbo(*d) || (!role->fixedRole && hasDbRole(*d, kDbSecurityAdmin)) || (me && role->owningId == me->id);
  }
  if (!allowed)
    raise(15151, 16, w("Cannot alter the role '") + roleName + w("', because it does not exist or you do not have permission."));
  auto member = d->principal(memberName);
  // Principals with ids 0, 3 and 4 are refused as members with the same does-not-exist text. Id 1
  // gets its own 15405 error on the next line.
  if (!member || member->id == 3 || member->id == 4 || member->id == 0)
    raise(15151, 16, w("Cannot ") + w(add ? "add" : "drop") + w(" the principal '") + memberName +
                         w("', because it does not exist or you do not have permission."));
  if (member->id == 1) raise(15405, 11, w("Cannot use the special principal 'dbo'."));
  std::pair<int, int> key{role->id, member->id};
  // The cycle test only runs when adding. Adding a role to itself, or a pair for which roleMember
  // reports a relation between the two ids, raises 15535.
  if (add && (member->id == role->id || roleMember(*d, role->id, member->id)))
    raise(15535, 16, w("Cannot add the principal '") + memberName + w("' to the role '") + roleName + w("' because it would create a membership cycle."));
  // A database pointer sends the pair to the database's roleMembers set. setMembership ignores
  // pairs that are already present (add) or absent (drop).
  setMembership(d, key, add);
}

// Server roles live in the login table as type 'R', and id 2 is never alterable here. sysadmin may
// always alter a role. Otherwise a fixed role needs membership in that role itself, while a
// user-defined role needs securityadmin or ownership.
void Exec::alterServerRoleMember(const u16& roleName, const u16& memberName, bool add) {
  auto role = e.findLogin(roleName);
  bool allowed = false;
  if (role && role->type == 'R' && role->id != 2) {
    auto me = effLogin();
    // a fixed role takes members from its own members (and sysadmin); a user-defined
    // one from securityadmin and its owner
    if (isSysadmin()) allowed = true;
    else if (role->fixedRole) allowed = hasServerRole(role->id);
    else allowed = hasServerRole(kSecurityAdmin) || (me && role->owningId == me->id);
  }
  if (!allowed)
    raise(15151, 16, w("Cannot alter the server role '") + roleName + w("', because it does not exist or you do not have permission."));
  // The member may be any login or user-defined server role; only fixed roles are refused.
  auto member = e.findLogin(memberName);
  if (!member || member->fixedRole)
    raise(15151, 16, w("Cannot ") + w(add ? "add" : "drop") + w(" the principal '") + memberName +
                         w("', because it does not exist or you do not have permission."));
  // A null database pointer makes setMembership use the server-wide serverRoleMembers set.
  setMembership(nullptr, {role->id, member->id}, add);
}

// ---------------- sp_change_users_login ----------------

void Exec::changeUsersLogin(std::vector<Arg>& args) {
  // Missing and NULL arguments both read as empty text. has() is the only way to tell an omitted
  // parameter from a given one.
  auto text = [&](size_t i) -> u16 { return i < args.size() && !isNull(args[i].value) ? toText(args[i].value, args[i].type) : u16(); };
  auto has = [&](size_t i) { return i < args.size() && !isNull(args[i].value); };
  // The action is passed through text::key before being compared with the uppercase names below.
  u16 action = text::key(text(0));
  auto db = curDb();
  // Every action requires dbo and no open transaction, and both are checked before the action is
  // validated.
  if (!isDbo(*db)) noPermission();
  if (s.trancount > 0)
    raise(15289, 16, w("Terminating this procedure. Cannot have an open transaction when this is run."));
  // A user is orphaned when it is a SQL user ('S') with id above 4, was not created without a
  // login, and its SID matches no login.
  auto orphaned = [&](const DbPrincipal& p) {
    return p.type == 'S' && p.id > 4 && !p.withoutLogin && !e.loginsBySid.count(p.sid);
  };
  // REPORT takes no further parameters. It returns name and SID for each orphaned user, sorted
  // with text::compare, and reports the row count through done.
  if (action == u"REPORT") {
    if (has(1) || has(2) || has(3))
      raise(15600, 15, w("An invalid parameter or option was specified for procedure 'sys.sp_change_users_login'."));
    Relation rel;
    rel.cols.push_back(ColumnMeta{u"UserName", kSysname, false, false});
    rel.cols.push_back(ColumnMeta{u"UserSID", TypeInfo{SqlType::VarBinary, 85, 0, 0}, true, false});
    std::vector<std::shared_ptr<DbPrincipal>> users;
    for (auto& [id, p] : db->principals) if (orphaned(*p)) users.push_back(p);
    std::sort(users.begin(), users.end(), [](auto& a, auto& b) { return text::compare(a->name, b->name) < 0; });
    for (auto& p : users) rel.rows.push_back(Row{p->name, p->sid});
    sendResult(rel);
    done(true, rel.rows.size(), 0xC1);
    return;
  }
  // relink does nothing when the SID already matches. It refuses when another user in this
  // database already holds the login's SID. Otherwise it copies the SID through changePrincipal,
  // which records undo.
  auto relink = [&](std::shared_ptr<DbPrincipal> u, std::shared_ptr<Login> l) {
    if (u->sid == l->sid) return;
    auto other = db->usersBySid.find(l->sid);
    if (other != db->usersBySid.end() && other->second != u)
      raise(15063, 16, w("The login already has an account under a different user name."));
    changePrincipal(db, u, [&](DbPrincipal& p) { p.sid = l->sid; });
  };
  // UPDATE_ONE needs both the user and the login name and forbids a password.
  if (action == u"UPDATE_ONE") {
    u16 un = text(1), ln = text(2);
    if (!has(1) || !has(2) || has(3))
      raise(15600, 15, w("An invalid parameter or option was specified for procedure 'sys.sp_change_users_login'."));
    auto u = db->principal(un);
    if (!u || u->type != 'S' || u->id <= 4 || u->withoutLogin)
      raise(15291, 16, w("Terminating this procedure. The User name '") + un + w("' is absent or invalid."));
    auto l = e.findLogin(ln);
    if (!l || l->type != 'S')
      raise(15291, 16, w("Terminating this procedure. The Login name '") + ln + w("' is absent or invalid."));
    relink(u, l);
    return;
  }
  // AUTO_FIX uses the user name as the login name when none is given.
  if (action == u"AUTO_FIX") {
    u16 un = text(1);
    if (!has(1)) raise(15600, 15, w("An invalid parameter or option was specified for procedure 'sys.sp_change_users_login'."));
    auto u = db->principal(un);
    if (!u || u->type != 'S' || u->id <= 4 || u->withoutLogin)
      raise(15291, 16, w("Terminating this procedure. The User name '") + un + w("' is absent or invalid."));
    u16 ln = has(2) ? text(2) : un;
    auto l = e.findLogin(ln);
    int fixedExisting = 0, fixedNew = 0;
    // Informational lines go to the sink with number and severity 0, so they do not count as
    // errors.
    auto info = [&](const u16& t) { Message m; m.number = 0; m.severity = 0; m.text = t; sink.message(m); };
    // With no such login, a password and securityadmin are required. The password is always
    // checked against the policy before the login is created and linked, whatever the policy
    // setting.
    if (!l) {
      if (!has(3)) raise(15431, 16, w("You must specify the @Password parameter."));
      if (!hasServerRole(kSecurityAdmin)) noPermission();
      u16 pw = text(3);
      checkPasswordPolicy(ln, pw);
      l = newLogin(ln, 'S', pw);
      relink(u, l);
      fixedNew = 1;
    } else {
      // The user is left alone only when it is not orphaned and already carries this login's SID.
      // Any other case relinks it to the existing login.
      if (!orphaned(*u) && u->sid == l->sid) {
      } else {
        info(w("The row for user '") + u->name + w("' will be fixed by updating its login link to a login already in existence."));
        relink(u, l);
        fixedExisting = 1;
      }
    }
    // Both counts are always reported, each 0 or 1 since only one user is handled per call.
    info(w("The number of orphaned users fixed by updating users was ") + text::num(fixedExisting) + u".");
    info(w("The number of orphaned users fixed by adding new logins and then updating users was ") + text::num(fixedNew) + u".");
    return;
  }
  // Any other action, including an empty one, raises 15600.
  raise(15600, 15, w("An invalid parameter or option was specified for procedure 'sys.sp_change_users_login'."));
}

// ---------------- changes that leave undo records ----------------

std::shared_ptr<Login> Exec::newLogin(const u16& name, char type, const u16& password) {
  // The login is built first and then registered inside changeCatalog. Its undo record has an
  // empty prior state, whereas changeLogin and removeLogin store a copy of the login.
  auto l = e.makeLogin(name, type, password, false);
  changeCatalog([&] {
    logUndo(LoginUndo{l, std::nullopt});
    e.addLogin(l);
  });
  return l;
}

// The prior state is copied before anything changes. The login is taken out of e before the change
// and added back after, so lookups by name or SID see the new values rather than stale ones.
void Exec::changeLogin(const std::shared_ptr<Login>& l, const std::function<void(Login&)>& change) {
  changeCatalog([&] {
    logUndo(LoginUndo{l, *l});
    e.removeLogin(l);
    change(*l);
    l->modified = nowLocal();
    e.addLogin(l);
  });
}

// The login's memberships as a member are collected first and then dropped one by one, each with
// its own undo record. Erasing while iterating serverRoleMembers directly would invalidate the
// loop.
void Exec::removeLogin(const std::shared_ptr<Login>& l) {
  std::vector<std::pair<int, int>> memberships;
  for (auto& m : e.serverRoleMembers) if (m.second == l->id) memberships.push_back(m);
  for (auto& m : memberships) setMembership(nullptr, m, false);
  changeCatalog([&] {
    logUndo(LoginUndo{l, *l});
    e.removeLogin(l);
  });
}

void Exec::addPrincipal(const std::shared_ptr<Database>& db, const std::shared_ptr<DbPrincipal>& p) {
  changeCatalog([&] {
    logUndo(PrincipalUndo{db, p, std::nullopt});
    db->addPrincipal(p);
  });
}

// Same remove, change, re-add pattern as changeLogin, so a rename or SID change re-registers the
// principal under the new values.
void Exec::changePrincipal(const std::shared_ptr<Database>& db, const std::shared_ptr<DbPrincipal>& p,
                           const std::function<void(DbPrincipal&)>& change) {
  changeCatalog([&] {
    logUndo(PrincipalUndo{db, p, *p});
    db->removePrincipal(p);
    change(*p);
    p->modified = nowLocal();
    db->addPrincipal(p);
  });
}

// Only pairs where the principal is the member are removed here. Dropping a role that still has
// members is refused earlier, in dropPrincipal.
void Exec::removePrincipal(const std::shared_ptr<Database>& db, const std::shared_ptr<DbPrincipal>& p) {
  std::vector<std::pair<int, int>> memberships;
  for (auto& m : db->roleMembers) if (m.second == p->id) memberships.push_back(m);
  for (auto& m : memberships) setMembership(db, m, false);
  changeCatalog([&] {
    logUndo(PrincipalUndo{db, p, *p});
    db->removePrincipal(p);
  });
}

// Pairs are (role id, member id). A no-op change returns before changeCatalog, so no undo record
// is written for it.
void Exec::setMembership(const std::shared_ptr<Database>& db, std::pair<int, int> m, bool add) {
  auto& set = db ? db->roleMembers : e.serverRoleMembers;
  if (add ? set.count(m) > 0 : set.count(m) == 0) return;
  changeCatalog([&] {
    logUndo(MembershipUndo{db, m, add});
    if (add) set.insert(m);
    else set.erase(m);
  });
}

// ---------------- CREATE, ALTER and DROP of principals ----------------

void Exec::createPrincipal(const DdlStmt* d) {
  const std::string& what = d->what;
  const u16& n = d->name[0];
  if (what == "LOGIN") {
    if (!hasServerRole(kSecurityAdmin)) noPermission();
    if (e.findLogin(n)) raise(15025, 16, w("The server principal '") + n + w("' already exists."));
    u16 pw = evalText(d->password.get());
    bool policy = d->hasCheckPolicy ? d->checkPolicy : true;
    // CHECK_EXPIRATION ON is only an error when CHECK_POLICY is explicitly or implicitly OFF.
    if (d->hasCheckExpiration && d->checkExpiration && !policy)
      raise(15122, 16, w("The CHECK_EXPIRATION option cannot be used when CHECK_POLICY is OFF."));
    // Hashed passwords skip the policy check.
    if (policy && !d->passwordHashed) checkPasswordPolicy(n, pw);
    if (!d->defaultDatabase.empty() && !e.findDb(d->defaultDatabase))
      raise(15010, 16, w("The database '") + d->defaultDatabase + w("' does not exist. Supply a valid database name. To see available databases, use sys.databases."));
    Bytes sid;
    if (d->sid) {
      Value v = evalConst(d->sid.get()).value;
      // The SID must evaluate to the Bytes alternative of Value (index 5), and it must not already
      // belong to a login.
      if (v.index() != 5) raise(15419, 16, w("Supplied parameter sid should be binary(16)."));
      sid = std::get<Bytes>(v);
      if (e.loginsBySid.count(sid)) raise(15433, 16, w("Supplied parameter sid is in use."));
    }
    auto l = e.makeLogin(n, 'S', pw, false);
    // Without a SID clause the login keeps the SID that makeLogin gave it.
    if (!sid.empty()) l->sid = sid;
    l->checkPolicy = policy;
    l->checkExpiration = d->checkExpiration;
    // The default database is stored with the catalog's spelling of its name.
    if (!d->defaultDatabase.empty()) l->defaultDb = e.findDb(d->defaultDatabase)->name;
    changeCatalog([&] {
      logUndo(LoginUndo{l, std::nullopt});
      e.addLogin(l);
    });
    return;
  }
  if (what == "SERVER ROLE") {
    if (!hasServerRole(kSecurityAdmin)) noPermission();
    if (e.findLogin(n)) raise(15025, 16, w("The server principal '") + n + w("' already exists."));
    auto l = e.makeLogin(n, 'R', u"", false);
    auto me = effLogin();
    auto owner = d->authorization.empty() ? nullptr : e.findLogin(d->authorization);
    // For the owner, a named AUTHORIZATION login wins. A named but unknown one falls back to
    // kSaLogin. With no AUTHORIZATION clause, the current login is used when its id is above 0,
    // and kSaLogin otherwise.
    l->owningId = owner ? owner->id : d->authorization.empty() && me && me->id > 0 ? me->id : kSaLogin;
    changeCatalog([&] {
      logUndo(LoginUndo{l, std::nullopt});
      e.addLogin(l);
    });
    return;
  }
  auto db = curDb();
  bool user = what == "USER";
  // Users require dbo or accessadmin. Roles require dbo or securityadmin.
  if (user ? !(isDbo(*db) || hasDbRole(*db, kDbAccessAdmin)) : !(isDbo(*db) || hasDbRole(*db, kDbSecurityAdmin))) noPermission();
  if (db->principal(n)) raise(15023, 16, w("User, group, or role '") + n + w("' already exists in the current database."));
  auto p = std::make_shared<DbPrincipal>();
  p->name = n;
  p->created = p->modified = nowLocal();
  if (user) {
    p->type = 'S';
    p->defaultSchema = d->defaultSchema.empty() ? u16(u"dbo") : d->defaultSchema;
    // A user without a login gets a fresh SID whose first byte is set to 1.
    if (d->withoutLogin) {
      p->withoutLogin = true;
      p->sid = e.newSid();
      p->sid[0] = '\x01';
    } else {
      // Without FOR LOGIN, the login name is taken to equal the user name. Each login SID may map
      // to only one user per database.
      u16 ln = d->hasLogin ? d->forLogin : n;
      auto l = e.findLogin(ln);
      if (!l || l->type != 'S') raise(15007, 16, w("'") + ln + w("' is not a valid login or you do not have permission."));
      if (db->usersBySid.count(l->sid)) raise(15063, 16, w("The login already has an account under a different user name."));
      p->sid = l->sid;
    }
  } else {
    p->type = 'R';
    auto me = effUser(*db);
    // A role's owner is the AUTHORIZATION principal if given, else the current user, else
    // kDboUser. An unknown AUTHORIZATION name raises 15151.
    p->owningId = kDboUser;
    if (!d->authorization.empty()) {
      auto o = db->principal(d->authorization);
      if (!o) raise(15151, 16, w("Cannot find the user '") + d->authorization + w("', because it does not exist or you do not have permission."));
      p->owningId = o->id;
    } else if (me) {
      p->owningId = me->id;
    }
  }
  // The id is only taken after every check has passed, so failed statements consume no ids.
  p->id = db->nextPrincipalId++;
  addPrincipal(db, p);
}

void Exec::alterPrincipal(const DdlStmt* d) {
  const std::string& what = d->what;
  const u16& n = d->name[0];
  if (what == "LOGIN") {
    auto l = e.findLogin(n);
    auto me = effLogin();
    // A login without securityadmin may alter only itself, and only when the statement changes
    // nothing but the password.
    bool self = l && me && l->id == me->id;
    bool onlyPassword = d->password && !d->disable && !d->enable && d->newName.empty() && !d->hasCheckPolicy && d->defaultDatabase.empty();
    if (!l || l->type != 'S' || !(hasServerRole(kSecurityAdmin) || (self && onlyPassword)))
      raise(15151, 16, w("Cannot alter the login '") + n + w("', because it does not exist or you do not have permission."));
    // All changes are applied to a copy and validated first, so any error leaves the login
    // untouched. changeLogin then writes the whole copy with a single undo record.
    Login after = *l;
    if (d->disable) after.disabled = true;
    if (d->enable) after.disabled = false;
    if (d->hasCheckPolicy) after.checkPolicy = d->checkPolicy;
    if (d->password) {
      u16 pw = evalText(d->password.get());
      // The policy check uses the new CHECK_POLICY setting, so turning the policy off in the same
      // statement skips the check.
      if (after.checkPolicy && !d->passwordHashed) checkPasswordPolicy(after.name, pw);
      after.password = pw;
    }
    if (!d->defaultDatabase.empty()) {
      auto db = e.findDb(d->defaultDatabase);
      if (!db) raise(15010, 16, w("The database '") + d->defaultDatabase + w("' does not exist. Supply a valid database name. To see available databases, use sys.databases."));
      after.defaultDb = db->name;
    }
    if (!d->newName.empty()) {
      if (e.findLogin(d->newName)) raise(15025, 16, w("The server principal '") + d->newName + w("' already exists."));
      after.name = d->newName;
    }
    changeLogin(l, [&](Login& x) { x = after; });
    return;
  }
  if (what == "SERVER ROLE") {
    // ADD or DROP MEMBER is handed to alterServerRoleMember, which does its own permission checks.
    // Otherwise only a rename of a user-defined role is supported.
    if (d->addMember || d->dropMember) return alterServerRoleMember(n, d->member, d->addMember);
    auto r = e.findLogin(n);
    if (!r || r->type != 'R' || r->fixedRole || !hasServerRole(kSecurityAdmin))
      raise(15151, 16, w("Cannot alter the server role '") + n + w("', because it does not exist or you do not have permission."));
    if (e.findLogin(d->newName)) raise(15025, 16, w("The server principal '") + d->newName + w("' already exists."));
    changeLogin(r, [&](Login& x) { x.name = d->newName; });
    return;
  }
  auto db = curDb();
  if (what == "ROLE") {
    // ROLE member changes go to alterRoleMember; other changes rename a non-fixed database role.
    if (d->addMember || d->dropMember) return alterRoleMember(n, d->member, d->addMember);
    auto r = db->principal(n);
    if (!r || r->type != 'R' || r->fixedRole || !(isDbo(*db) || hasDbRole(*db, kDbSecurityAdmin)))
      raise(15151, 16, w("Cannot alter the role '") + n + w("', because it does not exist or you do not have permission."));
    if (db->principal(d->newName)) raise(15023, 16, w("User, group, or role '") + d->newName + w("' already exists in the current database."));
    changePrincipal(db, r, [&](DbPrincipal& x) { x.name = d->newName; });
    return;
  }
  // Any other kind of principal is handled as a user, and it needs dbo or accessadmin.
  auto u = db->principal(n);
  if (!u || u->type != 'S' || !(isDbo(*db) || hasDbRole(*db, kDbAccessAdmin)))
    raise(15151, 16, w("Cannot alter the user '") + n + w("', because it does not exist or you do not have permission."));
  DbPrincipal after = *u;
  // Remapping to a login clears withoutLogin and refuses a SID that another user in the database
  // already holds.
  if (d->hasLogin) {
    auto l = e.findLogin(d->forLogin);
    if (!l || l->type != 'S') raise(15007, 16, w("'") + d->forLogin + w("' is not a valid login or you do not have permission."));
    auto other = db->usersBySid.find(l->sid);
    if (other != db->usersBySid.end() && other->second != u) raise(15063, 16, w("The login already has an account under a different user name."));
    after.sid = l->sid;
    after.withoutLogin = false;
  }
  if (!d->defaultSchema.empty()) after.defaultSchema = d->defaultSchema;
  if (!d->newName.empty()) {
    if (db->principal(d->newName)) raise(15023, 16, w("User, group, or role '") + d->newName + w("' already exists in the current database."));
    after.name = d->newName;
  }
  changePrincipal(db, u, [&](DbPrincipal& x) { x = after; });
}

void Exec::dropPrincipal(const DdlStmt* d, const u16& n) {
  const std::string& what = d->what;
  if (what == "LOGIN" || what == "SERVER ROLE") {
    bool login = what == "LOGIN";
    auto l = e.findLogin(n);
    // Wrong type, a fixed server role, or missing permission all raise 15151. IF EXISTS only
    // suppresses the error when the login is absent.
    if (!l || l->type != (login ? 'S' : 'R') || (!login && l->fixedRole) || !hasServerRole(kSecurityAdmin)) {
      if (d->ifExists && !l) return;
      raise(15151, 16, w(login ? "Cannot drop the login '" : "Cannot drop the server role '") + n + w("', because it does not exist or you do not have permission."));
    }
    if (login && e.loginInUse(l->id)) raise(15434, 16, w("Could not drop login '") + l->name + w("' as the user is currently logged in."));
    // A server role is refused while any membership pair names it as the role.
    if (!login)
      for (auto& m : e.serverRoleMembers)
        if (m.first == l->id) raise(15141, 16, w("The server principal owns one or more server roles and cannot be dropped."));
    removeLogin(l);
    return;
  }
  auto db = curDb();
  auto p = db->principal(n);
  bool user = what == "USER";
  bool allowed = user ? (isDbo(*db) || hasDbRole(*db, kDbAccessAdmin)) : (isDbo(*db) || hasDbRole(*db, kDbSecurityAdmin));
  // DROP USER on a role, or DROP ROLE on a user, fails as if the name did not exist.
  if (!p || (p->type == 'S') != user || p->fixedRole || !allowed) {
    if (d->ifExists && !p) return;
    raise(15151, 16, w("Cannot drop the ") + w(user ? "user" : "role") + w(" '") + n + w("', because it does not exist or you do not have permission."));
  }
  // Users with ids up to kSysUser cannot be dropped. A role must have no members, while a user's
  // own memberships are removed by removePrincipal.
  if (user && p->id <= kSysUser) raise(15150, 16, w("Cannot drop the user '") + p->name + w("'."));
  if (!user)
    for (auto& m : db->roleMembers)
      if (m.first == p->id) raise(15144, 16, w("The role has members. It must be empty before it can be dropped."));
  removePrincipal(db, p);
}

}  // namespace standin::eng
