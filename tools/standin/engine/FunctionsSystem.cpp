// Built-in functions about the server, the catalog, security and the session, and
// the @@ variables.
#include "tools/standin/engine/Exec.h"
#include "tools/standin/engine/Functions.h"

namespace standin::eng {

namespace {

// The version text is shared by SERVERPROPERTY('ProductVersion') and @@VERSION.
const char* kVersion = "16.0.1000.6";

TypeInfo intType(const ArgTypes&) { return types::kInt; }
TypeInfo sysnameType(const ArgTypes&) { return types::kSysname; }
TypeInfo identityType(const ArgTypes&) { return types::kIdentity; }
TypeInfo variantType(const ArgTypes&) { return types::kVariant; }

Value objectId(FnCall& c) {
  Exec& x = c.ex;
  bool nul;
  u16 nm = c.text(0, nul); if (nul) return Value{};
  // An id of 0 means no such object. When a type argument is given, it is normalised with
  // text::key and must match the object's type, or the result is NULL.
  int64_t id = x.objectIdOf(nm);
  if (id == 0) return Value{};
  if (c.count() > 1) {
    u16 ty = text::key(c.text(1, nul));
    if (!x.objectHasType(nm, ty)) return Value{};
  }
  return id;
}

Value objectName(FnCall& c) {
  Exec& x = c.ex;
  bool nul;
  int64_t id = c.integer(0, nul); if (nul) return Value{};
  // Lookup starts from the session's database. A second argument replaces it with the database of
  // that id, and an empty name means the id was not found.
  std::shared_ptr<Database> d = x.e.findDb(x.s.db);
  if (c.count() > 1) d = x.e.findDbById(c.integer(1, nul));
  if (!d) return Value{};
  u16 name = x.objectNameOf(*d, id);
  return name.empty() ? Value{} : Value{name};
}

Value dbName(FnCall& c) {
  // With no argument, the current database is used.
  if (c.count() == 0) return c.ex.curDb()->name;
  bool nul;
  int64_t id = c.integer(0, nul); if (nul) return Value{};
  auto d = c.ex.e.findDbById(id);
  return d ? Value{d->name} : Value{};
}

Value dbId(FnCall& c) {
  if (c.count() == 0) return int64_t(c.ex.curDb()->id);
  bool nul;
  u16 nm = c.text(0, nul); if (nul) return Value{};
  auto d = c.ex.e.findDb(nm);
  return d ? Value{int64_t(d->id)} : Value{};
}

Value loginName(FnCall& c) {
  Exec& x = c.ex;
  if (c.count() == 1) {
    Value v = c.arg(0);
    if (isNull(v)) return v;
    std::shared_ptr<Login> l;
    // Alternative 5 (bytes) is looked up as a SID. Anything else is converted to bigint and looked
    // up as a login id.
    if (v.index() == 5) l = x.e.findLoginBySid(std::get<Bytes>(v));
    else l = x.e.findLoginById(int(std::get<int64_t>(convert(v, c.typeOf(0, v), types::kBigInt))));
    return l ? Value{l->name} : Value{};
  }
  // With no argument, the effective login is used, so impersonation is reflected.
  auto l = x.effLogin();
  return l ? Value{l->name} : Value{};
}

std::shared_ptr<Login> loginArg(FnCall& c) {
  bool nul;
  // A name argument is looked up among logins. Without one, the effective login is used, for both
  // SUSER_SID and SUSER_ID.
  return c.count() ? c.ex.e.findLogin(c.text(0, nul)) : c.ex.effLogin();
}

Value loginSid(FnCall& c) {
  auto l = loginArg(c);
  return l ? Value{l->sid} : Value{};
}

Value loginId(FnCall& c) {
  auto l = loginArg(c);
  return l ? Value{int64_t(l->id)} : Value{};
}

// Unlike SUSER_SNAME, this reads the session's own login, so impersonation does not change it. If
// there is no login, the result is empty text.
Value originalLogin(FnCall& c) { return c.ex.s.login ? c.ex.s.login->name : u16(); }

Value userName(FnCall& c) {
  Exec& x = c.ex;
  auto d = x.curDb();
  if (c.count() == 1) {
    bool nul;
    int64_t id = c.integer(0, nul); if (nul) return Value{};
    // The id is looked up only among the current database's principals.
    auto it = d->principals.find(int(id));
    return it == d->principals.end() ? Value{} : Value{it->second->name};
  }
  auto u = x.effUser(*d);
  return u ? Value{u->name} : Value{};
}

Value userId(FnCall& c) {
  Exec& x = c.ex;
  auto d = x.curDb();
  if (c.count() == 1) {
    bool nul;
    u16 nm = c.text(0, nul); if (nul) return Value{};
    auto p = d->principal(nm);
    return p ? Value{int64_t(p->id)} : Value{};
  }
  auto u = x.effUser(*d);
  return u ? Value{int64_t(u->id)} : Value{};
}

Value isRoleMember(FnCall& c) {
  Exec& x = c.ex;
  auto d = x.curDb();
  bool nul;
  u16 rn = c.text(0, nul); if (nul) return Value{};
  auto role = d->principal(rn);
  // A missing name, or a principal whose type is not 'R', gives NULL rather than 0.
  if (!role || role->type != 'R') return Value{};
  std::shared_ptr<DbPrincipal> who;
  if (c.count() > 1) {
    u16 pn = c.text(1, nul); if (nul) return Value{};
    who = d->principal(pn);
    if (!who) return Value{};
    // other principals are visible to those who may see them
    auto me = x.effUser(*d);
    if (!(x.isDbo(*d) || x.hasDbRole(*d, kDbAccessAdmin) || x.hasDbRole(*d, kDbSecurityAdmin) || (me && me->id == who->id))) return Value{};
  } else {
    who = x.effUser(*d);
    if (!who) return int64_t(0);
    // The dbo user always counts as a member of the owner and public roles.
    if (who->id == kDboUser && (role->id == kDbOwner || role->id == kPublicRole)) return int64_t(1);
  }
  // A principal is never reported as a member of itself.
  if (who->id == role->id) return int64_t(0);
  return int64_t(x.roleMember(*d, who->id, role->id) ? 1 : 0);
}

// Server roles are found among logins with type 'R'.
Value isSrvRoleMember(FnCall& c) {
  Exec& x = c.ex;
  bool nul;
  u16 rn = c.text(0, nul); if (nul) return Value{};
  auto role = x.e.findLogin(rn);
  if (!role || role->type != 'R') return Value{};
  std::shared_ptr<Login> who;
  if (c.count() > 1) {
    u16 ln = c.text(1, nul); if (nul) return Value{};
    who = x.e.findLogin(ln);
    if (!who) return Value{};
  } else {
    // While a database user is impersonated, the caller's own membership is reported as 0.
    if (x.impersonatingUser()) return int64_t(0);
    who = x.effLogin();
    if (!who) return int64_t(0);
  }
  // Every login found counts as a member of the public server role.
  if (role->id == kPublicServerRole) return int64_t(1);
  return int64_t(x.srvRoleMember(who->id, role->id) ? 1 : 0);
}

Value hasDbAccess(FnCall& c) {
  bool nul;
  auto d = c.ex.e.findDb(c.text(0, nul));
  if (!d) return Value{};
  // The result is 1 only when the caller has an effective user in that database.
  return int64_t(c.ex.effUser(*d) ? 1 : 0);
}

Value serverProperty(FnCall& c) {
  bool nul;
  // Property names are matched after ASCII upper-casing. Unknown names give NULL, as INSTANCENAME
  // does.
  std::string p = text::upperAscii(text::toUtf8(c.text(0, nul)));
  if (p == "PRODUCTVERSION") return text::w(kVersion);
  if (p == "PRODUCTMAJORVERSION") return u16(u"16");
  if (p == "PRODUCTMINORVERSION") return u16(u"0");
  if (p == "PRODUCTLEVEL") return u16(u"RTM");
  if (p == "EDITION") return u16(u"Developer Edition (64-bit)");
  if (p == "ENGINEEDITION") return int64_t(3);
  if (p == "SERVERNAME" || p == "MACHINENAME") return c.ex.e.serverName();
  if (p == "INSTANCENAME") return Value{};
  if (p == "COLLATION") return u16(u"SQL_Latin1_General_CP1_CI_AS");
  if (p == "ISINTEGRATEDSECURITYONLY" || p == "ISCLUSTERED" || p == "ISSINGLEUSER" || p == "ISHADRENABLED") return int64_t(0);
  return Value{};
}

Value databaseProperty(FnCall& c) {
  bool nul;
  auto d = c.ex.e.findDb(c.text(0, nul));
  if (!d) return Value{};
  // Only COLLATION reads the database, and every other known property is a fixed answer.
  std::string p = text::upperAscii(text::toUtf8(c.text(1, nul)));
  if (p == "COLLATION") return d->collation;
  if (p == "STATUS") return u16(u"ONLINE");
  if (p == "UPDATEABILITY") return u16(u"READ_WRITE");
  if (p == "USERACCESS") return u16(u"MULTI_USER");
  if (p == "RECOVERY") return u16(u"FULL");
  return Value{};
}

Value scopeIdentity(FnCall& c) {
  // Taken from the current frame, so it only sees identity values from this scope, while
  // @@IDENTITY reads the session-wide s.lastIdentity.
  const auto& v = c.ex.frame().scopeIdentity;
  return v ? *v : Value{};
}

Value identProperty(FnCall& c) {
  bool nul;
  u16 nm = c.text(0, nul); if (nul) return Value{};
  std::shared_ptr<TableDef> t;
  // Lookup errors are swallowed into NULL, and a negative identityCol means the table has no
  // identity column. Values are returned as scale-0 decimals.
  try { t = c.ex.findTable(c.ex.splitName(nm), nullptr, false); } catch (SqlError&) { return Value{}; }
  if (!t || t->identityCol < 0) return Value{};
  if (c.name == "IDENT_SEED") return Decimal{t->identSeed, 0};
  if (c.name == "IDENT_INCR") return Decimal{t->identIncr, 0};
  return Decimal{t->currentIdentity(), 0};
}

Value colLength(FnCall& c) {
  bool nul;
  std::vector<u16> parts = c.ex.splitName(c.text(0, nul));
  u16 cn = c.text(1, nul);
  std::shared_ptr<TableDef> t;
  try { t = c.ex.findTable(parts, nullptr, false); } catch (SqlError&) { return Value{}; }
  if (!t) return Value{};
  for (auto& col : t->cols)
    if (text::equal(col.name, cn)) {
      int len = col.type.length;
      // Unicode lengths are doubled from characters to bytes only when positive, so non-positive
      // lengths pass through. int and bigint report 4 and 8, other types return their declared
      // length, and a missing table or column gives NULL.
      if (isUnicodeType(col.type.type) && len > 0) len *= 2;
      if (col.type.type == SqlType::Int) len = 4;
      if (col.type.type == SqlType::BigInt) len = 8;
      return int64_t(len);
    }
  return Value{};
}

Value errorInfo(FnCall& c) {
  const SqlError* er = c.ex.currentCaughtError();
  // Outside a caught error, every ERROR_ function returns NULL.
  if (!er) return Value{};
  const std::string& n = c.name;
  if (n == "ERROR_NUMBER") return int64_t(er->number);
  if (n == "ERROR_MESSAGE") return er->text;
  if (n == "ERROR_SEVERITY") return int64_t(er->severity);
  if (n == "ERROR_STATE") return int64_t(er->state);
  if (n == "ERROR_LINE") return int64_t(er->line);
  // Any name not tested above is ERROR_PROCEDURE. An empty procedure name gives NULL.
  return er->procedure.empty() ? Value{} : Value{er->procedure};
}

// The result is 0 with no open transaction, -1 when the transaction is doomed, and 1 otherwise.
Value xactState(FnCall& c) { return int64_t(c.ex.s.trancount == 0 ? 0 : c.ex.s.doomed ? -1 : 1); }

// Raises 40512 naming the function, so the call fails only when it runs, not when it is bound.
[[noreturn]] Value unsupported(FnCall& c) {
  raise(40512, 16, text::w("The stand-in does not support the function ") + text::fromUtf8(c.name) + u".", true);
}

}  // namespace

void addSystemFunctions(std::vector<ScalarFunction>& out) {
  out.insert(out.end(), {
      {"OBJECT_ID", 1, 2, intType, objectId},
      {"OBJECT_NAME", 1, 2, sysnameType, objectName},
      {"DB_NAME", 0, 1, sysnameType, dbName},
      {"DB_ID", 0, 1, intType, dbId},
      {"SUSER_SNAME", 0, 1, sysnameType, loginName},
      {"SUSER_NAME", 0, 1, sysnameType, loginName},
      {"SUSER_SID", 0, 1, [](const ArgTypes&) { return types::varbinary(85); }, loginSid},
      {"SUSER_ID", 0, 1, intType, loginId},
      {"ORIGINAL_LOGIN", 0, 0, sysnameType, originalLogin},
      {"USER_NAME", 0, 1, sysnameType, userName},
      {"USER_ID", 0, 1, intType, userId},
      {"DATABASE_PRINCIPAL_ID", 0, 1, intType, userId},
      {"SCHEMA_NAME", 0, 1, sysnameType, [](FnCall&) -> Value { return u16(u"dbo"); }},
      {"SCHEMA_ID", 0, 1, intType, [](FnCall&) -> Value { return int64_t(1); }},
      {"IS_ROLEMEMBER", 1, 2, intType, isRoleMember},
      {"IS_MEMBER", 1, 1, intType, isRoleMember},
      {"IS_SRVROLEMEMBER", 1, 2, intType, isSrvRoleMember},
      {"HAS_DBACCESS", 1, 1, intType, hasDbAccess},
      {"SERVERPROPERTY", 1, 1, variantType, serverProperty},
      {"DATABASEPROPERTYEX", 2, 2, variantType, databaseProperty},
      {"SCOPE_IDENTITY", 0, 0, identityType, scopeIdentity},
      {"IDENT_CURRENT", 1, 1, identityType, identProperty},
      {"IDENT_SEED", 1, 1, identityType, identProperty},
      {"IDENT_INCR", 1, 1, identityType, identProperty},
      {"COL_LENGTH", 2, 2, [](const ArgTypes&) { return types::kSmallInt; }, colLength},
      {"APP_NAME", 0, 0, sysnameType, [](FnCall& c) -> Value { return c.ex.s.appName; }},
      {"HOST_NAME", 0, 0, sysnameType, [](FnCall& c) -> Value { return c.ex.s.hostName; }},
      {"HOST_ID", 0, 0, [](const ArgTypes&) { return types::chr(10); }, [](FnCall& c) -> Value { return text::num(c.ex.s.clientPid); }},
      {"XACT_STATE", 0, 0, [](const ArgTypes&) { return types::kSmallInt; }, xactState},
      {"ERROR_NUMBER", 0, 0, intType, errorInfo},
      {"ERROR_SEVERITY", 0, 0, intType, errorInfo},
      {"ERROR_STATE", 0, 0, intType, errorInfo},
      {"ERROR_LINE", 0, 0, intType, errorInfo},
      {"ERROR_MESSAGE", 0, 0, [](const ArgTypes&) { return types::nvarchar(4000); }, errorInfo},
      {"ERROR_PROCEDURE", 0, 0, sysnameType, errorInfo},
  });
  // These names are registered with 0 to 254 arguments so that any call passes the count check and
  // then reaches unsupported at run time.
  for (const char* name : {"TRY_PARSE", "PARSE", "FORMAT", "TRANSLATE", "STRING_ESCAPE", "SOUNDEX", "DIFFERENCE", "CHECKSUM",
                           "BINARY_CHECKSUM", "HASHBYTES", "COMPRESS"})
    out.push_back({name, 0, 254, [](const ArgTypes&) { return types::nvarchar(4000); }, unsupported});
}

// ---------------------------------------------------------------- @@ variables

const GlobalVariable& findGlobalVariable(const std::string& n) {
  // The names are stored without "@@", which the error message adds back. Several entries are
  // fixed values: FETCH_STATUS is always -1, PROCID is 0 and DBTS is eight zero bytes.
  static const GlobalVariable vars[] = {
      {"TRANCOUNT", types::kInt, [](Exec& x) -> Value { return int64_t(x.s.trancount); }},
      {"ROWCOUNT", types::kInt, [](Exec& x) -> Value { return x.s.rowcount; }},
      {"ERROR", types::kInt, [](Exec& x) -> Value { return int64_t(x.s.lastError); }},
      {"IDENTITY", types::kIdentity, [](Exec& x) -> Value { return x.s.lastIdentity ? *x.s.lastIdentity : Value{}; }},
      {"SPID", types::kSmallInt, [](Exec& x) -> Value { return int64_t(x.s.spid()); }},
      {"VERSION", types::nvarchar(300), [](Exec&) -> Value {
         // The version line embeds kVersion between fixed text.
         return text::w("Microsoft SQL Server 2022 (RTM) - ") + text::w(kVersion) +
                text::w(" (X64) \n\tStand-in engine\n\tDeveloper Edition (64-bit) on Linux");
       }},
      {"SERVERNAME", types::kSysname, [](Exec& x) -> Value { return x.e.serverName(); }},
      {"SERVICENAME", types::kSysname, [](Exec&) -> Value { return u16(u"MSSQLSERVER"); }},
      {"NESTLEVEL", types::kInt, [](Exec& x) -> Value { return int64_t(x.nest()); }},
      {"LANGUAGE", types::kSysname, [](Exec& x) -> Value { return x.s.languageName(); }},
      {"DATEFIRST", types::kTinyInt, [](Exec& x) -> Value { return int64_t(x.s.dateFirst.load()); }},
      {"MAX_PRECISION", types::kTinyInt, [](Exec&) -> Value { return int64_t(38); }},
      {"TEXTSIZE", types::kInt, [](Exec& x) -> Value { return int64_t(x.s.textSize.load()); }},
      {"LOCK_TIMEOUT", types::kInt, [](Exec& x) -> Value { return int64_t(x.s.lockTimeoutMs); }},
      {"FETCH_STATUS", types::kInt, [](Exec&) -> Value { return int64_t(-1); }},
      {"PROCID", types::kInt, [](Exec&) -> Value { return int64_t(0); }},
      {"OPTIONS", types::kInt, [](Exec& x) -> Value { return x.optionBits(); }},
      {"DBTS", types::varbinary(8), [](Exec&) -> Value { return Bytes(8, '\0'); }},
      {"MAX_CONNECTIONS", types::kInt, [](Exec&) -> Value { return int64_t(32767); }},
      {"CONNECTIONS", types::kInt, [](Exec& x) -> Value { return int64_t(x.e.sessionCount()); }},
  };
  // Each name is matched exactly and case-sensitively against n, and an unknown name raises 137.
  for (const GlobalVariable& v : vars)
    if (n == v.name) return v;
  raise(137, 15, text::w("Must declare the scalar variable \"@@") + text::fromUtf8(n) + u"\".", true);
}

}  // namespace standin::eng
