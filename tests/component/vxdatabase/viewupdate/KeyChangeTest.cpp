// Key change procedures: a changed key of a subject carried through the referring orders
// by the schema's procedure, the referential-check switch around it, the map read from
// fXQ_GetPksFieldsAndProc, a person's key carried by the subject's procedure in the
// person procedure's place, and a failing key change inside the dataset's transaction.

#include <gtest/gtest.h>

#include "tests/component/vxdatabase/viewupdate/ViewUpdateFixture.h"

namespace {

::testing::Environment* const gGui = ::testing::AddGlobalTestEnvironment(new DatasetGuiEnvironment);

class KeyChangeServer : public BusinessSchemaServer {
protected:
  // The subjects, updated through generated statements, with the key change procedures on.
  TvxDataset& Subjects(const QString& riTable = QStringLiteral("tHE_SetSubj")) {
    TvxDataset& d = NewDataset(QStringLiteral(
        "select anQId, acSubject, acName, acRegNo, adTimeChg, anUserChg from tHE_SetSubj order by acSubject"));
    d.ViewUpdate()->SetTableForUpdate(QStringLiteral("tHE_SetSubj"));
    d.ViewUpdate()->SetPrimaryFields(QStringLiteral("anQId"));
    d.SetRITable(riTable);
    d.Open();
    return d;
  }
  void Change(TvxDataset& d, const char* subject, const char* field, const QString& value) {
    ASSERT_TRUE(d.Locate(QStringLiteral("acSubject"), {Variant(QString::fromLatin1(subject))}));
    d.Edit();
    d.FieldByName(QString::fromLatin1(field))->SetAsString(value);
  }
  QString Orders(const char* subject) {
    return Value(QStringLiteral("select count(*) from tHE_Order where acSubject = '%1'").arg(QString::fromLatin1(subject)));
  }
  QString Log() {
    return Value(QStringLiteral(
        "select acProc + ' ' + acOldValue + '>' + acNewValue + ' rc=' + cast(anConInfoRC as varchar(5)) + ' rows=' + "
        "cast(anRows as varchar(5)) from tXQ_KeyChangeLog"));
  }
};

TEST_F(KeyChangeServer, ChangedKeyIsCarriedThroughTheReferringTable) {
  TvxDataset& d = Subjects();
  int calls = 0;
  db->OnBeforeChangePKey = [&](TComponent* Sender) {
    EXPECT_EQ(Sender, &d);
    ++calls;
  };
  Change(d, "ACME", "acSubject", QStringLiteral("ACMX"));
  d.FieldByName(QStringLiteral("acName"))->SetAsString(QStringLiteral("Acme renamed"));
  d.Post();

  EXPECT_EQ(db->AllowVxChangePKey(), cpkTrue);
  ASSERT_NE(d.slFieldsChangePKey(), nullptr);
  EXPECT_EQ(d.slFieldsChangePKey()->Values(QStringLiteral("ACSUBJECT")), QStringLiteral("[DBO].[PHE_SETSUBJ_01]"));
  EXPECT_EQ(d.slFieldsChangePKey()->Values(QStringLiteral("ACREGNO")), QStringLiteral("NULL"));
  // The generated update never writes a key column itself.
  EXPECT_FALSE(d.SQLUpdate().Text().contains(QStringLiteral("[acSubject]")));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(d.Tag() & TvxDataset::KeyChangedTag, TvxDataset::KeyChangedTag);
  EXPECT_EQ(d.FieldByName(QStringLiteral("acSubject"))->Tag() & TvxDataset::KeyChangedTag, TvxDataset::KeyChangedTag);
  EXPECT_FALSE(d.AllowRIUpdate());

  // The procedure ran once with the old and new value, under the switched-on check.
  EXPECT_EQ(Log(), QStringLiteral("pHE_SetSubj_01 ACME>ACMX rc=1 rows=2"));
  EXPECT_EQ(Orders("ACMX"), QStringLiteral("2"));
  EXPECT_EQ(Orders("ACME"), QStringLiteral("0"));
  EXPECT_EQ(Value(QStringLiteral("select acName from tHE_SetSubj where acSubject = 'ACMX'")), QStringLiteral("Acme renamed"));
  EXPECT_EQ(Value(QStringLiteral("select anUserChg from tHE_SetSubj where acSubject = 'ACMX'")), QStringLiteral("7"));
  // ... and the switch is off again.
  EXPECT_EQ(Value(QStringLiteral("select dbo.fXQ_GetConInfo(2)")), QStringLiteral("0"));

  // A post that changes no key runs no procedure and clears the marks.
  d.Edit();
  d.FieldByName(QStringLiteral("acName"))->SetAsString(QStringLiteral("Acme again"));
  d.Post();
  EXPECT_EQ(d.Tag() & TvxDataset::KeyChangedTag, 0);
  EXPECT_EQ(Value(QStringLiteral("select count(*) from tXQ_KeyChangeLog")), QStringLiteral("1"));
}

TEST_F(KeyChangeServer, KeyWithoutProcedureAllowsTheUpdateAndRunsNothing) {
  TvxDataset& d = Subjects();
  Change(d, "BETA", "acRegNo", QStringLiteral("201"));
  d.Post();
  EXPECT_EQ(d.Tag() & TvxDataset::KeyChangedTag, 0);
  EXPECT_EQ(Value(QStringLiteral("select count(*) from tXQ_KeyChangeLog")), QStringLiteral("0"));
  // Not marked, never written by the generated update.
  EXPECT_EQ(Value(QStringLiteral("select acRegNo from tHE_SetSubj where acSubject = 'BETA'")), QStringLiteral("200"));
  d.Edit();
  d.FieldByName(QStringLiteral("acRegNo"))->SetAsString(QStringLiteral("202"));
  EXPECT_TRUE(d.AllowRIUpdate());
  d.Cancel();
}

TEST_F(KeyChangeServer, WithoutRITableOnlyTheServerCheckRuns) {
  TvxDataset& d = Subjects(QString());
  Change(d, "ACME", "acName", QStringLiteral("Acme plain"));
  d.Post();
  EXPECT_EQ(db->AllowVxChangePKey(), cpkTrue);
  EXPECT_EQ(d.slFieldsChangePKey(), nullptr);
  EXPECT_TRUE(d.AllowRIUpdate());
  EXPECT_EQ(d.Tag(), 0);
}

TEST_F(KeyChangeServer, DatabaseWithoutTheSchemaFunctionHasNoKeyChanges) {
  TvxDatabase master;
  master.SetServer(server->Server());
  master.SetDatabaseName(QStringLiteral("master"));
  master.SetUsername(QStringLiteral("sa"));
  master.SetPassword(StandinServer::Password());
  master.Connect();
  TvxDataset d;
  d.SetDatabase(&master);
  d.SQL().SetText(QStringLiteral("select anQId, acSubject, acName from XQSample.dbo.tHE_SetSubj order by acSubject"));
  d.ViewUpdate()->SetTableForUpdate(QStringLiteral("XQSample.dbo.tHE_SetSubj"));
  d.ViewUpdate()->SetPrimaryFields(QStringLiteral("anQId"));
  d.SetRITable(QStringLiteral("tHE_SetSubj"));
  d.Open();
  d.First();
  d.Edit();
  d.FieldByName(QStringLiteral("acSubject"))->SetAsString(QStringLiteral("ACMZ"));
  d.Post();
  EXPECT_EQ(master.AllowVxChangePKey(), cpkFalse);
  EXPECT_EQ(d.slFieldsChangePKey(), nullptr);
  // Without the map the key is an ordinary column of the update; no procedure ran.
  EXPECT_EQ(Value(QStringLiteral("select count(*) from tHE_SetSubj where acSubject = 'ACMZ'")), QStringLiteral("1"));
  EXPECT_EQ(Orders("ACME"), QStringLiteral("2"));
  EXPECT_EQ(Value(QStringLiteral("select count(*) from tXQ_KeyChangeLog")), QStringLiteral("0"));
}

TEST_F(KeyChangeServer, FailingKeyChangeInTheTransactionLeavesBothTables) {
  TvxDataset& d = Subjects();
  d.SetAutoTransactOnPost(true);
  // BETA exists: the procedure moves ACME's orders, then fails on the subject's key.
  Change(d, "ACME", "acSubject", QStringLiteral("BETA"));
  d.FieldByName(QStringLiteral("acName"))->SetAsString(QStringLiteral("lost"));
  EXPECT_THROW(d.Post(), EMSError);
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Orders("ACME"), QStringLiteral("2"));
  EXPECT_EQ(Orders("BETA"), QStringLiteral("1"));
  EXPECT_EQ(Value(QStringLiteral("select acName from tHE_SetSubj where acSubject = 'ACME'")), QStringLiteral("Acme d.o.o."));
  EXPECT_EQ(Value(QStringLiteral("select count(*) from tXQ_KeyChangeLog")), QStringLiteral("0"));
  EXPECT_EQ(Value(QStringLiteral("select dbo.fXQ_GetConInfo(2)")), QStringLiteral("0"));
  d.Cancel();
}

