// Export and import of 100,000 rows to the library's delimited text (TvxCSV with a
// header; an in-memory table with an integer, a string, a float and a date) against a
// plain C program writing and reading the same text with stdio (plain_csv.c), in the
// same run (the export checks that both write the same bytes). The target is at most
// twice the plain program's time. Run:
// ./bench/csv_bench (from the build folder).

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include "component/vxdatabase/vxCSV.h"
#include "platform/DateTime.h"
#include "platform/FormatSettings.h"
#include "platform/VirtualTable.h"

extern "C" {
int plain_csv_write(const char* path, int rows);
long plain_csv_read(const char* path, int rows);
}

namespace {

constexpr int kRows = 100000;

void Define(TVirtualTable& t) {
  t.FieldDefs().Add(QStringLiteral("Id"), TFieldType::ftInteger);
  t.FieldDefs().Add(QStringLiteral("Name"), TFieldType::ftString, 40);
  t.FieldDefs().Add(QStringLiteral("Ratio"), TFieldType::ftFloat);
  t.FieldDefs().Add(QStringLiteral("Born"), TFieldType::ftDate);
  t.Open();
}

TVirtualTable& Source() {
  static TVirtualTable* t = [] {
    auto* table = new TVirtualTable;
    Define(*table);
    for (int i = 1; i <= kRows; ++i)
      table->AppendRecord({i, QStringLiteral("User O'%1").arg(i), i * 0.25,
                           Variant::FromDate(DateTime::EncodeDate(1950 + i % 50, 1 + i % 12, 1 + i % 28))});
    return table;
  }();
  return *t;
}

QTemporaryDir& Dir() {
  static QTemporaryDir dir;
  return dir;
}

QByteArray FileBytes(const QString& APath) {
  QFile f(APath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void BM_ExportCsv(benchmark::State& state) {
  ScopedFormatSettings fs(TFormatSettings::Invariant());
  TvxCSV csv;
  csv.SetDataset(&Source());
  csv.SetFileName(Dir().filePath(QStringLiteral("vx.csv")));
  csv.SetAddHeader(true);
  for (auto _ : state) csv.ExportDatsetToCSV();
  state.SetItemsProcessed(state.iterations() * kRows);
  // Like with like: the plain program writes the very same bytes.
  const QString plain = Dir().filePath(QStringLiteral("plain-check.csv"));
  plain_csv_write(plain.toLocal8Bit().constData(), kRows);
  if (FileBytes(plain) != FileBytes(csv.FileName())) state.SkipWithError("the plain program's text differs");
}

void BM_PlainExportCsv(benchmark::State& state) {
  const QByteArray path = Dir().filePath(QStringLiteral("plain.csv")).toLocal8Bit();
  for (auto _ : state) benchmark::DoNotOptimize(plain_csv_write(path.constData(), kRows));
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ImportCsv(benchmark::State& state) {
  ScopedFormatSettings fs(TFormatSettings::Invariant());
  const QString path = Dir().filePath(QStringLiteral("vx-in.csv"));
  TvxCSV csv;
  csv.SetDataset(&Source());
  csv.SetFileName(path);
  csv.SetAddHeader(true);
  csv.ExportDatsetToCSV();
  for (auto _ : state) {
    state.PauseTiming();
    TVirtualTable target;
    Define(target);
    csv.SetDataset(&target);
    state.ResumeTiming();
    csv.ImportDatasetFromCSV();
    if (target.RecordCount() != kRows) state.SkipWithError("rows lost");
    state.PauseTiming();
    target.Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PlainImportCsv(benchmark::State& state) {
  const QByteArray path = Dir().filePath(QStringLiteral("plain-in.csv")).toLocal8Bit();
  plain_csv_write(path.constData(), kRows);
  for (auto _ : state) benchmark::DoNotOptimize(plain_csv_read(path.constData(), kRows));
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Wall and processor time of both sides, three runs each, in one program run.
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_PlainExportCsv)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_PlainImportCsv)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
