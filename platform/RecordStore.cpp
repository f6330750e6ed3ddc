#include "platform/RecordStore.h"

#include <map>
#include <mutex>

namespace {
int64_t IntOf(const Variant& v) {
  switch (v.Type()) {
    case VarType::Boolean: return v.ToBool() ? 1 : 0;
    case VarType::Currency: return v.ToCurrency().Scaled;
    default: return v.ToInt64();
  }
}

double FloatOf(const Variant& v) { return v.Type() == VarType::Date ? v.ToDate() : v.ToDouble(); }
}  // namespace

// ---------------------------------------------------------------------------
// Blocks

namespace {
// Freed blocks by size.
class TBlockPool {
public:
  void* Take(size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      std::vector<void*>& blocks = FFree[bytes];
      if (!blocks.empty()) {
        void* block = blocks.back();
        blocks.pop_back();
        FHeld -= bytes;
        return block;
      }
    }
    return ::operator new(bytes);
  }
  void Give(void* block, size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FHeld + bytes <= kMaxHeld) {
        FFree[bytes].push_back(block);
        FHeld += bytes;
        return;
      }
    }
    ::operator delete(block);
  }

private:
  static constexpr size_t kMaxHeld = size_t(32) << 20;
  std::mutex FLock;
  std::map<size_t, std::vector<void*>> FFree;   // guarded by FLock
  size_t FHeld = 0;                             // guarded by FLock
};

// Lives as long as the process: tables that are freed at its very end still give their
// blocks back to it.
TBlockPool& Pool() {
  static TBlockPool* const pool = new TBlockPool;
  return *pool;
}
}  // namespace

void* RecordBlocks::Take(size_t bytes) { return Pool().Take(bytes); }
void RecordBlocks::Give(void* block, size_t bytes) { Pool().Give(block, bytes); }

// ---------------------------------------------------------------------------
// A column

TRecordStore::TColumn::TStorage TRecordStore::TColumn::StorageFor(VarType kind) {
  switch (kind) {
    case VarType::ShortInt: case VarType::Byte: case VarType::SmallInt: case VarType::Word:
    case VarType::Integer: case VarType::LongWord: case VarType::Int64: case VarType::UInt64:
    case VarType::Boolean: case VarType::Currency:
      return TStorage::Int;
    case VarType::Single: case VarType::Double: case VarType::Date:
      return TStorage::Float;
    case VarType::String:
      return TStorage::Text;
    default:
      return TStorage::Variants;
  }
}

template <class F>
void TRecordStore::TColumn::WithPayload(F f) {
  switch (FStorage) {
    case TStorage::Int: f(FInts); break;
    case TStorage::Float: f(FFloats); break;
    case TStorage::Text: f(FTexts); break;
    case TStorage::Variants: f(FVariants); break;
    case TStorage::None: break;
  }
}

void TRecordStore::TColumn::Accept(VarType kind) {
  if (FStorage == TStorage::Variants || kind == FKind) return;
  if (FStorage == TStorage::None) {
    FStorage = StorageFor(kind);
    FKind = kind;
    WithPayload([&](auto& payload) { payload.resize(FCells.size()); });
    return;
  }
  // A value of another kind: from now on the column keeps variants.
  TChunkedArray<Variant> values;
  for (int row = 0; row < FCells.size(); ++row) values.insert(row, Value(row));
  WithPayload([](auto& payload) { payload.clear(); });
  FVariants = std::move(values);
  FStorage = TStorage::Variants;
  FKind = VarType::Empty;
}

