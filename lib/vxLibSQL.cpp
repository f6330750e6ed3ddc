#include "lib/vxLibSQL.h"

#include <atomic>

namespace {
// Read without a lock by design: it is set once by the host before any work starts.
std::atomic<bool> gUnicodeMode{false};
}  // namespace

TvxSQL::TvxSQL() { DoInit(); }
TvxSQL::~TvxSQL() { DoUnInit(); }

bool TvxSQL::GetIsUnicode() { return gUnicodeMode.load(std::memory_order_relaxed); }
void TvxSQL::SetIsUnicode(bool value) { gUnicodeMode.store(value, std::memory_order_relaxed); }

TFieldType TvxSQL::NDataType(TFieldType ADataType) {
  if (GetIsUnicode() && ADataType == TFieldType::ftString) return TFieldType::ftWideString;
  return ADataType;
}

int TvxSQL::NDatasetFields(TDataSet* ADataset) {
  if (!GetIsUnicode() || !ADataset) return 0;
  int changed = 0;
  for (TFieldDef& d : ADataset->FieldDefs()) {
    const TFieldType t = NDataType(d.DataType);
    if (t != d.DataType) {
      d.DataType = t;
      ++changed;
    }
  }
  return changed;
}
