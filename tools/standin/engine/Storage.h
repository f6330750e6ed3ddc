#pragma once
// Table storage: a table's definition and its rows, each under a stable row id. A
// deleted row leaves an empty slot, so that undo records (Undo.h) and row locks
// (Locks.h) can name any row by table and id for as long as they live.
#include "tools/standin/engine/Bound.h"

#include <atomic>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace standin::eng {

using RowId = int64_t;

// A UNIQUE constraint (its violation is error 2627) or a unique index (2601).
struct UniqueKey {
  u16 name;
  std::vector<int> cols;
  bool index = false;
};

using KeyMap = std::unordered_map<std::string, RowId>;

// The definition of a table's columns and keys.
struct TableSchema {
  std::vector<ColumnMeta> cols;
  std::vector<const Expr*> defaults;          // per column, may be null
  std::shared_ptr<const void> astOwner;       // keeps the default expressions alive
  std::vector<int> pk;                        // primary key columns
  u16 pkName;
  std::vector<UniqueKey> uniques;             // enforced like the primary key; NULLs are equal
  std::vector<u16> plainIndexes;              // names of the other indexes (no effect on data)
  int identityCol = -1;
  int64_t identSeed = 1, identIncr = 1;
};

// The rows of a table: slot i holds row id i, or nothing once that row is deleted.
struct RowSlots {
  std::vector<std::optional<Row>> slots;
  size_t live = 0;
};

// A user table, a temporary table or a table variable.
//
// Threads: the schema and names change only under the catalog's exclusive lock (or
// for private tables in their session). 'latch' guards the rows, the key index and
// the identity counter for the moment of one read or change; the transaction-long
// locks that make a change invisible to others are in the lock manager.
struct TableDef : TableSchema {
  int objectId = 0;
  u16 name;
  u16 dbName;
  bool isTemp = false, isVariable = false;
  DateTimeValue created, modified;
  int createdNest = 0;                        // temp tables: nest level of creation
  const uint64_t lockId;                      // names the table in the lock manager
  std::atomic<bool> dropped{false};           // no longer in the catalog (a DROP or an undone CREATE)

  TableDef();
  TableDef(const TableDef&) = delete;
  TableDef& operator=(const TableDef&) = delete;

  // --- guarded by latch ---
  mutable std::shared_mutex latch;
  RowSlots data;
  // key -> row id: [0] the primary key (empty without one), [1 + k] uniques[k]
  std::vector<KeyMap> keyIndexes;
  int64_t identCurrent = 0;
  bool identUsed = false;

  bool isPrivate() const { return isTemp || isVariable; }   // seen by one session only
  std::string keyOf(const Row& r) const;                      // primary key of a row ("" without a key)
  size_t keyCount() const { return 1 + uniques.size(); }     // the primary key's slot and the uniques
  const std::vector<int>& keyColumns(size_t k) const { return k ? uniques[k - 1].cols : pk; }

  // Row operations, each under the latch; the caller writes the undo record.
  RowId insert(Row row);                          // the key must have been checked
  Row erase(RowId id);                            // returns the deleted row
  Row replace(RowId id, Row row);                 // returns the row before; the index follows with moveKeys
  // Moves the key entries of replaced rows from their keys before to their keys after, all
  // old keys out first. Returns the position of a row whose new key is taken, or -1, and
  // in 'key' which key (keyColumns) it is.
  int moveKeys(const std::vector<RowId>& ids, const std::vector<Row>& before, const std::vector<Row>& after, size_t& key);
  void restore(RowId id, Row row);                // undoes erase
  void unInsert(RowId id);                        // undoes insert
  void unReplace(RowId id, Row before);           // undoes replace and its rekey
  std::optional<RowId> findKey(const std::string& key) const;
  std::string keyOfValues(const std::vector<Value>& pkValues) const;   // the key of these primary key values
  // Inserts unless another row has one of its keys: returns the new row's id, or the other
  // row's id with 'taken' set and that key in 'key'. 'lockNew' runs under the latch before
  // the row becomes visible.
  RowId insertUnique(Row& row, bool& taken, size_t& key, const std::function<void(RowId)>& lockNew);
  size_t slotCount() const;
  // Reads a row when 'precondition' holds (under the same hold of the latch); false when not.
  bool readIf(RowId id, std::optional<Row>& row, const std::function<bool()>& precondition) const;
  // Copies the live rows when 'precondition' holds, under one hold of the latch.
  bool scanIf(std::vector<Row>& out, bool withRowId, const std::function<bool()>& precondition) const;
  std::optional<Row> read(RowId id) const;
  void scan(std::vector<Row>& out, bool withRowId) const;   // live rows in id order (+ id column)
  // After a schema change: returns -1, or the row id of a row whose key another row has
  // (then in 'key' which key it is).
  RowId rebuildIndex(size_t* key = nullptr);
  size_t rowCount() const;

  // The identity value for the next row (SQL Server never takes identity values back).
  int64_t nextIdentity();
  int64_t currentIdentity() const;                // IDENT_CURRENT
  void seeIdentity(int64_t explicitValue);        // an explicit value under IDENTITY_INSERT

private:
  // under the latch
  std::string keyOf(size_t k, const Row& r) const;
  bool hasKey(size_t k) const { return k || !pk.empty(); }
  KeyMap& keyMap(size_t k);
  void addKeys(RowId id, const Row& r);
  void dropKeys(RowId id, const Row& r);
};

}  // namespace standin::eng
