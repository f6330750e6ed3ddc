#include "platform/RecordStore.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every value reads back as the kind it was stored as, in a column of its own kind and
// in a column that a value of another kind turned into variants.
TEST(RecordStore, ValuesReadBackAsTheKindTheyWereStoredAs) {
  struct Case {
    const char* name;
    Variant value;
  };
  const Case cases[] = {
      {"Integer", Variant(-7)},
      {"Int64", Variant(int64_t{1} << 40)},
      {"UInt64", Variant(~uint64_t{0})},
      {"ShortInt", Variant::FromInt(-5, VarType::ShortInt)},
      {"LongWord", Variant::FromInt(4000000000LL, VarType::LongWord)},
      {"Boolean", Variant(true)},
      {"Currency", Variant(Currency{-12345})},
      {"Double", Variant(0.1)},
      {"Single", Variant::FromSingle(1.5f)},
      {"Date", Variant::FromDate(45000.25)},
      {"Text", Variant(QStringLiteral("abc"))},
      {"EmptyText", Variant(QString())},
      {"Bytes", Variant(QByteArray("\x00\x01", 2))},
      {"Array", Variant(QVector<Variant>{1, "x"})},
      {"Null", Variant::Null()},
      {"Empty", Variant()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordStore store;
    store.Insert(0, {c.value});
    store.Insert(1, {c.value});
    auto readsBack = [&] {
      for (int row = 0; row < 2; ++row) {
        const Variant back = store.Value(row, 0);
        EXPECT_EQ(back.Type(), c.value.Type()) << "row " << row;
        if (!c.value.IsEmptyOrNull()) {
          EXPECT_TRUE(back.SameValue(c.value)) << "row " << row;
        }
      }
    };
    readsBack();
    // A value of another kind turns the column into variants.
    store.Insert(2, {c.value.IsStr() ? Variant(1) : Variant(QStringLiteral("other"))});
    readsBack();
    EXPECT_TRUE(store.Value(0, 1).IsNull()) << "past the slots";
  }
}

TEST(RecordStore, AValueOfAnotherKindKeepsEveryValueOfTheColumn) {
  TRecordStore store;
  for (int i = 0; i < 3; ++i) store.Insert(i, {Variant(i)});
  store.SetValue(1, 0, Variant(QStringLiteral("x")));
  store.SetValue(2, 0, Variant::Null());
  EXPECT_EQ(store.Value(0, 0).Type(), VarType::Integer);
  EXPECT_EQ(store.Value(0, 0).ToInt(), 0);
  EXPECT_EQ(store.Value(1, 0).ToString(), QStringLiteral("x"));
  EXPECT_TRUE(store.Value(2, 0).IsNull());
  // A slot set past the row's width makes a new column; other rows read Null there.
  store.SetValue(0, 3, Variant(2.5));
  EXPECT_EQ(store.SlotCount(), 4);
  EXPECT_TRUE(store.Value(1, 3).IsNull());
  EXPECT_EQ(store.Value(0, 3).ToDouble(), 2.5);
}

// Rows go in and out at the front, the middle and the end, across the arrays' chunks
// (1024 rows each); ids follow their rows.
TEST(RecordStore, InsertsAndRemovalsAnywhereKeepTheOrderAndTheIds) {
  TRecordStore store;
  std::vector<int> expected;
  auto check = [&] {
    ASSERT_EQ(store.Count(), int(expected.size()));
    for (int row = 0; row < store.Count(); ++row) {
      ASSERT_EQ(store.Value(row, 0).ToInt(), expected[row]) << "row " << row;
      ASSERT_EQ(store.Value(row, 1).ToString(), QString::number(expected[row])) << "row " << row;
    }
  };
  auto insert = [&](int index, int v) {
    store.Insert(index, {Variant(v), Variant(QString::number(v))});
    expected.insert(expected.begin() + index, v);
  };
  for (int i = 0; i < 2500; ++i) insert(int(expected.size()), i);
  for (int i = 0; i < 1100; ++i) insert(0, -1 - i);
  insert(1500, 100000);
  check();
  const uint64_t id = store.IdAt(1500);
  for (int i = 0; i < 1200; ++i) {
    store.Remove(0);
    expected.erase(expected.begin());
  }
  store.Remove(700);
  expected.erase(expected.begin() + 700);
  store.Remove(store.Count() - 1);
  expected.pop_back();
  check();
  EXPECT_EQ(store.IndexOfId(id, 1500), 300);
  EXPECT_EQ(store.Value(300, 0).ToInt(), 100000);
  store.Clear();
  EXPECT_EQ(store.Count(), 0);
  EXPECT_EQ(store.IndexOfId(id, 0), -1);
}

TEST(RecordStore, ReplaceAndReadRowUseTheGivenWidth) {
  TRecordStore store;
  store.Insert(0, {Variant(1), Variant(QStringLiteral("a"))});
  store.Replace(0, {Variant(2)});
  TRecord row;
  store.ReadRow(0, 3, row);
  ASSERT_EQ(row.size(), 3);
  EXPECT_EQ(row[0].ToInt(), 2);
  EXPECT_EQ(row[1].ToString(), QStringLiteral("a"));
  EXPECT_TRUE(row[2].IsNull());
  EXPECT_EQ(store.Row(0).size(), 2);
}

// Texts share blocks of characters: replacing and removing them, long texts beside
// short ones, and the repacking that gives back the space of the texts let go, keep
// every row's own text.
TEST(RecordStore, TextsReplacedAndRemovedKeepEveryRowsText) {
  TRecordStore store;
  std::vector<QString> expected;
  auto text = [](int i, int round) {
    // Every 50th text is longer than a quarter block, so it gets a block of its own.
    const int repeat = i % 50 == 0 ? 3000 : 1 + i % 7;
    return QStringLiteral("r%1-%2|").arg(round).arg(i).repeated(repeat);
  };
  auto check = [&] {
    ASSERT_EQ(store.Count(), int(expected.size()));
    for (int row = 0; row < store.Count(); ++row) {
      const Variant v = store.Value(row, 0);
      ASSERT_EQ(v.Type(), VarType::String) << "row " << row;
      ASSERT_EQ(v.ToString(), expected[size_t(row)]) << "row " << row;
    }
  };
  for (int i = 0; i < 3000; ++i) {
    expected.push_back(text(i, 0));
    store.Insert(i, {Variant(expected.back())});
  }
  check();
  // Every row replaced three times: the released space is many times the live texts.
  for (int round = 1; round <= 3; ++round)
    for (int i = 0; i < store.Count(); ++i) {
      expected[size_t(i)] = text(i, round);
      store.SetValue(i, 0, Variant(expected[size_t(i)]));
    }
  check();
  // Empty texts, Null and rows removed from the front and the middle.
  store.SetValue(5, 0, Variant(QString()));
  expected[5] = QString();
  for (int i = 0; i < 1800; ++i) {
    store.Remove(i % 3 == 0 ? 0 : store.Count() / 2);
    expected.erase(expected.begin() + (i % 3 == 0 ? 0 : long(expected.size()) / 2));
  }
  check();
  store.SetValue(0, 0, Variant::Null());
  EXPECT_TRUE(store.Value(0, 0).IsNull());
  // A stored text does not follow later changes of the string it came from.
  QString source = QStringLiteral("before");
  store.Insert(store.Count(), {Variant(source)});
  source[0] = u'B';
  EXPECT_EQ(store.Value(store.Count() - 1, 0).ToString(), QStringLiteral("before"));
}

}  // namespace
