// Who the request runs as and what it may do: effective login and user, role
// membership, permission checks.
#include "tools/standin/engine/Exec.h"

#include <climits>

namespace standin::eng {

// Raises error 15247 at severity 16.
void noPermission() { raise(15247, 16, w("User does not have permission to perform this action.")); }

// The innermost execution context wins only when it carries a login; a context without one, such
// as a user-only context, falls back to the session's own login.
std::shared_ptr<Login> Exec::effLogin() const {
  if (!s.contexts.empty()) {
    if (s.contexts.back().login) return s.contexts.back().login;
  }
  return s.login;
}
std::shared_ptr<Database> Exec::curDb() const {
  auto d = e.findDb(s.db);
  // A session whose current database is no longer found raises 911 instead of returning null.
  if (!d) raise(911, 16, w("Database '") + s.db + w("' does not exist. Make sure that the name is entered correctly."), true);
  return d;
}
// serverRoleMembers is ordered by (role, member). After the direct pair is checked, the loop
// visits each distinct role once: upper_bound({role, INT32_MAX}) jumps past all of that role's
// members. It recurses only through roles that the member belongs to and that are not fixed roles.
// The depth limit of 32 stops cycles of roles that contain each other.
bool Exec::srvRoleMember(int memberId, int roleId, int depth) const {
  if (depth > 32) return false;
  const auto& m = e.serverRoleMembers;
  if (m.count({roleId, memberId})) return true;
  // walk the distinct roles (few) and follow the ones the member belongs to
  for (auto it = m.begin(); it != m.end(); it = m.upper_bound({it->first, INT32_MAX})) {
    int r = it->first;
    if (r == roleId || !m.count({r, memberId})) continue;
    auto p = e.serverPrincipals.find(r);
    if (p != e.serverPrincipals.end() && !p->second->fixedRole && srvRoleMember(r, roleId, depth + 1)) return true;
  }
  return false;
}
bool Exec::inServerRole(const Login& l, int roleId) const { return srvRoleMember(l.id, roleId); }
bool Exec::hasServerRole(int roleId) const {
  // Under a user-only context no server role is ever held, sysadmin included.
  if (!s.contexts.empty() && s.contexts.back().isUser) return false;
  auto l = effLogin();
  if (!l) return false;
  // Sysadmin membership satisfies a check for any server role.
  if (inServerRole(*l, kSysadmin)) return true;
  return inServerRole(*l, roleId);
}
bool Exec::isSysadmin() const { return hasServerRole(kSysadmin); }
// A user-only context maps only in its own database and yields null elsewhere. Otherwise login 1
// and sysadmins map to principal 1, other logins map to the user with their SID, and master,
// tempdb and msdb fall back to principal 2 for logins that have no user there.
std::shared_ptr<DbPrincipal> Exec::effUser(const Database& d) const {
  if (!s.contexts.empty() && s.contexts.back().isUser) {
    if (text::equal(s.contexts.back().dbName, d.name)) return d.principal(s.contexts.back().userName);
    return nullptr;
  }
  auto l = effLogin();
  if (!l) return nullptr;
  if (l->id == 1 || inServerRole(*l, kSysadmin)) return d.principals.at(1);
  auto it = d.usersBySid.find(l->sid);
  if (it != d.usersBySid.end()) return it->second;
  if (text::equal(d.name, u"master") || text::equal(d.name, u"tempdb") || text::equal(d.name, u"msdb")) return d.principals.at(2);
  return nullptr;
}
// Same walk as srvRoleMember, but it follows every database role, with no fixed-role exclusion, up
// to depth 32.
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
  // Principal 1 counts as database owner without any role membership.
  return u->id == 1 || roleMember(d, u->id, kDbOwner);
}
bool Exec::hasDbRole(const Database& d, int roleId) const {
  auto u = effUser(d);
  if (!u) return false;
  if (u->id == 1) return true;
  // Membership in kDbOwner satisfies a check for any role.
  return roleMember(d, u->id, roleId) || roleMember(d, u->id, kDbOwner);
}
void Exec::requireTableAccess(const Database& d, bool write, const u16& objName) {
  if (isDbo(d)) return;
  if (hasDbRole(d, write ? kDbDataWriter : kDbDataReader)) return;
  // Error 229 at severity 14; the message always names schema 'dbo', whatever the object's schema.
  raise(229, 14, w("The ") + w(write ? "INSERT" : "SELECT") + w(" permission was denied on the object '") + objName +
                     w("', database '") + d.name + w("', schema 'dbo'."));
}

}  // namespace standin::eng
