#pragma once
// The update service of a server-backed dataset: how posting and deleting a row reach
// the server. A dataset creates its service on first use (CreateDataSetService); the
// service creates its updater (CreateDataSetUpdater), which runs the change statements.
// Subclasses of the dataset replace the service, and through it the updater, to take
// part in every statement:
//
//   PerformSQL(SQL, StatementTypes)  one change statement of the row being posted or
//                                    deleted; false when nothing was sent
//   PerformInsert / PerformUpdate    the per-row insert and update steps (PerformSQL of
//                                    SQLInsert / SQLUpdate)
//   PerformDelete                    the per-row delete step (PerformSQL of SQLDelete)
//
// Values a statement returns through its output parameters go back into the row being
// posted while the dataset's Options().ReturnParams is set (see MSDataSet.h).

#include <QString>
#include <memory>

#include "platform/odbc/MSDataSet.h"

class TMSDataSetService;

class TMSDataSetUpdater {
public:
  explicit TMSDataSetUpdater(TMSDataSetService* AOwner);
  virtual ~TMSDataSetUpdater() = default;
  TMSDataSetUpdater(const TMSDataSetUpdater&) = delete;
  TMSDataSetUpdater& operator=(const TMSDataSetUpdater&) = delete;

  TCustomMSDataSet* DataSet() const;
  TMSDataSetService* Service() const { return FService; }

  // Runs SQL as the statement of the first type in StatementTypes for the current row.
  virtual bool PerformSQL(const QString& SQL, TStatementTypes StatementTypes);
  virtual bool PerformInsert();
  virtual bool PerformUpdate();
  virtual bool PerformDelete();

private:
  TMSDataSetService* FService;
};

class TMSDataSetService {
public:
  explicit TMSDataSetService(TCustomMSDataSet* ADataSet) : FDataSet(ADataSet) {}
  virtual ~TMSDataSetService() = default;
  TMSDataSetService(const TMSDataSetService&) = delete;
  TMSDataSetService& operator=(const TMSDataSetService&) = delete;

  TCustomMSDataSet* DataSet() const { return FDataSet; }
  // The updater, created by CreateDataSetUpdater on first use.
  TMSDataSetUpdater* Updater();

protected:
  // The factory of the updater: creates it and installs it with SetDataSetUpdater.
  virtual void CreateDataSetUpdater();
  void SetDataSetUpdater(std::unique_ptr<TMSDataSetUpdater> AUpdater) { FUpdater = std::move(AUpdater); }

private:
  TCustomMSDataSet* FDataSet;
  std::unique_ptr<TMSDataSetUpdater> FUpdater;
};
