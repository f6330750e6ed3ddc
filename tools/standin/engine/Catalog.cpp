// Catalog and security statements, procedures, dynamic SQL and the request entry points.
#include "tools/standin/engine/Exec.h"

#include <algorithm>

namespace standin::eng {

namespace {
const TypeInfo kInt{SqlType::Int, 4, 10, 0};
const TypeInfo kSysname{SqlType::NVarChar, 128, 0, 0};

TypeInfo fixT(const Value& v, const TypeInfo& t) {
  if (isNull(v)) return t;
  TypeInfo n = typeOfValue(v);
  if (v.index() == 1 && isIntegerType(t.type)) return t;
  if (v.index() == 4 && isStringType(t.type)) return t;
  if (v.index() == 3 && (t.type == SqlType::Decimal || t.type == SqlType::Numeric || t.type == SqlType::Money || t.type == SqlType::SmallMoney)) return t;
  if (v.index() == 6 && isDateType(t.type)) return t;
  if (v.index() == 2 && (t.type == SqlType::Float || t.type == SqlType::Real)) return t;
  if (v.index() == 5 && (t.type == SqlType::VarBinary || t.type == SqlType::Binary || t.type == SqlType::Image)) return t;
  return n;
}

[[noreturn]] void noPermission() { raise(15247, 16, w("User does not have permission to perform this action.")); }
}  // namespace

std::vector<u16> Exec::splitName(const u16& name) {
  std::vector<u16> parts;
  u16 cur;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c == u'[' || c == u'"') {
      char16_t close = c == u'[' ? u']' : u'"';
      ++i;
      while (i < name.size()) {
        if (name[i] == close) {
          if (i + 1 < name.size() && name[i + 1] == close) { cur.push_back(close); i += 2; continue; }
          break;
        }
        cur.push_back(name[i++]);
      }
      continue;
    }
    if (c == u'.') { parts.push_back(cur); cur.clear(); continue; }
    cur.push_back(c);
  }
  parts.push_back(cur);
  for (auto& p : parts) {
    size_t b = p.find_first_not_of(u' '), e2 = p.find_last_not_of(u' ');
    p = b == u16::npos ? u16() : p.substr(b, e2 - b + 1);
  }
  return parts;
}

int64_t Exec::objectIdOf(const u16& name) {
  std::vector<u16> parts = splitName(name);
  if (parts.size() > 4 || parts.back().empty()) return 0;
  const u16& obj = parts.back();
  if (obj[0] == u'#') {
    if (parts.size() >= 3 && !parts[parts.size() - 3].empty() && !text::equal(parts[parts.size() - 3], u"tempdb")) return 0;
    if (parts.size() < 3 && !text::equal(s.db, u"tempdb")) {
      // SQL Server resolves '#t' in tempdb only when the current database is tempdb
      return 0;
    }
    auto it = s.tempTables.find(text::key(obj));
    return it == s.tempTables.end() ? 0 : it->second->objectId;
  }
  std::shared_ptr<Database> d;
  if (parts.size() >= 3 && !parts[parts.size() - 3].empty()) d = e.findDb(parts[parts.size() - 3]);
  else d = e.findDb(s.db);
  if (!d) return 0;
  if (parts.size() >= 2 && !parts[parts.size() - 2].empty() && !text::equal(parts[parts.size() - 2], u"dbo")) return 0;
  u16 k = text::key(obj);
  if (auto it = d->tables.find(k); it != d->tables.end()) return it->second->objectId;
  if (auto it = d->views.find(k); it != d->views.end()) return it->second->objectId;
  if (auto it = d->procs.find(k); it != d->procs.end()) return it->second->objectId;
  return 0;
}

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
    else if (!role->fixedRole && hasDbRole(*d, 16386)) allowed = true;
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
    else if (hasServerRole(4) && role->id != 3) allowed = true;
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

