#pragma once
// Undo records: what a transaction changed, as data. Each record names what it
// changed by shared ownership (a table dropped meanwhile stays alive for it), the
// operation, and the before-image. Rolling back applies a transaction's own
// records in reverse order and touches nothing else.
#include "tools/standin/engine/Catalog.h"

#include <optional>
#include <variant>

namespace standin::eng {

// A row inserted, deleted or updated: the table, the row id and the row before.
struct RowUndo {
  enum Op { Inserted, Deleted, Updated } op;
  std::shared_ptr<TableDef> table;
  RowId row;
  Row before;                               // Deleted, Updated
};

// TRUNCATE TABLE: every row and the identity counter before it.
struct TruncateUndo {
  std::shared_ptr<TableDef> table;
  RowSlots rows;
  std::vector<KeyMap> keyIndexes;
  int64_t identCurrent;
  bool identUsed;
};

// ALTER TABLE: the schema and the rows before it.
struct SchemaUndo {
  std::shared_ptr<TableDef> table;
  TableSchema schema;
  RowSlots rows;
};

// A table, view or procedure created, dropped or replaced: the entry of 'key' in the
// database's map before (null: there was none).
struct ObjectUndo {
  std::shared_ptr<Database> db;
  ObjectKind kind;
  u16 key;
  std::shared_ptr<TableDef> table;
  std::shared_ptr<ViewDef> view;
  std::shared_ptr<ProcDef> proc;
};

// A session's temporary tables and procedures (#name), shared with the undo records
// that name them. No other session sees them; they end with the session.
struct TempTables {
  std::unordered_map<u16, std::shared_ptr<TableDef>> byName;   // by collation key
  std::unordered_map<u16, std::shared_ptr<ProcDef>> procs;     // by collation key
};

// A temporary table created or dropped: its entry before (null: none).
struct TempTableUndo {
  std::shared_ptr<TempTables> temps;
  u16 key;
  std::shared_ptr<TableDef> before;
};

// A temporary procedure created or dropped: its entry before (null: none).
struct TempProcUndo {
  std::shared_ptr<TempTables> temps;
  u16 key;
  std::shared_ptr<ProcDef> before;
};

// A login or server role created, altered or dropped: its state before (none: it did
// not exist).
struct LoginUndo {
  std::shared_ptr<Login> login;
  std::optional<Login> before;
};

// A database user or role created, altered or dropped.
struct PrincipalUndo {
  std::shared_ptr<Database> db;
  std::shared_ptr<DbPrincipal> principal;
  std::optional<DbPrincipal> before;
};

// A role membership added or removed (db null: a server role).
struct MembershipUndo {
  std::shared_ptr<Database> db;
  std::pair<int, int> membership;           // (role, member)
  bool added;
};

using UndoRecord = std::variant<RowUndo, TruncateUndo, SchemaUndo, ObjectUndo, TempTableUndo, TempProcUndo, LoginUndo,
                                PrincipalUndo, MembershipUndo>;

// Whether a record changes the catalog (undoing it needs the catalog latch).
bool changesCatalog(const UndoRecord& r);
// Undoes one record. 'server' is the catalog that logins and server roles live in.
void undo(UndoRecord& r, ServerCatalog& server);

}  // namespace standin::eng
