/*
 * Tests of the in-memory TDataSet and what works with it: the closed, browse, insert and edit
 * states and their errors, navigation and its Bof and Eof flags, bookmarks, Locate, the order of
 * events, default and form-declared fields, conversions from assigned values to field text, text
 * handlers and display formats, data links reached through a TDataSource, and parameter typing.
 * Each test builds its own dataset; the People fixture supplies an open one with four field
 * definitions.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "platform/Dataset.h"

namespace {

// A table of people held in memory: Id integer (required), Name string(10), Born date, Paid currency.
class People : public ::testing::Test {
protected:
  void SetUp() override {
    ds.SetName(QStringLiteral("People"));
    // The fourth argument marks Id as required, which RequiredFieldMustHaveAValue relies on.
    ds.FieldDefs().Add(QStringLiteral("Id"), TFieldType::ftInteger, 0, true);
    ds.FieldDefs().Add(QStringLiteral("Name"), TFieldType::ftString, 10);
    ds.FieldDefs().Add(QStringLiteral("Born"), TFieldType::ftDate);
    ds.FieldDefs().Add(QStringLiteral("Paid"), TFieldType::ftCurrency);
    ds.Open();
  }
  // Posts each row, so the dataset is back in browse state with the cursor on the new row.
  void add(int id, const QString& name) {
    ds.Append();
    ds.FieldByName(QStringLiteral("Id"))->SetAsInteger(id);
    ds.FieldByName(QStringLiteral("Name"))->SetAsString(name);
    ds.Post();
  }
  // Walks from the first row and looks up the field as "name", relying on the case-insensitive
  // lookup; it leaves the cursor at Eof.
  QStringList names() {
    QStringList out;
    for (ds.First(); !ds.Eof(); ds.Next()) out << ds.FieldByName(QStringLiteral("name"))->AsString();
    return out;
  }
  TDataSet ds;
};

// Every cursor and editing operation on a dataset that was never opened raises the same message,
// and none of them changes the state or creates a row.
TEST(DatasetClosed, OperationsRaiseTheClosedDatasetError) {
  TDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("A"), TFieldType::ftInteger);
  const std::vector<std::function<void()>> ops = {
      [&] { ds.First(); }, [&] { ds.Next(); },   [&] { ds.Last(); },   [&] { ds.Prior(); },
      [&] { ds.Append(); }, [&] { ds.Edit(); },  [&] { ds.Post(); },   [&] { ds.Delete(); },
      [&] { ds.Insert(); }, [&] { ds.Cancel(); },
  };
  for (const auto& op : ops) {
    try {
      op();
      // An operation that returns normally is a failure of the test.
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("Cannot perform this operation on a closed dataset"));
    }
  }
  EXPECT_EQ(ds.State(), TDataSetState::dsInactive);
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(ds.RecordCount(), 0);
}

TEST_F(People, StateMachineThroughAppendEditPostCancelDelete) {
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.IsEmpty());

  ds.Append();
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  EXPECT_FALSE(ds.IsEmpty());
  // The appended row is not posted yet: it has no record number, though the dataset already counts
  // as not empty.
  EXPECT_EQ(ds.RecNo(), -1);
  ds.FieldByName(QStringLiteral("Id"))->SetAsInteger(1);
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.RecNo(), 1);

  ds.Edit();
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  ds.FieldByName(QStringLiteral("Id"))->SetAsInteger(2);
  // OldValue keeps the value from before the edit, which Cancel then restores.
  EXPECT_EQ(ds.FieldByName(QStringLiteral("Id"))->OldValue().ToInt(), 1);
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName(QStringLiteral("Id"))->AsInteger(), 1);

  ds.Append();
  ds.Cancel();   // an insert that is cancelled leaves nothing
  EXPECT_EQ(ds.RecordCount(), 1);

  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_TRUE(ds.Eof());
  // Deleting from an empty dataset raises.
  EXPECT_THROW(ds.Delete(), EDatabaseError);
}

TEST_F(People, WritingOutsideEditModeAndReadOnlyFieldsAreRefused) {
  add(1, QStringLiteral("Ann"));
  TField* name = ds.FieldByName(QStringLiteral("Name"));
  try {
    name->SetAsString(QStringLiteral("x"));
    FAIL();
  } catch (const EDatabaseError& e) {
    // The message begins with the dataset's name set in SetUp.
    EXPECT_EQ(e.Message(), QStringLiteral("People: Dataset not in edit or insert mode"));
  }
  name->SetReadOnly(true);
  ds.Edit();
  // A read-only field refuses writes even when the dataset is in edit mode.
  EXPECT_THROW(name->SetAsString(QStringLiteral("x")), EDatabaseError);
}

TEST_F(People, RequiredFieldMustHaveAValue) {
  ds.Append();
  ds.FieldByName(QStringLiteral("Name"))->SetAsString(QStringLiteral("Nobody"));
  try {
    ds.Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("People: Field 'Id' must have a value"));
  }
  // A failed Post keeps the insert, so the caller can fill in Id and post again.
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);   // the row is still being edited
}

TEST_F(People, FieldByNameIgnoresCaseAndReportsMissingFields) {
  EXPECT_EQ(ds.FieldByName(QStringLiteral("NAME")), ds.FindField(QStringLiteral("name")));
  EXPECT_EQ(ds.FindField(QStringLiteral("Missing")), nullptr);
  try {
    ds.FieldByName(QStringLiteral("Missing"));
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("People: Field 'Missing' not found"));
  }
}

TEST_F(People, NavigationFlags) {
  for (int i = 1; i <= 3; ++i) add(i, QStringLiteral("P%1").arg(i));
  ds.First();
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  ds.Next();
  EXPECT_FALSE(ds.Bof());
  EXPECT_EQ(ds.RecNo(), 2);
  ds.Last();
  // Last already sets Eof on the last row; a Next there does not move.
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 3);
  ds.Next();   // stays on the last row
  EXPECT_EQ(ds.RecNo(), 3);
  ds.Prior();
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_FALSE(ds.Eof());
  ds.SetRecNo(1);
  ds.Prior();
  EXPECT_TRUE(ds.Bof());
  // From row 1 only two rows lie ahead, so MoveBy(5) stops on row 3 and returns the distance
  // actually moved, 2.
  EXPECT_EQ(ds.MoveBy(5), 2);
  EXPECT_EQ(ds.RecNo(), 3);
}

TEST_F(People, NavigationPostsAPendingEdit) {
  add(1, QStringLiteral("Ann"));
  add(2, QStringLiteral("Bob"));
  ds.First();
  ds.Edit();
  ds.FieldByName(QStringLiteral("Name"))->SetAsString(QStringLiteral("Anna"));
  // Moving to another row posts the pending edit first, so "Anna" is stored.
  ds.Next();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(names(), (QStringList{"Anna", "Bob"}));
}

TEST_F(People, InsertGoesBeforeTheCurrentRowAndDeleteFromTheFrontEmptiesTheTable) {
  add(1, QStringLiteral("A"));
  add(3, QStringLiteral("C"));
  ds.Last();
  // Insert on the last row C puts the new row before it, so B becomes row 2.
  ds.Insert();
  ds.FieldByName(QStringLiteral("Id"))->SetAsInteger(2);
  ds.FieldByName(QStringLiteral("Name"))->SetAsString(QStringLiteral("B"));
  ds.Post();
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(names(), (QStringList{"A", "B", "C"}));
  ds.First();
  while (!ds.Eof()) ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_TRUE(ds.IsEmpty());
}

TEST_F(People, BookmarksSurviveChangesToOtherRows) {
  for (int i = 1; i <= 4; ++i) add(i, QStringLiteral("P%1").arg(i));
  ds.SetRecNo(3);
  const TBookmark b = ds.GetBookmark();
  ds.First();
  // Deleting row 1 shifts P3 from row 3 to row 2, yet the bookmark still finds it; deleting P3
  // itself makes the bookmark invalid.
  ds.Delete();
  EXPECT_TRUE(ds.BookmarkValid(b));
  ds.GotoBookmark(b);
  EXPECT_EQ(ds.FieldByName(QStringLiteral("Name"))->AsString(), QStringLiteral("P3"));
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(b));
  EXPECT_THROW(ds.GotoBookmark(b), EDatabaseError);
}

TEST_F(People, LocateFindsByOneOrMoreFields) {
  add(1, QStringLiteral("Ann"));
  add(2, QStringLiteral("Bob"));
  // With true the comparison ignores case, so "bob" finds Bob; with false the same search fails.
  EXPECT_TRUE(ds.Locate(QStringLiteral("Name"), {Variant("bob")}, true));
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_FALSE(ds.Locate(QStringLiteral("Name"), {Variant("bob")}, false));
  // Several fields are separated by ";" and take their values in the same order.
  EXPECT_TRUE(ds.Locate(QStringLiteral("Id;Name"), {Variant(1), Variant("Ann")}));
  EXPECT_EQ(ds.RecNo(), 1);
}

// Only the events assigned here are logged; OnNewRecord comes between BeforeInsert and
// AfterInsert, and Delete from edit state logs no post events.
TEST_F(People, EventsFireInTheFrameworksOrder) {
  QStringList log;
  auto rec = [&](const char* name) { return [&log, name](TDataSet*) { log << QString::fromLatin1(name); }; };
  ds.BeforeInsert = rec("BeforeInsert");
  ds.AfterInsert = rec("AfterInsert");
  ds.OnNewRecord = rec("OnNewRecord");
  ds.BeforePost = rec("BeforePost");
  ds.AfterPost = rec("AfterPost");
  ds.BeforeEdit = rec("BeforeEdit");
  ds.AfterEdit = rec("AfterEdit");
  ds.BeforeDelete = rec("BeforeDelete");
  ds.AfterDelete = rec("AfterDelete");
  ds.BeforeClose = rec("BeforeClose");
  ds.AfterClose = rec("AfterClose");
  ds.Append();
  ds.FieldByName(QStringLiteral("Id"))->SetAsInteger(1);
  ds.Post();
  ds.Edit();
  ds.Delete();
  ds.Close();
  EXPECT_EQ(log, (QStringList{"BeforeInsert", "OnNewRecord", "AfterInsert", "BeforePost", "AfterPost", "BeforeEdit",
                              "AfterEdit", "BeforeDelete", "AfterDelete", "BeforeClose", "AfterClose"}));
}

// Default fields are built from FieldDefs on Open, with the size from the definition, and freed on
// Close.
TEST_F(People, DefaultFieldsGoAwayOnCloseAndComeBackOnOpen) {
  EXPECT_TRUE(ds.DefaultFields());
  EXPECT_EQ(ds.FieldCount(), 4);
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 0);
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 4);
  EXPECT_EQ(ds.FieldByName(QStringLiteral("Name"))->Size(), 10);
}

// A field owned by the form binds by name, ignoring case ("CODE" to "Code"), so the dataset uses
// it instead of default fields; it outlives Close and leaves the dataset only when unbound.
TEST(DatasetPersistentFields, FormDeclaredFieldsBindToDefinitionsAndSurviveClose) {
  TComponent form;
  TDataSet ds(&form);
  auto* f = new TStringField(&form);
  f->SetFieldName(QStringLiteral("CODE"));
  f->SetSize(3);
  f->SetDataSet(&ds);
  ds.FieldDefs().Add(QStringLiteral("Code"), TFieldType::ftString, 3);
  ds.Open();
  EXPECT_FALSE(ds.DefaultFields());
  ds.Append();
  f->SetAsString(QStringLiteral("ABCD"));   // longer than the field: cut to its size
  ds.Post();
  EXPECT_EQ(ds.FieldByName(QStringLiteral("code"))->AsString(), QStringLiteral("ABC"));
  EXPECT_THROW(f->SetDataSet(nullptr), EDatabaseError) << "fields stay bound while the dataset is open";
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 1);
  f->SetDataSet(nullptr);
  EXPECT_EQ(ds.FieldCount(), 0);
}

TEST(DatasetPersistentFields, RebindingWhileOpenIsRefused) {
  TDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("A"), TFieldType::ftInteger);
  ds.Open();
  TIntegerField f;
  f.SetFieldName(QStringLiteral("A"));
  EXPECT_THROW(f.SetDataSet(&ds), EDatabaseError);
}

// Field conversions: one row per (field type, assigned value) with the text read back
// or the error expected.
TEST(FieldConversions, AssignAndReadBack) {
  // Invariant format settings make texts such as "2.5" and "7/4/2023" independent of the machine's
  // locale.
  ScopedFormatSettings point(TFormatSettings::Invariant());
  struct Case { TFieldType type; Variant in; const char* asString; bool error; };
  // 2 to the 40th overflows Integer but not Largeint, 40000 overflows Smallint and -1 is below
  // Byte; an empty text gives Integer no error and reads back empty; Currency rounds to four
  // decimals (1.23456 to 1.2346); Date drops the time of day.
  const Case cases[] = {
      {TFieldType::ftInteger, Variant("42"), "42", false},
      {TFieldType::ftInteger, Variant(" 7 "), "7", false},
      {TFieldType::ftInteger, Variant("4.2"), "", true},
      {TFieldType::ftInteger, Variant(int64_t(1) << 40), "", true},
      {TFieldType::ftSmallint, Variant(40000), "", true},
      {TFieldType::ftByte, Variant(-1), "", true},
      {TFieldType::ftLargeint, Variant(int64_t(1) << 40), "1099511627776", false},
      {TFieldType::ftInteger, Variant(""), "", false},
      {TFieldType::ftFloat, Variant("2.5"), "2.5", false},
      {TFieldType::ftFloat, Variant("x"), "", true},
      {TFieldType::ftCurrency, Variant(1.23456), "1.2346", false},
      {TFieldType::ftBoolean, Variant("t"), "True", false},
      {TFieldType::ftBoolean, Variant("FALSE"), "False", false},
      {TFieldType::ftBoolean, Variant("maybe"), "", true},
      {TFieldType::ftBoolean, Variant(0), "False", false},
      {TFieldType::ftDate, Variant("2023-07-04 10:30"), "7/4/2023", false},
      {TFieldType::ftDate, Variant("not a date"), "", true},
      {TFieldType::ftDateTime, Variant("2023-07-04 10:30"), "7/4/2023 10:30:00", false},
      {TFieldType::ftTime, Variant("10:30:05"), "10:30:05", false},
      {TFieldType::ftString, Variant(12.5), "12.5", false},
      {TFieldType::ftWideString, Variant(QStringLiteral("ž€")), "ž€", false},
      {TFieldType::ftMemo, Variant(QByteArray("abc")), "abc", false},
      {TFieldType::ftBlob, Variant(QByteArray("\x01\x02", 2)), "\x01\x02", false},
      {TFieldType::ftGuid, Variant("{00000000-0000-0000-0000-000000000001}"), "{00000000-0000-0000-0000-000000000001}", false},
  };
  for (const Case& c : cases) {
    TDataSet ds;
    // String types need a size; 40 holds every text in the table.
    ds.FieldDefs().Add(QStringLiteral("F"), c.type, IsStringType(c.type) ? 40 : 0);
    ds.Open();
    ds.Append();
    TField* f = ds.Fields(0);
    const QString label = FieldTypeName(c.type) + QStringLiteral(" <- ") +
                          (c.in.IsStr() ? c.in.ToString() : c.in.TypeName());
    // Error cases never post; each case has its own dataset, so a failed assignment cannot affect
    // the next.
    if (c.error) {
      EXPECT_THROW(f->SetValue(c.in), EDatabaseError) << label.toStdString();
      continue;
    }
    f->SetValue(c.in);
    ds.Post();
    EXPECT_EQ(f->AsString(), QString::fromUtf8(c.asString)) << label.toStdString();
  }
}

TEST(FieldConversions, NullAndTextHandlers) {
  TDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("N"), TFieldType::ftInteger);
  ds.FieldDefs().Add(QStringLiteral("M"), TFieldType::ftMemo);
  ds.Open();
  ds.Append();
  TField* n = ds.Fields(0);
  EXPECT_TRUE(n->IsNull());
  // A NULL integer reads as 0 and as empty text.
  EXPECT_EQ(n->AsInteger(), 0);
  EXPECT_EQ(n->AsString(), QString());
  // OnSetText replaces the conversion: "abcd" stores its length, 4; OnGetText's flag tells
  // DisplayText ("#4") from Text ("4").
  n->OnSetText = [](TField* f, const QString& t) { f->SetAsInteger(t.size()); };
  n->OnGetText = [](TField* f, QString& t, bool display) { t = display ? QStringLiteral("#") + f->AsString() : f->AsString(); };
  n->SetText(QStringLiteral("abcd"));
  EXPECT_EQ(n->AsInteger(), 4);
  EXPECT_EQ(n->DisplayText(), QStringLiteral("#4"));
  EXPECT_EQ(n->Text(), QStringLiteral("4"));
  n->Clear();
  EXPECT_TRUE(n->IsNull());
  TField* m = ds.Fields(1);
  EXPECT_EQ(m->DisplayText(), QString());
  m->SetAsString(QStringLiteral("text"));
  // A memo with a value shows "(MEMO)" as its display text, and nothing when NULL, while AsString
  // still gives the content.
  EXPECT_EQ(m->DisplayText(), QStringLiteral("(MEMO)"));
  EXPECT_EQ(m->AsString(), QStringLiteral("text"));
}

TEST(FieldConversions, DisplayFormatAppliesToShownTextOnly) {
  ScopedFormatSettings point(TFormatSettings::Invariant());
  TDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("Amount"), TFieldType::ftFloat);
  ds.Open();
  ds.Append();
  TField* f = ds.Fields(0);
  f->SetDisplayFormat(QStringLiteral("#,##0.00"));
  f->SetAsFloat(1234.5);
  EXPECT_EQ(f->DisplayText(), QStringLiteral("1,234.50"));
  EXPECT_EQ(f->AsString(), QStringLiteral("1234.5"));
  EXPECT_EQ(f->Text(), QStringLiteral("1,234.50"));   // editing falls back to the display format
  f->SetEditFormat(QStringLiteral("0.0"));
  // Once an edit format is set, Text uses it instead of the display format.
  EXPECT_EQ(f->Text(), QStringLiteral("1234.5"));
}

struct CountingLink : TDataLink {
  // Counts each callback so the test can check how often the dataset notified the link.
  int changed = 0, scrolled = 0, active = 0, record = 0;
  void DataSetChanged() override { ++changed; }
  void DataSetScrolled(int) override { ++scrolled; }
  void ActiveChanged() override { ++active; }
  void RecordChanged(TField*) override { ++record; }
};

TEST(DataSource, LinksHearChangesUnlessControlsAreDisabled) {
  TDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("A"), TFieldType::ftInteger);
  TDataSource src;
  src.SetDataSet(&ds);
  CountingLink link;
  link.SetDataSource(&src);
  const int activeBefore = link.active;
  ds.Open();
  EXPECT_GT(link.active, activeBefore);
  ds.Append();
  ds.Fields(0)->SetAsInteger(1);
  // Setting a field notifies RecordChanged once; the Post then brings one DataSetChanged.
  EXPECT_EQ(link.record, 1);
  ds.Post();
  EXPECT_EQ(link.changed, 1);
  ds.DisableControls();
  for (int i = 0; i < 5; ++i) ds.AppendRecord({Variant(i)});
  EXPECT_EQ(link.changed, 1);
  ds.EnableControls();
  // While controls are disabled the five appends notify nothing; EnableControls sends a single
  // DataSetChanged.
  EXPECT_EQ(link.changed, 2);   // one refresh for everything that happened meanwhile
  ds.First();
  EXPECT_EQ(link.scrolled, 1);
}

TEST(DataSource, DestroyingTheDatasetUnbindsTheSource) {
  TDataSource src;
  {
    TDataSet ds;
    src.SetDataSet(&ds);
  }
  // Destroying the dataset clears the source's pointer to it.
  EXPECT_EQ(src.DataSet(), nullptr);
}

TEST(Params, TypeFollowsTheFirstValueAndNamesIgnoreCase) {
  TParams ps;
  ps.Add(QStringLiteral("Id"));
  ps.Add(QStringLiteral("Name"));
  ps.ParamByName(QStringLiteral("ID")).SetValue(Variant(5));
  EXPECT_EQ(ps.ParamByName(QStringLiteral("id")).DataType(), TFieldType::ftInteger);
  // The type is fixed by the first value; a later text value leaves it Integer.
  ps.ParamByName(QStringLiteral("Id")).SetValue(Variant("x"));   // type stays once set
  EXPECT_EQ(ps.ParamByName(QStringLiteral("id")).DataType(), TFieldType::ftInteger);
  ps.ParamByName(QStringLiteral("name")).SetAsWideString(QStringLiteral("y"));
  EXPECT_EQ(ps.Items(1).DataType(), TFieldType::ftWideString);
  // A new parameter with no value is NULL; an unknown name raises.
  EXPECT_TRUE(TParam().IsNull());
  EXPECT_THROW(ps.ParamByName(QStringLiteral("nope")), EDatabaseError);
}

}  // namespace
