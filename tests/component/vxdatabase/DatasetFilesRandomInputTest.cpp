// Bounded random inputs for the property the dataset file fuzz target checks
// (fuzz/DatasetFileChecks.h), in every build: valid files of each format with pieces cut,
// changed, repeated or inserted, and texts built from the tokens the readers react to.
// The seed is fixed, so a failure repeats.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <random>

#include "fuzz/DatasetFileChecks.h"
#include "platform/FormatSettings.h"

namespace {

using namespace vxfuzz;

// The same test runs once per file kind.
class DatasetFileRandomInput : public testing::TestWithParam<TDatasetFileKind> {
protected:
  // Invariant format settings make the written numbers and dates independent of the machine's
  // locale.
  ScopedFormatSettings invariant{TFormatSettings::Invariant()};
  QTemporaryDir dir;
  // The fixed seed gives the same 300 mutations on every run, so a failing case repeats.
  std::mt19937 rng{20261213};
  // Returns a uniform value in [0, n-1]. For n <= 0 it returns 0, so an empty buffer never builds
  // an invalid distribution range.
  int below(int n) { return n <= 0 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng); }

  QByteArray fileOf(TDatasetFileKind kind) {
    // Indexed by the kind value, so the order must follow TDatasetFileKind. Both dBASE kinds write
    // a .dbf.
    static const char* ext[] = {"csv", "dbf", "dbf", "xml", "vtd"};
    const QString name = QStringLiteral("seed.") + QLatin1String(ext[kind]);
    TVirtualTable t;
    DefineTarget(t);
    t.Open();
    t.AppendRecord({1, "O'Neil;x", Variant::FromDate(45000), "two\r\nlines", QByteArray("\0\1\x1f", 3)});
    t.AppendRecord({2, Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()});
    t.AppendRecord({3, u"Zoë", Variant::FromDate(1), "", QByteArray()});
    const QString p = dir.filePath(name);
    switch (kind) {
      case dfCsv: TdbFunctions::ExportDatasetToTXT(&t, p, u';'); break;
      case dfDbf: case dfDbfMemo: TdbFunctions::ExportDatasetToDBF(&t, p); break;
      case dfXml: TdbFunctions::ExportDatasetToXML(&t, p, QStringLiteral("R")); break;
      default: TdbFunctions::ExportDatasetToVTD(&t, p); break;
    }
    // For the memo kind, the bytes returned are those of the .dbt file written next to the .dbf.
    QFile f(kind == dfDbfMemo ? QString(p).replace(QStringLiteral(".dbf"), QStringLiteral(".dbt")) : p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QByteArray mutate(QByteArray b) {
    static const QByteArray tokens[] = {"'", "''", ";", "\r\n", "NULL", "<V>", "</V>", "<Row>", "null=\"true\"",
                                        "\xff\xff\x08", "\x0d", "\x1a", "*", "9999999999", "\0\0\0\0", "\xff\xff\xff\x7f"};
    // Applies 1 to 4 edits, and stops early once a truncation has emptied the buffer.
    const int edits = 1 + below(4);
    for (int e = 0; e < edits && !b.isEmpty(); ++e) {
      const int at = below(int(b.size()));
      switch (below(5)) {
        case 0: b.truncate(at); break;
        case 1: b[at] = char(below(256)); break;
        case 2: b.insert(at, tokens[below(16)]); break;
        case 3: b.remove(at, 1 + below(16)); break;
        // Copies up to 39 bytes from a random place into another random place.
        default: b.insert(at, b.mid(below(int(b.size())), below(40))); break;
      }
    }
    return b;
  }
};

TEST_P(DatasetFileRandomInput, ImportsEndCleanly) {
  const TDatasetFileKind kind = GetParam();
  const QByteArray valid = fileOf(kind);
  // The memo kind also needs a valid table file to read its memos through.
  const QByteArray table = kind == dfDbfMemo ? fileOf(dfDbf) : QByteArray();
  ASSERT_FALSE(valid.isEmpty());
  EXPECT_EQ(CheckDatasetFileImport(kind, valid, table, dir.path()), QString()) << "the valid file";
  for (int i = 0; i < 300; ++i) {
    const QByteArray input = mutate(valid);
    const QString error = CheckDatasetFileImport(kind, input, table, dir.path());
    // The failing input is printed in Base64, so the case can be replayed byte for byte.
    ASSERT_EQ(error, QString()) << "case " << i << ": " << input.toBase64().constData();
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DatasetFileRandomInput, testing::Values(dfCsv, dfDbf, dfDbfMemo, dfXml, dfVtd),
                         [](const testing::TestParamInfo<TDatasetFileKind>& i) {
                           return std::string(DatasetFileKindName(i.param));
                         });

}  // namespace
