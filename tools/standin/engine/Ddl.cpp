// Catalog statements: CREATE, ALTER and DROP of databases, tables, views,
// procedures and principals.
#include "tools/standin/engine/Exec.h"

#include <algorithm>
#include <cstdio>

namespace standin::eng {


void Exec::execDdl(const DdlStmt* d) {
  const std::string& what = d->what;
  EngineImpl* eng = &e;
  if (d->kind == StmtKind::Create || (d->kind == StmtKind::Alter && (what == "PROCEDURE" || what == "VIEW"))) {
    if (what == "DATABASE") {
      if (!hasServerRole(kDbCreator)) raise(262, 14, w("CREATE DATABASE permission denied in database 'master'."));
      if (s.trancount > 0) raise(226, 16, w("CREATE DATABASE statement not allowed within multi-statement transaction."));
      const u16& n = d->name[0];
      if (e.findDb(n)) raise(1801, 16, w("Database '") + n + w("' already exists. Choose a different database name."));
      auto db = e.createDatabase(n);
      // the creator owns the database
      auto l = effLogin();
      if (l && l->id != 1 && !inServerRole(*l, kSysadmin)) {
        db->principals[1]->sid = l->sid;
        db->usersBySid.erase(Bytes(1, '\x01'));
        db->usersBySid[l->sid] = db->principals[1];
      }
      return;
    }
    if (what == "LOGIN") {
      if (!hasServerRole(kSecurityAdmin)) noPermission();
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
        Value v = evalConst(d->sid.get()).value;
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
      if (!hasServerRole(kSecurityAdmin)) noPermission();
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
      if (what == "USER" ? !(isDbo(*db) || hasDbRole(*db, kDbAccessAdmin)) : !(isDbo(*db) || hasDbRole(*db, kDbSecurityAdmin))) noPermission();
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
        if (!isDbo(*db) && !hasDbRole(*db, kDbDdlAdmin)) raise(262, 14, w("CREATE TABLE permission denied in database '") + db->name + u"'.");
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
      if (!isDbo(*db) && !hasDbRole(*db, kDbDdlAdmin))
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
      if (!l || l->type != 'S' || !(hasServerRole(kSecurityAdmin) || (self && onlyPassword)))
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
      if (!u || u->type != 'S' || !(isDbo(*db) || hasDbRole(*db, kDbAccessAdmin)))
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
      if (!r || r->type != 'R' || r->fixedRole || !(isDbo(*db) || hasDbRole(*db, kDbSecurityAdmin)))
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
      if (!r || r->type != 'R' || r->fixedRole || !hasServerRole(kSecurityAdmin))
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
      if (!t->isTemp && !isDbo(*db) && !hasDbRole(*db, kDbDdlAdmin))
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
          if (c.defaultExpr && !c.nullable) { TypedValue dv = evalConst(c.defaultExpr.get()); fill = storeValue(*t, int(t->cols.size() - 1), dv.value, dv.type, "ALTER TABLE"); }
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
      if (!hasServerRole(kDbCreator) && !isDbo(*db))
        raise(3701, 11, w("Cannot drop the database '") + n + w("', because it does not exist or you do not have permission."));
      for (auto& [spid, ss] : e.sessions)
        if (text::equal(ss->db, db->name))
          raise(3702, 16, w("Cannot drop database \"") + db->name + w("\" because it is currently in use."));
      e.databases.erase(text::key(db->name));
      continue;
    }
    if (what == "LOGIN") {
      auto l = e.findLogin(n);
      if (!l || l->type != 'S' || !hasServerRole(kSecurityAdmin)) {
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
      if (!r || r->type != 'R' || r->fixedRole || !hasServerRole(kSecurityAdmin)) {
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
      bool allowed = isUser ? (isDbo(*db) || hasDbRole(*db, kDbAccessAdmin)) : (isDbo(*db) || hasDbRole(*db, kDbSecurityAdmin));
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
      bool allowed = isDbo(*db) || hasDbRole(*db, kDbDdlAdmin);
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

}  // namespace standin::eng
