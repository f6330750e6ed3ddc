// Security principals: logins, users, roles and server roles, their
// memberships, the password policy and sp_change_users_login.
#include "tools/standin/engine/Exec.h"

#include <algorithm>

namespace standin::eng {


void Exec::checkPasswordPolicy(const u16& login, const u16& pw) {
  if (pw.size() < 8)
    raise(15116, 16, w("Password validation failed. The password does not meet the operating system policy requirements because it is too short."));
  int classes = 0;
  bool up = false, low = false, dig = false, sym = false;
  for (char16_t c : pw) {
    if (c >= u'A' && c <= u'Z') up = true;
    else if (c >= u'a' && c <= u'z') low = true;
    else if (c >= u'0' && c <= u'9') dig = true;
    else sym = true;
  }
  classes = int(up) + int(low) + int(dig) + int(sym);
  bool containsName = login.size() >= 3 && text::upper(pw).find(text::upper(login)) != u16::npos;
  if (classes < 3 || containsName)
    raise(15118, 16, w("Password validation failed. The password does not meet the operating system policy requirements because it is not complex enough."));
}

void Exec::alterRoleMember(const u16& roleName, const u16& memberName, bool add) {
  auto d = curDb();
  auto role = d->principal(roleName);
  auto me = effUser(*d);
  bool allowed = false;
  if (role && role->type == 'R' && role->id != 0) {
    if (isDbo(*d)) allowed = true;
    else if (!role->fixedRole && hasDbRole(*d, kDbSecurityAdmin)) allowed = true;
    else if (me && role->owningId == me->id) allowed = true;
  }
  if (!allowed)
    raise(15151, 16, w("Cannot alter the role '") + roleName + w("', because it does not exist or you do not have permission."));
  auto member = d->principal(memberName);
  if (!member || member->id == 3 || member->id == 4 || member->id == 0)
    raise(15151, 16, w("Cannot ") + w(add ? "add" : "drop") + w(" the principal '") + memberName +
                         w("', because it does not exist or you do not have permission."));
  if (member->id == 1) raise(15405, 11, w("Cannot use the special principal 'dbo'."));
  std::pair<int, int> key{role->id, member->id};
  std::weak_ptr<Database> wd = d;
  if (add) {
    if (member->id == role->id || roleMember(*d, role->id, member->id))
      raise(15535, 16, w("Cannot add the principal '") + memberName + w("' to the role '") + roleName + w("' because it would create a membership cycle."));
    if (d->roleMembers.insert(key).second) pushUndo([wd, key] { if (auto d2 = wd.lock()) d2->roleMembers.erase(key); });
  } else {
    if (d->roleMembers.erase(key)) pushUndo([wd, key] { if (auto d2 = wd.lock()) d2->roleMembers.insert(key); });
  }
}

void Exec::alterServerRoleMember(const u16& roleName, const u16& memberName, bool add) {
  auto role = e.findLogin(roleName);
  bool allowed = false;
  if (role && role->type == 'R' && role->id != 2) {
    auto me = effLogin();
    if (isSysadmin()) allowed = true;
    else if (hasServerRole(kSecurityAdmin) && role->id != 3) allowed = true;
    else if (me && role->owningId == me->id && !role->fixedRole) allowed = true;
  }
  if (!allowed)
    raise(15151, 16, w("Cannot alter the server role '") + roleName + w("', because it does not exist or you do not have permission."));
  auto member = e.findLogin(memberName);
  if (!member || member->fixedRole)
    raise(15151, 16, w("Cannot ") + w(add ? "add" : "drop") + w(" the principal '") + memberName +
                         w("', because it does not exist or you do not have permission."));
  std::pair<int, int> key{role->id, member->id};
  EngineImpl* eng = &e;
  if (add) {
    if (e.serverRoleMembers.insert(key).second) pushUndo([eng, key] { eng->serverRoleMembers.erase(key); });
  } else {
    if (e.serverRoleMembers.erase(key)) pushUndo([eng, key] { eng->serverRoleMembers.insert(key); });
  }
}

// ---------------- sp_change_users_login ----------------

void Exec::changeUsersLogin(std::vector<Arg>& args) {
  auto text = [&](size_t i) -> u16 { return i < args.size() && !isNull(args[i].value) ? toText(args[i].value, args[i].type) : u16(); };
  auto has = [&](size_t i) { return i < args.size() && !isNull(args[i].value); };
  u16 action = text::key(text(0));
  auto db = curDb();
  if (!isDbo(*db)) noPermission();
  if (s.trancount > 0)
    raise(15289, 16, w("Terminating this procedure. Cannot have an open transaction when this is run."));
  auto orphaned = [&](const DbPrincipal& p) {
    return p.type == 'S' && p.id > 4 && !p.withoutLogin && !e.loginsBySid.count(p.sid);
  };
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
  auto relink = [&](std::shared_ptr<DbPrincipal> u, std::shared_ptr<Login> l) {
    if (u->sid == l->sid) return;
    auto other = db->usersBySid.find(l->sid);
    if (other != db->usersBySid.end() && other->second != u)
      raise(15063, 16, w("The login already has an account under a different user name."));
    Bytes oldSid = u->sid;
    db->usersBySid.erase(oldSid);
    u->sid = l->sid;
    db->usersBySid[u->sid] = u;
    std::weak_ptr<Database> wd = db;
    pushUndo([wd, u, oldSid] { if (auto d2 = wd.lock()) { d2->usersBySid.erase(u->sid); u->sid = oldSid; d2->usersBySid[oldSid] = u; } });
  };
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
  if (action == u"AUTO_FIX") {
    u16 un = text(1);
    if (!has(1)) raise(15600, 15, w("An invalid parameter or option was specified for procedure 'sys.sp_change_users_login'."));
    auto u = db->principal(un);
    if (!u || u->type != 'S' || u->id <= 4 || u->withoutLogin)
      raise(15291, 16, w("Terminating this procedure. The User name '") + un + w("' is absent or invalid."));
    u16 ln = has(2) ? text(2) : un;
    auto l = e.findLogin(ln);
    int fixedExisting = 0, fixedNew = 0;
    auto info = [&](const u16& t) { Message m; m.number = 0; m.severity = 0; m.text = t; sink.message(m); };
    if (!l) {
      if (!has(3)) raise(15431, 16, w("You must specify the @Password parameter."));
      if (!hasServerRole(kSecurityAdmin)) noPermission();
      u16 pw = text(3);
      checkPasswordPolicy(ln, pw);
      l = e.addLogin(ln, 'S', pw, false);
      int id = l->id;
      EngineImpl* eng = &e;
      pushUndo([eng, id] {
        auto it = eng->serverPrincipals.find(id);
        if (it == eng->serverPrincipals.end()) return;
        eng->loginsByName.erase(text::key(it->second->name));
        eng->loginsBySid.erase(it->second->sid);
        eng->serverPrincipals.erase(it);
      });
      relink(u, l);
      fixedNew = 1;
    } else {
      if (!orphaned(*u) && u->sid == l->sid) {
      } else {
        info(w("The row for user '") + u->name + w("' will be fixed by updating its login link to a login already in existence."));
        relink(u, l);
        fixedExisting = 1;
      }
    }
    info(w("The number of orphaned users fixed by updating users was ") + text::num(fixedExisting) + u".");
    info(w("The number of orphaned users fixed by adding new logins and then updating users was ") + text::num(fixedNew) + u".");
    return;
  }
  raise(15600, 15, w("An invalid parameter or option was specified for procedure 'sys.sp_change_users_login'."));
}

}  // namespace standin::eng
