// Catalog statements: CREATE, ALTER and DROP of databases, tables, views and
// procedures (principals are in Principals.cpp). Every change leaves an undo record.
#include "tools/standin/engine/Binder.h"
#include "tools/standin/engine/Exec.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace standin::eng {

namespace {

// The collations CREATE DATABASE accepts: SQL Server's Windows and SQL collations of the
// Latin, Central European, Cyrillic and Greek code pages, in any sensitivity variant.
bool knownCollation(const u16& name) {
  std::string n = text::upperAscii(text::toUtf8(name));
  static const char* const families[] = {"SQL_LATIN1_GENERAL_CP1_", "LATIN1_GENERAL_", "LATIN1_GENERAL_100_",
                                         "CYRILLIC_GENERAL_", "GREEK_", "POLISH_", "CZECH_", "HUNGARIAN_"};
  for (const char* f : families) {
    std::string rest = n.rfind(f, 0) == 0 ? n.substr(std::string(f).size()) : std::string();
    if (rest == "CI_AS" || rest == "CS_AS" || rest == "CI_AI" || rest == "CS_AI" || rest == "BIN" || rest == "BIN2") return true;
  }
  return false;
}

bool isPrincipal(const std::string& what) { return what == "LOGIN" || what == "SERVER ROLE" || what == "USER" || what == "ROLE"; }

}  // namespace

// CREATE statements, and ALTER of a PROCEDURE or VIEW, take the create path, because createModule
// tells CREATE from ALTER itself. Every other ALTER is handled next. Any statement that is neither
// Create nor Alter is handled as a DROP, once for each listed name.
void Exec::execDdl(const DdlStmt* d) {
  const std::string& what = d->what;
  // ALTER VIEW and ALTER PROCEDURE land in createModule, which raises 208 when the object is
  // missing.
  if (d->kind == StmtKind::Create || (d->kind == StmtKind::Alter && (what == "PROCEDURE" || what == "VIEW"))) {
    if (what == "DATABASE") return createDatabase(d);
    if (isPrincipal(what)) return createPrincipal(d);
    if (what == "TABLE") return createTable(d);
    if (what == "VIEW" || what == "PROCEDURE" || what == "FUNCTION") return createModule(d);
    if (what == "INDEX") return createIndex(d);
    raise(40512, 16, w("The stand-in does not support this statement."));
  }
  if (d->kind == StmtKind::Alter) {
    if (isPrincipal(what)) return alterPrincipal(d);
    if (what == "TABLE") return alterTable(d);
    // ALTER FUNCTION also goes through createModule, which checks that a function of that name
    // already exists.
    if (what == "FUNCTION") return createModule(d);
    raise(40512, 16, w("The stand-in does not support this ALTER statement."));
  }
  // The names are dropped in their order, and a raise stops the loop after the earlier names were
  // already handled. Databases and principals use only the last part of each name, while objects
  // get the whole multi-part name.
  for (auto& name : d->names) {
    if (what == "DATABASE") dropDatabase(d, name.back());
    else if (isPrincipal(what)) dropPrincipal(d, name.back());
    else if (what == "TABLE" || what == "VIEW" || what == "PROCEDURE" || what == "FUNCTION") dropObject(d, name);
    else if (what == "INDEX") dropIndex(d);
    else raise(40512, 16, w("The stand-in does not support this DROP statement."));
  }
}

