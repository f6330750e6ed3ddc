#pragma once
// The catalog: databases with their principals, role memberships, tables, views and
// procedures, and the server's logins and server roles. Objects are shared
// (shared_ptr), so an undo record or a running statement keeps a dropped object alive.
//
// Threads: every catalog structure is read under the catalog lock (shared) and
// changed under it (exclusive), see Locks.h; the few readers that must not wait for
// another session's open transaction (login, KILL) take the catalog latch instead,
// which every change also holds for its moment.
#include "tools/standin/engine/Storage.h"
#include "tools/standin/engine/Text.h"

#include <map>
#include <set>

namespace standin::eng {

// Fixed principal ids of SQL Server: server principals...
inline constexpr int kSaLogin = 1, kPublicServerRole = 2, kSysadmin = 3, kSecurityAdmin = 4, kProcessAdmin = 7,
                     kDbCreator = 9;
// ... and database principals.
inline constexpr int kPublicRole = 0, kDboUser = 1, kGuestUser = 2, kInformationSchemaUser = 3, kSysUser = 4,
                     kDbOwner = 16384, kDbAccessAdmin = 16385, kDbSecurityAdmin = 16386, kDbDdlAdmin = 16387,
                     kDbDataReader = 16390, kDbDataWriter = 16391;

struct ViewDef {
  int objectId = 0;
  u16 name;
  std::shared_ptr<const void> astOwner;      // keeps the query's syntax alive
  const Select* query = nullptr;
  std::vector<u16> columnNames;
  DateTimeValue created;
};

// A procedure or a user function.
struct ProcDef {
  int objectId = 0;
  u16 name;
  std::shared_ptr<const void> astOwner;      // keeps the body's syntax alive
  const DdlStmt* def = nullptr;
  DateTimeValue created;
};

struct DbPrincipal {
  int id = 0;
  u16 name;
  char type = 'S';          // S SQL user, R database role
  Bytes sid;
  int owningId = 1;
  u16 defaultSchema;
  bool fixedRole = false;
  bool withoutLogin = false;
  DateTimeValue created, modified;
};

// The kinds of schema objects a database names.
enum class ObjectKind { Table, View, Procedure, Function };

struct Database {
  int id = 0;
  u16 name;
  u16 collation = u"SQL_Latin1_General_CP1_CI_AS";   // CREATE DATABASE ... COLLATE
  DateTimeValue created;
  std::map<int, std::shared_ptr<DbPrincipal>> principals;
  std::unordered_map<u16, std::shared_ptr<DbPrincipal>> principalsByName;   // by collation key
  std::unordered_map<Bytes, std::shared_ptr<DbPrincipal>> usersBySid;
  std::set<std::pair<int, int>> roleMembers;                                // (role, member)
  std::unordered_map<u16, std::shared_ptr<TableDef>> tables;
  std::unordered_map<u16, std::shared_ptr<ViewDef>> views;
  std::unordered_map<u16, std::shared_ptr<ProcDef>> procs;
  std::unordered_map<u16, std::shared_ptr<ProcDef>> functions;             // user functions (def->what "FUNCTION")
  int nextPrincipalId = 5;

  std::shared_ptr<DbPrincipal> principal(const u16& name) const {
    auto it = principalsByName.find(text::key(name));
    return it == principalsByName.end() ? nullptr : it->second;
  }
  bool objectExists(const u16& name) const {
    u16 k = text::key(name);
    return tables.count(k) || views.count(k) || procs.count(k) || functions.count(k);
  }
  // Enters a principal under its id, name and (users) sid; removes it from all three.
  void addPrincipal(const std::shared_ptr<DbPrincipal>& p);
  void removePrincipal(const std::shared_ptr<DbPrincipal>& p);
};

struct Login {
  int id = 0;
  u16 name;
  char type = 'S';          // S SQL login, R server role
  Bytes sid;
  u16 password;
  bool disabled = false;
  bool checkPolicy = true, checkExpiration = false;
  u16 defaultDb = u"master";
  bool fixedRole = false;
  int owningId = 1;
  DateTimeValue created, modified;
};

// The server-level part of the catalog.
struct ServerCatalog {
  std::map<int, std::shared_ptr<Login>> serverPrincipals;
  std::unordered_map<u16, std::shared_ptr<Login>> loginsByName;
  std::unordered_map<Bytes, std::shared_ptr<Login>> loginsBySid;
  std::set<std::pair<int, int>> serverRoleMembers;                    // (role, member)
  std::unordered_map<u16, std::shared_ptr<Database>> databases;

  std::shared_ptr<Login> findLogin(const u16& name) const {
    auto it = loginsByName.find(text::key(name));
    return it == loginsByName.end() ? nullptr : it->second;
  }
  std::shared_ptr<Database> findDb(const u16& name) const {
    auto it = databases.find(text::key(name));
    return it == databases.end() ? nullptr : it->second;
  }
  std::shared_ptr<Database> findDbById(int64_t id) const {
    for (auto& [k, d] : databases) if (d->id == id) return d;
    return nullptr;
  }
  std::shared_ptr<Login> findLoginBySid(const Bytes& sid) const {
    auto it = loginsBySid.find(sid);
    return it == loginsBySid.end() ? nullptr : it->second;
  }
  std::shared_ptr<Login> findLoginById(int id) const {
    auto it = serverPrincipals.find(id);
    return it == serverPrincipals.end() ? nullptr : it->second;
  }
  // Enters a login or server role under its id, name and sid; removes it from all three.
  void addLogin(const std::shared_ptr<Login>& l);
  void removeLogin(const std::shared_ptr<Login>& l);
};

}  // namespace standin::eng
