#pragma once
// The rows of a dataset, held in memory in cursor order.
//
// Rows are stored by column. Each column keeps its values in one typed array chosen
// by the first value it receives: 64-bit integers (every integer kind, Boolean,
// Currency), doubles (Double, Single, Date) or texts; values of any other kind, and a
// value of another kind than the column's, turn the column into an array of variants
// (which keeps every value exactly). A cell also records whether it is Empty, Null or
// holds a value. A text column packs its characters into shared blocks (TTextBlocks)
// and keeps where each row's text lies. So a row costs a few bytes per field and no
// allocation of its own, and a value reads back as the same variant kind it was
// stored as.
//
// The arrays are chunked (TChunkedArray): growing never moves what is stored, and
// adding or removing at either end is cheap, so filling a table row by row and
// emptying it from its first row are linear in its size. Every row has an id that
// survives inserts and removals of other rows.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Variant.h"

// The values of one row, by slot (a field's position in a record).
using TRecord = QVector<Variant>;

// Memory blocks of the row stores. Freed blocks are kept for reuse (by size, up to a
// bound for the whole process), so that tables filled again and again reuse memory the
// process already has instead of touching fresh pages. Safe from any thread.
namespace RecordBlocks {
void* Take(size_t bytes);
void Give(void* block, size_t bytes);
}  // namespace RecordBlocks

// An array kept in chunks of 1024 elements: growing never moves what is stored, and
// adding or removing at either end is cheap; inserting or removing in the middle moves
// the elements after that place. Unused places hold default values.
template <class T>
class TChunkedArray {
public:
  int size() const { return FSize; }
  T& operator[](int i) { return At(FFirst + i); }
  const T& operator[](int i) const { return At(FFirst + i); }
  void insert(int i, T value);
  void erase(int i);
  void resize(int n);
  void clear() {
    FChunks.clear();
    FFirst = FSize = 0;
  }

private:
  static constexpr int kShift = 10;
  static constexpr int kChunk = 1 << kShift;
  T& At(int place) { return FChunks[place >> kShift][place & (kChunk - 1)]; }
  const T& At(int place) const { return FChunks[place >> kShift][place & (kChunk - 1)]; }
  int Capacity() const { return static_cast<int>(FChunks.size()) * kChunk; }

  struct TChunkDeleter {
    void operator()(T* chunk) const {
      std::destroy_n(chunk, kChunk);
      RecordBlocks::Give(chunk, sizeof(T) * kChunk);
    }
  };
  using TChunk = std::unique_ptr<T[], TChunkDeleter>;
  static TChunk NewChunk() {
    T* chunk = static_cast<T*>(RecordBlocks::Take(sizeof(T) * kChunk));
    std::uninitialized_value_construct_n(chunk, kChunk);
    return TChunk(chunk);
  }

  std::vector<TChunk> FChunks;
  int FFirst = 0;   // place of element 0 in the first chunk
  int FSize = 0;
};

template <class T>
void TChunkedArray<T>::insert(int i, T value) {
  if (i == 0 && FSize > 0) {
    // At the front: into the free place before the first element, or a new first chunk.
    if (FFirst == 0) {
      FChunks.insert(FChunks.begin(), NewChunk());
      FFirst = kChunk;
    }
    --FFirst;
    ++FSize;
    At(FFirst) = std::move(value);
    return;
  }
  if (FFirst + FSize == Capacity()) FChunks.push_back(NewChunk());
  ++FSize;
  for (int k = FSize - 1; k > i; --k) (*this)[k] = std::move((*this)[k - 1]);
  (*this)[i] = std::move(value);
}

template <class T>
void TChunkedArray<T>::erase(int i) {
  if (i == 0) {
    // At the front: the first element's place becomes free.
    At(FFirst) = T();
    ++FFirst;
    --FSize;
    if (FFirst == kChunk) {
      FChunks.erase(FChunks.begin());
      FFirst = 0;
    }
    return;
  }
  for (int k = i; k + 1 < FSize; ++k) (*this)[k] = std::move((*this)[k + 1]);
  (*this)[FSize - 1] = T();
  --FSize;
}

template <class T>
void TChunkedArray<T>::resize(int n) {
  while (FSize > n) erase(FSize - 1);
  while (FSize < n) insert(FSize, T());
}