// The checks run in a fixed order before anything changes: dbcreator role, then no open
// transaction, then a free name, then a known collation.
void Exec::createDatabase(const DdlStmt* d) {
  if (!hasServerRole(kDbCreator)) raise(262, 14, w("CREATE DATABASE permission denied in database 'master'."));
  if (s.trancount > 0) raise(226, 16, w("CREATE DATABASE statement not allowed within multi-statement transaction."));
  const u16& n = d->name[0];
  if (e.findDb(n)) raise(1801, 16, w("Database '") + n + w("' already exists. Choose a different database name."));
  u16 collation = d->collation;
  // An empty collation means none was given, so the database keeps whatever e.createDatabase set.
  // Any other name must pass knownCollation.
  if (!collation.empty() && !knownCollation(collation)) raise(448, 16, w("Invalid collation '") + collation + w("'."));
  // The effective login is read before changeCatalog so that the lambda can decide ownership.
  auto l = effLogin();
  changeCatalog([&] {
    auto db = e.createDatabase(n);
    if (!collation.empty()) db->collation = collation;
    // the creator owns the database
    if (l && l->id != kSaLogin && !inServerRole(*l, kSysadmin)) {
      // The sa login and sysadmin members leave dbo as created. For any other creator, the dbo
      // principal is taken out, given the creator's sid, and put back, so its sid never changes
      // while it sits in the database's principal set.
      auto dbo = db->principals[kDboUser];
      db->removePrincipal(dbo);
      dbo->sid = l->sid;
      db->addPrincipal(dbo);
    }
  });
}

void Exec::dropDatabase(const DdlStmt* d, const u16& n) {
  auto db = e.findDb(n);
  // The transaction check comes before the existence check, so inside a transaction even DROP
  // DATABASE IF EXISTS of a missing database raises 3726.
  if (s.trancount > 0) raise(3726, 16, w("DROP DATABASE statement cannot be used inside a user transaction."));
  if (!db) {
    if (d->ifExists) return;
    raise(3701, 11, w("Cannot drop the database '") + n + w("', because it does not exist or you do not have permission."));
  }
  // Any database whose id is 4 or less is refused as a system database.
  if (db->id <= 4) raise(3708, 16, w("Cannot drop the database '") + db->name + w("' because it is a system database."));
  // A caller without dbcreator must be the database's dbo. A refusal gives the same 3701 text as a
  // missing database.
  if (!hasServerRole(kDbCreator) && !isDbo(*db))
    raise(3701, 11, w("Cannot drop the database '") + n + w("', because it does not exist or you do not have permission."));
  if (e.databaseInUse(db->name))
    raise(3702, 16, w("Cannot drop database \"") + db->name + w("\" because it is currently in use."));
  changeCatalog([&] {
    // Each table is marked dropped before the database is unlinked, so a TableDef still held
    // elsewhere reads as gone; lockExclusive raises 208 on it.
    for (auto& [k, t] : db->tables) t->dropped = true;
    e.databases.erase(text::key(db->name));
  });
}

namespace {

// The name SQL Server gives an unnamed primary key.
// SQL Server's form of a constraint name nobody gave: PK__table__hex, UQ__table__hex.
u16 generatedKeyName(const char* prefix, const u16& table, int objectId, size_t ordinal = 0) {
  // At most the first 8 characters of the table name are kept; "Customers" becomes "Customer",
  // giving "PK__Customer__" plus the hex part.
  u16 base = table.size() > 8 ? table.substr(0, 8) : table;
  char b[20];
  // The object id, read as unsigned 32-bit, plus the ordinal, times the constant in wrapping
  // 64-bit arithmetic, printed as 16 upper-case hex digits. The ordinal keeps several generated
  // names of one table apart. The 20-byte buffer holds the 16 digits and the terminator.
  std::snprintf(b, sizeof b, "%016llX", (unsigned long long)((uint64_t(uint32_t(objectId)) + ordinal) * 2654435761ULL));
  return w(prefix) + base + w("__") + text::fromUtf8(b);
}

int columnIndex(const TableDef& t, const u16& name) {
  // Returns the position of the first column that text::equal matches, or -1 when none does.
  for (size_t i = 0; i < t.cols.size(); ++i)
    if (text::equal(t.cols[i].name, name)) return int(i);
  return -1;
}

std::vector<int> keyColumnIndexes(const TableDef& t, const std::vector<u16>& names) {
  std::vector<int> cols;
  // Names map to positions in their given order. An unknown name raises 1911, and a name repeated
  // in the list is not refused here.
  for (auto& n : names) {
    int idx = columnIndex(t, n);
    if (idx < 0) raise(1911, 16, w("Column name '") + n + w("' does not exist in the target table or view."));
    cols.push_back(idx);
  }
  return cols;
}

}  // namespace

