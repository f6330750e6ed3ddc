/*
 * Builds and copies the in-memory table's structure. Field definitions come from persistent data
 * fields or, in Assign, from another dataset's fields, and DeleteFields clears them together with
 * the fields.
 */
#include "platform/VirtualTable.h"

void TVirtualTable::InternalInitFieldDefs() {
  // A table declared only through persistent fields takes its definitions from them.
  if (!FieldDefs().IsEmpty()) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* f = Fields(i);
    if (f->FieldKind() != TFieldKind::fkData) continue;
    TFieldDef& d = FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
    d.Precision = f->Precision();
  }
}

void TVirtualTable::CreateTableFields() {
  CheckInactive();
  if (FieldCount() == 0) CreateFields();
}

void TVirtualTable::DeleteFields() {
  Close();
  // Each pass works on Fields(0), so the loop relies on deleting or unbinding that field to take
  // it out of the list.
  while (FieldCount() > 0) {
    TField* f = Fields(0);
    if (f->Owner() == this) delete f;
    else f->SetDataSet(nullptr);
  }
  FieldDefs().Clear();
}

void TVirtualTable::Assign(TDataSet* Source) {
  if (!Source) return;
  // Drop fields and definitions of our own, then take the source's structure.
  DeleteFields();
  for (int i = 0; i < Source->FieldCount(); ++i) {
    const TField* f = Source->Fields(i);
    if (f->FieldKind() != TFieldKind::fkData) continue;
    // AutoInc source fields are defined as Integer, so the copied values are stored as they are.
    TFieldDef& d = FieldDefs().Add(f->FieldName(), f->DataType() == TFieldType::ftAutoInc ? TFieldType::ftInteger
                                                                                        : f->DataType(),
                                   f->Size(), f->Required());
    d.Precision = f->Precision();
  }
  Open();
  // An inactive source leaves the table open, with its structure and no rows.
  if (!Source->Active()) return;
  DisableControls();
  Source->DisableControls();
  const TBookmark where = Source->GetBookmark();
  try {
    Source->First();
    while (!Source->Eof()) {
      Append();
      for (int i = 0; i < FieldCount(); ++i) {
        // Values are matched by field name, and a field the source lacks stays unset in every row.
        const TField* from = Source->FindField(Fields(i)->FieldName());
        if (from) Fields(i)->SetValue(from->Value());
      }
      Post();
      Source->Next();
    }
    if (where.IsValid() && Source->BookmarkValid(where)) Source->GotoBookmark(where);
    First();
  } catch (...) {
    Source->EnableControls();
    EnableControls();
    throw;
  }
  Source->EnableControls();
  EnableControls();
}
