// Key change procedures of TvxDataset. The business schema carries a changed key through
// the referring tables with a stored procedure per key (p<table>_01 @p_<key>,
// @p_<key>_NEW); fXQ_GetPksFieldsAndProc names, for the table in RITable, its changeable
// keys and their procedures. Before a post the dataset marks the key fields that changed
// (Tag bit KeyChangedTag on the field and on the dataset); after the generated update
// has run it calls each affected procedure once with the old and the new values of all
// its keys. Five procedures run with the session's referential check switched on
// (pXQ_SysSetConInfoRC 2, 1 before, 2, 0 after, also when the procedure fails).
//
// The map query, the procedures and the two switch statements run on the dataset's own
// database component (DefaultDatabase when it has none), so they share the session and
// the transaction of the generated update: a failing procedure inside the dataset's
// transaction leaves every table as it was.

#include <memory>

#include "component/vxdatabase/vxDatabase.h"
#include "component/vxdatabase/vxDataset.h"
#include "component/vxdatabase/vxStoredProc.h"

namespace {

const QString kNoProcedure = QStringLiteral("NULL");

bool IsProcedure(const QString& AValue) { return !AValue.isEmpty() && AValue != kNoProcedure; }

// The procedures that run with the referential check switched on.
bool NeedsReferentialCheck(const QString& AProc) {
  static const char* const kNames[] = {"[DBO].[PHE_SETSUBJ_01]", "[DBO].[PHR_PRSN_01]", "[DBO].[PHE_SETACCOUNT_01]",
                                       "[DBO].[PHE_COSTDRV_01]", "[DBO].[PHE_SETCURRENCY_01]"};
  for (const char* n : kNames)
    if (AProc.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool Changed(const TField* AField) { return !(AField->OldValue() == AField->Value()); }

void SetMark(TComponent* AComponent, bool AOn) {
  const intptr_t tag = AComponent->Tag();
  AComponent->SetTag(AOn ? tag | TvxDataset::KeyChangedTag : tag & ~TvxDataset::KeyChangedTag);
}

}  // namespace

TvxDatabase* TvxDataset::KeyChangeDatabase() const { return FDatabase ? FDatabase : DefaultDatabase.load(); }

void TvxDataset::LoadKeyChangeMap() {
  TvxDatabase* d = FDatabase;
  if (!d) return;
  if (d->AllowVxChangePKey() == cpkNull) {
    d->SetAllowVxChangePKey(cpkFalse);
    const int major = d->GetIntValue(
        QStringLiteral("select convert(tinyint, parsename(cast(serverproperty('ProductVersion') as varchar(30)), 4))"), 0);
    if (major >= 9 && d->GetIntValue(QStringLiteral("select Object_ID('[dbo].[fXQ_GetPksFieldsAndProc]')"), 0) != 0)
      d->SetAllowVxChangePKey(cpkTrue);
  }
  if (d->AllowVxChangePKey() != cpkTrue || FRITable.isEmpty() || FFieldsChangePKey) return;
  auto map = std::make_unique<TStringList>();
  auto query = std::make_unique<TvxDataset>();
  if (TvxDatabase* db = KeyChangeDatabase()) query->SetDatabase(db);
  query->SetVisualActive(FVisualActive);
  query->SetDontHandleException(true);
  // The table name travels as a parameter, never as part of the statement's text.
  query->SQL().SetText(QStringLiteral("select acFieldName, acProcName from [dbo].[fXQ_GetPksFieldsAndProc](:RITable)"));
  query->ParamByName(QStringLiteral("RITable")).SetAsString(FRITable);
  query->Open();
  for (query->First(); !query->Eof(); query->Next()) {
    const QString field = query->FieldByName(QStringLiteral("acFieldName"))->AsString();
    const QString proc = query->FieldByName(QStringLiteral("acProcName"))->AsString();
    const QString value = proc.isEmpty() ? kNoProcedure : QStringLiteral("[dbo].[") + proc + u']';
    map->SetValues(field.toUpper(), value.toUpper());
    if (FViewUpdate) FViewUpdate->AddNotUpdatableField(field);
  }
  FFieldsChangePKey = std::move(map);
}

void TvxDataset::DetectKeyChange() {
  if (!FDatabase) return;
  LoadKeyChangeMap();
  if (!FFieldsChangePKey) return;
  SetMark(this, false);
  bool changed = false;
  const TStringList& map = *FFieldsChangePKey;
  for (int i = 0; i < map.Count(); ++i) {
    if (!IsProcedure(map.ValueFromIndex(i))) continue;
    TField* f = FieldByName(map.Names(i));
    SetMark(f, false);
    if (!Changed(f)) continue;
    SetMark(this, true);
    SetMark(f, true);
    changed = true;
  }
  if (changed && FDatabase->OnBeforeChangePKey) FDatabase->OnBeforeChangePKey(this);
}

void TvxDataset::RunKeyChangeProcedures() {
  if (!FFieldsChangePKey) return;
  const TStringList& map = *FFieldsChangePKey;
  // Each procedure once, in the order of its first changed key.
  QStringList procs;
  for (int i = 0; i < map.Count(); ++i) {
    const QString proc = map.ValueFromIndex(i);
    if (IsProcedure(proc) && !procs.contains(proc) && Changed(FieldByName(map.Names(i)))) procs << proc;
  }
  TvxDatabase* db = KeyChangeDatabase();
  for (const QString& proc : procs) {
    auto w = std::make_unique<TvxStoredProc>();
    if (db) w->SetDatabase(db);
    w->SetStoredProcName(proc);
    for (int i = 0; i < map.Count(); ++i) {
      if (map.ValueFromIndex(i) != proc) continue;
      const QString name = map.Names(i);
      const TField* f = FieldByName(name);
      w->ParamByName(QStringLiteral("p_") + name).SetValue(f->OldValue());
      w->ParamByName(QStringLiteral("p_") + name + QStringLiteral("_NEW")).SetValue(f->Value());
    }
    const bool check = NeedsReferentialCheck(proc);
    auto switchCheck = [&](bool AOn) {
      if (db) db->ExecScript(AOn ? QStringLiteral("exec pXQ_SysSetConInfoRC 2, 1") : QStringLiteral("exec pXQ_SysSetConInfoRC 2, 0"));
    };
    if (check) switchCheck(true);
    try {
      // A person's key is a subject's key: the subject's procedure carries it.
      if (proc.compare(QLatin1String("[DBO].[PHR_PRSN_01]"), Qt::CaseInsensitive) == 0) {
        w->SetStoredProcName(QStringLiteral("[DBO].[PHE_SETSUBJ_01]"));
        const TField* last = FieldByName(map.Names(map.Count() - 1));
        w->ParamByName(QStringLiteral("p_acsubject")).SetValue(last->OldValue());
        w->ParamByName(QStringLiteral("p_acsubject_NEW")).SetValue(last->Value());
      }
      w->ExecProc();
    } catch (...) {
      if (NeedsReferentialCheck(w->StoredProcName())) {
        try {
          switchCheck(false);
        } catch (...) {
        }
      }
      throw;
    }
    if (NeedsReferentialCheck(w->StoredProcName())) switchCheck(false);
  }
}

bool TvxDataset::AllowRIUpdate() const {
  if (!FFieldsChangePKey) return true;
  const TStringList& map = *FFieldsChangePKey;
  for (int i = 0; i < FieldCount(); ++i) {
    const TField* f = Fields(i);
    if (map.Values(f->FieldName().toUpper()) == kNoProcedure && Changed(f)) return true;
  }
  return false;
}
