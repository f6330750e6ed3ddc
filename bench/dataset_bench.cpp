// Opening a SELECT of 100,000 rows (an int, two varchar(50), a datetime) from the SQL
// Server stand-in and reading every field:
//   BM_DatasetOpenAndRead   TvxDataset bound to a TvxDatabase: Open, walk, read each field
//   BM_PlainOdbcFetch       the same rows through the same ODBC driver with SQLFetch /
//                           SQLGetData in plain C (plain_odbc_fetch.c), over TLS as
//                           the library's sessions are (Encryption=require)
// Compare the two times; items = rows; server_cpu_ms is the stand-in's processor time per
// iteration. The stand-in comes from STANDIN_BIN or the build.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <memory>
#include <stdexcept>

#include "component/vxdatabase/vxDatabase.h"
#include "component/vxdatabase/vxDataset.h"
#include "bench/BenchServer.h"

extern "C" {
int plain_odbc_connect(const char* conn_str, void** env, void** dbc);
void plain_odbc_disconnect(void* env, void* dbc);
long long plain_odbc_fetch(void* dbc, const char* sql, long long* checksum);
}

namespace {

constexpr int kRows = 100000;
const char* const kSelect = "select id, name, subject, changed from bench_rows";

// The server's processor time per iteration, in milliseconds.
void ReportServerCpu(benchmark::State& state, double startSeconds) {
  if (state.iterations() > 0)
    state.counters["server_cpu_ms"] = (ServerCpuSeconds() - startSeconds) * 1000.0 / double(state.iterations());
}

// Creates and fills the table once per process; false with a message when it cannot.
bool PrepareRows(benchmark::State& state) {
  static TOnceSetup once;
  return once.Ready(state, [] {
    auto db = NewDatabase();
    db->ExecSQL(QStringLiteral("create table bench_digits (n int)"));
    db->ExecSQL(QStringLiteral("insert into bench_digits values (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)"));
    db->ExecSQL(QStringLiteral("create table bench_rows (id int, name varchar(50), subject varchar(50), changed datetime)"));
    db->ExecSQL(QStringLiteral(
        "insert into bench_rows select a.n * 10000 + b.n * 1000 + c.n * 100 + d.n * 10 + e.n, "
        "'user name ' + cast(a.n * 10 + b.n as varchar(10)), 'a subject of some thirty chars', "
        "cast('2024-05-06 07:08:09' as datetime) "
        "from bench_digits a, bench_digits b, bench_digits c, bench_digits d, bench_digits e"));
    const int n = db->GetIntValue(QStringLiteral("select count(*) from bench_rows"), -1);
    if (n != kRows) throw std::runtime_error("bench_rows holds " + std::to_string(n) + " rows");
  });
}

void BM_DatasetOpenAndRead(benchmark::State& state) {
  if (!PrepareRows(state)) return;
  auto db = NewDatabase();
  int64_t checksum = 0;
  const double serverStart = ServerCpuSeconds();
  for (auto _ : state) {
    TvxDataset ds;
    ds.SetDatabase(db.get());
    ds.SetVisualActive(false);
    ds.SetDontHandleException(true);
    ds.SQL().SetText(QString::fromLatin1(kSelect));
    ds.Open();
    TField* id = ds.FieldByName(QStringLiteral("id"));
    TField* name = ds.FieldByName(QStringLiteral("name"));
    TField* subject = ds.FieldByName(QStringLiteral("subject"));
    TField* changed = ds.FieldByName(QStringLiteral("changed"));
    int rows = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      checksum += id->AsInteger() + name->AsString().size() + subject->AsString().size() +
                  int64_t(changed->AsDateTime());
      ++rows;
    }
    if (rows != kRows) {
      state.SkipWithError("dataset row count differs");
      return;
    }
    ds.Close();
  }
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(state.iterations() * kRows);
  ReportServerCpu(state, serverStart);
}

void BM_PlainOdbcFetch(benchmark::State& state) {
  if (!PrepareRows(state)) return;
  const QByteArray conn = PlainConnectionString();
  void* env = nullptr;
  void* dbc = nullptr;
  if (plain_odbc_connect(conn.constData(), &env, &dbc) != 0) {
    state.SkipWithError("plain ODBC connect failed");
    return;
  }
  long long checksum = 0;
  const double serverStart = ServerCpuSeconds();
  for (auto _ : state) {
    if (plain_odbc_fetch(dbc, kSelect, &checksum) != kRows) {
      state.SkipWithError("plain fetch row count differs");
      break;
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(state.iterations() * kRows);
  ReportServerCpu(state, serverStart);
  plain_odbc_disconnect(env, dbc);
}

BENCHMARK(BM_PlainOdbcFetch)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DatasetOpenAndRead)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainOdbcFetch)->Name("BM_PlainOdbcFetch/again")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