// The values of a row's key columns as SQL Server's duplicate-key messages show them.
u16 keyValuesText(const TableDef& t, const Row& r, const std::vector<int>& cols) {
  u16 vals;
  // Values are joined with ", " and a NULL shows as <NULL>. For example, columns {0, 2} holding 5
  // and NULL give "5, <NULL>".
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) vals += u", ";
    const Value& v = r[size_t(cols[i])];
    vals += isNull(v) ? u16(u"<NULL>") : toText(v, t.cols[size_t(cols[i])].type);
  }
  return vals;
}

void Exec::createTable(const DdlStmt* d) {
  const u16& n = d->name.back();
  // A name starting with '#' makes a temporary table. It carries tempdb's name but is registered
  // only in this session's temps map, never in tempdb's tables.
  bool temp = !n.empty() && n[0] == u'#';
  std::shared_ptr<Database> db;
  if (temp) {
    db = e.findDb(u"tempdb");
  } else {
    u16 o;
    bool sys;
    db = dbForName(d->name, o, sys);
    // When dbForName sets sys for the name, creation is refused with 2760.
    if (sys) raise(2760, 16, w("The specified schema name \"sys\" either does not exist or you do not have permission to use it."));
    // Only the dbo or a member of kDbDdlAdmin may create a permanent table; temporary tables skip
    // this check.
    if (!isDbo(*db) && !hasDbRole(*db, kDbDdlAdmin)) raise(262, 14, w("CREATE TABLE permission denied in database '") + db->name + u"'.");
  }
  // A temporary name is checked only against this session's temporary tables. A permanent name is
  // checked against every object of the database.
  if (temp ? s.temps->byName.count(text::key(n)) > 0 : db->objectExists(n))
    raise(2714, 16, w("There is already an object named '") + n + w("' in the database."));
  auto t = std::make_shared<TableDef>();
  t->name = n;
  t->dbName = db->name;
  // Temporary tables take a negated id from the same counter, reduced below 1000000000 so the
  // negation fits an int. For example, a counter of 1000000005 gives -5.
  t->objectId = temp ? -int(e.objectId() % 1000000000) : e.objectId();
  t->created = t->modified = nowLocal();
  t->isTemp = temp;
  t->createdNest = nest();
  // The defaults stored below are raw pointers into this batch's syntax tree, so the table records
  // the batch's owner.
  t->astOwner = batchOwner_;
  std::vector<u16> pkCols = d->pkColumns;
  u16 pkName = d->pkName;
  // A table-level PRIMARY KEY counts as one key already, so any column-level PRIMARY KEY after it
  // makes a second and raises 8110.
  int pkCount = pkCols.empty() ? 0 : 1;
  for (auto& c : d->columns) {
    // A repeated column name raises 2705 as soon as it is met, before the column's other checks.
    for (auto& existing : t->cols)
      if (text::equal(existing.name, c.name))
        raise(2705, 16, w("Column names in each table must be unique. Column name '") + c.name + w("' in table '") + n + w("' is specified more than once."));
    if (c.identity) {
      // An identity column must be an integer type other than bit, or decimal or numeric with
      // scale 0. An explicit NULL refuses it as well.
      bool ok = isIntegerType(c.type.type) && c.type.type != SqlType::Bit;
      if ((c.type.type == SqlType::Decimal || c.type.type == SqlType::Numeric) && c.type.scale == 0) ok = true;
      if (!ok || (c.nullSpecified && c.nullable))
        raise(2749, 16, w("Identity column '") + c.name + w("' must be of data type int, bigint, smallint, tinyint, or decimal or numeric with a scale of 0, and constrained to be nonnullable."));
      if (t->identityCol >= 0)
        raise(2744, 16, w("Multiple identity columns specified for table '") + n + w("'. Only one identity column per table is allowed."));
      // identityCol takes the position the column is about to be appended at.
      t->identityCol = int(t->cols.size());
      t->identSeed = c.seed;
      t->identIncr = c.incr;
    }
    if (c.primaryKey) {
      if (++pkCount > 1) raise(8110, 16, w("Cannot add multiple PRIMARY KEY constraints to table '") + n + w("'."));
      pkCols.push_back(c.name);
      // A constraint name given on the column replaces any table-level primary key name.
      if (!c.pkName.empty()) pkName = c.pkName;
    }
    // An identity column is stored NOT NULL whatever columnNullable reports.
    ColumnMeta m{c.name, c.type, columnNullable(c) && !c.identity, c.identity};
    // A string type whose length is 0 is stored with length 1.
    if (isStringType(m.type.type) && m.type.length == 0) m.type.length = 1;
    t->cols.push_back(m);
    t->defaults.push_back(c.defaultExpr.get());
  }
  // Key columns are resolved only after every column exists, so a table-level key may name any
  // column. A key column declared explicitly NULL raises 8111; any other key column is forced NOT
  // NULL.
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
    // An unnamed key gets a generated PK__ name, which is not checked for clashes. A given name
    // must not match an existing object, except in temporary tables.
    if (pkName.empty()) pkName = generatedKeyName("PK__", n, t->objectId);
    else if (!temp && db->objectExists(pkName)) raise(2714, 16, w("There is already an object named '") + pkName + w("' in the database."));
    t->pkName = pkName;
  }
  // Temporary tables pass no database, so their UNIQUE names go unchecked.
  addUniqueKeys(*t, d->columns, d->uniques, temp ? nullptr : db.get());
  u16 k = text::key(n);
  if (temp) {
    // The null previous table lets undo tell a new temporary table from a dropped one, for which
    // dropObject passes the table. Temporary tables skip changeCatalog.
    logUndo(TempTableUndo{s.temps, k, nullptr});
    s.temps->byName[k] = t;
  } else {
    changeCatalog([&] {
      // The undo record is logged inside changeCatalog, together with the insert.
      logUndo(ObjectUndo{db, ObjectKind::Table, k, nullptr, nullptr, nullptr});
      db->tables[k] = t;
    });
  }
}

