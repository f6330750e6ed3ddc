// Generated change statements (TvxDatasetViewUpdate) and the dataset's update service
// (IgnoreSQL, the identity read-back, failing deletes handed to UpdateErrorHook),
// against the stand-in seeded with the sample business schema.

#include <gtest/gtest.h>

#include "tests/component/vxdatabase/viewupdate/ViewUpdateFixture.h"

namespace {

::testing::Environment* const gGui = ::testing::AddGlobalTestEnvironment(new DatasetGuiEnvironment);

// Orders() lists acName as ignored, so the statements generated from this view's columns leave it
// out; the rest of the columns, apart from the key, feed the update, insert and refresh texts.
const QString kOrders = QStringLiteral(
    "select anQId, acSubject, acName, acNote, anQty, adTimeIns, anUserIns, adTimeChg, anUserChg from vHE_Order order by anQId");

// --- settings, without a server --------------------------------------------------------

TEST(ViewUpdateSettings, GenerationNeedsATableAndKeys) {
  // There is no database here, so only the settings and the statement texts are tested.
  TvxDataset d;
  TvxDatasetViewUpdate& v = *d.ViewUpdate();
  // A hand-written update text goes in first, so the test can see whether generation overwrote it.
  d.SQLUpdate().SetText(QStringLiteral("update own set x = 1"));
  v.SetTableForUpdate(QStringLiteral("tHE_Order"));
  // Enabling does not stick while no primary fields are set, even with a table named.
  v.SetEnabledSQLChange(true);
  EXPECT_FALSE(v.EnabledSQLChange());
  // With generation off, applying keeps the hand-written text.
  v.ApplyIUDSQLToOwnerDataset();
  EXPECT_EQ(d.SQLUpdate().Text().trimmed(), QStringLiteral("update own set x = 1"));

  // Keys are deduplicated without regard to case and sorted: "b;a;B" drops B as a repeat of b and
  // becomes "a;b". Setting them also turns generation on.
  v.SetPrimaryFields(QStringLiteral("b;a;B"));
  EXPECT_EQ(v.PrimaryFields(), QStringLiteral("a;b"));
  EXPECT_TRUE(v.EnabledSQLChange());
  // Switching off holds until keys are set again, which turns it back on.
  v.SetEnabledSQLChange(false);
  EXPECT_FALSE(v.EnabledSQLChange());
  v.SetPrimaryFields(QStringLiteral("anQId"));
  EXPECT_TRUE(v.EnabledSQLChange());

  // Clear keeps the switch and the synonyms but forgets table and keys.
  v.PrimaryFieldsSyn().Add(QStringLiteral("anQId=Q.anQId"));
  // Clear forgets the table and keys, so generation reads as off again.
  v.Clear();
  EXPECT_FALSE(v.EnabledSQLChange());
  EXPECT_EQ(v.PrimaryFieldsSyn().Count(), 1);
}

TEST(ViewUpdateSettings, IgnoredAndNotUpdatableFields) {
  TvxDataset d;
  TvxDatasetViewUpdate& v = *d.ViewUpdate();
  // The later ACNAME repeats acName apart from case, so only the first spelling is kept.
  v.SetIgnoreFields(QStringLiteral("acName;ACNAME"));
  EXPECT_EQ(v.IgnoreFields(), QStringLiteral("acName"));
  // anQId counts as ignored although only acName was listed, and the lookup ignores case.
  EXPECT_TRUE(v.IsFieldIgnored(QStringLiteral("ANQID")));
  EXPECT_TRUE(v.IsFieldIgnored(QStringLiteral("acname")));
  EXPECT_FALSE(v.IsFieldIgnored(QStringLiteral("acNote")));
  // The not-updatable list drops case-only repeats in the same way as the ignore list.
  v.AddNotUpdatableField(QStringLiteral("acSubject"));
  v.AddNotUpdatableField(QStringLiteral("ACSUBJECT"));
  EXPECT_EQ(v.NotUpdatableFields(), QStringLiteral("acSubject"));
  EXPECT_FALSE(v.IsFieldUpdatable(QStringLiteral("acSubject")));
  EXPECT_TRUE(v.IsFieldUpdatable(QStringLiteral("acNote")));

  TvxDataset copy;
  v.SetTableForUpdate(QStringLiteral("tHE_Order"));
  v.SetPrimaryFields(QStringLiteral("anQId"));
  // AssignTo carries the view-update settings into the copy. Its switch reads on because a table
  // and keys came with them.
  d.AssignTo(&copy);
  EXPECT_EQ(copy.ViewUpdate()->TableForUpdate(), QStringLiteral("tHE_Order"));
  EXPECT_EQ(copy.ViewUpdate()->NotUpdatableFields(), QStringLiteral("acSubject"));
  EXPECT_TRUE(copy.ViewUpdate()->EnabledSQLChange());
}

TEST(ViewUpdateSettings, IdentifiersAreQuoted) {
  // Each part separated by a dot is bracketed on its own. A part already in brackets is not
  // bracketed twice, and a ] inside a name is doubled.
  EXPECT_EQ(QuoteIdentifier(QStringLiteral("tHE_Order")), QStringLiteral("[tHE_Order]"));
  EXPECT_EQ(QuoteIdentifier(QStringLiteral("dbo.tHE_Order")), QStringLiteral("[dbo].[tHE_Order]"));
  EXPECT_EQ(QuoteIdentifier(QStringLiteral("[dbo].odd]name")), QStringLiteral("[dbo].[odd]]name]"));
}

// --- the statements as the row's state makes them -------------------------------------

class ViewUpdateServer : public BusinessSchemaServer {
protected:
  // Table, keys and ignored fields are set before Open, and the statements checked after Open are
  // generated from them.
  TvxDataset& Orders(TComponent* AOwner = nullptr) {
    TvxDataset& d = NewDataset(kOrders, AOwner);
    d.ViewUpdate()->SetTableForUpdate(QStringLiteral("tHE_Order"));
    d.ViewUpdate()->SetPrimaryFields(QStringLiteral("anQId"));
    d.ViewUpdate()->SetIgnoreFields(QStringLiteral("acName"));
    d.Open();
    return d;
  }
  QString OrderCount() { return Value(QStringLiteral("select count(*) from tHE_Order")); }
};

TEST_F(ViewUpdateServer, StatementsFollowTheStateOfTheRow) {
  // In the update, the change audit columns take GetDate() and the fixture's user id 7 instead of
  // parameters. The key is matched on its OLD_ value, while delete and refresh use the plain key
  // parameter.
  TvxDataset& d = Orders();
  // Browse state: every column takes part.
  EXPECT_EQ(d.SQLUpdate().Text().trimmed(),
            QStringLiteral("update [tHE_Order] set [acSubject]=:acSubject,[acNote]=:acNote,[anQty]=:anQty,"
                           "[adTimeIns]=:adTimeIns,[anUserIns]=:anUserIns,[adTimeChg] = GetDate(),[anUserChg] = 7 "
                           "where [anQId] = :OLD_anQId"));
  EXPECT_EQ(d.SQLDelete().Text().trimmed(), QStringLiteral("delete from [tHE_Order] where [anQId] = :anQId"));
  // Refresh reads from the view, not from the table it updates, and the key is left out of the
  // column list.
  EXPECT_EQ(d.SQLRefresh().Text().trimmed(),
            QStringLiteral("select [acSubject],[acNote],[anQty],[adTimeIns],[anUserIns],[adTimeChg],[anUserChg] "
                           "from vHE_Order where [anQId] = :anQId"));

  // Edit: the changed column and the change's audit columns.
  d.Edit();
  // Editing one field narrows the modified list to that field plus the two change audit columns.
  d.FieldByName(QStringLiteral("acNote"))->SetAsString(QStringLiteral("changed"));
  EXPECT_EQ(d.ViewUpdate()->LastModifiedFields(), QStringLiteral("acNote,adTimeChg,anUserChg"));
  EXPECT_EQ(d.ViewUpdate()->UpdateSQL(),
            QStringLiteral("update [tHE_Order] set [acNote]=:acNote,[adTimeChg] = GetDate(),[anUserChg] = 7 "
                           "where [anQId] = :OLD_anQId"));
  d.Cancel();

  // Insert: the set columns and every audit column; the new key comes back.
  d.Append();
  d.FieldByName(QStringLiteral("acSubject"))->SetAsString(QStringLiteral("BETA"));
  // Only the set column and all four audit columns are inserted, and the key is omitted. The
  // second line fills :anQId from the server's identity function only when no key was given.
  EXPECT_EQ(d.ViewUpdate()->InsertSQL(),
            QStringLiteral("insert into [tHE_Order]([acSubject],[adTimeIns],[anUserIns],[adTimeChg],[anUserChg]) "
                           "values(:acSubject,GetDate(),7,GetDate(),7)\r\n"
                           "if (:anQId is null) set :anQId = (select anQId from fXQ_GetSingleScope_Identity(''))"));
  d.Cancel();
}

TEST_F(ViewUpdateServer, KeySynonymsNameTheColumn) {
  TvxDataset& d = NewDataset(kOrders);
  // The synonym is added before the table and keys, so generation writes its right-hand side,
  // unbracketed, in place of the key column.
  d.ViewUpdate()->PrimaryFieldsSyn().Add(QStringLiteral("anQId=tHE_Order.anQId"));
  d.ViewUpdate()->SetTableForUpdate(QStringLiteral("tHE_Order"));
  d.ViewUpdate()->SetPrimaryFields(QStringLiteral("anQId"));
  d.Open();
  EXPECT_EQ(d.SQLDelete().Text().trimmed(), QStringLiteral("delete from [tHE_Order] where tHE_Order.anQId = :anQId"));
  EXPECT_TRUE(d.SQLUpdate().Text().trimmed().endsWith(QStringLiteral("where tHE_Order.anQId = :OLD_anQId")));
  // The synonym reaches the server as written.
  d.Delete();
  // The seed's three orders minus the deleted one leave 2.
  EXPECT_EQ(OrderCount(), QStringLiteral("2"));
}

// --- posting and deleting through the view ----------------------------------------------

TEST_F(ViewUpdateServer, PostAndDeleteThroughTheJoinChangeTheTable) {
  TvxDataset& d = Orders();
  d.Append();
  d.FieldByName(QStringLiteral("acSubject"))->SetAsString(QStringLiteral("BETA"));
  d.FieldByName(QStringLiteral("acNote"))->SetAsString(QStringLiteral("fourth"));
  d.FieldByName(QStringLiteral("anQty"))->SetAsInteger(4);
  // Posting the appended row runs the generated insert, whose second line brings the new key back
  // into anQId.
  d.Post();
  // The key the server gave the row is in the row.
  const QString id = d.FieldByName(QStringLiteral("anQId"))->AsString();
  ASSERT_FALSE(id.isEmpty());
  // The new key is the table's largest, so it is the row just inserted.
  EXPECT_EQ(id, Value(QStringLiteral("select max(anQId) from tHE_Order")));
  EXPECT_EQ(Value(QStringLiteral("select acNote from tHE_Order where anQId = ") + id), QStringLiteral("fourth"));
  // The audit columns were filled by the server and the statement.
  EXPECT_EQ(Value(QStringLiteral("select anUserIns from tHE_Order where anQId = ") + id), QStringLiteral("7"));
  EXPECT_EQ(Value(QStringLiteral("select case when adTimeIns is null then 0 else 1 end from tHE_Order where anQId = ") + id),
            QStringLiteral("1"));

  // Locate finds the seed row through the view, and only anQty is changed on it.
  ASSERT_TRUE(d.Locate(QStringLiteral("anQId"), {Variant(1)}));
  d.Edit();
  d.FieldByName(QStringLiteral("anQty"))->SetAsInteger(10);
  d.Post();
  EXPECT_EQ(Value(QStringLiteral("select anQty from tHE_Order where anQId = 1")), QStringLiteral("10"));
  EXPECT_EQ(Value(QStringLiteral("select acNote from tHE_Order where anQId = 1")), QStringLiteral("first"));
  EXPECT_EQ(Value(QStringLiteral("select anUserChg from tHE_Order where anQId = 1")), QStringLiteral("7"));
  EXPECT_EQ(Value(QStringLiteral("select case when adTimeChg is null then 0 else 1 end from tHE_Order where anQId = 1")),
            QStringLiteral("1"));
  // Of the seed's rows only the edited one has a change time.
  EXPECT_EQ(Value(QStringLiteral("select count(*) from tHE_Order where anQId <= 3 and adTimeChg is not null")),
            QStringLiteral("1"));

  ASSERT_TRUE(d.Locate(QStringLiteral("anQId"), {Variant(2)}));
  d.Delete();
  EXPECT_EQ(Value(QStringLiteral("select count(*) from tHE_Order where anQId = 2")), QStringLiteral("0"));
  // 3 seed rows + 1 insert - 1 delete = 3.
  EXPECT_EQ(OrderCount(), QStringLiteral("3"));
}

// --- IgnoreSQL ------------------------------------------------------------------------

struct IgnoreCase {
  // Suffix for the generated test name.
  const char* name;
  // The statement type put into IgnoreSQL.
  TStatementType type;
  // The change made on the dataset while that type is ignored.
  void (*change)(TvxDataset& d);
};

// The note "ignored" is what the count query below looks for, so an insert changes both halves of
// its result.
void AppendRow(TvxDataset& d) {
  d.Append();
  d.FieldByName(QStringLiteral("acSubject"))->SetAsString(QStringLiteral("ACME"));
  d.FieldByName(QStringLiteral("acNote"))->SetAsString(QStringLiteral("ignored"));
  d.Post();
}
void EditRow(TvxDataset& d) {
  d.First();
  d.Edit();
  d.FieldByName(QStringLiteral("acNote"))->SetAsString(QStringLiteral("ignored"));
  d.Post();
}
void DeleteRow(TvxDataset& d) {
  d.First();
  d.Delete();
}

class IgnoreSQLTest : public ViewUpdateServer, public ::testing::WithParamInterface<IgnoreCase> {};

TEST_P(IgnoreSQLTest, SendsNothingForTheIgnoredType) {
  TvxDataset& d = Orders();
  d.SetIgnoreSQL(TStatementTypes{GetParam().type});
  // The result reads "rows/notes equal to 'ignored'", "3/0" for the seed. An insert, an edit or a
  // delete each changes it if it reaches the server.
  const QString before = Value(QStringLiteral(
      "select cast(count(*) as varchar(10)) + '/' + cast(sum(case when acNote = 'ignored' then 1 else 0 end) as varchar(10)) "
      "from tHE_Order"));
  GetParam().change(d);
  EXPECT_EQ(Value(QStringLiteral(
                "select cast(count(*) as varchar(10)) + '/' + cast(sum(case when acNote = 'ignored' then 1 else 0 end) as varchar(10)) "
                "from tHE_Order")),
            before);
  // The updater is taken from the dataset's service. PerformSQL returns false for an ignored type
  // whatever text it is given.
  auto* updater = dynamic_cast<TvxDataSetService&>(d.DataSetService()).DatasetUpdater();
  ASSERT_NE(updater, nullptr);
  EXPECT_FALSE(updater->PerformSQL(QStringLiteral("select 1"), TStatementTypes{GetParam().type}));
  // Without IgnoreSQL the same change reaches the server (the rows read again first).
  d.SetIgnoreSQL(TStatementTypes{});
  // Refresh makes the second change act on the server's rows rather than on whatever the ignored
  // change left in the dataset.
  d.Refresh();
  GetParam().change(d);
  EXPECT_NE(Value(QStringLiteral(
                "select cast(count(*) as varchar(10)) + '/' + cast(sum(case when acNote = 'ignored' then 1 else 0 end) as varchar(10)) "
                "from tHE_Order")),
            before);
}

// Each case is named after its name field, giving
// Types/IgnoreSQLTest.SendsNothingForTheIgnoredType/Insert and so on.
INSTANTIATE_TEST_SUITE_P(Types, IgnoreSQLTest,
                         ::testing::Values(IgnoreCase{"Insert", TStatementType::stInsert, AppendRow},
                                           IgnoreCase{"Update", TStatementType::stUpdate, EditRow},
                                           IgnoreCase{"Delete", TStatementType::stDelete, DeleteRow}),
                         [](const ::testing::TestParamInfo<IgnoreCase>& i) { return std::string(i.param.name); });

// --- a failing delete and the host's hook ----------------------------------------------

struct HookCase {
  // Suffix for the generated test name.
  const char* name;
  // Whether the dataset is owned by a TDataModule.
  bool dataModuleOwner;
  // Value given to UpdateErrorHookOff.
  bool hookOff;
  // Value the hook writes into Action.
  uint8_t action;
  // Whether exactly one hook call is expected.
  bool hookCalled;
  // What Delete is expected to do.
  enum { Raises, Aborts, Dropped } outcome;
};

class UpdateErrorHookTest : public ViewUpdateServer, public ::testing::WithParamInterface<HookCase> {
protected:
  // The hook is global and its lambda captures this test's locals by reference, so it is cleared
  // before the base teardown and is never called after they are gone.
  void TearDown() override {
    UpdateErrorHook = nullptr;
    UpdateErrorHookOff = false;
    ViewUpdateServer::TearDown();
  }
};

TEST_P(UpdateErrorHookTest, FailingDeleteGoesToTheHost) {
  const HookCase& c = GetParam();
  // The owner is kept in the fixture, whose TearDown releases the dataset before it.
  if (c.dataModuleOwner) owner = std::make_unique<TDataModule>();
  TvxDataset& d = Orders(owner.get());
  // The delete names a table the server does not have: it fails there (208).
  d.ViewUpdate()->SetTableForUpdate(QStringLiteral("tHE_OrderArchive"));
  // The dataset was opened with tHE_Order's statements. Applying regenerates them so the delete
  // names the missing table.
  d.ViewUpdate()->ApplyIUDSQLToOwnerDataset();
  QStringList calls;
  // Each call records whether the dataset is d, whether the message names the table, and both
  // ints; a single "1|1|0|0" is expected.
  UpdateErrorHook = [&](TDataSet* DataSet, const Exception& E, uint8_t& Action, int a, int b) {
    calls << QStringLiteral("%1|%2|%3|%4").arg(DataSet == &d).arg(E.Message().contains(QStringLiteral("tHE_OrderArchive"))).arg(a).arg(b);
    // Per the case table, 0 raises again, 1 aborts and 2 drops the error.
    Action = c.action;
  };
  UpdateErrorHookOff = c.hookOff;
  d.First();
  switch (c.outcome) {
    case HookCase::Raises: EXPECT_THROW(d.Delete(), EMSError); break;
    case HookCase::Aborts: EXPECT_THROW(d.Delete(), EAbort); break;
    case HookCase::Dropped: EXPECT_NO_THROW(d.Delete()); break;
  }
  // The hook runs only when the owner is a data module and the switch is off.
  EXPECT_EQ(calls, c.hookCalled ? QStringList{QStringLiteral("1|1|0|0")} : QStringList{});
  // The delete never reached a real table, so the server still holds 3 orders in every case.
  EXPECT_EQ(OrderCount(), QStringLiteral("3"));
  // A raised or aborted delete keeps the row; a dropped error lets the row go from the view.
  EXPECT_EQ(d.RecordCount(), c.outcome == HookCase::Dropped ? 2 : 3);
}

// The last two cases ask to drop the error, yet the delete still raises, because the hook is
// skipped without a data-module owner or with the switch on.
INSTANTIATE_TEST_SUITE_P(
    Actions, UpdateErrorHookTest,
    ::testing::Values(HookCase{"RaiseAgain", true, false, 0, true, HookCase::Raises},
                      HookCase{"AbortSilently", true, false, 1, true, HookCase::Aborts},
                      HookCase{"DropTheError", true, false, 2, true, HookCase::Dropped},
                      HookCase{"NoHostOwner", false, false, 2, false, HookCase::Raises},
                      HookCase{"HookSwitchedOff", true, true, 2, false, HookCase::Raises}),
    [](const ::testing::TestParamInfo<HookCase>& i) { return std::string(i.param.name); });

}  // namespace
