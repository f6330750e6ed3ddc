#pragma once
// The SQL Server stand-in seeded with the sample business schema (business_schema.sql),
// one server per test suite, and a database component on it with the application user 7.

#include <gtest/gtest.h>

#include <memory>

#include "component/vxdatabase/vxDatabase.h"
#include "component/vxdatabase/vxDataset.h"
#include "tests/component/vxdatabase/dataset/DatasetFixture.h"
#include "tests/lib/TestSupport.h"
#include "tests/platform/odbc/StandinServer.h"

class BusinessSchemaServer : public ::testing::Test {
protected:
  static constexpr int kUserId = 7;

  static void SetUpTestSuite() {
    server = new StandinServer({QStringLiteral("--seed"), QStringLiteral(VX_BUSINESS_SCHEMA)});
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(server->Port(), 0) << server->Error().toStdString();
    db = std::make_unique<TvxDatabase>();
    db->SetServer(server->Server());
    db->SetDatabaseName(QStringLiteral("XQSample"));
    db->SetUsername(QStringLiteral("sa"));
    db->SetPassword(StandinServer::Password());
    db->SetanUserID(kUserId);
    db->Connect();
    // Every test starts from the seed's rows.
    db->ExecScript(QStringLiteral(
        "delete from tHE_Order; delete from tHE_SetSubj; delete from tHR_Prsn; delete from tXQ_KeyChangeLog;"
        "delete from tXQ_SysConInfo;"
        "set identity_insert tHE_Order on;"
        "insert into tHE_Order (anQId, acSubject, acNote, anQty) values (1, 'ACME', N'first', 1), (2, 'ACME', N'second', 2),"
        "  (3, 'BETA', N'third', 3);"
        "set identity_insert tHE_Order off;"
        "insert into tHE_SetSubj (acSubject, acName, acRegNo) values ('ACME', N'Acme d.o.o.', '100'), ('BETA', N'Beta d.d.', '200'),"
        "  ('JDOE', N'John Doe', NULL);"
        "insert into tHR_Prsn (acWorker, acName) values ('JDOE', N'John Doe')"));
  }
  void TearDown() override {
    ds.reset();
    owner.reset();
    db.reset();
  }

  // A dataset over SQL bound to the component, owned by AOwner when given.
  TvxDataset& NewDataset(const QString& sql, TComponent* AOwner = nullptr) {
    ds.reset();
    ds = std::make_unique<TvxDataset>(AOwner);
    ds->SetDatabase(db.get());
    ds->SQL().SetText(sql);
    return *ds;
  }
  // The first column of the first row of a query, as text ("<null>" for NULL, "" for no row).
  QString Value(const QString& sql) {
    TvxDataset q;
    q.SetDatabase(db.get());
    q.SetDontHandleException(true);
    q.SQL().SetText(sql);
    q.Open();
    if (q.Eof()) return QString();
    const TField* f = q.Fields(0);
    return f->IsNull() ? QStringLiteral("<null>") : f->AsString();
  }

  static inline StandinServer* server = nullptr;
  std::unique_ptr<TvxDatabase> db;
  std::unique_ptr<TDataModule> owner;
  std::unique_ptr<TvxDataset> ds;
};