// CREATE / ALTER of a view or procedure; the object keeps the batch's syntax tree.
void Exec::createModule(const DdlStmt* d) {
  bool view = d->what == "VIEW";
  bool function = d->what == "FUNCTION";
  // A procedure whose name isSessionProcName accepts goes to the session's own list instead of any
  // database.
  if (!view && !function && isSessionProcName(d->name.back())) return createSessionProc(d);
  u16 o;
  bool sys;
  auto db = dbForName(d->name, o, sys);
  if (!isDbo(*db) && !hasDbRole(*db, kDbDdlAdmin))
    raise(262, 14, w("CREATE ") + w(d->what.c_str()) + w(" permission denied in database '") + db->name + u"'.");
  u16 k = text::key(o);
  bool exists = db->objectExists(o);
  // CREATE OR ALTER acts as an ALTER only when an object of that name exists.
  bool isAlter = d->kind == StmtKind::Alter || (d->createOrAlter && exists);
  if (isAlter) {
    // An alter needs an object of the same kind, so altering a table under view syntax raises 208.
    // A plain ALTER of a missing name raises 208 too.
    bool right = view ? db->views.count(k) > 0 : function ? db->functions.count(k) > 0 : db->procs.count(k) > 0;
    if (!right && (d->kind == StmtKind::Alter || exists)) raise(208, 16, w("Invalid object name '") + o + u"'.");
  } else if (exists) {
    raise(2714, 16, w("There is already an object named '") + o + w("' in the database."));
  }
  if (view) {
    // its query must bind now: a missing table or column refuses the view (208, 207)
    Binder check(*this);
    // With checkAccess off, permissions on the referenced tables are not checked while the view
    // binds.
    check.checkAccess = false;
    check.query(d->viewQuery.get(), nullptr);
    auto v = std::make_shared<ViewDef>();
    v->name = o;
    v->astOwner = batchOwner_;
    v->query = d->viewQuery.get();
    v->created = nowLocal();
    for (auto& c : d->columns) v->columnNames.push_back(c.name);
    // A replaced view keeps its objectId. The undo record carries the old view, or null for a new
    // one, so undo can put it back.
    auto old = db->views.count(k) ? db->views[k] : nullptr;
    v->objectId = old ? old->objectId : e.objectId();
    changeCatalog([&] {
      logUndo(ObjectUndo{db, ObjectKind::View, k, nullptr, old, nullptr});
      db->views[k] = v;
    });
  } else {
    // Functions and procedures share ProcDef and differ only in their map and undo kind. def keeps
    // the whole statement.
    auto& modules = function ? db->functions : db->procs;
    auto p = std::make_shared<ProcDef>();
    p->name = o;
    p->astOwner = batchOwner_;
    p->def = d;
    p->created = nowLocal();
    // The function is checked before the catalog changes, so a failing check leaves the catalog as
    // it was.
    if (function) checkFunction(*p);
    auto old = modules.count(k) ? modules[k] : nullptr;
    p->objectId = old ? old->objectId : e.objectId();
    changeCatalog([&] {
      logUndo(ObjectUndo{db, function ? ObjectKind::Function : ObjectKind::Procedure, k, nullptr, nullptr, old});
      modules[k] = p;
    });
  }
}

