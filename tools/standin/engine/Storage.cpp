// Table storage: rows under stable ids with a primary key index.
#include "tools/standin/engine/Storage.h"

#include <mutex>

namespace standin::eng {

namespace {
// Process-wide counter. Each TableDef takes the next value when it is constructed, so lock ids are
// distinct across all tables created in the process and start at 1.
std::atomic<uint64_t> nextTableLockId{1};
}

TableDef::TableDef() : lockId(nextTableLockId.fetch_add(1)) {}

std::string TableDef::keyOf(const Row& r) const { return keyOf(0, r); }

// Builds the key by appending valueKey of each key column, then a 0x1F separator. For columns (a,
// b) the result is valueKey(a) + sep + valueKey(b) + sep. A key with no columns, such as slot 0 of
// a table without a primary key, gives the empty string.
std::string TableDef::keyOf(size_t key, const Row& r) const {
  std::string k;
  for (int c : keyColumns(key)) { k += valueKey(r[size_t(c)]); k.push_back('\x1f'); }
  return k;
}

// Grows keyIndexes on demand, so a key whose map was never sized still gets one. Because it may
// resize the vector, the caller must hold the latch exclusively.
KeyMap& TableDef::keyMap(size_t k) {
  if (keyIndexes.size() < keyCount()) keyIndexes.resize(keyCount());
  return keyIndexes[k];
}

// Overwrites any existing entry for the same key. Callers decide uniqueness first, in insertUnique
// or before insert.
void TableDef::addKeys(RowId id, const Row& r) {
  for (size_t k = 0; k < keyCount(); ++k)
    if (hasKey(k)) keyMap(k)[keyOf(k, r)] = id;
}

void TableDef::dropKeys(RowId id, const Row& r) {
  for (size_t k = 0; k < keyCount(); ++k) {
    if (!hasKey(k)) continue;
    auto& m = keyMap(k);
    auto it = m.find(keyOf(k, r));
    // Removes the entry only while it still points at this id. A key already taken over by another
    // row keeps that row's entry.
    if (it != m.end() && it->second == id) m.erase(it);
  }
}

RowId TableDef::insert(Row row) {
  std::unique_lock lock(latch);
  // Row ids are slot positions and new rows are only appended. An erased slot stays empty rather
  // than being reused, so an id keeps naming the same row.
  RowId id = RowId(data.slots.size());
  addKeys(id, row);
  data.slots.emplace_back(std::move(row));
  ++data.live;
  return id;
}

Row TableDef::erase(RowId id) {
  std::unique_lock lock(latch);
  auto& slot = data.slots[size_t(id)];
  // The row is moved out before the slot is reset, and dropKeys uses this copy because the slot is
  // empty by then.
  Row before = std::move(*slot);
  slot.reset();
  --data.live;
  dropKeys(id, before);
  return before;
}

Row TableDef::replace(RowId id, Row row) {
  std::unique_lock lock(latch);
  // Swaps only the row data. The key maps keep the old keys until moveKeys runs.
  Row before = std::move(*data.slots[size_t(id)]);
  data.slots[size_t(id)] = std::move(row);
  return before;
}

int TableDef::moveKeys(const std::vector<RowId>& ids, const std::vector<Row>& before, const std::vector<Row>& after, size_t& key) {
  std::unique_lock lock(latch);
  // All old keys go out before any new key goes in. Rows that trade keys therefore do not collide:
  // row 1 moving from 5 to 6 and row 2 from 6 to 5 both succeed. emplace refuses a key that is
  // already present, which reports row i and key k.
  for (size_t i = 0; i < ids.size(); ++i) dropKeys(ids[i], before[i]);
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t k = 0; k < keyCount(); ++k)
      if (hasKey(k) && !keyMap(k).emplace(keyOf(k, after[i]), ids[i]).second) {
        key = k;
        return int(i);
      }
  return -1;
}

void TableDef::restore(RowId id, Row row) {
  std::unique_lock lock(latch);
  addKeys(id, row);
  // Refills the same slot that erase emptied, so the row gets its old id back.
  data.slots[size_t(id)] = std::move(row);
  ++data.live;
}

void TableDef::unInsert(RowId id) {
  std::unique_lock lock(latch);
  auto& slot = data.slots[size_t(id)];
  // An already empty slot returns without changing the count or the keys.
  if (!slot) return;
  dropKeys(id, *slot);
  slot.reset();
  --data.live;
}

void TableDef::unReplace(RowId id, Row before) {
  std::unique_lock lock(latch);
  auto& slot = data.slots[size_t(id)];
  // Drops the keys of the current row, then adds those of the earlier row.
  dropKeys(id, *slot);
  addKeys(id, before);
  slot = std::move(before);
}