Variant TRecordStore::TColumn::Value(int row) const {
  switch (FCells[row]) {
    case cEmpty: return Variant();
    case cNull: return Variant::Null();
    default: break;
  }
  switch (FStorage) {
    case TStorage::Int: {
      const int64_t i = FInts[row];
      switch (FKind) {
        case VarType::Boolean: return Variant(i != 0);
        case VarType::Currency: return Variant(Currency{i});
        case VarType::Integer: return Variant(static_cast<int>(i));
        default: return Variant::FromInt(i, FKind);
      }
    }
    case TStorage::Float: {
      const double d = FFloats[row];
      switch (FKind) {
        case VarType::Date: return Variant::FromDate(d);
        case VarType::Single: return Variant::FromSingle(static_cast<float>(d));
        default: return Variant(d);
      }
    }
    case TStorage::Text: return Variant(FTexts[row]);
    case TStorage::Variants: return FVariants[row];
    case TStorage::None: break;
  }
  return Variant();
}

void TRecordStore::TColumn::Set(int row, const Variant& value) {
  const TCell cell = value.IsEmpty() ? cEmpty : value.IsNull() ? cNull : cValue;
  if (cell == cValue) Accept(value.Type());
  FCells[row] = cell;
  // An Empty or Null cell lets go of what the row held.
  switch (FStorage) {
    case TStorage::Int: FInts[row] = cell == cValue ? IntOf(value) : 0; break;
    case TStorage::Float: FFloats[row] = cell == cValue ? FloatOf(value) : 0.0; break;
    case TStorage::Text: FTexts[row] = cell == cValue ? value.StrRef() : QString(); break;
    case TStorage::Variants: FVariants[row] = cell == cValue ? value : Variant(); break;
    case TStorage::None: break;
  }
}

void TRecordStore::TColumn::Insert(int row, const Variant& value) {
  FCells.insert(row, cNull);
  WithPayload([&](auto& payload) { payload.insert(row, {}); });
  Set(row, value);
}

void TRecordStore::TColumn::Remove(int row) {
  FCells.erase(row);
  WithPayload([&](auto& payload) { payload.erase(row); });
}

// ---------------------------------------------------------------------------
// The store

void TRecordStore::EnsureSlots(int width) {
  while (SlotCount() < width) {
    TColumn& column = FColumns.emplace_back();
    for (int row = 0; row < Count(); ++row) column.Insert(row, Variant::Null());
  }
}

Variant TRecordStore::Value(int row, int slot) const {
  if (slot < 0 || slot >= SlotCount()) return Variant::Null();
  return FColumns[slot].Value(row);
}

void TRecordStore::SetValue(int row, int slot, const Variant& value) {
  EnsureSlots(slot + 1);
  FColumns[slot].Set(row, value);
}

void TRecordStore::ReadRow(int row, int width, TRecord& values) const {
  values.resize(width);
  for (int slot = 0; slot < width; ++slot) values[slot] = Value(row, slot);
}

TRecord TRecordStore::Row(int row) const {
  TRecord values;
  ReadRow(row, SlotCount(), values);
  return values;
}

int TRecordStore::Insert(int index, const TRecord& values) {
  if (index < 0 || index > Count()) index = Count();
  EnsureSlots(static_cast<int>(values.size()));
  const Variant null = Variant::Null();
  for (int slot = 0; slot < SlotCount(); ++slot) FColumns[slot].Insert(index, slot < values.size() ? values[slot] : null);
  FIds.insert(index, FNextId++);
  return index;
}

void TRecordStore::Replace(int row, const TRecord& values) {
  EnsureSlots(static_cast<int>(values.size()));
  for (int slot = 0; slot < values.size(); ++slot) FColumns[slot].Set(row, values[slot]);
}

void TRecordStore::Remove(int index) {
  for (TColumn& column : FColumns) column.Remove(index);
  FIds.erase(index);
}

void TRecordStore::Clear() {
  FColumns.clear();
  FIds.clear();
}

int TRecordStore::IndexOfId(uint64_t id, int hint) const {
  if (hint >= 0 && hint < Count() && FIds[hint] == id) return hint;
  for (int i = 0; i < Count(); ++i)
    if (FIds[i] == id) return i;
  return -1;
}
