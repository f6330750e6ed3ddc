#include "platform/RecordStore.h"

#include <algorithm>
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
// Texts

TTextSpan TTextBlocks::Add(QStringView text) {
  const auto length = static_cast<uint32_t>(text.size());
  if (length == 0) return {};
  TTextSpan span{0, 0, length};
  if (length > kBlockChars / 4) {
    // A long text: a block of its own, so that short ones still share the filling block.
    FBlocks.push_back({static_cast<char16_t*>(RecordBlocks::Take(length * sizeof(char16_t))), length});
    span.Block = static_cast<uint32_t>(FBlocks.size() - 1);
  } else {
    if (FFilling < 0 || FUsed + length > kBlockChars) {
      FBlocks.push_back({static_cast<char16_t*>(RecordBlocks::Take(kBlockChars * sizeof(char16_t))), kBlockChars});
      FFilling = static_cast<int>(FBlocks.size() - 1);
      FUsed = 0;
    }
    span.Block = static_cast<uint32_t>(FFilling);
    span.Start = FUsed;
    FUsed += length;
  }
  std::copy_n(text.utf16(), length, FBlocks[span.Block].Chars + span.Start);
  FLive += length;
  return span;
}

QString TTextBlocks::Text(const TTextSpan& span) const {
  if (span.Length == 0) return QString();
  return QString(reinterpret_cast<const QChar*>(FBlocks[span.Block].Chars + span.Start),
                 static_cast<qsizetype>(span.Length));
}

void TTextBlocks::Repack(TChunkedArray<TTextSpan>& spans) {
  TTextBlocks fresh;
  for (int i = 0; i < spans.size(); ++i) {
    const TTextSpan old = spans[i];
    if (old.Length == 0) continue;
    spans[i] = fresh.Add(QStringView(FBlocks[old.Block].Chars + old.Start, static_cast<qsizetype>(old.Length)));
  }
  *this = std::move(fresh);
}

void TTextBlocks::Clear() {
  for (const TBlock& block : FBlocks) RecordBlocks::Give(block.Chars, block.Size * sizeof(char16_t));
  FBlocks.clear();
  FFilling = -1;
  FUsed = 0;
  FLive = FDead = 0;
}

void TTextBlocks::Swap(TTextBlocks& other) noexcept {
  std::swap(FBlocks, other.FBlocks);
  std::swap(FFilling, other.FFilling);
  std::swap(FUsed, other.FUsed);
  std::swap(FLive, other.FLive);
  std::swap(FDead, other.FDead);
}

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
  FChars.Clear();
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
    case TStorage::Text: return Variant(FChars.Text(FTexts[row]));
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
    case TStorage::Text:
      FChars.Release(FTexts[row]);
      FTexts[row] = cell == cValue ? FChars.Add(value.StrRef()) : TTextSpan{};
      if (FChars.Wasteful()) FChars.Repack(FTexts);
      break;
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
  if (FStorage == TStorage::Text) FChars.Release(FTexts[row]);
  FCells.erase(row);
  WithPayload([&](auto& payload) { payload.erase(row); });
  if (FStorage == TStorage::Text && FChars.Wasteful()) FChars.Repack(FTexts);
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