std::optional<RowId> TableDef::findKey(const std::string& key) const {
  std::shared_lock lock(latch);
  // Searches only map 0, the primary key. The key string must be built the same way as keyOf or
  // keyOfValues builds it.
  if (keyIndexes.empty()) return std::nullopt;
  auto it = keyIndexes[0].find(key);
  if (it == keyIndexes[0].end()) return std::nullopt;
  return it->second;
}

std::string TableDef::keyOfValues(const std::vector<Value>& pkValues) const {
  std::string k;
  // Uses the same encoding and separator as keyOf, so a lookup built from values matches stored
  // keys.
  for (auto& v : pkValues) { k += valueKey(v); k.push_back('\x1f'); }
  return k;
}

RowId TableDef::insertUnique(Row& row, bool& taken, size_t& key, const std::function<void(RowId)>& lockNew) {
  std::unique_lock lock(latch);
  // The check and the insert happen under one exclusive hold of the latch, so no other insert of
  // the same key can slip in between. Keys are checked in order: primary key first, then the
  // uniques. On a conflict the row is left unmoved.
  for (size_t k = 0; k < keyCount(); ++k) {
    if (!hasKey(k)) continue;
    auto& m = keyMap(k);
    auto it = m.find(keyOf(k, row));
    if (it != m.end()) {
      taken = true;
      key = k;
      return it->second;
    }
  }
  taken = false;
  RowId id = RowId(data.slots.size());
  lockNew(id);
  addKeys(id, row);
  data.slots.emplace_back(std::move(row));
  ++data.live;
  return id;
}

bool TableDef::readIf(RowId id, std::optional<Row>& row, const std::function<bool()>& precondition) const {
  std::shared_lock lock(latch);
  if (!precondition()) return false;
  // An id out of range leaves row untouched but still returns true. An erased slot copies in as an
  // empty optional.
  if (id >= 0 && size_t(id) < data.slots.size()) row = data.slots[size_t(id)];
  return true;
}

size_t TableDef::slotCount() const {
  std::shared_lock lock(latch);
  return data.slots.size();
}

bool TableDef::scanIf(std::vector<Row>& out, bool withRowId, const std::function<bool()>& precondition) const {
  std::shared_lock lock(latch);
  if (!precondition()) return false;
  out.reserve(out.size() + data.live);
  for (size_t i = 0; i < data.slots.size(); ++i) {
    const auto& slot = data.slots[i];
    if (!slot) continue;
    out.push_back(*slot);
    // With withRowId, the slot index is appended as an extra trailing int64 column.
    if (withRowId) out.back().emplace_back(std::in_place_type<int64_t>, int64_t(i));
  }
  return true;
}

std::optional<Row> TableDef::read(RowId id) const {
  std::shared_lock lock(latch);
  if (id < 0 || size_t(id) >= data.slots.size()) return std::nullopt;
  return data.slots[size_t(id)];
}

void TableDef::scan(std::vector<Row>& out, bool withRowId) const {
  scanIf(out, withRowId, [] { return true; });
}

RowId TableDef::rebuildIndex(size_t* key) {
  std::unique_lock lock(latch);
  keyIndexes.assign(keyCount(), KeyMap{});
  for (size_t k = 0; k < keyCount(); ++k) {
    if (!hasKey(k)) continue;
    keyIndexes[k].reserve(data.live);
    for (size_t i = 0; i < data.slots.size(); ++i) {
      if (!data.slots[i]) continue;
      // Stops at the first duplicate and returns the id of the later slot holding that key.
      if (!keyIndexes[k].emplace(keyOf(k, *data.slots[i]), RowId(i)).second) {
        if (key) *key = k;
        return RowId(i);
      }
    }
  }
  return -1;
}

size_t TableDef::rowCount() const {
  std::shared_lock lock(latch);
  return data.live;
}

int64_t TableDef::nextIdentity() {
  std::unique_lock lock(latch);
  // The first call returns the seed, and later calls add the increment. With seed 1 and increment
  // 1 the calls yield 1, 2, 3.
  identCurrent = identUsed ? identCurrent + identIncr : identSeed;
  identUsed = true;
  return identCurrent;
}

int64_t TableDef::currentIdentity() const {
  std::shared_lock lock(latch);
  return identUsed ? identCurrent : identSeed;
}

void TableDef::seeIdentity(int64_t v) {
  std::unique_lock lock(latch);
  // The first explicit value is always taken. After that, a value moves the counter only if it
  // lies beyond it in the increment's direction. With increment 1 and current 5, seeing 3 keeps 5,
  // while seeing 9 sets 9 and the next value is 10.
  if (!identUsed || (identIncr > 0 ? v > identCurrent : v < identCurrent)) identCurrent = v;
  identUsed = true;
}

}  // namespace standin::eng
