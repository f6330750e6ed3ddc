/*
 * Connects a dataset's update service to its updater. The service creates the updater on first
 * request and owns it. The updater's per-row insert, update and delete steps pass the dataset's
 * matching statement text to the dataset through PerformSQL.
 */
#include "platform/odbc/MSDataSetService.h"

TMSDataSetUpdater::TMSDataSetUpdater(TMSDataSetService* AOwner) : FService(AOwner) {}

TCustomMSDataSet* TMSDataSetUpdater::DataSet() const { return FService->DataSet(); }

bool TMSDataSetUpdater::PerformSQL(const QString& SQL, TStatementTypes StatementTypes) {
  // Only the first type found in StatementTypes, in this fixed order, is applied. An empty set
  // sends nothing and returns false.
  for (TStatementType t : {TStatementType::stInsert, TStatementType::stUpdate, TStatementType::stDelete,
                           TStatementType::stRefresh, TStatementType::stLock, TStatementType::stQuery})
    if (StatementTypes.Contains(t)) {
      DataSet()->ApplyChange(t, SQL);
      return true;
    }
  return false;
}

bool TMSDataSetUpdater::PerformInsert() {
  return PerformSQL(DataSet()->SQLInsert().Text(), TStatementTypes{TStatementType::stInsert});
}

bool TMSDataSetUpdater::PerformUpdate() {
  return PerformSQL(DataSet()->SQLUpdate().Text(), TStatementTypes{TStatementType::stUpdate});
}

bool TMSDataSetUpdater::PerformDelete() {
  return PerformSQL(DataSet()->SQLDelete().Text(), TStatementTypes{TStatementType::stDelete});
}

TMSDataSetUpdater* TMSDataSetService::Updater() {
  // Creation goes through the virtual CreateDataSetUpdater, so a subclass's service installs its
  // own updater. Later calls reuse the one held in FUpdater.
  if (!FUpdater) CreateDataSetUpdater();
  return FUpdater.get();
}

void TMSDataSetService::CreateDataSetUpdater() { SetDataSetUpdater(std::make_unique<TMSDataSetUpdater>(this)); }
