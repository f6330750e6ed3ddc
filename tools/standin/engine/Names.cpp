// Name resolution: multi-part names, databases and tables by name, object ids.
#include "tools/standin/engine/Exec.h"

namespace standin::eng {

// Builds each part character by character. A '[' or '"' opens a quoted run that ends at the
// matching ']' or '"', and a doubled closer inside the run stands for one closer. Dots inside a
// run do not split. For example, [a.b]."c""d".e gives the parts a.b, c"d and e. An unclosed run
// takes the rest of the name. Consecutive dots give empty parts, so "db..t" gives db, an empty
// part, then t.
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
  // Trimming happens after the split, so spaces at the edges of a bracketed part are removed too:
  // [ x ] gives x, and a part of only spaces becomes empty.
  for (auto& p : parts) {
    size_t b = p.find_first_not_of(u' '), e2 = p.find_last_not_of(u' ');
    p = b == u16::npos ? u16() : p.substr(b, e2 - b + 1);
  }
  return parts;
}

// Returns 0 for a name of more than four parts or with an empty last part, such as "t." or "".
// Because the last part is known to be non-empty, obj[0] can be read.
int64_t Exec::objectIdOf(const u16& name) {
  std::vector<u16> parts = splitName(name);
  if (parts.size() > 4 || parts.back().empty()) return 0;
  const u16& obj = parts.back();
  // For a temp name the database part, counted from the end, must be empty or tempdb. The
  // session's temp tables are searched first, then its temp procedures.
  if (obj[0] == u'#') {
    if (parts.size() >= 3 && !parts[parts.size() - 3].empty() && !text::equal(parts[parts.size() - 3], u"tempdb")) return 0;
    if (parts.size() < 3 && !text::equal(s.db, u"tempdb")) {
      // SQL Server resolves '#t' in tempdb only when the current database is tempdb
      return 0;
    }
    if (auto it = s.temps->byName.find(text::key(obj)); it != s.temps->byName.end()) return it->second->objectId;
    auto p = s.temps->procs.find(text::key(obj));
    return p == s.temps->procs.end() ? 0 : p->second->objectId;
  }
  std::shared_ptr<Database> d;
  // An explicit database part wins; otherwise the session's current database is used. An unknown
  // database gives 0.
  if (parts.size() >= 3 && !parts[parts.size() - 3].empty()) d = e.findDb(parts[parts.size() - 3]);
  else d = e.findDb(s.db);
  if (!d) return 0;
  // The schema part must be empty or dbo. The four maps are then searched in a fixed order
  // (tables, views, procedures, functions), and the first hit supplies the id.
  if (parts.size() >= 2 && !parts[parts.size() - 2].empty() && !text::equal(parts[parts.size() - 2], u"dbo")) return 0;
  u16 k = text::key(obj);
  if (auto it = d->tables.find(k); it != d->tables.end()) return it->second->objectId;
  if (auto it = d->views.find(k); it != d->views.end()) return it->second->objectId;
  if (auto it = d->procs.find(k); it != d->procs.end()) return it->second->objectId;
  if (auto it = d->functions.find(k); it != d->functions.end()) return it->second->objectId;
  return 0;
}

// Rejoins the parts with dots as they stand, without re-adding brackets. An empty part keeps its
// place, so {db, "", t} gives "db..t". This form is what error messages quote.
u16 Exec::fullName(const std::vector<u16>& name) const {
  u16 r;
  for (size_t i = 0; i < name.size(); ++i) { if (i) r += u"."; r += name[i]; }
  return r;
}

