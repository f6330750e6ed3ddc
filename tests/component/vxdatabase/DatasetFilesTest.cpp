// Round trips of whole datasets through every file format of TdbFunctions, imports of
// damaged files, and the dBASE file read by an independent reader (python3-dbfread).

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "DatasetFilesSupport.h"
#include "component/vxdatabase/vxCSV.h"
#include "component/vxdatabase/vxDbFunctions.h"
#include "lib/vxLibAnsi.h"
#include "platform/FormatSettings.h"

using namespace datasetfiles;

namespace {

// A value as text that tells every difference apart (type kind, null, exact content).
QString Shown(TField* f) {
  // Nulls get a marker. Blobs show as Base64 of their saved bytes. Dates and doubles are printed
  // with 17 significant digits, so two values differing in any bit print differently.
  if (f->IsNull()) return QStringLiteral("<null>");
  if (f->IsBlob()) {
    TMemoryStream m;
    static_cast<TBlobField*>(f)->SaveToStream(m);
    return QStringLiteral("bytes:") + QString::fromLatin1(m.Data().toBase64());
  }
  const Variant v = f->Value();
  if (v.Type() == VarType::Date) return QString::number(v.ToDate(), 'g', 17);
  if (v.Type() == VarType::Double) return QString::number(v.ToDouble(), 'g', 17);
  return v.ToString();
}

// Walks from the first record to Eof, so it moves the cursor. Each value is shown as
// "Field=value".
QVector<QStringList> Rows(TDataSet& t) {
  QVector<QStringList> out;
  t.First();
  while (!t.Eof()) {
    QStringList row;
    for (int i = 0; i < t.FieldCount(); ++i) row << t.Fields(i)->FieldName() + u'=' + Shown(t.Fields(i));
    out << row;
    t.Next();
  }
  return out;
}

// One file format under test. expected maps (field name, value as written) to the text expected
// after reading back; Same means the value comes back unchanged.
struct Format {
  const char* name;
  const char* file;
  std::function<bool(TDataSet*, const QString&)> exportTo;
  std::function<void(TDataSet*, const QString&)> importFrom;
  // Which values come back otherwise: (field, written) -> expected text.
  std::function<QString(const QString&, const QString&)> expected;
};

// Lets gtest print the format's name in failure messages.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

QString Same(const QString&, const QString& v) { return v; }

// Writes a header line. It answers true whatever the export did, so only the import shows a failed
// write.
bool ExportCsvWithHeader(TDataSet* d, const QString& f) {
  TvxCSV csv;
  csv.SetDataset(d);
  csv.SetFileName(f);
  csv.SetAddHeader(true);
  csv.ExportDatsetToCSV();
  return true;
}

const Format Formats[] = {
    {"Csv", "t.csv", ExportCsvWithHeader,
     [](TDataSet* d, const QString& f) { TdbFunctions::ImportDatasetFromTxt(d, f, u';'); },
     // An empty blob is an empty Base64 text, which reads as NULL.
     [](const QString&, const QString& v) { return v == QLatin1String("bytes:") ? QStringLiteral("<null>") : v; }},
    {"Dbf", "t.dbf", TdbFunctions::ExportDatasetToDBF, TdbFunctions::ImportDatasetFromDBF,
     // dBASE IV has no NULL for text columns: a NULL string reads back empty.
     [](const QString& field, const QString& v) {
       // The Name and Wide nulls read back as empty text; every other value is expected unchanged.
       return (field == QLatin1String("Name") || field == QLatin1String("Wide")) && v == QLatin1String("<null>") ? QString() : v;
     }},
    {"Xml", "t.xml", [](TDataSet* d, const QString& f) { return TdbFunctions::ExportDatasetToXML(d, f, QStringLiteral("Users")); },
     TdbFunctions::ImportDatasetFromXML, Same},
    {"Vtd", "t.vtd", TdbFunctions::ExportDatasetToVTD, TdbFunctions::ImportDatasetFromVTD, Same},
};

class DatasetFiles : public testing::TestWithParam<Format> {
protected:
  ScopedFormatSettings invariant{TFormatSettings::Invariant()};
  QTemporaryDir dir;
  // Each format writes to its own file name inside the temporary directory.
  QString path() const { return dir.filePath(QString::fromLatin1(GetParam().file)); }

