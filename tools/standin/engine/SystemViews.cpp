// The catalog views (sys.*, INFORMATION_SCHEMA) and the dynamic management views.
#include "tools/standin/engine/Exec.h"

#include <algorithm>

namespace standin::eng {


// ---------------- system views ----------------

// The columns (and unless columnsOnly, the rows) of a catalog view of database db, or null when
// there is no view of that name. nameFilter lists only the principal of that name.
std::shared_ptr<Relation> Exec::systemView(const std::shared_ptr<Database>& db, const u16& name, const u16* nameFilter, bool columnsOnly) {
  // Names are matched by collation key, so case and trailing blanks do not matter. Compatibility
  // views are tried first and win over the views below.
  u16 n = text::key(name);
  if (auto compat = compatibilityView(db, n, nameFilter, columnsOnly)) return compat;
  auto rel = std::make_shared<Relation>();
  // The order of the col calls fixes the column order, and every Row pushed below must list its
  // values in that same order.
  auto col = [&](const char* nm, TypeInfo t, bool nullable = true) { rel->cols.push_back(ColumnMeta{w(nm), t, nullable, false}); };
  auto bitv = [](bool b) { return Value{int64_t(b ? 1 : 0)}; };
  auto sysadmin = isSysadmin();
  if (n == u"SERVER_PRINCIPALS" || n == u"SQL_LOGINS") {
    bool sqlLogins = n == u"SQL_LOGINS";
    col("name", kSysname, false); col("principal_id", kInt, false); col("sid", varbinary(85)); col("type", chr(1), false);
    col("type_desc", nvarchar(60)); col("is_disabled", kBit); col("create_date", kDateTime, false); col("modify_date", kDateTime, false);
    col("default_database_name", kSysname); col("default_language_name", kSysname); col("credential_id", kInt);
    col("owning_principal_id", kInt); col("is_fixed_role", kBit, false);
    if (sqlLogins) { col("is_policy_checked", kBit); col("is_expiration_checked", kBit); col("password_hash", varbinary(256)); }
    // With columnsOnly, only the column shape is returned, and no principal is read or filtered.
    if (columnsOnly) return rel;
    auto me = effLogin();
    bool seeAll = sysadmin || hasServerRole(kSecurityAdmin);
    auto add = [&](const Login& l) {
      if (sqlLogins && l.type != 'S') return;
      // Without seeAll, the caller sees the fixed server roles, its own login, and the principal
      // with id 1.
      if (!seeAll && !(l.type == 'R' && l.fixedRole) && l.id != me->id && l.id != 1) return;
      Row r{l.name, int64_t(l.id), l.sid, u16(1, char16_t(l.type)), w(l.type == 'S' ? "SQL_LOGIN" : "SERVER_ROLE"),
            bitv(l.disabled), l.created, l.modified};
      // Logins get their default database and a fixed language name, while roles get two NULLs.
      if (l.type == 'S') { r.push_back(l.defaultDb); r.push_back(u16(u"us_english")); }
      else { r.push_back(Value{}); r.push_back(Value{}); }
      // credential_id is always NULL.
      r.push_back(Value{});
      r.push_back(l.type == 'R' ? Value{int64_t(l.owningId)} : Value{});
      r.push_back(bitv(l.fixedRole));
      // The sql_logins columns come last. password_hash is the same fixed two-byte value for every
      // login.
      if (sqlLogins) { r.push_back(bitv(l.checkPolicy)); r.push_back(bitv(l.checkExpiration)); r.push_back(Bytes("\x02\x00", 2)); }
      rel->rows.push_back(std::move(r));
    };
    // With a name filter, one login is looked up by name. Otherwise every server principal is
    // offered to add.
    if (nameFilter) { if (auto l = e.findLogin(*nameFilter)) add(*l); }
    else for (auto& [id, l] : e.serverPrincipals) add(*l);
    return rel;
  }
  if (n == u"SERVER_ROLE_MEMBERS") {
    col("role_principal_id", kInt, false); col("member_principal_id", kInt, false);
    if (columnsOnly) return rel;
    // Emits one row per role and member pair.
    for (auto& [r, m] : e.serverRoleMembers) rel->rows.push_back(Row{int64_t(r), int64_t(m)});
    return rel;
  }
  if (n == u"DATABASE_PRINCIPALS") {
    col("name", kSysname, false); col("principal_id", kInt, false); col("type", chr(1), false); col("type_desc", nvarchar(60));
    col("default_schema_name", kSysname); col("create_date", kDateTime, false); col("modify_date", kDateTime, false);
    col("owning_principal_id", kInt); col("sid", varbinary(85)); col("is_fixed_role", kBit, false);
    col("authentication_type", kInt, false); col("authentication_type_desc", nvarchar(60));
    if (columnsOnly) return rel;
    auto me = effUser(*db);
    bool seeAll = isDbo(*db) || hasDbRole(*db, kDbAccessAdmin) || hasDbRole(*db, kDbSecurityAdmin);
    // These values are built once and copied into each row.
    const Value sqlUser{u16(u"SQL_USER")}, dbRole{u16(u"DATABASE_ROLE")}, instance{u16(u"INSTANCE")}, none{u16(u"NONE")};
    const Value typeS{u16(u"S")}, typeR{u16(u"R")};
    rel->rows.reserve(nameFilter ? 1 : db->principals.size());
    auto add = [&](const DbPrincipal& p) {
      // Without seeAll, users with id above 4 are hidden unless they are the caller. Roles and ids
      // up to 4 are always listed.
      if (!seeAll && p.type == 'S' && p.id > 4 && (!me || me->id != p.id)) return;
      // A user counts as authenticated (type 1, INSTANCE) unless it is without login or has id 3
      // or 4. Roles are never authenticated.
      bool hasAuth = p.type == 'S' && !p.withoutLogin && p.id != 3 && p.id != 4;
      Row r;
      r.reserve(12);
      r.emplace_back(p.name);
      r.emplace_back(int64_t(p.id));
      r.push_back(p.type == 'S' ? typeS : typeR);
      r.push_back(p.type == 'S' ? sqlUser : dbRole);
      r.push_back(p.type == 'S' ? Value{p.defaultSchema} : Value{});
      r.emplace_back(p.created);
      r.emplace_back(p.modified);
      r.push_back(p.type == 'R' ? Value{int64_t(p.owningId)} : Value{});
      r.push_back(p.sid.empty() ? Value{} : Value{p.sid});
      r.push_back(bitv(p.fixedRole));
      r.emplace_back(int64_t(hasAuth ? 1 : 0));
      r.push_back(hasAuth ? instance : none);
      rel->rows.push_back(std::move(r));
    };
    if (nameFilter) { if (auto p = db->principal(*nameFilter)) add(*p); }
    else for (auto& [id, p] : db->principals) add(*p);
    return rel;
  }
  if (n == u"DATABASE_ROLE_MEMBERS") {
    col("role_principal_id", kInt, false); col("member_principal_id", kInt, false);
    // Lists every pair in the database's roleMembers.
    for (auto& [r, m] : db->roleMembers) rel->rows.push_back(Row{int64_t(r), int64_t(m)});
    return rel;
  }
  if (n == u"DATABASES") {
    col("name", kSysname); col("database_id", kInt, false); col("source_database_id", kInt); col("owner_sid", varbinary(85));
    col("create_date", kDateTime, false); col("compatibility_level", TypeInfo{SqlType::TinyInt, 1, 3, 0}, false);
    col("collation_name", kSysname); col("user_access", TypeInfo{SqlType::TinyInt, 1, 3, 0}); col("user_access_desc", nvarchar(60));
    col("is_read_only", kBit); col("state", TypeInfo{SqlType::TinyInt, 1, 3, 0}); col("state_desc", nvarchar(60));
    if (columnsOnly) return rel;
    std::vector<std::shared_ptr<Database>> dbs;
    // Databases are matched to nameFilter by collation, then sorted by id so rows come out in id
    // order whatever the map's iteration order.
    for (auto& [k, d] : e.databases) if (!nameFilter || text::equal(d->name, *nameFilter)) dbs.push_back(d);
    std::sort(dbs.begin(), dbs.end(), [](auto& a, auto& b) { return a->id < b->id; });
    for (auto& d : dbs)
      rel->rows.push_back(Row{d->name, int64_t(d->id), Value{}, Bytes(1, '\x01'), d->created, int64_t(160),
                              d->collation, int64_t(0), u16(u"MULTI_USER"), int64_t(0), int64_t(0), u16(u"ONLINE")});
    return rel;
  }
  if (n == u"SCHEMAS") {
    col("name", kSysname, false); col("schema_id", kInt, false); col("principal_id", kInt);
    if (columnsOnly) return rel;
    // Every database reports these same four schemas, each owned by the principal with the same
    // id.
    rel->rows.push_back(Row{u16(u"dbo"), int64_t(1), int64_t(1)});
    rel->rows.push_back(Row{u16(u"guest"), int64_t(2), int64_t(2)});
    rel->rows.push_back(Row{u16(u"INFORMATION_SCHEMA"), int64_t(3), int64_t(3)});
    rel->rows.push_back(Row{u16(u"sys"), int64_t(4), int64_t(4)});
    return rel;
  }
  if (n == u"OBJECTS" || n == u"TABLES" || n == u"VIEWS" || n == u"PROCEDURES" || n == u"ALL_OBJECTS") {
    col("name", kSysname, false); col("object_id", kInt, false); col("principal_id", kInt); col("schema_id", kInt, false);
    col("parent_object_id", kInt, false); col("type", chr(2)); col("type_desc", nvarchar(60));
    col("create_date", kDateTime, false); col("modify_date", kDateTime, false); col("is_ms_shipped", kBit, false);
    if (columnsOnly) return rel;
    // Filters by collation-equal name. All objects get schema 1, parent 0 and a NULL principal,
    // and both create_date and modify_date are set to the creation time.
    auto add = [&](const u16& nm, int id, const char* type, const char* desc, const DateTimeValue& cr) {
      if (nameFilter && !text::equal(nm, *nameFilter)) return;
      rel->rows.push_back(Row{nm, int64_t(id), Value{}, int64_t(1), int64_t(0), w(type), w(desc), cr, cr, int64_t(0)});
    };
    bool all = n == u"OBJECTS" || n == u"ALL_OBJECTS";
    std::vector<std::pair<int, std::function<void()>>> items;
    if (all || n == u"TABLES") for (auto& [k, t] : db->tables) add(t->name, t->objectId, "U ", "USER_TABLE", t->created);
    if (all || n == u"VIEWS") for (auto& [k, v] : db->views) add(v->name, v->objectId, "V ", "VIEW", v->created);
    if (all || n == u"PROCEDURES") for (auto& [k, p] : db->procs) add(p->name, p->objectId, "P ", "SQL_STORED_PROCEDURE", p->created);
    if (all) for (auto& [k, f] : db->functions) add(f->name, f->objectId, functionTypeCode(*f), functionTypeDesc(*f), f->created);
    // In tempdb, the session's temp tables are added under a padded name: the table name, then
    // underscores, then a fixed suffix.
    if (text::equal(db->name, u"tempdb") && (all || n == u"TABLES"))
      for (auto& [k, t] : s.temps->byName) add(t->name + u16(std::max<size_t>(0, 116 - t->name.size()), u'_') + u"000000000001", t->objectId, "U ", "USER_TABLE", t->created);
    // Rows are sorted by object_id. std::get<int64_t> holds because add always stores the id as
    // int64_t.
    std::sort(rel->rows.begin(), rel->rows.end(), [](const Row& a, const Row& b) { return std::get<int64_t>(a[1]) < std::get<int64_t>(b[1]); });
    return rel;
  }
  if (n == u"COLUMNS") {
    col("object_id", kInt, false); col("name", kSysname); col("column_id", kInt, false); col("system_type_id", TypeInfo{SqlType::TinyInt, 1, 3, 0}, false);
    col("user_type_id", kInt, false); col("max_length", TypeInfo{SqlType::SmallInt, 2, 5, 0}, false);
    col("precision", TypeInfo{SqlType::TinyInt, 1, 3, 0}, false); col("scale", TypeInfo{SqlType::TinyInt, 1, 3, 0}, false);
    col("is_nullable", kBit); col("is_identity", kBit, false);
    if (columnsOnly) return rel;
    auto addTable = [&](const TableDef& t) {
      for (size_t i = 0; i < t.cols.size(); ++i) {
        const auto& c = t.cols[i];
        // Xml columns report their declared length and all other types report maxLengthBytes.
        // user_type_id repeats system_type_id.
        int len = c.type.type == SqlType::Xml ? c.type.length : maxLengthBytes(c.type);
        rel->rows.push_back(Row{int64_t(t.objectId), c.name, int64_t(i + 1), int64_t(systemTypeId(c.type.type)), int64_t(systemTypeId(c.type.type)),
                                int64_t(len), int64_t(c.type.precision), int64_t(c.type.scale), bitv(c.nullable), bitv(c.identity)});
      }
    };
    for (auto& [k, t] : db->tables) addTable(*t);
    // In tempdb, the session's temp tables are listed as well.
    if (text::equal(db->name, u"tempdb")) for (auto& [k, t] : s.temps->byName) addTable(*t);
    return rel;
  }
  // All four views share one pass over the sessions and differ only in their columns and in the
  // row built.
  if (n == u"DM_EXEC_SESSIONS" || n == u"DM_EXEC_REQUESTS" || n == u"DM_EXEC_CONNECTIONS" || n == u"SYSPROCESSES") {
    bool req = n == u"DM_EXEC_REQUESTS", conn = n == u"DM_EXEC_CONNECTIONS";
    TypeInfo sm{SqlType::SmallInt, 2, 5, 0};
    if (req) {
      col("session_id", sm, false); col("request_id", kInt, false); col("start_time", kDateTime, false); col("status", nvarchar(30), false);
      col("command", nvarchar(32), false); col("database_id", sm, false); col("user_id", kInt, false); col("connection_id", kGuid);
      col("blocking_session_id", sm); col("wait_type", nvarchar(60)); col("open_transaction_count", kInt, false);
      col("transaction_isolation_level", sm, false);
    } else if (conn) {
      col("session_id", kInt); col("connection_id", kGuid, false); col("net_transport", nvarchar(40), false);
      col("encrypt_option", nvarchar(40), false); col("auth_scheme", nvarchar(40), false); col("client_net_address", varchar(48));
    } else {
      col("session_id", sm, false); col("login_time", kDateTime, false); col("host_name", kSysname); col("program_name", kSysname);
      col("host_process_id", kInt); col("login_name", kSysname, false); col("status", nvarchar(30), false);
      col("database_id", sm); col("original_login_name", kSysname, false); col("is_user_process", kBit, false);
      col("open_transaction_count", kInt); col("transaction_isolation_level", sm);
      col("text_size", kInt); col("language", kSysname); col("date_format", nvarchar(3)); col("date_first", sm);
    }
    if (columnsOnly) return rel;
    bool seeAll = sysadmin || hasServerRole(kProcessAdmin);
    e.forEachSession([&](SessionImpl& ss) {
      // Without seeAll, only the caller's own session is listed.
      if (!seeAll && &ss != &s) return;
      // The requests view lists only sessions that are running a request.
      if (req && !ss.running) return;
      auto d = e.findDb(ss.database());
      // A session whose database cannot be found reports database id 1.
      int64_t dbid = d ? d->id : 1;
      int64_t spid = ss.spid_, isolation = int64_t(ss.isolation.load()), trancount = ss.trancount;
      u16 loginName = ss.login ? ss.login->name : u16();
      if (req) {
        WaitInfo wait = e.locks.waitInfo(ss.locks);
        // A session not waiting on a lock but inside WAITFOR is still shown as suspended, with
        // blocker 0 and wait type WAITFOR.
        if (!wait.waiting && ss.inWaitfor) wait = WaitInfo{true, 0, "WAITFOR"};
        rel->rows.push_back(Row{spid, int64_t(0), nowLocal(), u16(wait.waiting ? u"suspended" : u"running"), u16(u"SELECT"), dbid,
                                int64_t(1), ss.connectionId, int64_t(wait.blockedBy),
                                wait.waiting ? Value{text::fromUtf8(wait.waitType)} : Value{}, trancount, isolation});
      } else if (conn) {
        rel->rows.push_back(Row{spid, ss.connectionId, u16(u"TCP"), u16(ss.encrypted ? u"TRUE" : u"FALSE"), u16(u"SQL"),
                                u16(u"127.0.0.1")});
      } else {
        u16 language = ss.languageName();
        const LanguageInfo* l = findLanguage(language);
        // date_format comes from the session's language and falls back to mdy when that language
        // is unknown.
        rel->rows.push_back(Row{spid, ss.loginTime, ss.hostName, ss.appName, int64_t(ss.clientPid), loginName,
                                u16(ss.running ? u"running" : u"sleeping"), dbid, loginName, int64_t(1), trancount, isolation,
                                ss.textSize.load(), language, u16(l ? l->dateFormat : u"mdy"), int64_t(ss.dateFirst.load())});
      }
    });
    return rel;
  }
  if (n == u"DM_OS_RING_BUFFERS") {
    col("ring_buffer_address", varbinary(8), false); col("ring_buffer_type", nvarchar(60), false);
    col("timestamp", kBigInt, false); col("record", nvarchar(-1));
    if (columnsOnly) return rel;
    // Without sysadmin this raises error 300 instead of returning rows.
    if (!sysadmin)
      raise(300, 14, w("VIEW SERVER STATE permission was denied on object 'server', database 'master'."), true);
    // the buffer's address: the same for every record of one buffer
    const auto address = reinterpret_cast<uintptr_t>(&e.connectivity);
    Bytes addressBytes(8, '\0');
    // Stores the address big-endian: byte 7-i holds bits 8i to 8i+7. An address of 0x1234 gives
    // six zero bytes, then 0x12, 0x34.
    for (int i = 0; i < 8; ++i) addressBytes[size_t(7 - i)] = char((uint64_t(address) >> (8 * i)) & 0xFF);
    // Emits one row per stored connectivity entry, all carrying the same address.
    for (auto& entry : e.connectivity.entries())
      rel->rows.push_back(Row{addressBytes, u16(u"RING_BUFFER_CONNECTIVITY"), entry.timestamp, entry.record});
    return rel;
  }
  if (n == u"INFORMATION_SCHEMA.TABLES") {
    col("TABLE_CATALOG", kSysname); col("TABLE_SCHEMA", kSysname); col("TABLE_NAME", kSysname, false); col("TABLE_TYPE", varchar(10));
    if (columnsOnly) return rel;
    // Every table and view is reported in schema dbo. Tables are listed before views.
    for (auto& [k, t] : db->tables) rel->rows.push_back(Row{db->name, u16(u"dbo"), t->name, u16(u"BASE TABLE")});
    for (auto& [k, v] : db->views) rel->rows.push_back(Row{db->name, u16(u"dbo"), v->name, u16(u"VIEW")});
    return rel;
  }
  if (n == u"INFORMATION_SCHEMA.COLUMNS") {
    col("TABLE_CATALOG", kSysname); col("TABLE_SCHEMA", kSysname); col("TABLE_NAME", kSysname, false); col("COLUMN_NAME", kSysname);
    col("ORDINAL_POSITION", kInt); col("IS_NULLABLE", varchar(3)); col("DATA_TYPE", nvarchar(128)); col("CHARACTER_MAXIMUM_LENGTH", kInt);
    if (columnsOnly) return rel;
    for (auto& [k, t] : db->tables)
      for (size_t i = 0; i < t->cols.size(); ++i) {
        const auto& c = t->cols[i];
        // CHARACTER_MAXIMUM_LENGTH is filled only for string types and is NULL otherwise.
        rel->rows.push_back(Row{db->name, u16(u"dbo"), t->name, c.name, int64_t(i + 1), u16(c.nullable ? u"YES" : u"NO"),
                                w(typeName(c.type.type)), isStringType(c.type.type) ? Value{int64_t(c.type.length)} : Value{}});
      }
    return rel;
  }
  // A null result means the name is not one of the views handled here.
  return nullptr;
}

}  // namespace standin::eng