// A local temporary procedure (#name) belongs to its session: created in its own list,
// seen by no other session, gone when the session ends.
void Exec::createSessionProc(const DdlStmt* d) {
  const u16& n = d->name.back();
  u16 k = text::key(n);
  auto& procs = s.temps->procs;
  auto old = procs.count(k) ? procs[k] : nullptr;
  // Here CREATE OR ALTER always counts as an alter, so it replaces any existing temporary
  // procedure.
  bool isAlter = d->kind == StmtKind::Alter || d->createOrAlter;
  if (d->kind == StmtKind::Alter && !old) raise(208, 16, w("Invalid object name '") + n + u"'.");
  if (old && !isAlter) raise(2714, 16, w("There is already an object named '") + n + w("' in the database."));
  auto p = std::make_shared<ProcDef>();
  p->name = n;
  p->astOwner = batchOwner_;
  p->def = d;
  p->created = nowLocal();
  // A new temporary procedure takes a negative id in the same way as temporary tables; a
  // replacement keeps the old id.
  p->objectId = old ? old->objectId : -int(e.objectId() % 1000000000);
  // The undo record keeps the previous definition, or null. The change bypasses changeCatalog
  // because the list belongs to the session.
  logUndo(TempProcUndo{s.temps, k, old});
  procs[k] = p;
}

// The UNIQUE constraints of a new table (of its columns, then of the table); 'db' checks
// their names against the database's objects (none for temporary tables).
void addUniqueKeys(TableDef& t, const std::vector<ColumnDef>& cols, const std::vector<UniqueDef>& defs, const Database* db) {
  std::vector<UniqueDef> all;
  for (auto& c : cols)
    if (c.unique) all.push_back(UniqueDef{c.primaryKey ? u16() : c.pkName, {c.name}});
  all.insert(all.end(), defs.begin(), defs.end());
  for (auto& u : all) {
    // false marks a constraint rather than an index. createIndex passes true, and dropIndex
    // removes only keys with that flag.
    UniqueKey key{u.name, keyColumnIndexes(t, u.columns), false};
    // The ordinal is the count of keys already present plus one, so a third key passes 3 even when
    // the earlier two were named.
    if (key.name.empty()) key.name = generatedKeyName("UQ__", t.name, t.objectId, t.uniques.size() + 1);
    else if (db && db->objectExists(key.name)) raise(2714, 16, w("There is already an object named '") + key.name + w("' in the database."));
    t.uniques.push_back(std::move(key));
  }
}

