// Field and row texts, Base64 of blobs, the INSERT file and the delimited file of
// TdbFunctions and TvxCSV.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "DatasetFilesSupport.h"
#include "component/vxdatabase/vxCSV.h"
#include "component/vxdatabase/vxDbFunctions.h"
#include "lib/vxLibAnsi.h"
#include "platform/FormatSettings.h"
#include "platform/StringList.h"

using namespace datasetfiles;

namespace {

TFormatSettings WithDecimal(QChar c) {
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.DecimalSeparator = c;
  fs.ThousandSeparator = c == u',' ? u'.' : u',';
  return fs;
}

class DatasetText : public testing::Test {
protected:
  ScopedFormatSettings invariant{TFormatSettings::Invariant()};
  QTemporaryDir dir;
  QString path(const QString& name) const { return dir.filePath(name); }
  static QByteArray bytesOf(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Writes a file; the table it imports into: Id integer, Name string, open.
  QString file(const char* name, const QByteArray& bytes) {
    QFile f(path(QString::fromLatin1(name)));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }
  static void idAndName(TVirtualTable& t) {
    t.FieldDefs().Add(QStringLiteral("Id"), TFieldType::ftInteger);
    t.FieldDefs().Add(QStringLiteral("Name"), TFieldType::ftString, 20);
    t.Open();
  }
  // Integer 7, string O'Neil, null text.
  void smallTable(TVirtualTable& t) {
    t.FieldDefs().Add(QStringLiteral("Id"), TFieldType::ftInteger);
    t.FieldDefs().Add(QStringLiteral("Name"), TFieldType::ftString, 20);
    t.FieldDefs().Add(QStringLiteral("Note"), TFieldType::ftString, 20);
    t.Open();
    t.AppendRecord({7, "O'Neil", Variant::Null()});
  }
};

TEST_F(DatasetText, RowAndColumnNamesFollowTheFieldTextRules) {
  TVirtualTable t;
  smallTable(t);
  EXPECT_EQ(TdbFunctions::DatasetRowToText(&t, u';'), QStringLiteral("7;'O''Neil';NULL"));
  EXPECT_EQ(TdbFunctions::DatasetColumnNamesToText(&t, u';'), QStringLiteral("'Id';'Name';'Note'"));
  EXPECT_EQ(TdbFunctions::DatasetFieldToText(t.Fields(1), u'"'), QStringLiteral("\"O'Neil\""));
}

TEST_F(DatasetText, FieldTextsOfEveryType) {
  TCompressingTable t;
  DefineAllTypes(t);
  t.Open();
  FillAllTypes(t);
  t.First();
  const QStringList expected = {"1", "'Anna'", "'Anna'", "3", "1099511627776", "2.5", "12.3456", "True", "5/17/1990",
                                "2/29/2024 13:45:30", "8:05:00", "QSBub3Rl", QString::fromLatin1(BinaryBytes().toBase64())};
  for (int i = 0; i < t.FieldCount(); ++i)
    EXPECT_EQ(TdbFunctions::DatasetFieldToText(t.Fields(i), u'\''), expected[i]) << t.Fields(i)->FieldName().toStdString();
  EXPECT_TRUE(TCBlobStream::HasHeader(t.Stored(t.Fields(12)).constData(), 300)) << "the blob is stored compressed";
  t.Next();
  EXPECT_EQ(TdbFunctions::DatasetFieldToText(t.Fields(1), u'\''), QStringLiteral("NULL"));
  EXPECT_EQ(TdbFunctions::DatasetFieldToText(t.Fields(12), u'\''), QStringLiteral("NULL"));
}

TEST_F(DatasetText, FloatsUseTheLocaleDecimalSeparator) {
  TVirtualTable t;
  t.FieldDefs().Add(QStringLiteral("F"), TFieldType::ftFloat);
  t.Open();
  t.AppendRecord({2.5});
  for (QChar sep : {QChar(u'.'), QChar(u',')}) {
    ScopedFormatSettings s(WithDecimal(sep));
    EXPECT_EQ(TdbFunctions::DatasetFieldToText(t.Fields(0), u'\''), QStringLiteral("2") + sep + u'5');
    TField* f = t.Fields(0);
    t.Edit();
    TdbFunctions::TextToDatasetField(QStringLiteral("3") + sep + QStringLiteral("75"), f, u'\'');
    EXPECT_DOUBLE_EQ(f->AsFloat(), 3.75);
    t.Cancel();
  }
}

TEST_F(DatasetText, TextToFieldClearsOnNullOrEmptyAndUnquotesStrings) {
  TVirtualTable t;
  smallTable(t);
  TField* name = t.Fields(1);
  struct Case {
    const char* text;
    bool null;
    const char* stored;
  } cases[] = {{"NULL", true, ""}, {"", true, ""}, {"'abc'", false, "abc"}, {"'O''Neil'", false, "O'Neil"},
               {"abc", false, "abc"}, {"null", false, "null"}, {"'NULL'", false, "NULL"}, {"''", false, ""}};
  for (const Case& c : cases) {
    t.Edit();
    TdbFunctions::TextToDatasetField(QString::fromUtf8(c.text), name, u'\'');
    EXPECT_EQ(name->IsNull(), c.null) << c.text;
    if (!c.null) {
      EXPECT_EQ(name->AsString(), QString::fromUtf8(c.stored)) << c.text;
    }
    t.Cancel();
  }
  t.Edit();
  TField* id = t.Fields(0);
  EXPECT_THROW(TdbFunctions::TextToDatasetField(QStringLiteral("seven"), id, u'\''), Exception);
  t.Cancel();
}

TEST_F(DatasetText, Base64OfStreams) {
  TMemoryStream m;
  m.WriteBytes("abc");
  EXPECT_EQ(TdbFunctions::StreamToUUEncodedString(m), QStringLiteral("YWJj")) << "from the start, whatever the position";
  TMemoryStream empty;
  EXPECT_EQ(TdbFunctions::StreamToUUEncodedString(empty), QString());
  TMemoryStream out;
  out.WriteBytes("old content");
  TdbFunctions::UUEncodedStringToStream(QStringLiteral("YWJjZA=="), out);
  EXPECT_EQ(out.Data(), QByteArray("abcd"));
  TdbFunctions::UUEncodedStringToStream(QStringLiteral("YWJ"), out);
  EXPECT_TRUE(out.Data().isEmpty()) << "a length that is not a multiple of 4 decodes to nothing";
}

TEST_F(DatasetText, InsertFileLeavesOutNullsAndBlobsAndSkipsEmptyRecords) {
  TVirtualTable t;
  t.FieldDefs().Add(QStringLiteral("Id"), TFieldType::ftInteger);
  t.FieldDefs().Add(QStringLiteral("Name"), TFieldType::ftString, 20);
  t.FieldDefs().Add(QStringLiteral("Note"), TFieldType::ftString, 20);
  t.FieldDefs().Add(QStringLiteral("Memo"), TFieldType::ftMemo);
  t.FieldDefs().Add(QStringLiteral("F"), TFieldType::ftFloat);
  t.FieldDefs().Add(QStringLiteral("D"), TFieldType::ftDate);
  t.FieldDefs().Add(QStringLiteral("B"), TFieldType::ftBoolean);
  t.Open();
  const Variant N = Variant::Null();
  t.AppendRecord({1, "A", N, "memo", N, N, N});
  t.AppendRecord({N, N, N, "only a memo", N, N, N});
  t.AppendRecord({2, u"Zoë's", N, N, 2.5, Variant::FromDate(DateTime::EncodeDate(2024, 1, 31)), true});
  ScopedFormatSettings comma(WithDecimal(u','));
  ASSERT_TRUE(TdbFunctions::ExportDatasetToSQL(&t, path("t.sql"), QStringLiteral("T")));
  EXPECT_EQ(vxAnsi::ToUnicode(bytesOf(path("t.sql"))),
            QStringLiteral("INSERT INTO T(Id, Name) VALUES (1, 'A');\r\n"
                           "INSERT INTO T(Id, Name, F, D, B) VALUES (2, 'Zoë''s', 2.5, '1/31/2024', 'True');\r\n"));
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(bytesOf(path("t.sql")).count('\xEB'), 1) << "written in the ANSI code page";
}

TEST_F(DatasetText, CsvWithHeaderLinesUpNamesAndValuesAndReadsBack) {
  TVirtualTable t;
  idAndName(t);
  t.AppendRecord({1, "A"});
  t.AppendRecord({2, "B;'b'"});
  TvxCSV csv;
  EXPECT_EQ(csv.Delimiter(), u';');
  EXPECT_FALSE(csv.AddHeader());
  csv.SetDataset(&t);
  csv.SetFileName(path("t.csv"));
  csv.SetAddHeader(true);
  csv.ExportDatsetToCSV();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(bytesOf(path("t.csv")), QByteArray("<header>;'Id';'Name'\r\n1;1;'A'\r\n2;2;'B;''b'''\r\n"));

  TVirtualTable copy;
  idAndName(copy);
  csv.SetDataset(&copy);
  csv.SetAddHeader(false);
  csv.ImportDatasetFromCSV();
  ASSERT_EQ(copy.RecordCount(), 2);
  copy.Last();
  EXPECT_EQ(copy.Fields(0)->AsInteger(), 2);
  EXPECT_EQ(copy.Fields(1)->AsString(), QStringLiteral("B;'b'"));
  EXPECT_FALSE(copy.ControlsDisabled());
}

TEST_F(DatasetText, TxtFileHasNoHeaderSoItsFirstRecordNamesTheColumns) {
  TVirtualTable t;
  smallTable(t);
  t.AppendRecord({8, "Id", "Name"});
  ASSERT_TRUE(TdbFunctions::ExportDatasetToTXT(&t, path("t.txt"), u'|'));
  EXPECT_EQ(bytesOf(path("t.txt")), QByteArray("1|7|'O''Neil'|NULL\r\n2|8|'Id'|'Name'\r\n"));
  TVirtualTable copy;
  copy.FieldDefs().Add(QStringLiteral("O'Neil"), TFieldType::ftString, 20);
  copy.Open();
  TdbFunctions::ImportDatasetFromTxt(&copy, path("t.txt"), u'|');
  ASSERT_EQ(copy.RecordCount(), 1);
  EXPECT_EQ(copy.Fields(0)->AsString(), QStringLiteral("Id"));
}

TEST_F(DatasetText, CsvLinesOfAnotherWidthArePassedOverAndBadValuesNameTheLine) {
  const QString p = file("bad.csv", "<header>;'Id';'Name'\r\n1;1;'A'\r\n2;2\r\n\r\n3;3;'C'\r\n4;four;'D'\r\n5;5;'E'\r\n");
  TVirtualTable t;
  idAndName(t);
  TvxCSV csv;
  csv.SetDataset(&t);
  csv.SetFileName(p);
  try {
    csv.ImportDatasetFromCSV();
    FAIL() << "a value that is not an integer stops the import";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("line 6 after 2 records"))) << e.Message().toStdString();
    EXPECT_TRUE(e.Message().contains(p));
  }
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
  EXPECT_FALSE(t.ControlsDisabled());
}

TEST_F(DatasetText, CsvEndingInsideAQuoteIsDamaged) {
  const QString p = file("cut.csv", "<header>;'Id';'Name'\r\n1;1;'A'\r\n2;2;'multi\r\nline cut");
  TVirtualTable t;
  idAndName(t);
  try {
    TdbFunctions::ImportDatasetFromTxt(&t, p, u';');
    FAIL() << "a truncated file is an error";
  } catch (const EFileFormatError& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("(line 3)"))) << e.Message().toStdString();
  }
  EXPECT_THROW(TdbFunctions::ImportDatasetFromTxt(&t, path("missing.csv"), u';'), EFOpenError);
}

}  // namespace