void Exec::execDdl(const DdlStmt* d) {
  const std::string& what = d->what;
  EngineImpl* eng = &e;
  if (d->kind == StmtKind::Create || (d->kind == StmtKind::Alter && (what == "PROCEDURE" || what == "VIEW"))) {
    if (what == "DATABASE") {
      if (!hasServerRole(9)) raise(262, 14, w("CREATE DATABASE permission denied in database 'master'."));
      if (s.trancount > 0) raise(226, 16, w("CREATE DATABASE statement not allowed within multi-statement transaction."));
      const u16& n = d->name[0];
      if (e.findDb(n)) raise(1801, 16, w("Database '") + n + w("' already exists. Choose a different database name."));
      auto db = e.createDatabase(n);
      // the creator owns the database
      auto l = effLogin();
      if (l && l->id != 1 && !inServerRole(*l, 3)) {
        db->principals[1]->sid = l->sid;
        db->usersBySid.erase(Bytes(1, '\x01'));
        db->usersBySid[l->sid] = db->principals[1];
      }
      return;
    }
    if (what == "LOGIN") {
      if (!hasServerRole(4)) noPermission();
      const u16& n = d->name[0];
      if (e.findLogin(n)) raise(15025, 16, w("The server principal '") + n + w("' already exists."));
      u16 pw = evalText(d->password.get());
      bool policy = d->hasCheckPolicy ? d->checkPolicy : true;
      if (d->hasCheckExpiration && d->checkExpiration && !policy)
        raise(15122, 16, w("The CHECK_EXPIRATION option cannot be used when CHECK_POLICY is OFF."));
      if (policy && !d->passwordHashed) checkPasswordPolicy(n, pw);
      if (!d->defaultDatabase.empty() && !e.findDb(d->defaultDatabase))
        raise(15010, 16, w("The database '") + d->defaultDatabase + w("' does not exist. Supply a valid database name. To see available databases, use sys.databases."));
      Bytes sid;
      if (d->sid) {
        Value v = evalConst(d->sid.get());
        if (v.index() != 5) raise(15419, 16, w("Supplied parameter sid should be binary(16)."));
        sid = std::get<Bytes>(v);
        if (e.loginsBySid.count(sid)) raise(15433, 16, w("Supplied parameter sid is in use."));
      }
      auto l = e.addLogin(n, 'S', pw, false);
      if (!sid.empty()) { e.loginsBySid.erase(l->sid); l->sid = sid; e.loginsBySid[sid] = l; }
      l->checkPolicy = policy;
      l->checkExpiration = d->checkExpiration;
      if (!d->defaultDatabase.empty()) l->defaultDb = e.findDb(d->defaultDatabase)->name;
      int id = l->id;
      pushUndo([eng, id] {
        auto it = eng->serverPrincipals.find(id);
        if (it == eng->serverPrincipals.end()) return;
        eng->loginsByName.erase(text::key(it->second->name));
        eng->loginsBySid.erase(it->second->sid);
        eng->serverPrincipals.erase(it);
      });
      return;
    }
    if (what == "SERVER ROLE") {
      if (!hasServerRole(4)) noPermission();
      const u16& n = d->name[0];
      if (e.findLogin(n)) raise(15025, 16, w("The server principal '") + n + w("' already exists."));
      auto l = e.addLogin(n, 'R', u"", false);
      auto me = effLogin();
      l->owningId = d->authorization.empty() ? (me && me->id > 0 ? me->id : 1) : (e.findLogin(d->authorization) ? e.findLogin(d->authorization)->id : 1);
      int id = l->id;
      pushUndo([eng, id] {
        auto it = eng->serverPrincipals.find(id);
        if (it == eng->serverPrincipals.end()) return;
        eng->loginsByName.erase(text::key(it->second->name));
        eng->loginsBySid.erase(it->second->sid);
        eng->serverPrincipals.erase(it);
      });
      return;
    }
    if (what == "USER" || what == "ROLE") {
      auto db = curDb();
      const u16& n = d->name[0];
      if (what == "USER" ? !(isDbo(*db) || hasDbRole(*db, 16385)) : !(isDbo(*db) || hasDbRole(*db, 16386))) noPermission();
      if (db->principal(n)) raise(15023, 16, w("User, group, or role '") + n + w("' already exists in the current database."));
      auto p = std::make_shared<DbPrincipal>();
      p->name = n;
      p->created = p->modified = nowLocal();
      if (what == "USER") {
        p->type = 'S';
        p->defaultSchema = d->defaultSchema.empty() ? u16(u"dbo") : d->defaultSchema;
        if (d->withoutLogin) {
          p->withoutLogin = true;
          p->sid = e.newSid();
          p->sid[0] = '\x01';
        } else {
          u16 ln = d->hasLogin ? d->forLogin : n;
          auto l = e.findLogin(ln);
          if (!l || l->type != 'S') raise(15007, 16, w("'") + ln + w("' is not a valid login or you do not have permission."));
          if (db->usersBySid.count(l->sid)) raise(15063, 16, w("The login already has an account under a different user name."));
          p->sid = l->sid;
        }
      } else {
        p->type = 'R';
        auto me = effUser(*db);
        p->owningId = 1;
        if (!d->authorization.empty()) {
          auto o = db->principal(d->authorization);
          if (!o) raise(15151, 16, w("Cannot find the user '") + d->authorization + w("', because it does not exist or you do not have permission."));
          p->owningId = o->id;
        } else if (me) {
          p->owningId = me->id;
        }
      }
      p->id = db->nextPrincipalId++;
      db->principals[p->id] = p;
      db->principalsByName[text::key(n)] = p;
      if (p->type == 'S') db->usersBySid[p->sid] = p;
      std::weak_ptr<Database> wd = db;
      int id = p->id;
      pushUndo([wd, id] {
        auto d2 = wd.lock();
        if (!d2) return;
        auto it = d2->principals.find(id);
        if (it == d2->principals.end()) return;
        d2->principalsByName.erase(text::key(it->second->name));
        if (it->second->type == 'S') d2->usersBySid.erase(it->second->sid);
        d2->principals.erase(it);
      });
      return;
    }
    if (what == "TABLE") {
      const u16& n = d->name.back();
      bool temp = !n.empty() && n[0] == u'#';
      std::shared_ptr<Database> db;
      if (temp) db = e.findDb(u"tempdb");
      else {
        u16 o; bool sys;
        db = dbForName(d->name, o, sys);
        if (sys) raise(2760, 16, w("The specified schema name \"sys\" either does not exist or you do not have permission to use it."));
        if (!isDbo(*db) && !hasDbRole(*db, 16387)) raise(262, 14, w("CREATE TABLE permission denied in database '") + db->name + u"'.");
      }
      if (temp ? s.tempTables.count(text::key(n)) > 0 : db->objectExists(n))
        raise(2714, 16, w("There is already an object named '") + n + w("' in the database."));
      auto t = std::make_shared<TableDef>();
      t->name = n;
      t->dbName = db->name;
      t->objectId = temp ? -int(e.objectId() % 1000000000) : e.objectId();
      t->created = t->modified = nowLocal();
      t->isTemp = temp;
      t->createdNest = nest();
      t->astOwner = batchOwner_;
      std::vector<u16> pkCols = d->pkColumns;
      u16 pkName = d->pkName;
      int pkCount = pkCols.empty() ? 0 : 1;
      for (auto& c : d->columns) {
        for (auto& existing : t->cols)
          if (text::equal(existing.name, c.name))
            raise(2705, 16, w("Column names in each table must be unique. Column name '") + c.name + w("' in table '") + n + w("' is specified more than once."));
        if (c.identity) {
          bool ok = isIntegerType(c.type.type) && c.type.type != SqlType::Bit;
          if ((c.type.type == SqlType::Decimal || c.type.type == SqlType::Numeric) && c.type.scale == 0) ok = true;
          if (!ok || (c.nullSpecified && c.nullable))
            raise(2749, 16, w("Identity column '") + c.name + w("' must be of data type int, bigint, smallint, tinyint, or decimal or numeric with a scale of 0, and constrained to be nonnullable."));
          if (t->identityCol >= 0)
            raise(2744, 16, w("Multiple identity columns specified for table '") + n + w("'. Only one identity column per table is allowed."));
          t->identityCol = int(t->cols.size());
          t->identSeed = c.seed; t->identIncr = c.incr;
        }
        if (c.primaryKey) {
          if (++pkCount > 1) raise(8110, 16, w("Cannot add multiple PRIMARY KEY constraints to table '") + n + w("'."));
          pkCols.push_back(c.name);
          if (!c.pkName.empty()) pkName = c.pkName;
        }
        ColumnMeta m{c.name, c.type, c.nullable && !c.identity, c.identity};
        if (isStringType(m.type.type) && m.type.length == 0) m.type.length = 1;
        t->cols.push_back(m);
        t->defaults.push_back(c.defaultExpr.get());
      }
      for (auto& pc : pkCols) {
        int idx = -1;
        for (size_t i = 0; i < t->cols.size(); ++i) if (text::equal(t->cols[i].name, pc)) idx = int(i);
        if (idx < 0) raise(1911, 16, w("Column name '") + pc + w("' does not exist in the target table or view."));
        for (auto& c : d->columns)
          if (text::equal(c.name, pc) && c.nullSpecified && c.nullable)
            raise(8111, 16, w("Cannot define PRIMARY KEY constraint on nullable column in table '") + n + w("'."));
        t->cols[size_t(idx)].nullable = false;
        t->pk.push_back(idx);
      }
      if (!t->pk.empty()) {
        if (pkName.empty()) {
          u16 base = n.size() > 8 ? n.substr(0, 8) : n;
          pkName = w("PK__") + base + w("__") + text::fromUtf8([&] { char b[20]; std::snprintf(b, sizeof b, "%016llX", (unsigned long long)(uint64_t(uint32_t(t->objectId)) * 2654435761ULL)); return std::string(b); }());
        } else if (!temp && db->objectExists(pkName)) {
          raise(2714, 16, w("There is already an object named '") + pkName + w("' in the database."));
        }
        t->pkName = pkName;
      }
      u16 k = text::key(n);
      if (temp) {
        s.tempTables[k] = t;
        SessionImpl* sp = &s;
        pushUndo([sp, k] { sp->tempTables.erase(k); });
      } else {
        db->tables[k] = t;
        std::weak_ptr<Database> wd = db;
        pushUndo([wd, k] { if (auto d2 = wd.lock()) d2->tables.erase(k); });
      }
      return;
    }
    if (what == "VIEW" || what == "PROCEDURE") {
      if (nest() == 0 && batchOwner_ && !batchOwner_->stmts.empty() && batchOwner_->stmts.front().get() != d && frame().procName.empty()) {
        // checked when the batch is parsed
      }
      u16 o; bool sys;
      auto db = dbForName(d->name, o, sys);
      if (!isDbo(*db) && !hasDbRole(*db, 16387))
        raise(262, 14, w("CREATE ") + w(what == "VIEW" ? "VIEW" : "PROCEDURE") + w(" permission denied in database '") + db->name + u"'.");
      u16 k = text::key(o);
      bool exists = db->objectExists(o);
      bool isAlter = d->kind == StmtKind::Alter || (d->createOrAlter && exists);
      if (isAlter) {
        bool right = what == "VIEW" ? db->views.count(k) > 0 : db->procs.count(k) > 0;
        if (!right) {
          if (d->kind == StmtKind::Alter || exists) raise(208, 16, w("Invalid object name '") + o + u"'.");
        }
      } else if (exists) {
        raise(2714, 16, w("There is already an object named '") + o + w("' in the database."));
      }
      std::weak_ptr<Database> wd = db;
      if (what == "VIEW") {
        auto v = std::make_shared<ViewDef>();
        v->name = o; v->astOwner = batchOwner_; v->query = d->viewQuery.get(); v->created = nowLocal();
        for (auto& c : d->columns) v->columnNames.push_back(c.name);
        auto old = db->views.count(k) ? db->views[k] : nullptr;
        v->objectId = old ? old->objectId : e.objectId();
        db->views[k] = v;
        pushUndo([wd, k, old] { if (auto d2 = wd.lock()) { if (old) d2->views[k] = old; else d2->views.erase(k); } });
      } else {
        auto p = std::make_shared<ProcDef>();
        p->name = o; p->astOwner = batchOwner_; p->def = d; p->created = nowLocal();
        auto old = db->procs.count(k) ? db->procs[k] : nullptr;
        p->objectId = old ? old->objectId : e.objectId();
        db->procs[k] = p;
        pushUndo([wd, k, old] { if (auto d2 = wd.lock()) { if (old) d2->procs[k] = old; else d2->procs.erase(k); } });
      }
      return;
    }
    raise(40512, 16, w("The stand-in does not support this statement."));
  }
  if (d->kind == StmtKind::Alter) {
    if (what == "LOGIN") {
      const u16& n = d->name[0];
      auto l = e.findLogin(n);
      auto me = effLogin();
      bool self = l && me && l->id == me->id;
      bool onlyPassword = d->password && !d->disable && !d->enable && d->newName.empty() && !d->hasCheckPolicy && d->defaultDatabase.empty();
      if (!l || l->type != 'S' || !(hasServerRole(4) || (self && onlyPassword)))
        raise(15151, 16, w("Cannot alter the login '") + n + w("', because it does not exist or you do not have permission."));
      auto old = std::make_shared<Login>(*l);
      if (d->disable) l->disabled = true;
      if (d->enable) l->disabled = false;
      if (d->hasCheckPolicy) l->checkPolicy = d->checkPolicy;
      if (d->password) {
        u16 pw = evalText(d->password.get());
        if (l->checkPolicy && !d->passwordHashed) checkPasswordPolicy(l->name, pw);
        l->password = pw;
      }
      if (!d->defaultDatabase.empty()) {
        auto db = e.findDb(d->defaultDatabase);
        if (!db) raise(15010, 16, w("The database '") + d->defaultDatabase + w("' does not exist. Supply a valid database name. To see available databases, use sys.databases."));
        l->defaultDb = db->name;
      }
      if (!d->newName.empty()) {
        if (e.findLogin(d->newName)) raise(15025, 16, w("The server principal '") + d->newName + w("' already exists."));
        e.loginsByName.erase(text::key(l->name));
        l->name = d->newName;
        e.loginsByName[text::key(l->name)] = l;
      }
      l->modified = nowLocal();
      std::shared_ptr<Login> cur = l;
      pushUndo([eng, cur, old] {
        eng->loginsByName.erase(text::key(cur->name));
        *cur = *old;
        eng->loginsByName[text::key(cur->name)] = cur;
      });
      return;
    }
    if (what == "USER") {
      auto db = curDb();
      const u16& n = d->name[0];
      auto u = db->principal(n);
      if (!u || u->type != 'S' || !(isDbo(*db) || hasDbRole(*db, 16385)))
        raise(15151, 16, w("Cannot alter the user '") + n + w("', because it does not exist or you do not have permission."));
      auto old = std::make_shared<DbPrincipal>(*u);
      if (d->hasLogin) {
        auto l = e.findLogin(d->forLogin);
        if (!l || l->type != 'S') raise(15007, 16, w("'") + d->forLogin + w("' is not a valid login or you do not have permission."));
        auto other = db->usersBySid.find(l->sid);
        if (other != db->usersBySid.end() && other->second != u)
          raise(15063, 16, w("The login already has an account under a different user name."));
        db->usersBySid.erase(u->sid);
        u->sid = l->sid;
        u->withoutLogin = false;
        db->usersBySid[u->sid] = u;
      }
      if (!d->defaultSchema.empty()) u->defaultSchema = d->defaultSchema;
      if (!d->newName.empty()) {
        if (db->principal(d->newName)) raise(15023, 16, w("User, group, or role '") + d->newName + w("' already exists in the current database."));
        db->principalsByName.erase(text::key(u->name));
        u->name = d->newName;
        db->principalsByName[text::key(u->name)] = u;
      }
      u->modified = nowLocal();
      std::weak_ptr<Database> wd = db;
      std::shared_ptr<DbPrincipal> cur = u;
      pushUndo([wd, cur, old] {
        auto d2 = wd.lock(); if (!d2) return;
        d2->principalsByName.erase(text::key(cur->name));
        d2->usersBySid.erase(cur->sid);
        *cur = *old;
        d2->principalsByName[text::key(cur->name)] = cur;
        d2->usersBySid[cur->sid] = cur;
      });
      return;
    }
    if (what == "ROLE") {
      if (d->addMember || d->dropMember) { alterRoleMember(d->name[0], d->member, d->addMember); return; }
      auto db = curDb();
      auto r = db->principal(d->name[0]);
      if (!r || r->type != 'R' || r->fixedRole || !(isDbo(*db) || hasDbRole(*db, 16386)))
        raise(15151, 16, w("Cannot alter the role '") + d->name[0] + w("', because it does not exist or you do not have permission."));
      if (db->principal(d->newName)) raise(15023, 16, w("User, group, or role '") + d->newName + w("' already exists in the current database."));
      u16 oldName = r->name;
      db->principalsByName.erase(text::key(oldName));
      r->name = d->newName;
      db->principalsByName[text::key(r->name)] = r;
      std::weak_ptr<Database> wd = db;
      pushUndo([wd, r, oldName] { if (auto d2 = wd.lock()) { d2->principalsByName.erase(text::key(r->name)); r->name = oldName; d2->principalsByName[text::key(oldName)] = r; } });
      return;
    }
    if (what == "SERVER ROLE") {
      if (d->addMember || d->dropMember) { alterServerRoleMember(d->name[0], d->member, d->addMember); return; }
      auto r = e.findLogin(d->name[0]);
      if (!r || r->type != 'R' || r->fixedRole || !hasServerRole(4))
        raise(15151, 16, w("Cannot alter the server role '") + d->name[0] + w("', because it does not exist or you do not have permission."));
      if (e.findLogin(d->newName)) raise(15025, 16, w("The server principal '") + d->newName + w("' already exists."));
      u16 oldName = r->name;
      e.loginsByName.erase(text::key(oldName));
      r->name = d->newName;
      e.loginsByName[text::key(r->name)] = r;
      pushUndo([eng, r, oldName] { eng->loginsByName.erase(text::key(r->name)); r->name = oldName; eng->loginsByName[text::key(oldName)] = r; });
      return;
    }
    if (what == "TABLE") {
      std::shared_ptr<Database> db;
      auto t = findTable(d->name, &db);
      if (!t->isTemp && !isDbo(*db) && !hasDbRole(*db, 16387))
        raise(4902, 16, w("Cannot find the object \"") + t->name + w("\" because it does not exist or you do not have permissions."));
      auto snapshot = std::make_shared<TableDef>(*t);
      TableDef* tp = t.get();
      if (d->addColumns) {
        for (auto& c : d->columns) {
          for (auto& ex : t->cols)
            if (text::equal(ex.name, c.name))
              raise(2705, 16, w("Column names in each table must be unique. Column name '") + c.name + w("' in table '") + t->name + w("' is specified more than once."));
          if (!c.nullable && !c.defaultExpr && !t->rows.empty())
            raise(4901, 16, w("ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT definition specified, or the column being added is an identity or timestamp column, or alternatively if none of the previous conditions are satisfied the table must be empty to allow addition of this column. Column '") +
                                c.name + w("' cannot be added to non-empty table '") + t->name + w("' because it does not satisfy these conditions."));
          t->cols.push_back(ColumnMeta{c.name, c.type, c.nullable, false});
          t->defaults.push_back(c.defaultExpr.get());
          Value fill;
          if (c.defaultExpr && !c.nullable) fill = storeValue(*t, int(t->cols.size() - 1), evalConst(c.defaultExpr.get()), c.defaultExpr->st, "ALTER TABLE");
          for (auto& r : t->rows) r.push_back(fill);
        }
        t->astOwner = batchOwner_;
      } else if (d->dropColumns) {
        for (auto& cn : d->dropColumnNames) {
          int idx = -1;
          for (size_t i = 0; i < t->cols.size(); ++i) if (text::equal(t->cols[i].name, cn)) idx = int(i);
          if (idx < 0) raise(4924, 16, w("ALTER TABLE DROP COLUMN failed because column '") + cn + w("' does not exist in table '") + t->name + w("'."));
          if (std::find(t->pk.begin(), t->pk.end(), idx) != t->pk.end())
            raise(5074, 16, w("The object '") + t->pkName + w("' is dependent on column '") + cn + w("'."));
          t->cols.erase(t->cols.begin() + idx);
          t->defaults.erase(t->defaults.begin() + idx);
          for (auto& r : t->rows) r.erase(r.begin() + idx);
          for (auto& p : t->pk) if (p > idx) --p;
          if (t->identityCol == idx) t->identityCol = -1; else if (t->identityCol > idx) --t->identityCol;
        }
      }
      t->pkDirty = true;
      pushUndo([tp, snapshot] { *tp = *snapshot; tp->pkDirty = true; });
      return;
    }
    raise(40512, 16, w("The stand-in does not support this ALTER statement."));
  }
  // DROP
  for (auto& name : d->names) {
    const u16& n = name.back();
    if (what == "DATABASE") {
      auto db = e.findDb(n);
      if (s.trancount > 0) raise(3726, 16, w("DROP DATABASE statement cannot be used inside a user transaction."));
      if (!db) {
        if (d->ifExists) continue;
        raise(3701, 11, w("Cannot drop the database '") + n + w("', because it does not exist or you do not have permission."));
      }
      if (db->id <= 4) raise(3708, 16, w("Cannot drop the database '") + db->name + w("' because it is a system database."));
      if (!hasServerRole(9) && !isDbo(*db))
        raise(3701, 11, w("Cannot drop the database '") + n + w("', because it does not exist or you do not have permission."));
      for (auto& [spid, ss] : e.sessions)
        if (text::equal(ss->db, db->name))
          raise(3702, 16, w("Cannot drop database \"") + db->name + w("\" because it is currently in use."));
      e.databases.erase(text::key(db->name));
      continue;
    }
    if (what == "LOGIN") {
      auto l = e.findLogin(n);
      if (!l || l->type != 'S' || !hasServerRole(4)) {
        if (d->ifExists && !l) continue;
        raise(15151, 16, w("Cannot drop the login '") + n + w("', because it does not exist or you do not have permission."));
      }
      for (auto& [spid, ss] : e.sessions)
        if (ss->login && ss->login->id == l->id)
          raise(15434, 16, w("Could not drop login '") + l->name + w("' as the user is currently logged in."));
      std::vector<std::pair<int, int>> memberships;
      for (auto& m : e.serverRoleMembers) if (m.second == l->id) memberships.push_back(m);
      for (auto& m : memberships) e.serverRoleMembers.erase(m);
      e.serverPrincipals.erase(l->id);
      e.loginsByName.erase(text::key(l->name));
      e.loginsBySid.erase(l->sid);
      pushUndo([eng, l, memberships] {
        eng->serverPrincipals[l->id] = l;
        eng->loginsByName[text::key(l->name)] = l;
        eng->loginsBySid[l->sid] = l;
        for (auto& m : memberships) eng->serverRoleMembers.insert(m);
      });
      continue;
    }
    if (what == "SERVER ROLE") {
      auto r = e.findLogin(n);
      if (!r || r->type != 'R' || r->fixedRole || !hasServerRole(4)) {
        if (d->ifExists && !r) continue;
        raise(15151, 16, w("Cannot drop the server role '") + n + w("', because it does not exist or you do not have permission."));
      }
      for (auto& m : e.serverRoleMembers)
        if (m.first == r->id) raise(15141, 16, w("The server principal owns one or more server roles and cannot be dropped."));
      e.serverPrincipals.erase(r->id);
      e.loginsByName.erase(text::key(r->name));
      e.loginsBySid.erase(r->sid);
      pushUndo([eng, r] { eng->serverPrincipals[r->id] = r; eng->loginsByName[text::key(r->name)] = r; eng->loginsBySid[r->sid] = r; });
      continue;
    }
    if (what == "USER" || what == "ROLE") {
      auto db = curDb();
      auto p = db->principal(n);
      bool isUser = what == "USER";
      bool allowed = isUser ? (isDbo(*db) || hasDbRole(*db, 16385)) : (isDbo(*db) || hasDbRole(*db, 16386));
      if (!p || (p->type == 'S') != isUser || p->fixedRole || !allowed) {
        if (d->ifExists && !p) continue;
        raise(15151, 16, w("Cannot drop the ") + w(isUser ? "user" : "role") + w(" '") + n + w("', because it does not exist or you do not have permission."));
      }
      if (isUser && p->id <= 4) raise(15150, 16, w("Cannot drop the user '") + p->name + w("'."));
      if (!isUser)
        for (auto& m : db->roleMembers)
          if (m.first == p->id) raise(15144, 16, w("The role has members. It must be empty before it can be dropped."));
      std::vector<std::pair<int, int>> memberships;
      for (auto& m : db->roleMembers) if (m.second == p->id) memberships.push_back(m);
      for (auto& m : memberships) db->roleMembers.erase(m);
      db->principals.erase(p->id);
      db->principalsByName.erase(text::key(p->name));
      if (p->type == 'S') db->usersBySid.erase(p->sid);
      std::weak_ptr<Database> wd = db;
      pushUndo([wd, p, memberships] {
        auto d2 = wd.lock(); if (!d2) return;
        d2->principals[p->id] = p;
        d2->principalsByName[text::key(p->name)] = p;
        if (p->type == 'S') d2->usersBySid[p->sid] = p;
        for (auto& m : memberships) d2->roleMembers.insert(m);
      });
      continue;
    }
    if (what == "TABLE" || what == "VIEW" || what == "PROCEDURE") {
      const char* noun = what == "TABLE" ? "table" : what == "VIEW" ? "view" : "procedure";
      auto notFound = [&]() {
        raise(3701, 11, w("Cannot drop the ") + w(noun) + w(" '") + fullName(name) + w("', because it does not exist or you do not have permission."));
      };
      if (what == "TABLE" && n[0] == u'#') {
        u16 k = text::key(n);
        auto it = s.tempTables.find(k);
        if (it == s.tempTables.end()) { if (d->ifExists) continue; notFound(); }
        auto t = it->second;
        s.tempTables.erase(it);
        SessionImpl* sp = &s;
        pushUndo([sp, k, t] { sp->tempTables[k] = t; });
        continue;
      }
      u16 o; bool sys;
      auto db = dbForName(name, o, sys);
      u16 k = text::key(o);
      bool allowed = isDbo(*db) || hasDbRole(*db, 16387);
      std::weak_ptr<Database> wd = db;
      if (what == "TABLE") {
        auto it = db->tables.find(k);
        if (it == db->tables.end() || !allowed) { if (d->ifExists && it == db->tables.end()) continue; notFound(); }
        auto t = it->second; db->tables.erase(it);
        pushUndo([wd, k, t] { if (auto d2 = wd.lock()) d2->tables[k] = t; });
      } else if (what == "VIEW") {
        auto it = db->views.find(k);
        if (it == db->views.end() || !allowed) { if (d->ifExists && it == db->views.end()) continue; notFound(); }
        auto v = it->second; db->views.erase(it);
        pushUndo([wd, k, v] { if (auto d2 = wd.lock()) d2->views[k] = v; });
      } else {
        auto it = db->procs.find(k);
        if (it == db->procs.end() || !allowed) { if (d->ifExists && it == db->procs.end()) continue; notFound(); }
        auto p = it->second; db->procs.erase(it);
        pushUndo([wd, k, p] { if (auto d2 = wd.lock()) d2->procs[k] = p; });
      }
      continue;
    }
    raise(40512, 16, w("The stand-in does not support this DROP statement."));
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
      if (!hasServerRole(4)) noPermission();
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

// ---------------- procedures ----------------

namespace {
struct ParamSpec { const char* name; bool required; };

// Matches positional and named arguments to a parameter list; returns values by parameter index.
std::vector<const Exec::Arg*> bindArgs(const std::vector<ParamSpec>& specs, std::vector<Exec::Arg>& args, const u16& procName) {
  std::vector<const Exec::Arg*> out(specs.size(), nullptr);
  size_t pos = 0;
  bool named = false;
  for (auto& a : args) {
    if (a.name.empty()) {
      if (named) raise(119, 15, w("Must pass parameter number ") + text::num(int64_t(pos + 1)) +
                                    w(" and subsequent parameters as '@name = value'. After the form '@name = value' has been used, all subsequent parameters must be passed in the form '@name = value'."), true);
      if (pos >= specs.size()) raise(8144, 16, w("Procedure or function ") + procName + w(" has too many arguments specified."));
      out[pos++] = a.isDefault ? nullptr : &a;
      continue;
    }
    named = true;
    bool found = false;
    for (size_t i = 0; i < specs.size(); ++i)
      if (text::equal(a.name, text::fromUtf8(specs[i].name))) { out[i] = a.isDefault ? nullptr : &a; found = true; break; }
    if (!found) raise(8145, 16, a.name + w(" is not a parameter for procedure ") + procName + u".");
  }
  for (size_t i = 0; i < specs.size(); ++i)
    if (specs[i].required && !out[i])
      raise(201, 16, w("Procedure or function '") + procName + w("' expects parameter '") + text::fromUtf8(specs[i].name) + w("', which was not supplied."));
  return out;
}
}  // namespace

void Exec::runDynamic(const u16& sql, Frame& f) {
  Batch parsed;
  try {
    parsed = parseBatch(sql);
  } catch (ParseError& pe) {
    SqlError err; err.number = pe.number; err.severity = pe.severity; err.text = pe.text; err.line = pe.line;
    throw err;
  }
  auto owner = std::make_shared<Batch>(std::move(parsed));
  auto savedOwner = batchOwner_;
  batchOwner_ = owner;
  u16 savedDb = s.db;
  size_t ctxDepth = s.contexts.size();
  frames.push_back(&f);
  struct Pop {
    Exec* x; std::shared_ptr<Batch> owner; u16 db; size_t ctx;
    ~Pop() {
      x->frames.pop_back();
      x->batchOwner_ = owner;
      x->s.db = db;
      // temporary tables created in this scope end with it
      for (auto it = x->s.tempTables.begin(); it != x->s.tempTables.end();) {
        if (it->second->createdNest > x->nest()) it = x->s.tempTables.erase(it); else ++it;
      }
      if (x->s.contexts.size() > ctx) x->s.contexts.resize(ctx);
    }
  } pop{this, savedOwner, savedDb, ctxDepth};
  if (f.nest > 32) raise(217, 16, w("Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32)."));
  predeclare(owner->stmts, f);
  execList(owner->stmts);
}

void Exec::executeSql(const u16& stmt, const u16& paramDecl, std::vector<Arg>& args, size_t firstValue) {
  Frame f; f.nest = nest() + 1;
  std::vector<ProcParamDef> params;
  if (!paramDecl.empty()) {
    try { params = parseParamList(paramDecl); }
    catch (ParseError& pe) { SqlError err; err.number = pe.number; err.severity = pe.severity; err.text = pe.text; throw err; }
  }
  std::vector<int> argFor(params.size(), -1);
  size_t pos = 0;
  for (size_t i = firstValue; i < args.size(); ++i) {
    auto& a = args[i];
    int idx = -1;
    if (a.name.empty()) { if (pos < params.size()) idx = int(pos++); }
    else {
      for (size_t k = 0; k < params.size(); ++k) if (text::equal(params[k].name, a.name)) idx = int(k);
      if (idx < 0) raise(8145, 16, a.name + w(" is not a parameter for procedure sp_executesql."));
    }
    if (idx < 0) raise(8144, 16, w("Procedure or function sp_executesql has too many arguments specified."));
    argFor[size_t(idx)] = int(i);
  }
  for (size_t k = 0; k < params.size(); ++k) {
    Variable v; v.type = params[k].type;
    if (argFor[k] >= 0 && !args[size_t(argFor[k])].isDefault) {
      auto& a = args[size_t(argFor[k])];
      v.value = convert(a.value, a.type, v.type);
    } else if (params[k].defaultValue) {
      Value dv = evalConst(params[k].defaultValue.get());
      v.value = convert(dv, fixT(dv, params[k].defaultValue->st), v.type);
    } else {
      raise(8178, 16, w("The parameterized query '(") + paramDecl.substr(0, 100) + w(")' expects the parameter '") + params[k].name + w("', which was not supplied."));
    }
    f.vars[text::key(params[k].name)] = v;
  }
  runDynamic(stmt, f);
  for (size_t k = 0; k < params.size(); ++k) {
    if (argFor[k] < 0 || !params[k].output) continue;
    auto& a = args[size_t(argFor[k])];
    if (!a.output) continue;
    const Variable& v = f.vars[text::key(params[k].name)];
    a.value = v.value; a.type = v.type;
    if (!a.var.empty()) setVar(a.var, v.value, v.type);
  }
}

bool Exec::callSystemProc(const u16& name, std::vector<Arg>& args, int& status) {
  u16 k = text::key(name);
  status = 0;
  auto argText = [&](const Exec::Arg* a) -> u16 { return a && !isNull(a->value) ? toText(a->value, a->type) : u16(); };
  if (k == u"SP_EXECUTESQL") {
    if (args.empty()) raise(201, 16, w("Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied."));
    auto& st = args[0];
    if (!isNull(st.value) && !isUnicodeType(st.type.type) && st.type.type != SqlType::SqlVariant)
      raise(214, 16, w("Procedure expects parameter '@statement' of type 'ntext/nchar/nvarchar'."));
    u16 decl;
    if (args.size() > 1) {
      if (!isNull(args[1].value) && !isUnicodeType(args[1].type.type) && args[1].type.type != SqlType::SqlVariant)
        raise(214, 16, w("Procedure expects parameter '@params' of type 'ntext/nchar/nvarchar'."));
      decl = argText(&args[1]);
    }
    executeSql(argText(&st), decl, args, 2);
    return true;
  }
  if (k == u"SP_ADDROLEMEMBER" || k == u"SP_DROPROLEMEMBER") {
    bool add = k == u"SP_ADDROLEMEMBER";
    auto b = bindArgs({{"@rolename", true}, {"@membername", true}}, args, add ? u"sp_addrolemember" : u"sp_droprolemember");
    alterRoleMember(argText(b[0]), argText(b[1]), add);
    return true;
  }
  if (k == u"SP_ADDSRVROLEMEMBER" || k == u"SP_DROPSRVROLEMEMBER") {
    bool add = k == u"SP_ADDSRVROLEMEMBER";
    auto b = bindArgs({{"@loginame", true}, {"@rolename", true}}, args, add ? u"sp_addsrvrolemember" : u"sp_dropsrvrolemember");
    alterServerRoleMember(argText(b[1]), argText(b[0]), add);
    return true;
  }
  if (k == u"SP_CHANGE_USERS_LOGIN") {
    auto b = bindArgs({{"@Action", true}, {"@UserNamePattern", false}, {"@LoginName", false}, {"@Password", false}}, args, u"sp_change_users_login");
    std::vector<Arg> ordered(4);
    for (size_t i = 0; i < 4; ++i) if (b[i]) ordered[i] = *b[i];
    changeUsersLogin(ordered);
    return true;
  }
  if (k == u"SP_SPROC_COLUMNS") {
    auto b = bindArgs({{"@procedure_name", false}, {"@procedure_owner", false}, {"@procedure_qualifier", false},
                       {"@column_name", false}, {"@ODBCVer", false}, {"@fUsePattern", false}}, args, u"sp_sproc_columns");
    u16 pn = argText(b[0]);
    auto db = curDb();
    Relation rel;
    auto col = [&](const char* n, TypeInfo t) { rel.cols.push_back(ColumnMeta{w(n), t, true, false}); };
    TypeInfo sm{SqlType::SmallInt, 2, 5, 0};
    col("PROCEDURE_QUALIFIER", kSysname); col("PROCEDURE_OWNER", kSysname); col("PROCEDURE_NAME", TypeInfo{SqlType::NVarChar, 134, 0, 0});
    col("COLUMN_NAME", kSysname); col("COLUMN_TYPE", sm); col("DATA_TYPE", sm); col("TYPE_NAME", kSysname);
    col("PRECISION", kInt); col("LENGTH", kInt); col("SCALE", sm); col("RADIX", sm); col("NULLABLE", sm);
    col("REMARKS", TypeInfo{SqlType::VarChar, 254, 0, 0}); col("COLUMN_DEF", TypeInfo{SqlType::NVarChar, 4000, 0, 0});
    col("SQL_DATA_TYPE", sm); col("SQL_DATETIME_SUB", sm); col("CHAR_OCTET_LENGTH", kInt); col("ORDINAL_POSITION", kInt);
    col("IS_NULLABLE", TypeInfo{SqlType::VarChar, 254, 0, 0}); col("SS_DATA_TYPE", TypeInfo{SqlType::TinyInt, 1, 3, 0});
    auto odbc = [](SqlType t) -> int {
      switch (t) {
        case SqlType::Int: return 4; case SqlType::BigInt: return -5; case SqlType::SmallInt: return 5; case SqlType::TinyInt: return -6;
        case SqlType::Bit: return -7; case SqlType::Decimal: case SqlType::Money: case SqlType::SmallMoney: return 3; case SqlType::Numeric: return 2;
        case SqlType::Float: return 6; case SqlType::Real: return 7; case SqlType::DateTime: case SqlType::SmallDateTime: case SqlType::DateTime2: return 11;
        case SqlType::Date: return -9; case SqlType::Time: return -9;
        case SqlType::Char: return 1; case SqlType::VarChar: return 12; case SqlType::NChar: return -8; case SqlType::NVarChar: return -9;
        case SqlType::Text: return -1; case SqlType::NText: return -10; case SqlType::Binary: return -2; case SqlType::VarBinary: return -3;
        case SqlType::Image: return -4; case SqlType::UniqueIdentifier: return -11; default: return -9;
      }
    };
    auto it = db->procs.find(text::key(splitName(pn).back()));
    if (it != db->procs.end()) {
      auto& p = *it->second;
      u16 pname = p.name + u";1";
      rel.rows.push_back(Row{db->name, u16(u"dbo"), pname, u16(u"@RETURN_VALUE"), int64_t(5), int64_t(4), u16(u"int"), int64_t(10), int64_t(4),
                             int64_t(0), int64_t(10), int64_t(0), Value{}, Value{}, int64_t(4), Value{}, Value{}, int64_t(0), u16(u"NO"), int64_t(56)});
      int ord = 1;
      for (auto& prm : p.def->params) {
        const TypeInfo& t = prm.type;
        int len = t.length < 0 ? 0 : t.length;
        int prec = isStringType(t.type) ? (t.length < 0 ? 0 : t.length) : t.precision;
        rel.rows.push_back(Row{db->name, u16(u"dbo"), pname, prm.name, int64_t(prm.output ? 2 : 1), int64_t(odbc(t.type)), w(typeName(t.type)),
                               int64_t(prec), int64_t(isUnicodeType(t.type) ? len * 2 : len), isNumericType(t.type) ? Value{int64_t(t.scale)} : Value{},
                               isNumericType(t.type) ? Value{int64_t(10)} : Value{}, int64_t(1), Value{}, Value{}, int64_t(odbc(t.type)), Value{},
                               isStringType(t.type) ? Value{int64_t(isUnicodeType(t.type) ? len * 2 : len)} : Value{}, int64_t(ord++), u16(u"YES"), int64_t(0)});
      }
    }
    sendResult(rel);
    done(true, rel.rows.size(), 0xC1);
    return true;
  }
  return false;
}

int Exec::runModule(const std::vector<StmtPtr>& body, Frame& f) {
  frames.push_back(&f);
  size_t ctxDepth = s.contexts.size();
  struct Pop {
    Exec* x; size_t ctx;
    ~Pop() {
      x->frames.pop_back();
      for (auto it = x->s.tempTables.begin(); it != x->s.tempTables.end();) {
        if (it->second->createdNest > x->nest()) it = x->s.tempTables.erase(it); else ++it;
      }
      if (x->s.contexts.size() > ctx) x->s.contexts.resize(ctx);
    }
  } pop{this, ctxDepth};
  if (f.nest > 32) raise(217, 16, w("Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32)."));
  predeclare(body, f);
  execList(body);
  return f.returnStatus;
}

int Exec::callProcedure(const std::vector<u16>& name, std::vector<Arg>& args, bool fromRpc) {
  const u16& pn = name.back();
  int status = 0;
  bool sysSchema = name.size() >= 2 && text::equal(name[name.size() - 2], u"sys");
  if ((sysSchema || text::key(pn).rfind(u"SP_", 0) == 0) && callSystemProc(pn, args, status)) {
    if (!fromRpc) { sink.returnStatus(status); sink.done(DoneKind::DoneProc, false, 0, false, 0xE0); }
    return status;
  }
  u16 o; bool sys;
  auto db = dbForName(name, o, sys);
  auto it = db->procs.find(text::key(o));
  if (sys || it == db->procs.end()) {
    u16 k = text::key(pn);
    if (sysSchema || k.rfind(u"SP_", 0) == 0 || k.rfind(u"XP_", 0) == 0)
      raise(40512, 16, w("The stand-in does not support the system procedure '") + pn + u"'.");
    raise(2812, 16, w("Could not find stored procedure '") + fullName(name) + u"'.");
  }
  auto proc = it->second;
  auto keep = proc->astOwner;
  const DdlStmt* def = proc->def;
  Frame f; f.nest = nest() + 1; f.procName = proc->name;
  std::vector<int> argFor(def->params.size(), -1);
  size_t pos = 0; bool named = false;
  for (size_t i = 0; i < args.size(); ++i) {
    auto& a = args[i];
    int idx = -1;
    if (a.name.empty()) {
      if (named) raise(119, 15, w("Must pass parameter number ") + text::num(int64_t(pos + 1)) +
                                    w(" and subsequent parameters as '@name = value'. After the form '@name = value' has been used, all subsequent parameters must be passed in the form '@name = value'."), true);
      if (pos >= def->params.size()) raise(8144, 16, w("Procedure or function ") + proc->name + w(" has too many arguments specified."));
      idx = int(pos++);
    } else {
      named = true;
      for (size_t k = 0; k < def->params.size(); ++k) if (text::equal(def->params[k].name, a.name)) idx = int(k);
      if (idx < 0) raise(8145, 16, a.name + w(" is not a parameter for procedure ") + proc->name + u".");
    }
    argFor[size_t(idx)] = int(i);
  }
  for (size_t k = 0; k < def->params.size(); ++k) {
    const auto& p = def->params[k];
    Variable v; v.type = p.type;
    if (argFor[k] >= 0 && !args[size_t(argFor[k])].isDefault) {
      auto& a = args[size_t(argFor[k])];
      v.value = convert(a.value, a.type, p.type);
    } else if (p.defaultValue) {
      Value dv = evalConst(p.defaultValue.get());
      v.value = convert(dv, fixT(dv, p.defaultValue->st), p.type);
    } else {
      raise(201, 16, w("Procedure or function '") + proc->name + w("' expects parameter '") + p.name + w("', which was not supplied."));
    }
    f.vars[text::key(p.name)] = v;
  }
  int tranBefore = s.trancount;
  auto savedOwner = batchOwner_;
  batchOwner_ = std::static_pointer_cast<Batch>(std::const_pointer_cast<void>(keep));
  try {
    status = runModule(def->body->body, f);
  } catch (...) { batchOwner_ = savedOwner; throw; }
  batchOwner_ = savedOwner;
  for (size_t k = 0; k < def->params.size(); ++k) {
    if (argFor[k] < 0 || !def->params[k].output) continue;
    auto& a = args[size_t(argFor[k])];
    if (!a.output) continue;
    const Variable& v = f.vars[text::key(def->params[k].name)];
    a.value = v.value; a.type = v.type;
    if (!a.var.empty()) setVar(a.var, v.value, v.type);
  }
  if (!fromRpc) { sink.returnStatus(status); sink.done(DoneKind::DoneProc, false, 0, false, 0xE0); }
  if (s.trancount != tranBefore)
    raise(266, 16, w("Transaction count after EXECUTE indicates a mismatching number of BEGIN and COMMIT statements. Previous count = ") +
                       text::num(tranBefore) + w(", current count = ") + text::num(s.trancount) + u".");
  return status;
}

// ---------------- request entry points ----------------

namespace {
struct Running {
  SessionImpl& s;
  explicit Running(SessionImpl& ss) : s(ss) { s.running = true; }
  // Outside a transaction nothing of a finished request may be undone later, whatever
  // statement it ended with (an EXEC of a system procedure leaves its undo entries).
  ~Running() {
    s.running = false;
    if (s.trancount == 0) s.undo.clear();
  }
};

void reportKilled(SessionImpl& s, ResultSink& sink) {
  Message m; m.number = 3980; m.severity = 16; m.state = 1;
  m.text = w("The request failed to run because the batch is aborted, this can be caused by abort signal sent from client, or another request is running in the same session, which makes the session busy.");
  sink.message(m);
  sink.done(DoneKind::Done, false, 0, true, 0);
}
}  // namespace

void runBatch(SessionImpl& s, const u16& sql, ResultSink& sink) {
  if (s.killed) { reportKilled(s, sink); return; }
  Running running(s);
  s.cancelRequested = false;
  Exec ex(s, sink);
  Frame f; f.nest = 0;
  ex.frames.push_back(&f);
  std::shared_ptr<Batch> batch;
  try {
    batch = std::make_shared<Batch>(parseBatch(sql));
  } catch (ParseError& pe) {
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
      if (static_cast<DdlStmt*>(st)->what == "PROCEDURE") m.text = w("'CREATE/ALTER PROCEDURE' must be the first statement in a query batch.");
      if (static_cast<DdlStmt*>(st)->what == "VIEW") m.text = w("'CREATE VIEW' must be the first statement in a query batch.");
      sink.message(m);
      sink.done(DoneKind::Done, false, 0, true, 0);
      return;
    }
  }
  ex.batchOwner_ = batch;
  try {
    ex.predeclare(batch->stmts, f);
  } catch (SqlError& err) {
    ex.reportError(err);
    return;
  }
  try {
    ex.execList(batch->stmts);
  } catch (const std::exception& x) {
    Message m; m.number = 40513; m.severity = 16; m.state = 1;
    m.text = w("The stand-in failed inside the statement: ") + text::fromUtf8(x.what());
    sink.message(m);
    sink.done(DoneKind::Done, false, 0, true, 0);
    return;
  } catch (BatchAbort&) {
  } catch (Cancelled&) {
    if (!s.killed) sink.done(DoneKind::Done, false, 0, false, 0);
    s.cancelRequested = false;
    return;
  } catch (SqlError& err) {
    ex.reportError(err);
  }
  if (!ex.doneSent_) sink.done(DoneKind::Done, false, 0, false, 0);
}

void runRpc(SessionImpl& s, const u16& procName, std::vector<RpcParam>& params, ResultSink& sink) {
  if (s.killed) { reportKilled(s, sink); return; }
  Running running(s);
  s.cancelRequested = false;
  Exec ex(s, sink);
  Frame f; f.nest = 0;
  ex.frames.push_back(&f);
  std::vector<Exec::Arg> args;
  for (auto& p : params) {
    Exec::Arg a; a.name = p.name; a.value = p.value; a.type = p.type; a.output = p.output;
    if (isStringType(a.type.type) && a.value.index() != 4 && !isNull(a.value)) a.type = typeOfValue(a.value);
    args.push_back(std::move(a));
  }
  int status = 0;
  u16 k = text::key(procName);
  if (k.rfind(u"SYS.", 0) == 0) k = k.substr(4);
  auto param = [&](size_t i) -> Value { return i < args.size() ? args[i].value : Value{}; };
  auto textOf = [&](size_t i) -> u16 { Value v = param(i); return isNull(v) ? u16() : toText(v, args[i].type); };
  try {
    try {
      if (k == u"SP_PREPARE" || k == u"SP_PREPEXEC") {
        int handle = s.nextHandle++;
        s.prepared[handle] = PreparedStmt{textOf(1), textOf(2)};
        args[0].value = int64_t(handle);
        args[0].type = kInt;
        if (k == u"SP_PREPEXEC") ex.executeSql(textOf(2), textOf(1), args, 3);
      } else if (k == u"SP_EXECUTE") {
        Value hv = param(0);
        int handle = isNull(hv) ? 0 : int(std::get<int64_t>(convert(hv, args[0].type, kInt)));
        auto it = s.prepared.find(handle);
        if (it == s.prepared.end()) raise(8179, 16, w("Could not find prepared statement with handle ") + text::num(handle) + u".");
        PreparedStmt ps = it->second;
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
      if (err.procedure.empty()) err.procedure = procName;
      ex.reportError(err);
      status = err.number == 2812 ? 0 : -6;
    }
  } catch (BatchAbort&) {
    status = -6;
  } catch (Cancelled&) {
    s.cancelRequested = false;
  } catch (const std::exception& x) {
    Message m; m.number = 40513; m.severity = 16; m.state = 1;
    m.text = w("The stand-in failed inside the statement: ") + text::fromUtf8(x.what());
    sink.message(m);
    ++ex.errorsReported_;
    status = -6;
  }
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
  Exec ex(s, sink);
  Frame f;
  ex.frames.push_back(&f);
  try {
    switch (req) {
      case TmRequest::Begin: ex.beginTran(name); break;
      case TmRequest::Commit: ex.commitTran(); break;
      case TmRequest::Rollback: ex.rollbackTran(name, !name.empty()); break;
      case TmRequest::Save: ex.saveTran(name); break;
    }
    sink.done(DoneKind::Done, false, 0, false, 0);
  } catch (SqlError& err) {
    ex.reportError(err);
  }
}

}  // namespace standin::eng
