// The catalog's registration of principals under their id, name and sid.
#include "tools/standin/engine/Catalog.h"

namespace standin::eng {

// Each index entry is overwritten, so a principal whose id, name key or sid is already taken
// displaces the earlier holder in that index alone. Only type 'S' principals with a non-empty sid
// enter usersBySid, so roles never do.
void Database::addPrincipal(const std::shared_ptr<DbPrincipal>& p) {
  principals[p->id] = p;
  principalsByName[text::key(p->name)] = p;
  if (p->type == 'S' && !p->sid.empty()) usersBySid[p->sid] = p;
}

// Each entry is erased only while it still points to this very object, so removing a principal
// that a later addPrincipal replaced under the same id, name or sid leaves the newer one in place.
void Database::removePrincipal(const std::shared_ptr<DbPrincipal>& p) {
  if (auto it = principals.find(p->id); it != principals.end() && it->second == p) principals.erase(it);
  if (auto it = principalsByName.find(text::key(p->name)); it != principalsByName.end() && it->second == p) principalsByName.erase(it);
  if (auto it = usersBySid.find(p->sid); it != usersBySid.end() && it->second == p) usersBySid.erase(it);
}

// Unlike addPrincipal, every login enters loginsBySid, whatever its type and even with an empty
// sid.
void ServerCatalog::addLogin(const std::shared_ptr<Login>& l) {
  serverPrincipals[l->id] = l;
  loginsByName[text::key(l->name)] = l;
  loginsBySid[l->sid] = l;
}

// As in removePrincipal, an entry goes only while it still holds this object.
void ServerCatalog::removeLogin(const std::shared_ptr<Login>& l) {
  if (auto it = serverPrincipals.find(l->id); it != serverPrincipals.end() && it->second == l) serverPrincipals.erase(it);
  if (auto it = loginsByName.find(text::key(l->name)); it != loginsByName.end() && it->second == l) loginsByName.erase(it);
  if (auto it = loginsBySid.find(l->sid); it != loginsBySid.end() && it->second == l) loginsBySid.erase(it);
}

}  // namespace standin::eng
