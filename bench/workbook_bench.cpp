// 100,000 rows to the XML workbook format: the dataset export (TvxXQExportToXLS over
// a dataset, with its title row and fitted column widths) against a plain C program
// that writes the same cells with libxlsxwriter directly, in the same run. The target
// is within 1.3 times the plain program. Run: ./bench/workbook_bench (from the build folder).

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <vector>

#include "bench/plain_xlsxwriter.h"
#include "lib/vxLibExprt.h"

namespace {

constexpr int kRows = 100000;

std::vector<bench_row> Rows() {
  std::vector<bench_row> rows(kRows);
  for (int i = 0; i < kRows; ++i) bench_make_row(i, &rows[i]);
  return rows;
}

// The same rows in a dataset, the date as its TDateTime (the same serial from 1900 on).
void Fill(TDataSet& ds, const std::vector<bench_row>& rows) {
  ds.FieldDefs().Add(QStringLiteral("acUserID"), TFieldType::ftString, 30);
  ds.FieldDefs().Add(QStringLiteral("acSubject"), TFieldType::ftWideString, 60);
  ds.FieldDefs().Add(QStringLiteral("anQId"), TFieldType::ftInteger);
  ds.FieldDefs().Add(QStringLiteral("anAmount"), TFieldType::ftFloat);
  ds.FieldDefs().Add(QStringLiteral("adTimeChg"), TFieldType::ftDateTime);
  ds.FieldDefs().Add(QStringLiteral("abActive"), TFieldType::ftBoolean);
  ds.Open();
  for (const bench_row& r : rows)
    ds.AppendRecord({Variant(QString::fromUtf8(r.user)), Variant(QString::fromUtf8(r.subject)),
                     Variant(static_cast<int>(r.qid)), Variant(r.amount), Variant::FromDate(r.changed),
                     Variant(r.active != 0)});
}

void BM_PlainLibxlsxwriter(benchmark::State& state) {
  const std::vector<bench_row> rows = Rows();
  QTemporaryDir dir;
  const QByteArray path = dir.filePath(QStringLiteral("plain.xlsx")).toUtf8();
  for (auto _ : state)
    if (plain_write_xlsx(path.constData(), rows.data(), kRows) != 0) state.SkipWithError("libxlsxwriter failed");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainLibxlsxwriter)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DatasetExport(benchmark::State& state) {
  TDataSet ds;
  Fill(ds, Rows());
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("export.xlsx"));
  for (auto _ : state) TvxXQExportToXLS::Execute(path, &ds);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DatasetExport)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