// CREATE [UNIQUE] INDEX: a unique index is enforced from now on (rows that break it
// already refuse it with 1505); other indexes only keep their name.
void Exec::createIndex(const DdlStmt* d) {
  // 1088 is the error tableForSchemaChange raises when the caller may not change this table.
  auto t = tableForSchemaChange(d->name, 1088);
  // The index's name and columns arrive as the statement's first UniqueDef.
  const UniqueDef& ix = d->uniques.front();
  // The name must be unused among all of this table's unique keys, constraints included, and its
  // plain indexes.
  bool taken = std::any_of(t->uniques.begin(), t->uniques.end(), [&](const UniqueKey& u) { return text::equal(u.name, ix.name); }) ||
               std::any_of(t->plainIndexes.begin(), t->plainIndexes.end(), [&](const u16& n) { return text::equal(n, ix.name); });
  if (taken)
    raise(1913, 16, w("The operation failed because an index or statistics with name '") + ix.name + w("' already exists on table 'dbo.") +
                        t->name + w("'."));
  // The key is built before the unique check, so an unknown column raises 1911 for plain indexes
  // as well.
  UniqueKey key{ix.name, keyColumnIndexes(*t, ix.columns), true};
  if (!d->uniqueIndex) {
    t->plainIndexes.push_back(ix.name);
    return;
  }
  t->uniques.push_back(std::move(key));
  size_t which = 0;
  // rebuildIndex returns the RowId of a row whose key repeats (0 or more) and sets which to that
  // key's position. keyColumns(which) then picks the values shown. The schema from before was
  // logged for undo by tableForSchemaChange.
  RowId dup = t->rebuildIndex(&which);
  if (dup >= 0) {
    Row r = *t->read(dup);
    raise(1505, 16, w("The CREATE UNIQUE INDEX statement terminated because a duplicate key was found for the object name 'dbo.") + t->name +
                        w("' and the index name '") + ix.name + w("'. The duplicate key value is (") +
                        keyValuesText(*t, r, t->keyColumns(which)) + w(")."));
  }
}

void Exec::dropIndex(const DdlStmt* d) {
  // IF EXISTS on a missing table returns quietly. The index name comes from d->newName.
  if (d->ifExists && !findTable(d->name, nullptr, false)) return;
  auto t = tableForSchemaChange(d->name, 1088);
  auto named = [&](const u16& n) { return text::equal(n, d->newName); };
  // Only keys made as indexes count, so a UNIQUE constraint of that name gives 3701 here.
  auto u = std::find_if(t->uniques.begin(), t->uniques.end(), [&](const UniqueKey& k) { return k.index && named(k.name); });
  auto p = std::find_if(t->plainIndexes.begin(), t->plainIndexes.end(), named);
  if (u == t->uniques.end() && p == t->plainIndexes.end()) {
    if (d->ifExists) return;
    raise(3701, 11, w("Cannot drop the index 'dbo.") + t->name + u"." + d->newName +
                        w("', because it does not exist or you do not have permission."));
  }
  // At most one of the two can match, since createIndex refuses a taken name.
  if (u != t->uniques.end()) t->uniques.erase(u);
  else t->plainIndexes.erase(p);
  // The rebuild brings the index structures in line with the keys that remain.
  t->rebuildIndex();
}

// The table of ALTER TABLE or CREATE / DROP INDEX: its schema may change (db_ddladmin, else
// 'denied'), it is locked exclusively, and its schema and rows before are kept for undo.
std::shared_ptr<TableDef> Exec::tableForSchemaChange(const std::vector<u16>& name, int denied) {
  std::shared_ptr<Database> db;
  auto t = findTable(name, &db);
  // Temporary tables skip the permission check. The refusal uses the caller's error number with a
  // not-found text.
  if (!t->isTemp && !isDbo(*db) && !hasDbRole(*db, kDbDdlAdmin))
    raise(denied, 16, w("Cannot find the object \"") + t->name + w("\" because it does not exist or you do not have permissions."));
  // Tables for which isPrivate is false take an exclusive lock held to the end of the transaction,
  // plus a catalog write.
  if (!t->isPrivate()) {
    lockExclusive(*t);
    catalogWrite();
  }
  // The shared latch is held while the undo record takes the schema and rows. It is released when
  // the function returns.
  std::shared_lock lock(t->latch);
  logUndo(SchemaUndo{t, static_cast<const TableSchema&>(*t), t->data});
  return t;
}

