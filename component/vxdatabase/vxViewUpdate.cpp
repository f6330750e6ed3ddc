/*
 * Builds the insert, update, delete and refresh statements a dataset uses to write back through a
 * view, and runs them. TvxDatasetViewUpdate keeps a target table, a semicolon-separated key list
 * with optional column synonyms, and lists of ignored and not-updatable fields, and it derives
 * column lists from the owning dataset's fields and state. ApplyIUDSQLToOwnerDataset writes the
 * four statements into the owner's SQL properties. TvxDatasetUpdater runs the owner's statements,
 * makes the anQId field writable during inserts and fills it when the server did not return it,
 * and passes failing deletes to an update-error hook. Audit columns are filled by the server: time
 * with GetDate(), user with the database's user id.
 */
#include "component/vxdatabase/vxViewUpdate.h"

#include <QWidget>

#include "component/vxdatabase/vxDatabase.h"
#include "component/vxdatabase/vxDataset.h"
#include "component/vxdatabase/vxDbFunctions.h"
#include "lib/vxLibSQL.h"
#include "lib/vxLibStr.h"

namespace {

// Separator of every field list that is kept here as text.
const QChar kItemDelimiter = u';';

bool SameName(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

bool IsBlank(const QString& s) { return s.trimmed().isEmpty(); }

QStringList Quoted(const QStringList& names) {
  QStringList out;
  for (const QString& n : names) out << QuoteIdentifier(n);
  return out;
}

// The audit columns the server fills: the time of insert or change...
bool IsTimeColumn(const QString& n) { return SameName(n, "adTimeChg") || SameName(n, "adTimeIns"); }
// ... and the user who made it.
bool IsUserColumn(const QString& n) { return SameName(n, "anUserIns") || SameName(n, "anUserChg"); }

}  // namespace

// Example: "Amount" becomes "[Amount]" directly; "dbo.Order" becomes "[dbo].[Order]"; "a]b"
// becomes "[a]]b]"; " x " is trimmed first and becomes "[x]".
QString QuoteIdentifier(const QString& AName) {
  // The common case, a plain column name, without splitting.
  if (!AName.contains(u'.') && !AName.contains(u']') && !AName.startsWith(u'[') && AName.trimmed().size() == AName.size())
    return u'[' + AName + u']';
  QStringList parts;
  for (const QString& part : AName.trimmed().split(u'.')) {
    // An already bracketed part is kept exactly as written.
    if (part.startsWith(u'[') && part.endsWith(u']')) parts << part;
    else parts << u'[' + QString(part).replace(u']', QStringLiteral("]]")) + u']';
  }
  return parts.join(u'.');
}

// ---------------------------------------------------------------------------
// TvxDatasetViewUpdate

TvxDatasetViewUpdate::TvxDatasetViewUpdate(TvxDataset* AOwner) : TComponent(AOwner), FDatasetOwner(AOwner) {}

bool TvxDatasetViewUpdate::EnabledSQLChange() const {
  // The flag alone is not enough: a non-blank table and key list are checked again.
  return FEnabledSQLChange && !IsBlank(FTableForUpdate) && !IsBlank(FPrimaryFields);
}

QString TvxDatasetViewUpdate::TableForUpdate() const {
  // Falls back to the owner's updating table when none is set, but EnabledSQLChange looks only at
  // the stored value, so the fallback alone does not enable statements.
  if (IsBlank(FTableForUpdate) && FDatasetOwner) return FDatasetOwner->UpdatingTable();
  return FTableForUpdate;
}

void TvxDatasetViewUpdate::SetTableForUpdate(const QString& v) {
  FTableForUpdate = v;
  // Setting a table recomputes the flag from the table and the keys.
  FEnabledSQLChange = !IsBlank(FTableForUpdate) && !IsBlank(FPrimaryFields);
}

void TvxDatasetViewUpdate::SetPrimaryFields(const QString& v) {
  // Duplicates are dropped first, so the key condition names each key once.
  FPrimaryFields = TvxStr::ItemsRemoveDuplicates(v, kItemDelimiter);
  FEnabledSQLChange = !IsBlank(FTableForUpdate) && !IsBlank(FPrimaryFields);
}

void TvxDatasetViewUpdate::SetIgnoreFields(const QString& v) {
  FIgnoreFields = TvxStr::ItemsRemoveDuplicates(v, kItemDelimiter);
  // The parsed list is cached for IsFieldIgnored.
  FIgnoreItems = Items(FIgnoreFields);
}

QStringList TvxDatasetViewUpdate::Items(const QString& AText) {
  TStringList l;
  TvxStr::ItemsToList(AText, kItemDelimiter, l);
  QStringList items;
  for (int i = 0; i < l.Count(); ++i) items << l[i];
  return items;
}

bool TvxDatasetViewUpdate::Listed(const QString& AFieldName, const QStringList& AItems) {
  for (const QString& item : AItems)
    if (item.compare(AFieldName, Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool TvxDatasetViewUpdate::IsFieldIgnored(const QString& AFieldName) const {
  // anQId is always ignored, so insert, update and refresh never name the identity column.
  return SameName(AFieldName, "anQId") || Listed(AFieldName, FIgnoreItems);
}

bool TvxDatasetViewUpdate::IsFieldUpdatable(const QString& AFieldName) const {
  return !IsFieldIgnored(AFieldName) && !Listed(AFieldName, FNotUpdatableItems);
}

void TvxDatasetViewUpdate::AddNotUpdatableField(const QString& AFieldName) {
  // Names are compared without regard to case, so no duplicate is added.
  if (Listed(AFieldName, FNotUpdatableItems)) return;
  FNotUpdatableFields = TvxStr::AddToText(AFieldName, FNotUpdatableFields, QString(kItemDelimiter));
  FNotUpdatableItems = Items(FNotUpdatableFields);
}

void TvxDatasetViewUpdate::Clear() {
  if (FDatasetOwner) FDatasetOwner->SetslFieldsChangePKey(nullptr);
  for (QString& s : FSQLStatements) s.clear();
  // FEnabledSQLChange and the synonyms are left as they are, but EnabledSQLChange returns false
  // once the table and keys are blank.
  FNotUpdatableFields.clear();
  FNotUpdatableItems.clear();
  FTableForUpdate.clear();
  FPrimaryFields.clear();
  FIgnoreFields.clear();
  FIgnoreItems.clear();
  FLastModifiedFields.clear();
}

void TvxDatasetViewUpdate::AssignTo(TvxDatasetViewUpdate* Dest) const {
  if (!Dest || Dest == this) return;
  Dest->FPrimaryFieldsSyn.Assign(FPrimaryFieldsSyn);
  Dest->FLastModifiedFields = FLastModifiedFields;
  // Copies five statement slots.
  for (int i = 0; i < 5; ++i) Dest->FSQLStatements[i] = FSQLStatements[i];
  Dest->FTableForUpdate = FTableForUpdate;
  Dest->FPrimaryFields = FPrimaryFields;
  Dest->FIgnoreFields = FIgnoreFields;
  Dest->FIgnoreItems = FIgnoreItems;
  Dest->FNotUpdatableFields = FNotUpdatableFields;
  Dest->FNotUpdatableItems = FNotUpdatableItems;
  // The owner dataset and the refresh cache are not copied; Dest keeps its own.
  Dest->FEnabledSQLChange = FEnabledSQLChange;
}

// --- field lists ---------------------------------------------------------------------

QStringList TvxDatasetViewUpdate::FieldNames(const std::function<bool(const TField*)>& take) const {
  QStringList names;
  if (!FDatasetOwner) return names;
  for (int i = 0; i < FDatasetOwner->FieldCount(); ++i) {
    const TField* f = FDatasetOwner->Fields(i);
    // Names come in the owner's field order.
    if (take(f)) names << f->FieldName();
  }
  return names;
}

QStringList TvxDatasetViewUpdate::AllColumns() const {
  return FieldNames([this](const TField* f) {
    return f->FieldKind() == TFieldKind::fkData && !IsFieldIgnored(f->FieldName());
  });
}

bool TvxDatasetViewUpdate::CountsAsModified(const TField* AField) const {
  const QString& n = AField->FieldName();
  const TDataSetState state = FDatasetOwner->State();
  // While editing, the change-audit columns count as modified even if untouched, so every update
  // stamps them; the insert-audit columns do not.
  if (state == TDataSetState::dsEdit && (SameName(n, "adTimeChg") || SameName(n, "anUserChg"))) return true;
  // While inserting, all four audit columns count.
  if (state == TDataSetState::dsInsert && (IsTimeColumn(n) || IsUserColumn(n))) return true;
  return TvxSQL::IsFieldModified(AField);
}

QStringList TvxDatasetViewUpdate::ModifiedColumns(bool AAllFields) const {
  if (!FDatasetOwner) return {};
  const TDataSetState state = FDatasetOwner->State();
  // Outside edit and insert there is no change to look for, so every writable data field is taken.
  const bool every = AAllFields || FDatasetOwner->Options().UpdateAllFields ||
                     (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert);
  QStringList names = FieldNames([&](const TField* f) {
    if (f->ReadOnly() || f->FieldKind() != TFieldKind::fkData || IsFieldIgnored(f->FieldName())) return false;
    return every || CountsAsModified(f);
  });
  // If nothing is modified, every writable data field is taken so that no statement is built
  // without columns; the recursion ends because AAllFields is then true.
  if (names.isEmpty() && !AAllFields) return ModifiedColumns(true);
  return names;
}

QString TvxDatasetViewUpdate::LastModifiedFields() {
  const TDataSetState state = FDatasetOwner ? FDatasetOwner->State() : TDataSetState::dsInactive;
  // Recomputed only while editing or inserting; otherwise the list from the last such call is
  // returned, so it can still be read after a post.
  if (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert)
    FLastModifiedFields = ModifiedColumns(false).join(u',');
  return FLastModifiedFields;
}

// --- statements ----------------------------------------------------------------------

QString TvxDatasetViewUpdate::KeyCondition(bool AOld) const {
  QStringList items;
  TStringList keys;
  TvxStr::ItemsToList(FPrimaryFields, kItemDelimiter, keys);
  for (int i = 0; i < keys.Count(); ++i) {
    const QString key = keys[i].trimmed();
    if (key.isEmpty()) continue;
    // a synonym is a column expression of the developer's and goes in as written
    const QString synonym = FPrimaryFieldsSyn.Values(key);
    const QString column = IsBlank(synonym) ? QuoteIdentifier(key) : synonym;
    // Example: keys "anId;anPos" without synonyms give "[anId] = :OLD_anId and [anPos] =
    // :OLD_anPos" when AOld, and ":anId" and ":anPos" otherwise.
    items << column + QStringLiteral(" = :") + (AOld ? QStringLiteral("OLD_") : QString()) + key;
  }
  return items.join(QStringLiteral(" and "));
}

QString TvxDatasetViewUpdate::UserIdText() const {
  TvxDatabase* db = FDatasetOwner ? FDatasetOwner->Database() : nullptr;
  // With no database, the audit user column is written as NULL.
  return db ? QString::number(db->anUserID()) : QStringLiteral("NULL");
}

QString TvxDatasetViewUpdate::InsertSQL() const {
  return EnabledSQLChange() ? InsertSQLOf(ModifiedColumns(false)) : QString();
}

QString TvxDatasetViewUpdate::UpdateSQL() const {
  return EnabledSQLChange() ? UpdateSQLOf(ModifiedColumns(false)) : QString();
}

QString TvxDatasetViewUpdate::InsertSQLOf(const QStringList& AColumns) const {
  QStringList values;
  for (const QString& n : AColumns) {
    // Audit columns take server values and the others bind by field name. Example: [acName,
    // adTimeIns] gives values(:acName,GetDate()).
    if (IsTimeColumn(n)) values << QStringLiteral("GetDate()");
    else if (IsUserColumn(n)) values << UserIdText();
    else values << u':' + n;
  }
  QString sql = QStringLiteral("insert into %1(%2) values(%3)")
                    .arg(QuoteIdentifier(TableForUpdate()), Quoted(AColumns).join(u','), values.join(u','));
  // When the owner has an anQId field, the batch also fills that parameter from the function's
  // identity if it came back null.
  if (FDatasetOwner->FindField(QStringLiteral("anQId")))
    sql += QStringLiteral("\r\nif (:%1 is null) set :%1 = (select anQId from fXQ_GetSingleScope_Identity(''))")
               .arg(QStringLiteral("anQId"));
  return sql;
}

QString TvxDatasetViewUpdate::UpdateSQLOf(const QStringList& AColumns) const {
  auto setList = [&](const QStringList& names) {
    QStringList items;
    for (const QString& n : names) {
      // Ignored and not-updatable fields are left out of the set list.
      if (!IsFieldUpdatable(n)) continue;
      if (SameName(n, "adTimeChg")) items << QuoteIdentifier(n) + QStringLiteral(" = GetDate()");
      else if (SameName(n, "anUserChg")) items << QuoteIdentifier(n) + QStringLiteral(" = ") + UserIdText();
      else items << QuoteIdentifier(n) + QStringLiteral("=:") + n;
    }
    return items;
  };
  QStringList items = setList(AColumns);
  // Only columns the statement may not write changed (a key the key change procedure
  // carries): the statement still names the row, with every updatable column as it is.
  if (items.isEmpty()) items = setList(ModifiedColumns(true));
  // The update matches on OLD_ key parameters, so a changed key still finds the original row;
  // delete and refresh use the current ones.
  return QStringLiteral("update %1 set %2 where %3")
      .arg(QuoteIdentifier(TableForUpdate()), items.join(u','), KeyCondition(true));
}

QString TvxDatasetViewUpdate::DeleteSQL() const {
  if (!EnabledSQLChange()) return QString();
  return QStringLiteral("delete from %1 where %2").arg(QuoteIdentifier(TableForUpdate()), KeyCondition(false));
}

QString TvxDatasetViewUpdate::RefreshSQL() const {
  if (!EnabledSQLChange()) return QString();
  // The owner's statement rarely changes between posts: its table name is read again
  // only when it did.
  const QString text = FDatasetOwner->SQL().Text();
  // The refresh reads from the table of the owner's statement, not from TableForUpdate; both cache
  // fields change inside this const method.
  if (text != FRefreshSourceSQL) {
    FRefreshTable = TdbFunctions::sqlGetTableNameFromSQL(text);
    FRefreshSourceSQL = text;
  }
  return QStringLiteral("select %1 from %2 where %3")
      .arg(Quoted(AllColumns()).join(u','), FRefreshTable, KeyCondition(false));
}

void TvxDatasetViewUpdate::ApplyIUDSQLToOwnerDataset() {
  if (!FDatasetOwner || !EnabledSQLChange()) return;
  // Computed once and shared by insert and update, whereas InsertSQL and UpdateSQL each compute
  // their own.
  const QStringList modified = ModifiedColumns(false);
  FDatasetOwner->SQLInsert().SetText(InsertSQLOf(modified));
  FDatasetOwner->SQLUpdate().SetText(UpdateSQLOf(modified));
  FDatasetOwner->SQLDelete().SetText(DeleteSQL());
  FDatasetOwner->SQLRefresh().SetText(RefreshSQL());
}

// ---------------------------------------------------------------------------
// TvxDataSetService / TvxDatasetUpdater

void TvxDataSetService::CreateDataSetUpdater() {
  auto updater = std::make_unique<TvxDatasetUpdater>(this);
  // A non-owning pointer is kept before ownership moves into SetDataSetUpdater.
  FDatasetUpdater = updater.get();
  SetDataSetUpdater(std::move(updater));
}

TvxDataset* TvxDatasetUpdater::DatasetRef() const { return static_cast<TvxDataset*>(DataSet()); }

bool TvxDatasetUpdater::PerformSQL(const QString& SQL, TStatementTypes StatementTypes) {
  // The first type of this order found in StatementTypes decides whether the owner's IgnoreSQL
  // suppresses the whole call.
  static const TStatementType kOrder[] = {TStatementType::stQuery, TStatementType::stInsert, TStatementType::stUpdate,
                                          TStatementType::stDelete, TStatementType::stLock, TStatementType::stRefresh};
  TvxDataset* ds = DatasetRef();
  const TStatementType* first = nullptr;
  for (const TStatementType& t : kOrder)
    if (StatementTypes.Contains(t)) {
      first = &t;
      break;
    }
  // Returns false without running when no type is given or the first one is ignored.
  if (!first || ds->IgnoreSQL().Contains(*first)) return false;
  TField* identity = ds->FindField(QStringLiteral("anQId"));
  if (identity && ds->State() == TDataSetState::dsInsert) {
    // During an insert the identity field becomes writable and parameters come back, so the server
    // can return the new anQId.
    ds->Options().ReturnParams = true;
    identity->SetReadOnly(false);
  }
  const bool result = TMSDataSetUpdater::PerformSQL(SQL, StatementTypes);
  if (StatementTypes.Contains(TStatementType::stInsert)) {
    // The new key when the statement did not return it; a failure leaves the field null.
    try {
      // Only if the field is still null after the statement; GetIdentity uses the view's table
      // when there is a view update.
      if (identity && ds->State() == TDataSetState::dsInsert && identity->IsNull()) {
        const int id = ds->GetIdentity(ds->ViewUpdate() ? ds->ViewUpdate()->TableForUpdate() : ds->UpdatingTable());
        // A zero or negative id leaves the field null.
        if (id > 0) {
          identity->SetReadOnly(false);
          identity->SetValue(Variant(id));
        }
      }
    } catch (const Exception&) {
    }
  }
  return result;
}

namespace {
// Where a host handles failing deletes: a visible form or frame, or a data module.
bool OwnerTakesUpdateErrors(const TComponent* AOwner) {
  if (!AOwner) return false;
  // A widget counts only while visible; any other owner counts only if it is a data module.
  if (const auto* w = dynamic_cast<const QWidget*>(AOwner)) return w->isVisible();
  return dynamic_cast<const TDataModule*>(AOwner) != nullptr;
}
}  // namespace

bool TvxDatasetUpdater::PerformDelete() {
  try {
    return TMSDataSetUpdater::PerformDelete();
  } catch (const EDatabaseError& e) {
    // The hook sets action: 0 rethrows, 1 calls Abort, and any other value returns false.
    uint8_t action = 0;
    TvxDataset* ds = DatasetRef();
    // Without a hook, with UpdateErrorHookOff set, or with an owner that does not take errors,
    // action stays 0 and the error is rethrown.
    if (UpdateErrorHook && !UpdateErrorHookOff && OwnerTakesUpdateErrors(ds->Owner()))
      UpdateErrorHook(ds, e, action, 0, 0);
    if (action == 0) throw;
    if (action == 1) Abort();
    return false;
  }
}