// Where a text lies in a TTextBlocks.
struct TTextSpan {
  uint32_t Block = 0;
  uint32_t Start = 0;
  uint32_t Length = 0;
};

// The characters of the texts of one column, packed one after the other into blocks of
// 32K characters (a longer text gets a block of its own size). Texts are added and
// released, never changed in place; the space of released texts is counted and comes
// back when the owner repacks the texts it still holds.
class TTextBlocks {
public:
  TTextBlocks() = default;
  TTextBlocks(const TTextBlocks&) = delete;
  TTextBlocks& operator=(const TTextBlocks&) = delete;
  TTextBlocks(TTextBlocks&& other) noexcept { Swap(other); }
  TTextBlocks& operator=(TTextBlocks&& other) noexcept {
    TTextBlocks gone(std::move(*this));
    Swap(other);
    return *this;
  }
  ~TTextBlocks() { Clear(); }

  TTextSpan Add(QStringView text);
  QString Text(const TTextSpan& span) const;
  void Release(const TTextSpan& span) {
    FLive -= span.Length;
    FDead += span.Length;
  }
  // True when released characters outweigh the live ones (and fill a block at least).
  bool Wasteful() const { return FDead > kBlockChars && FDead > FLive; }
  // Copies the texts of spans into fresh blocks and lets the old ones go.
  void Repack(TChunkedArray<TTextSpan>& spans);
  void Clear();

private:
  static constexpr uint32_t kBlockChars = 32768;
  struct TBlock {
    char16_t* Chars;
    uint32_t Size;
  };
  void Swap(TTextBlocks& other) noexcept;

  std::vector<TBlock> FBlocks;
  int FFilling = -1;      // block that new short texts go to, -1 before the first
  uint32_t FUsed = 0;     // characters used in that block
  size_t FLive = 0;       // characters of texts added and not released
  size_t FDead = 0;       // characters of released texts
};

class TRecordStore {
public:
  int Count() const { return static_cast<int>(FIds.size()); }
  // Slots the rows have; a row reads Null in the slots it was never given.
  int SlotCount() const { return static_cast<int>(FColumns.size()); }

  // The value in a slot of a row; Null past the slots.
  Variant Value(int row, int slot) const;
  // Sets one slot of a row (adding slots as needed).
  void SetValue(int row, int slot, const Variant& value);
  // The first width slots of a row (Null past the slots it has) into values, reusing
  // the memory values holds.
  void ReadRow(int row, int width, TRecord& values) const;
  TRecord Row(int row) const;
  // Inserts a row of the given values at index (the end when out of range) and returns
  // the index. The values are copied, so a caller can fill one buffer for every row.
  int Insert(int index, const TRecord& values);
  // Replaces the values of a row (slots past values keep theirs).
  void Replace(int row, const TRecord& values);
  void Remove(int index);
  // Removes every row and forgets the columns' kinds.
  void Clear();

  uint64_t IdAt(int i) const { return FIds[i]; }
  int IndexOfId(uint64_t id, int hint) const;   // -1 when gone

private:
  class TColumn {
  public:
    Variant Value(int row) const;
    void Set(int row, const Variant& value);
    void Insert(int row, const Variant& value);
    void Remove(int row);

  private:
    enum class TStorage : uint8_t { None, Int, Float, Text, Variants };
    enum TCell : uint8_t { cEmpty, cNull, cValue };
    static TStorage StorageFor(VarType kind);
    // Makes the column able to hold a value of this kind.
    void Accept(VarType kind);
    // Stores a value that fits the column into an existing row's place.
    // Calls f on the payload array in use (none while the column holds no value yet).
    template <class F>
    void WithPayload(F f);

    TChunkedArray<uint8_t> FCells;      // TCell per row
    TStorage FStorage = TStorage::None;
    VarType FKind = VarType::Empty;     // kind of every value of a typed column
    TChunkedArray<int64_t> FInts;
    TChunkedArray<double> FFloats;
    TChunkedArray<TTextSpan> FTexts;    // where each row's text lies in FChars
    TTextBlocks FChars;
    TChunkedArray<Variant> FVariants;
  };

  void EnsureSlots(int width);

  std::vector<TColumn> FColumns;
  TChunkedArray<uint64_t> FIds;
  uint64_t FNextId = 1;
};