void Exec::alterTable(const DdlStmt* d) {
  auto t = tableForSchemaChange(d->name, 4902);
  if (d->addColumns) {
    for (auto& c : d->columns) {
      for (auto& ex : t->cols)
        if (text::equal(ex.name, c.name))
          raise(2705, 16, w("Column names in each table must be unique. Column name '") + c.name + w("' in table '") + t->name + w("' is specified more than once."));
      bool nullable = columnNullable(c);
      // A NOT NULL column without a default may be added only to an empty table; otherwise it
      // raises 4901.
      if (!nullable && !c.defaultExpr && t->rowCount() > 0)
        raise(4901, 16, w("ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT definition specified, or the column being added is an identity or timestamp column, or alternatively if none of the previous conditions are satisfied the table must be empty to allow addition of this column. Column '") +
                            c.name + w("' cannot be added to non-empty table '") + t->name + w("' because it does not satisfy these conditions."));
      t->cols.push_back(ColumnMeta{c.name, c.type, nullable, false});
      t->defaults.push_back(c.defaultExpr.get());
      // Existing rows get NULL unless the column is NOT NULL with a default. Then the default is
      // evaluated once, converted by storeValue, and every row gets that same value. A nullable
      // column with a default still fills NULL.
      Value fill;
      if (c.defaultExpr && !nullable) {
        TypedValue dv = evalConst(c.defaultExpr.get());
        fill = storeValue(*t, int(t->cols.size() - 1), dv.value, dv.type, "ALTER TABLE");
      }
      // The latch is held exclusively while each live slot grows; null slots are skipped.
      std::unique_lock lock(t->latch);
      for (auto& slot : t->data.slots) if (slot) slot->push_back(fill);
    }
    // The table now refers to this batch's owner, whose tree holds the added defaults.
    t->astOwner = batchOwner_;
  } else if (d->dropColumns) {
    for (auto& cn : d->dropColumnNames) {
      int idx = -1;
      for (size_t i = 0; i < t->cols.size(); ++i) if (text::equal(t->cols[i].name, cn)) idx = int(i);
      if (idx < 0) raise(4924, 16, w("ALTER TABLE DROP COLUMN failed because column '") + cn + w("' does not exist in table '") + t->name + w("'."));
      // A column in the primary key, a unique key or a unique index cannot be dropped; it raises
      // 5074 naming the dependent object.
      if (std::find(t->pk.begin(), t->pk.end(), idx) != t->pk.end())
        raise(5074, 16, w("The object '") + t->pkName + w("' is dependent on column '") + cn + w("'."));
      for (auto& u : t->uniques)
        if (std::find(u.cols.begin(), u.cols.end(), idx) != u.cols.end())
          raise(5074, 16, w(u.index ? "The index '" : "The object '") + u.name + w("' is dependent on column '") + cn + w("'."));
      // The column, its default and each row's value are removed at the same position.
      t->cols.erase(t->cols.begin() + idx);
      t->defaults.erase(t->defaults.begin() + idx);
      {
        std::unique_lock lock(t->latch);
        for (auto& slot : t->data.slots) if (slot) slot->erase(slot->begin() + idx);
      }
      // Positions above the dropped one shift down by one. For example, dropping column 1 turns a
      // key {0, 2} into {0, 1}.
      for (auto& p : t->pk) if (p > idx) --p;
      for (auto& u : t->uniques)
        for (auto& c : u.cols) if (c > idx) --c;
      if (t->identityCol == idx) t->identityCol = -1;
      else if (t->identityCol > idx) --t->identityCol;
    }
  }
  // Both branches finish with a rebuild so the indexes match the new layout.
  t->rebuildIndex();
}