TEST_F(KeyChangeServer, PersonKeyIsCarriedByTheSubjectProcedure) {
  db->ExecSQL(QStringLiteral("insert into tHE_Order (acSubject, acNote, anQty) values ('JDOE', N'tools', 1)"));
  TvxDataset& d = NewDataset(QStringLiteral("select anQId, acWorker, acName, adTimeChg, anUserChg from tHR_Prsn"));
  d.ViewUpdate()->SetTableForUpdate(QStringLiteral("tHR_Prsn"));
  d.ViewUpdate()->SetPrimaryFields(QStringLiteral("anQId"));
  d.SetRITable(QStringLiteral("tHR_Prsn"));
  d.Open();
  ASSERT_TRUE(d.Locate(QStringLiteral("acWorker"), {Variant(QStringLiteral("JDOE"))}));
  d.Edit();
  d.FieldByName(QStringLiteral("acWorker"))->SetAsString(QStringLiteral("JDOX"));
  d.FieldByName(QStringLiteral("acName"))->SetAsString(QStringLiteral("John Doe Jr."));
  d.Post();

  ASSERT_NE(d.slFieldsChangePKey(), nullptr);
  EXPECT_EQ(d.slFieldsChangePKey()->Values(QStringLiteral("ACWORKER")), QStringLiteral("[DBO].[PHR_PRSN_01]"));
  // The subject's procedure ran in the person procedure's place, with the person's old
  // and new code, under the switched-on check; the person procedure never ran.
  EXPECT_EQ(Log(), QStringLiteral("pHE_SetSubj_01 JDOE>JDOX rc=1 rows=1"));
  EXPECT_EQ(Value(QStringLiteral("select count(*) from tXQ_KeyChangeLog")), QStringLiteral("1"));
  EXPECT_EQ(Orders("JDOX"), QStringLiteral("1"));
  EXPECT_EQ(Value(QStringLiteral("select count(*) from tHE_SetSubj where acSubject = 'JDOX'")), QStringLiteral("1"));
  EXPECT_EQ(Value(QStringLiteral("select acName from tHR_Prsn where acWorker = 'JDOX'")), QStringLiteral("John Doe Jr."));
  EXPECT_EQ(Value(QStringLiteral("select count(*) from tHR_Prsn where acWorker = 'JDOE'")), QStringLiteral("0"));
  // ... and the switch is off again.
  EXPECT_EQ(Value(QStringLiteral("select dbo.fXQ_GetConInfo(2)")), QStringLiteral("0"));
}

TEST_F(KeyChangeServer, MapHandedByTheHostIsUsedAsItStands) {
  TvxDataset& d = Subjects();
  auto* map = new TStringList();
  map->Add(QStringLiteral("ACSUBJECT=[DBO].[PHE_SETSUBJ_01]"));
  d.SetslFieldsChangePKey(map);
  Change(d, "ACME", "acSubject", QStringLiteral("ACMY"));
  d.Post();
  EXPECT_EQ(d.slFieldsChangePKey(), map);
  EXPECT_EQ(Log(), QStringLiteral("pHE_SetSubj_01 ACME>ACMY rc=1 rows=2"));
  EXPECT_EQ(Orders("ACMY"), QStringLiteral("2"));
  EXPECT_EQ(Value(QStringLiteral("select dbo.fXQ_GetConInfo(2)")), QStringLiteral("0"));
  // Clear of the view update object frees the map.
  d.ViewUpdate()->Clear();
  EXPECT_EQ(d.slFieldsChangePKey(), nullptr);
}

}  // namespace
