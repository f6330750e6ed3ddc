#pragma once
// Generated change statements for datasets over views and joins, and the dataset's
// update service.
//
// TvxDatasetViewUpdate: once a target table (TableForUpdate) and its key fields
// (PrimaryFields, ";"-separated) are named, ApplyIUDSQLToOwnerDataset writes an insert,
// update, delete and refresh statement for that table into the owner's SQLInsert,
// SQLUpdate, SQLDelete and SQLRefresh, so that posting and deleting a row of a view
// updates the table itself. The statements follow the business schema's conventions:
// the audit columns adTimeIns / adTimeChg take the server's GetDate(), anUserIns /
// anUserChg the database component's anUserID, and an insert reads the new identity
// anQId back through fXQ_GetSingleScope_Identity into the row (an output parameter).
//
//   insert into [T]([acName],[adTimeIns],[anUserIns]) values(:acName,GetDate(),7)
//   if (:anQId is null) set :anQId = (select anQId from fXQ_GetSingleScope_Identity(''))
//   update [T] set [acName]=:acName,[adTimeChg] = GetDate(),[anUserChg] = 7 where [anQId] = :OLD_anQId
//   delete from [T] where [anQId] = :anQId
//   select [anQId],[acName] from T where [anQId] = :anQId
//
// Values always travel as parameters (":field", ":OLD_field"); the user id is an integer
// written in decimal. Column names and the target table are quoted as identifiers
// ([name], a dotted name part by part, parts already in brackets kept); a key synonym
// (PrimaryFieldsSyn, "key=column") is a column expression of the developer's and goes in
// as written, as does the refresh statement's table, taken from the owner's SQL text.
//
// TvxDataSetService / TvxDatasetUpdater: the dataset's update service. Its updater skips
// the statement types of the owner's IgnoreSQL (nothing is sent), reads the new anQId
// back after an insert, and hands a failing delete to UpdateErrorHook with an Action the
// host sets: 0 raises the error, 1 ends the delete silently (EAbort), any other value
// drops the error.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/Component.h"
#include "platform/StringList.h"
#include "platform/odbc/MSDataSetService.h"

class TvxDataset;
class TField;

class TvxDatasetViewUpdate : public TComponent {
public:
  explicit TvxDatasetViewUpdate(TvxDataset* AOwner);

  // True only while a target table and key fields are named and generation is on.
  bool EnabledSQLChange() const;
  void SetEnabledSQLChange(bool v) { FEnabledSQLChange = v; }
  // The target table, or the owner's UpdatingTable when none is named.
  QString TableForUpdate() const;
  void SetTableForUpdate(const QString& v);
  const QString& PrimaryFields() const { return FPrimaryFields; }
  // Stores the key fields without duplicates (sorted, see TvxStr::ItemsRemoveDuplicates).
  void SetPrimaryFields(const QString& v);
  const QString& IgnoreFields() const { return FIgnoreFields; }
  void SetIgnoreFields(const QString& v);
  // Lines key=column: the column a key's condition names.
  TStringList& PrimaryFieldsSyn() { return FPrimaryFieldsSyn; }
  void SetPrimaryFieldsSyn(const TStrings& v) { FPrimaryFieldsSyn.Assign(v); }
  const QString& NotUpdatableFields() const { return FNotUpdatableFields; }
  // The fields posted in the row being posted, comma-separated (recorded at each read
  // while the owner edits or inserts).
  QString LastModifiedFields();

  // anQId and the ignored fields never take part.
  bool IsFieldIgnored(const QString& AFieldName) const;
  bool IsFieldUpdatable(const QString& AFieldName) const;
  void AddNotUpdatableField(const QString& AFieldName);
  // Empties the settings (not the synonyms nor the switch) and frees the owner's key change map.
  void Clear();
  void AssignTo(TvxDatasetViewUpdate* Dest) const;
  void Assign(const TvxDatasetViewUpdate& Source) { Source.AssignTo(this); }
  // Writes the generated statements into the owner's statement lists while enabled.
  void ApplyIUDSQLToOwnerDataset();

  // The statements as they would be written now (empty while generation is off).
  QString InsertSQL() const;
  QString UpdateSQL() const;
  QString DeleteSQL() const;
  QString RefreshSQL() const;

  QString ClassName() const override { return QStringLiteral("TvxDatasetViewUpdate"); }

private:
  // The names of the owner's fields, in field order, that pass 'take'.
  QStringList FieldNames(const std::function<bool(const TField*)>& take) const;
  // Every data field that is not ignored.
  QStringList AllColumns() const;
  // The writable data fields that are not ignored and, unless AAllFields (or the owner's
  // UpdateAllFields, or a state other than edit and insert), count as modified; all of
  // them when none does.
  QStringList ModifiedColumns(bool AAllFields) const;
  bool CountsAsModified(const TField* AField) const;
  QString KeyCondition(bool AOld) const;
  QString UserIdText() const;
  // The insert and the update of the given modified columns (generation on).
  QString InsertSQLOf(const QStringList& AColumns) const;
  QString UpdateSQLOf(const QStringList& AColumns) const;
  // The items of a ";"-list, and whether a field name is one of them (ignoring case).
  static QStringList Items(const QString& AText);
  static bool Listed(const QString& AFieldName, const QStringList& AItems);

  TStringList FPrimaryFieldsSyn;
  QString FLastModifiedFields;
  TvxDataset* FDatasetOwner;
  QString FSQLStatements[5];   // kept for AssignTo and Clear; the generation does not read them
  QString FTableForUpdate;
  QString FPrimaryFields;
  QString FIgnoreFields;
  QString FNotUpdatableFields;
  // The two lists above, split into their items (looked up for every field of every post).
  QStringList FIgnoreItems;
  QStringList FNotUpdatableItems;
  // The owner's SQL text the refresh statement's table was last read from, and that table.
  mutable QString FRefreshSourceSQL;
  mutable QString FRefreshTable;
  bool FEnabledSQLChange = false;
};

class TvxDatasetUpdater : public TMSDataSetUpdater {
public:
  using TMSDataSetUpdater::TMSDataSetUpdater;
  TvxDataset* DatasetRef() const;
  bool PerformSQL(const QString& SQL, TStatementTypes StatementTypes) override;
  bool PerformDelete() override;
};

class TvxDataSetService : public TMSDataSetService {
public:
  using TMSDataSetService::TMSDataSetService;
  TvxDatasetUpdater* DatasetUpdater() const { return FDatasetUpdater; }

protected:
  void CreateDataSetUpdater() override;

private:
  TvxDatasetUpdater* FDatasetUpdater = nullptr;   // owned by the base
};

// Quotes a table or column name as a T-SQL identifier: [name], a dotted name part by
// part; parts already in brackets stay as they are.
QString QuoteIdentifier(const QString& AName);
