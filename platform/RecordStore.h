#pragma once
// The rows of a dataset, held in memory in cursor order.
//
// Rows are stored by column. Each column keeps its values in one typed array chosen
// by the first value it receives: 64-bit integers (every integer kind, Boolean,
// Currency), doubles (Double, Single, Date) or texts; values of any other kind, and a
// value of another kind than the column's, turn the column into an array of variants
// (which keeps every value exactly). A cell also records whether it is Empty, Null or
// holds a value. So a row costs a few bytes per field and no allocation of its own
// (texts share their characters with the values given), and a value reads back as the
// same variant kind it was stored as.
//
// Removing at either end is cheap, so emptying a table from its first row is linear in
// its size. Every row has an id that survives inserts and removals of other rows.

#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

#include "platform/Variant.h"

// The values of one row, by slot (a field's position in a record).
using TRecord = QVector<Variant>;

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
  void Reserve(int n);

  uint64_t IdAt(int i) const { return FIds[i]; }
  int IndexOfId(uint64_t id, int hint) const;   // -1 when gone

private:
  class TColumn {
  public:
    Variant Value(int row) const;
    void Set(int row, const Variant& value);
    void Insert(int row, const Variant& value);
    void Remove(int row);
    void Reserve(int n);

  private:
    enum class TStorage : uint8_t { None, Int, Float, Text, Variants };
    enum TCell : uint8_t { cEmpty, cNull, cValue };
    static TStorage StorageFor(VarType kind);
    // Makes the column able to hold a value of this kind.
    void Accept(VarType kind);
    // Stores a value that fits the column into an existing row's place.
    void Put(int row, const Variant& value);
    // Calls f on the payload array in use (none while the column holds no value yet).
    template <class F>
    void WithPayload(F f);

    QList<uint8_t> FCells;              // TCell per row
    TStorage FStorage = TStorage::None;
    VarType FKind = VarType::Empty;     // kind of every value of a typed column
    QList<int64_t> FInts;
    QList<double> FFloats;
    QList<QString> FTexts;
    QList<Variant> FVariants;
  };

  void EnsureSlots(int width);

  std::vector<TColumn> FColumns;
  QList<uint64_t> FIds;
  uint64_t FNextId = 1;
};