  // Writes the all-types table; the file's bytes.
  QByteArray written() {
    TCompressingTable source;
    DefineAllTypes(source);
    source.Open();
    FillAllTypes(source);
    EXPECT_TRUE(GetParam().exportTo(&source, path()));
    QFile f(path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Replaces the file's whole content with the given bytes.
  void rewrite(const QByteArray& bytes) {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
};

TEST_P(DatasetFiles, RoundTripKeepsEveryTypeNullsQuotesUnicodeAndBlobs) {
  TCompressingTable source;
  DefineAllTypes(source);
  source.Open();
  FillAllTypes(source);
  ASSERT_TRUE(GetParam().exportTo(&source, path()));

  TCompressingTable target;
  DefineAllTypes(target);
  target.Open();
  GetParam().importFrom(&target, path());
  const auto before = Rows(source);
  const auto after = Rows(target);
  ASSERT_EQ(after.size(), before.size());
  for (int r = 0; r < before.size(); ++r)
    for (int c = 0; c < before[r].size(); ++c) {
      const QString field = source.Fields(c)->FieldName();
      // Strips the "Field=" prefix. For example "Id=1" becomes "1", which is then passed through
      // the format's expected function.
      const QString value = before[r][c].mid(field.size() + 1);
      // Compared as std::string so gtest prints both texts readably.
      EXPECT_EQ(after[r][c].toStdString(), (field + u'=' + GetParam().expected(field, value)).toStdString())
          << "row " << r + 1;
    }
  target.First();
  // The first record's Data holds the 300 bytes of BinaryBytes. The raw stored bytes must carry
  // the TCBlobStream header, which shows that imports write through the dataset's compressed blob
  // stream.
  EXPECT_TRUE(TCBlobStream::HasHeader(target.Stored(target.FieldByName(QStringLiteral("Data"))).constData(), 300))
      << "imported blobs are stored through the dataset's compressed blob stream";
}

// The file is cut after 0%, 10%, 50%, 90% or 99% of its bytes. For example, 0.99 of 1000 bytes
// keeps 990. The target already holds one record (Id 99).
TEST_P(DatasetFiles, TruncatedFilesRaiseNamingTheFileAndTheDatasetStaysAsItWas) {
  const QByteArray whole = written();
  ASSERT_GT(whole.size(), 40);
  for (const double part : {0.0, 0.1, 0.5, 0.9, 0.99}) {
    const qsizetype keep = qsizetype(whole.size() * part);
    rewrite(whole.left(keep));
    TVirtualTable target;
    DefineAllTypes(target);
    target.Open();
    target.AppendRecord({99});
    try {
      GetParam().importFrom(&target, path());
      // Delimited text is read line by line: a cut between records reads as fewer rows.
      EXPECT_STREQ(GetParam().name, "Csv") << "cut at " << keep;
    } catch (const Exception& e) {
      EXPECT_TRUE(e.Message().contains(path())) << e.Message().toStdString();
      if (std::string(GetParam().name) != "Csv") {
        // For every other format the failed import must leave just the record that was there
        // before.
        EXPECT_EQ(target.RecordCount(), 1) << "cut at " << keep;
      }
    }
    // Whether or not the import raised, controls must be enabled again and the dataset must be
    // back in browse state.
    EXPECT_FALSE(target.ControlsDisabled());
    EXPECT_EQ(target.State(), TDataSetState::dsBrowse);
  }
}

// Test names come from the format names.
INSTANTIATE_TEST_SUITE_P(Formats, DatasetFiles, testing::ValuesIn(Formats),
                         [](const testing::TestParamInfo<Format>& i) { return std::string(i.param.name); });

// ---- Damage at a known place ----

class DamagedFiles : public testing::Test {
protected:
  ScopedFormatSettings invariant{TFormatSettings::Invariant()};
  QTemporaryDir dir;
  // Opening WriteOnly truncates, so the damaged bytes replace the earlier file of that name.
  // Returns the path.
  QString file(const char* name, const QByteArray& bytes) {
    const QString p = dir.filePath(QString::fromLatin1(name));
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return p;
  }
  static QByteArray read(const QString& p) {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QString exported(const char* name, const std::function<bool(TDataSet*, const QString&)>& exportTo) {
    TVirtualTable t;
    DefineAllTypes(t);
    t.Open();
    FillAllTypes(t);
    const QString p = dir.filePath(QString::fromLatin1(name));
    EXPECT_TRUE(exportTo(&t, p));
    return p;
  }
  // Only EFileFormatError is caught. Its message must name both the file and the place of the
  // damage, and the dataset must stay empty. Any other exception type fails the test.
  void expectDamaged(const QString& p, const std::function<void(TDataSet*, const QString&)>& importFrom,
                     const QString& place) {
    TVirtualTable t;
    DefineAllTypes(t);
    t.Open();
    try {
      importFrom(&t, p);
      ADD_FAILURE() << "no error for " << place.toStdString();
    } catch (const EFileFormatError& e) {
      EXPECT_TRUE(e.Message().contains(p) && e.Message().contains(place)) << e.Message().toStdString();
    }
    EXPECT_EQ(t.RecordCount(), 0);
  }
};

TEST_F(DamagedFiles, DbfNamesTheRecordColumnOrMemoBlock) {
  const QString p = exported("d.dbf", TdbFunctions::ExportDatasetToDBF);
  QByteArray dbf = read(p);
  // The dBASE header stores the header size in bytes 8-9 and the record size in bytes 10-11, both
  // little-endian.
  const int headerSize = uint8_t(dbf[8]) | uint8_t(dbf[9]) << 8;
  const int recordSize = uint8_t(dbf[10]) | uint8_t(dbf[11]) << 8;
  QByteArray badNumber = dbf;
  // headerSize + recordSize skips record 1, and +1 skips the record's deletion-flag byte. The
  // offset then lands in Id, the first column.
  badNumber[headerSize + recordSize + 1 + 10] = 'x';   // Id of record 2
  file("d.dbf", badNumber);
  expectDamaged(p, TdbFunctions::ImportDatasetFromDBF, QStringLiteral("record 2, column Id"));
  QByteArray badType = dbf;
  // Field descriptors start at byte 32, and byte 11 of a descriptor is its type, so this changes
  // the type of the first column, which the message calls "column 1".
  badType[32 + 11] = 'Q';
  file("d.dbf", badType);
  expectDamaged(p, TdbFunctions::ImportDatasetFromDBF, QStringLiteral("column 1"));
  file("d.dbf", dbf);
  const QByteArray memo = read(dir.filePath(QStringLiteral("d.dbt")));
  // Keeping only 600 bytes of the memo file breaks the memo that record 1's Data refers to.
  file("d.dbt", memo.left(600));
  expectDamaged(p, TdbFunctions::ImportDatasetFromDBF, QStringLiteral("record 1, column Data"));
  // A missing memo file raises EFOpenError, not a format error.
  QFile::remove(dir.filePath(QStringLiteral("d.dbt")));
  TVirtualTable t;
  DefineAllTypes(t);
  t.Open();
  EXPECT_THROW(TdbFunctions::ImportDatasetFromDBF(&t, p), EFOpenError) << "a missing memo file";
}

TEST_F(DamagedFiles, XmlNamesTheLine) {
  const QString p = exported("d.xml", [](TDataSet* d, const QString& f) {
    return TdbFunctions::ExportDatasetToXML(d, f, QStringLiteral("Users"));
  });
  const QByteArray xml = read(p);
  // An extra value in a row is reported with its line.
  file("d.xml", QByteArray(xml).replace("<V>Anna</V>", "<V>Anna</V><V>extra</V>"));
  expectDamaged(p, TdbFunctions::ImportDatasetFromXML, QStringLiteral("line "));
  file("d.xml", QByteArray(xml).replace("type=\"Boolean\"", "type=\"Nothing\""));
  expectDamaged(p, TdbFunctions::ImportDatasetFromXML, QStringLiteral("unknown field type"));
  file("d.xml", QByteArray(xml).replace("<V>true</V>", "<V>maybe</V>"));
  expectDamaged(p, TdbFunctions::ImportDatasetFromXML, QStringLiteral("not true or false"));
  // A root element that carries version 2 is rejected.
  file("d.xml", "<Users format=\"vxdataset\" version=\"2\"/>");
  expectDamaged(p, TdbFunctions::ImportDatasetFromXML, QStringLiteral("unknown version"));
}

TEST_F(DamagedFiles, TableFileNamesTheByte) {
  const QString p = exported("d.vtd", TdbFunctions::ExportDatasetToVTD);
  QByteArray vtd = read(p);
  // A single byte appended to a valid file is reported at the first extra byte, whose position
  // equals the original size.
  file("d.vtd", QByteArray(vtd).append('\0'));
  expectDamaged(p, TdbFunctions::ImportDatasetFromVTD, QStringLiteral("byte %1").arg(vtd.size()));
  // A file holding only this short opening text is reported at byte 0.
  file("d.vtd", QByteArray("VXVTD\n\x1A"));
  expectDamaged(p, TdbFunctions::ImportDatasetFromVTD, QStringLiteral("byte 0"));
}

// The XML and table-file exports return false, both for an empty root name and for a missing
// directory, while the dBASE export raises.
TEST(DatasetFileExports, XmlAndTableFileAnswerFalseOnErrors) {
  TVirtualTable t;
  DefineAllTypes(t);
  t.Open();
  QTemporaryDir dir;
  EXPECT_FALSE(TdbFunctions::ExportDatasetToXML(&t, dir.filePath(QStringLiteral("x.xml")), QString()));
  EXPECT_FALSE(TdbFunctions::ExportDatasetToXML(&t, dir.filePath(QStringLiteral("no/such/x.xml")), QStringLiteral("R")));
  EXPECT_FALSE(TdbFunctions::ExportDatasetToVTD(&t, dir.filePath(QStringLiteral("no/such/x.vtd"))));
  EXPECT_THROW(TdbFunctions::ExportDatasetToDBF(&t, dir.filePath(QStringLiteral("no/such/x.dbf"))), Exception);
}

// ---- dBASE read by an independent reader, and a table defined from the file ----

class DbfFile : public testing::Test {
protected:
  ScopedFormatSettings invariant{TFormatSettings::Invariant()};
  QTemporaryDir dir;
  // The all-types table written as a dBASE file.
  QString exported() {
    TVirtualTable t;
    DefineAllTypes(t);
    t.Open();
    FillAllTypes(t);
    const QString p = dir.filePath(QStringLiteral("people.dbf"));
    EXPECT_TRUE(TdbFunctions::ExportDatasetToDBF(&t, p));
    return p;
  }
};

// Decoding is strict cp1252, so any text byte that code page cannot decode makes the script fail
// with a nonzero exit code.
TEST_F(DbfFile, DbfreadReadsTheTableAndItsMemos) {
  const QString p = exported();
  QProcess py;
  py.start(QStringLiteral(VX_PYTHON3), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp1252', char_decode_errors='strict')
print([f.name + f.type for f in t.fields])
for r in t:
    print(repr([r['Id'], r['Name'], r['Wide'], r['Big'], r['Ratio'], r['Price'], r['Active'], str(r['Born']), r['Seen'], r['Note']]))
)"), p});
  // Allows up to 60 s for the interpreter to finish.
  ASSERT_TRUE(py.waitForFinished(60000));
  ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  const QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  // One line of field names and types, followed by the four rows.
  ASSERT_EQ(lines.size(), 5);
  // Seen and At are written as character columns. Big, Ratio and Price are written as numeric
  // columns.
  EXPECT_EQ(lines[0], QStringLiteral("['IdN', 'NameC', 'WideC', 'SmallN', 'BigN', 'RatioN', 'PriceN', 'ActiveL', 'BornD', "
                                     "'SeenC', 'AtC', 'NoteM', 'DataM']"));
  // Currency{123456} reads as 12.3456, so currency is stored with four decimal places.
  EXPECT_EQ(lines[1], QStringLiteral("[1, 'Anna', 'Anna', 1099511627776, 2.5, 12.3456, True, '1990-05-17', "
                                     "'2024-02-29 13:45:30.000', 'A note']"));
  // Row 2's nulls read as empty text in character columns, None in numeric, logical and memo
  // columns, and 'None' for the date because the script applies str() to it. Row 3 is not checked.
  EXPECT_EQ(lines[2], QStringLiteral("[2, '', '', None, None, None, None, 'None', '', None]"));
  // -(1 << 62) is -4611686018427387904, and Currency{-99999} reads as -9.9999.
  EXPECT_EQ(lines[4].toStdString(), std::string("[4, 'O\\'Neil; \"x\", a;b', 'Zoë café ±', -4611686018427387904, -1.25e-07, -9.9999, True, "
                                     "'1899-12-30', '1753-01-01 00:00:01.000', \"two\\r\\nlines; 'quoted'\"]"));
}

// Importing into a dataset without field definitions creates them from the dBASE columns. Small
// becomes Integer, Big and Price become Float, Seen and At become fixed-size strings, and Data
// becomes a memo.
TEST_F(DbfFile, AnUndefinedDatasetTakesItsStructureFromTheColumns) {
  const QString p = exported();
  TVirtualTable fresh;
  TdbFunctions::ImportDatasetFromDBF(&fresh, p);
  ASSERT_TRUE(fresh.Active());
  QStringList types;
  for (const TFieldDef& d : fresh.FieldDefs()) types << d.Name + u':' + FieldTypeName(d.DataType) + u':' + QString::number(d.Size);
  EXPECT_EQ(types.join(u' '),
            QStringLiteral("Id:Integer:0 Name:String:40 Wide:String:40 Small:Integer:0 Big:Float:0 "
                           "Ratio:Float:0 Price:Float:0 Active:Boolean:0 Born:Date:0 Seen:String:23 "
                           "At:String:12 Note:Memo:0 Data:Memo:0"));
  EXPECT_EQ(fresh.RecordCount(), 4);
  fresh.Last();
  // The last record's non-Latin text and line breaks survive the round trip.
  EXPECT_EQ(fresh.FieldByName(QStringLiteral("Wide"))->AsString(), QStringLiteral("Zoë café ±"));
  EXPECT_EQ(fresh.FieldByName(QStringLiteral("Note"))->AsString(), QStringLiteral("two\r\nlines; 'quoted'"));
}

}  // namespace
