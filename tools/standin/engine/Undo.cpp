// Applying undo records.
#include "tools/standin/engine/Undo.h"

#include <mutex>

namespace standin::eng {

namespace {

// Puts back the entry a record saw before the change: a non-null before-image is written under
// key, replacing whatever the change put there, and null means the key had no entry, so it is
// erased.
template <class T>
void restoreEntry(std::unordered_map<u16, std::shared_ptr<T>>& map, const u16& key, const std::shared_ptr<T>& before) {
  if (before) map[key] = before;
  else map.erase(key);
}

// Visitor that std::visit applies to one record; each overload reverses one kind of change, and
// server is used only by login and server-role records.
struct Undoer {
  ServerCatalog& server;

  void operator()(RowUndo& r) {
    switch (r.op) {
      case RowUndo::Inserted: r.table->unInsert(r.row); break;
      case RowUndo::Deleted: r.table->restore(r.row, std::move(r.before)); break;
      case RowUndo::Updated: r.table->unReplace(r.row, std::move(r.before)); break;
    }
  }
  void operator()(TruncateUndo& r) {
    // Rows, key indexes and both identity fields go back under the table latch, so no reader sees
    // rows from one state with counters from the other.
    std::unique_lock lock(r.table->latch);
    r.table->data = std::move(r.rows);
    r.table->keyIndexes = std::move(r.keyIndexes);
    r.table->identCurrent = r.identCurrent;
    r.table->identUsed = r.identUsed;
  }
  void operator()(SchemaUndo& r) {
    static_cast<TableSchema&>(*r.table) = std::move(r.schema);
    {
      std::unique_lock lock(r.table->latch);
      r.table->data = std::move(r.rows);
    }
    // Rebuilt after the rows are back, so the index matches the restored schema and rows.
    r.table->rebuildIndex();
  }
  void operator()(ObjectUndo& r) {
    switch (r.kind) {
      case ObjectKind::Table: {
        auto it = r.db->tables.find(r.key);
        // A table the change put under this key is flagged dropped, and the before-image is
        // revived, so holders of either pointer can tell which one is live.
        if (it != r.db->tables.end() && it->second != r.table) it->second->dropped = true;
        if (r.table) r.table->dropped = false;
        restoreEntry(r.db->tables, r.key, r.table);
        break;
      }
      case ObjectKind::View: restoreEntry(r.db->views, r.key, r.view); break;
      case ObjectKind::Procedure: restoreEntry(r.db->procs, r.key, r.proc); break;
      case ObjectKind::Function: restoreEntry(r.db->functions, r.key, r.proc); break;
    }
  }
  void operator()(TempProcUndo& r) { restoreEntry(r.temps->procs, r.key, r.before); }
  void operator()(TempTableUndo& r) {
    auto it = r.temps->byName.find(r.key);
    if (it != r.temps->byName.end() && it->second != r.before) it->second->dropped = true;
    if (r.before) r.before->dropped = false;
    restoreEntry(r.temps->byName, r.key, r.before);
  }
  void operator()(LoginUndo& r) {
    // The login object is kept: its old contents are copied into the same shared object and
    // re-added, so anything holding the pointer sees the old state.
    server.removeLogin(r.login);
    if (!r.before) return;
    *r.login = *r.before;
    server.addLogin(r.login);
  }
  void operator()(PrincipalUndo& r) {
    r.db->removePrincipal(r.principal);
    if (!r.before) return;
    *r.principal = *r.before;
    r.db->addPrincipal(r.principal);
  }
  void operator()(MembershipUndo& r) {
    auto& set = r.db ? r.db->roleMembers : server.serverRoleMembers;
    if (r.added) set.erase(r.membership);
    else set.insert(r.membership);
  }
};

}  // namespace

bool changesCatalog(const UndoRecord& r) {
  return !std::holds_alternative<RowUndo>(r) && !std::holds_alternative<TruncateUndo>(r) && !std::holds_alternative<TempTableUndo>(r) &&
         !std::holds_alternative<TempProcUndo>(r);
}

void undo(UndoRecord& r, ServerCatalog& server) { std::visit(Undoer{server}, r); }

}  // namespace standin::eng
