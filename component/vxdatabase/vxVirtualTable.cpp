#include "component/vxdatabase/vxVirtualTable.h"

#include "lib/vxLibSQL.h"

TvxVirtualTableBase::TvxVirtualTableBase(TComponent* AOwner)
    : TVirtualTable(AOwner), FChangeToUnicode(TvxSQL::GetIsUnicode()) {}

void TvxVirtualTableBase::Assign(TDataSet* Source) {
  FChangeToUnicode = false;
  TVirtualTable::Assign(Source);
}

void TvxVirtualTableBase::SetActive(bool Value) {
  FChangeToUnicode = FChangeToUnicode && !Value;
  TVirtualTable::SetActive(Value);
}

void TvxVirtualTableBase::CreateFields() {
  if (ChangeToUnicode()) TvxSQL::NDatasetFields(this);
  TVirtualTable::CreateFields();
}
