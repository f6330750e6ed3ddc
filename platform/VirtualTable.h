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

  // The table file: field definitions (when AStoreFields) and every row, written in a
  // versioned binary layout (VirtualTableFile.cpp). Loading replaces the rows (and, when
  // the file has them, the definitions), reading the whole file first: a damaged file
  // raises EFileFormatError naming the file and the byte, and leaves the table as it was;
  // a value a field refuses raises and leaves the table empty.
  void SaveToFile(const QString& AFileName, bool AStoreFields = true);
  void LoadFromFile(const QString& AFileName, bool ALoadFields = true);

  QString ClassName() const override { return QStringLiteral("TVirtualTable"); }

protected:
  void InternalInitFieldDefs() override;
};