// Sets 'object' to the last part and 'isSys' for sys / INFORMATION_SCHEMA names and the three
// compatibility views, then picks the database. The name must have at least one part. A four-part
// name whose server part is not this server raises 7202, and a database part that names no
// database raises 208.
std::shared_ptr<Database> Exec::dbForName(const std::vector<u16>& name, u16& object, bool& isSys, const u16* inDb) {
  object = name.back();
  isSys = false;
  u16 schema = name.size() >= 2 ? name[name.size() - 2] : u16();
  u16 dbn = name.size() >= 3 ? name[name.size() - 3] : u16();
  if (name.size() == 4 && !name[0].empty() && !text::equal(name[0], e.serverName()))
    raise(7202, 11, w("Could not find server '") + name[0] + w("' in sys.servers. Verify that the correct server name was specified."), true);
  if (text::equal(schema, u"sys") || text::equal(schema, u"INFORMATION_SCHEMA")) isSys = true;
  // the compatibility views answer in every schema of every database
  const u16 key = text::key(object);
  if (key == u"SYSOBJECTS" || key == u"SYSTYPES" || key == u"SYSUSERS") isSys = true;
  // An INFORMATION_SCHEMA object keeps its schema as a prefix, so the catalog code receives, for
  // example, "INFORMATION_SCHEMA.TABLES".
  if (text::equal(schema, u"INFORMATION_SCHEMA")) object = u"INFORMATION_SCHEMA." + object;
  std::shared_ptr<Database> d;
  if (!dbn.empty()) {
    d = e.findDb(dbn);
    if (!d) raise(208, 16, w("Invalid object name '") + fullName(name) + u"'.", true);
  } else {
    // 'inDb' is tried first. When it names no database, or is not given, the current database is
    // used.
    d = inDb ? e.findDb(*inDb) : curDb();
    if (!d) d = curDb();
  }
  return d;
}

// The last part decides where the name is looked up. @name is looked up as a table variable (error
// 1087 if it is not one). #name is looked up among the session's temp tables, and then 'dbOut' is
// tempdb. Any other name is looked up in the database chosen by dbForName. The schema part is not
// compared here.
std::shared_ptr<TableDef> Exec::findTable(const std::vector<u16>& name, std::shared_ptr<Database>* dbOut, bool mustExist) {
  const u16& obj = name.back();
  if (!obj.empty() && obj[0] == u'@') {
    Variable* v = findVar(obj);
    if (!v || !v->table) raise(1087, 15, w("Must declare the table variable \"") + obj + u"\".", true);
    return v->table;
  }
  if (!obj.empty() && obj[0] == u'#') {
    auto it = s.temps->byName.find(text::key(obj));
    if (it != s.temps->byName.end()) { if (dbOut) *dbOut = e.findDb(u"tempdb"); return it->second; }
    if (mustExist) raise(208, 16, w("Invalid object name '") + obj + u"'.", true);
    return nullptr;
  }
  u16 o; bool sys;
  auto d = dbForName(name, o, sys);
  if (dbOut) *dbOut = d;
  // A system name never resolves to a user table here. It ends in error 208 or null, depending on
  // 'mustExist'.
  if (!sys) {
    auto it = d->tables.find(text::key(o));
    if (it != d->tables.end()) return it->second;
  }
  if (mustExist) raise(208, 16, w("Invalid object name '") + fullName(name) + u"'.", true);
  return nullptr;
}

// Checks the type code against each kind in turn: U for tables, V for views, P for procedures, or
// the function's own type code. Any '#' name counts as U without a lookup. 'd' is null when the
// database part names no database, and then only the '#' case can be true.
bool Exec::objectHasType(const u16& name, const u16& ty) {
  std::vector<u16> parts = splitName(name);
  std::shared_ptr<Database> d = parts.size() >= 3 && !parts[parts.size() - 3].empty() ? e.findDb(parts[parts.size() - 3]) : e.findDb(s.db);
  u16 k = text::key(parts.back());
  return (ty == u"U" && (parts.back()[0] == u'#' || (d && d->tables.count(k)))) || (ty == u"V" && d && d->views.count(k)) ||
         (ty == u"P" && d && d->procs.count(k)) || (d && d->functions.count(k) && ty == w(functionTypeCode(*d->functions[k])));
}

// A linear scan in the order tables, views, procedures, functions, then the session's temp tables
// whatever 'd' is. The first match wins, and an empty string means the id was not found.
u16 Exec::objectNameOf(const Database& d, int64_t id) {
  for (auto& [k, t] : d.tables) if (t->objectId == id) return t->name;
  for (auto& [k, v] : d.views) if (v->objectId == id) return v->name;
  for (auto& [k, p] : d.procs) if (p->objectId == id) return p->name;
  for (auto& [k, f] : d.functions) if (f->objectId == id) return f->name;
  for (auto& [k, t] : s.temps->byName) if (t->objectId == id) return t->name;
  return u16();
}

}  // namespace standin::eng
