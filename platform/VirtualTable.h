#pragma once
// The in-memory table: a dataset whose rows live only in memory, defined by its field
// definitions or by persistent fields declared by a form. (The library's own policy
// over it, TvxVirtualTableBase, is in component/vxdatabase/vxVirtualTable.h.)

#include "platform/Dataset.h"

class TVirtualTable : public TDataSet {
public:
  explicit TVirtualTable(TComponent* AOwner = nullptr) : TDataSet(AOwner) {}

  // Copies the structure (field definitions from the source's fields) and every row
  // of another dataset; the source's cursor is put back where it was.
  virtual void Assign(TDataSet* Source);
  // Creates field objects from the definitions now, before the table is opened.
  void CreateTableFields();
  // Closes the table and removes its fields (persistent ones are only unbound) and
  // field definitions.
  void DeleteFields();

  QString ClassName() const override { return QStringLiteral("TVirtualTable"); }

protected:
  void InternalInitFieldDefs() override;
};