// The table lock a schema change or DROP needs: no other transaction may read or write it.
void Exec::lockExclusive(const TableDef& t) {
  // The lock is held until the transaction ends. The dropped check comes after it, because the
  // table may have been dropped while this call waited.
  lock(LockResource::ofTable(t.lockId), LockMode::X, LockDuration::Transaction);
  if (t.dropped) raise(208, 16, w("Invalid object name '") + t.name + u"'.", true);
}

void Exec::dropObject(const DdlStmt* d, const std::vector<u16>& name) {
  const std::string& what = d->what;
  const u16& n = name.back();
  const char* noun = what == "TABLE" ? "table" : what == "VIEW" ? "view" : what == "FUNCTION" ? "function" : "procedure";
  auto notFound = [&]() {
    raise(3701, 11, w("Cannot drop the ") + w(noun) + w(" '") + fullName(name) + w("', because it does not exist or you do not have permission."));
  };
  // A '#' table is looked up only in the session's map. Undo keeps the table itself, and the table
  // is marked dropped after removal.
  if (what == "TABLE" && n[0] == u'#') {
    u16 k = text::key(n);
    auto it = s.temps->byName.find(k);
    if (it == s.temps->byName.end()) {
      if (d->ifExists) return;
      notFound();
    }
    auto t = it->second;
    logUndo(TempTableUndo{s.temps, k, t});
    s.temps->byName.erase(it);
    t->dropped = true;
    return;
  }
  // A temporary procedure is removed from the session list, with the old definition kept for undo.
  if (what == "PROCEDURE" && isSessionProcName(n)) {
    u16 k = text::key(n);
    auto it = s.temps->procs.find(k);
    if (it == s.temps->procs.end()) {
      if (d->ifExists) return;
      notFound();
    }
    logUndo(TempProcUndo{s.temps, k, it->second});
    s.temps->procs.erase(it);
    return;
  }
  u16 o;
  bool sys;
  auto db = dbForName(name, o, sys);
  u16 k = text::key(o);
  // check goes on only when the object exists and the caller may drop it. A missing object with IF
  // EXISTS returns quietly. A missing object without IF EXISTS, or an existing one the caller may
  // not drop, raises 3701, so lack of permission reads as absence.
  bool allowed = isDbo(*db) || hasDbRole(*db, kDbDdlAdmin);
  auto check = [&](bool found) {
    if (found && allowed) return true;
    if (!d->ifExists || found) notFound();
    return false;
  };
  if (what == "TABLE") {
    auto it = db->tables.find(k);
    if (!check(it != db->tables.end())) return;
    auto t = it->second;
    // The exclusive lock is taken after the permission check and before removal, and raises 208 if
    // another drop won meanwhile.
    lockExclusive(*t);
    changeCatalog([&] {
      logUndo(ObjectUndo{db, ObjectKind::Table, k, t, nullptr, nullptr});
      db->tables.erase(k);
      t->dropped = true;
    });
  } else if (what == "VIEW") {
    auto it = db->views.find(k);
    if (!check(it != db->views.end())) return;
    changeCatalog([&] {
      // The undo record carries the removed view so it can be restored.
      logUndo(ObjectUndo{db, ObjectKind::View, k, nullptr, it->second, nullptr});
      db->views.erase(it);
    });
  } else {
    const bool function = what == "FUNCTION";
    auto& modules = function ? db->functions : db->procs;
    auto it = modules.find(k);
    if (!check(it != modules.end())) return;
    changeCatalog([&] {
      // The removed function or procedure goes into the undo record's module slot.
      logUndo(ObjectUndo{db, function ? ObjectKind::Function : ObjectKind::Procedure, k, nullptr, nullptr, it->second});
      modules.erase(it);
    });
  }
}

}  // namespace standin::eng
