// Opening a SELECT of 100,000 rows (an int, two varchar(50), a datetime) from the SQL
// Server stand-in and reading every field:
//   BM_DatasetOpenAndRead   TvxDataset bound to a TvxDatabase: Open, walk, read each field
//   BM_PlainOdbcFetch       the same rows through the same ODBC driver with SQLFetch /
//                           SQLGetData in plain C (plain_odbc_fetch.c), over TLS as
//                           the library's sessions are (Encryption=require)
//   BM_DatasetAgainstPlain  both in turn, alternating which goes first, so that the noise of
//                           a shared machine falls on both alike: "ratio" is the dataset's
//                           wall time over the plain loop's, "cpu_ratio" the same for the
//                           client's own processor time, and *_server_cpu_ms the stand-in's
//                           processor time per side (both sides fetch the same columns as
//                           the same kinds, rows walked to the end)
// items = rows; server_cpu_ms is the stand-in's processor time per iteration. The dataset
// also keeps the rows and walks them a second time through its fields, which the plain
// loop does not. The stand-in comes from STANDIN_BIN or the build.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>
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

// Opens the rows with a dataset and reads every field; the number of rows read.
int DatasetRound(TvxDatabase* db, int64_t& checksum) {
  TvxDataset ds;
  ds.SetDatabase(db);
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
    checksum += id->AsInteger() + name->AsString().size() + subject->AsString().size() + int64_t(changed->AsDateTime());
    ++rows;
  }
  ds.Close();
  return rows;
}

void BM_DatasetOpenAndRead(benchmark::State& state) {
  if (!PrepareRows(state)) return;
  auto db = NewDatabase();
  int64_t checksum = 0;
  const double serverStart = ServerCpuSeconds();
  for (auto _ : state) {
    if (DatasetRound(db.get(), checksum) != kRows) {
      state.SkipWithError("dataset row count differs");
      return;
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(state.iterations() * kRows);
  ReportServerCpu(state, serverStart);
}

// The plain program's connection; false (the benchmark skipped) when it fails.
bool PlainConnect(benchmark::State& state, void*& env, void*& dbc) {
  const QByteArray conn = PlainConnectionString();
  if (plain_odbc_connect(conn.constData(), &env, &dbc) == 0) return true;
  state.SkipWithError("plain ODBC connect failed");
  return false;
}

void BM_PlainOdbcFetch(benchmark::State& state) {
  if (!PrepareRows(state)) return;
  void* env = nullptr;
  void* dbc = nullptr;
  if (!PlainConnect(state, env, dbc)) return;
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


// One side of a paired round: wall, client processor and server processor milliseconds.
struct TSide {
  double Wall = 0, Cpu = 0, Server = 0;
  template <class F>
  bool Run(F round) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpuMs(), server = ServerCpuSeconds();
    const bool ok = round();
    Wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    Cpu += ThreadCpuMs() - cpu;
    Server += (ServerCpuSeconds() - server) * 1000.0;
    return ok;
  }
};

void BM_DatasetAgainstPlain(benchmark::State& state) {
  if (!PrepareRows(state)) return;
  auto db = NewDatabase();
  void* env = nullptr;
  void* dbc = nullptr;
  if (!PlainConnect(state, env, dbc)) return;
  int64_t checksum = 0;
  long long plainChecksum = 0;
  TSide dataset, plain;
  std::vector<double> ratios;
  int round = 0;
  const auto datasetRound = [&] { return DatasetRound(db.get(), checksum) == kRows; };
  const auto plainRound = [&] { return plain_odbc_fetch(dbc, kSelect, &plainChecksum) == kRows; };
  for (auto _ : state) {
    const double datasetBefore = dataset.Wall, plainBefore = plain.Wall;
    const bool datasetFirst = round++ % 2 == 0;
    const bool ok = datasetFirst ? dataset.Run(datasetRound) && plain.Run(plainRound)
                                 : plain.Run(plainRound) && dataset.Run(datasetRound);
    if (!ok) {
      state.SkipWithError("a row count differs");
      break;
    }
    const double d = dataset.Wall - datasetBefore, p = plain.Wall - plainBefore;
    ratios.push_back(d / p);
    state.SetIterationTime((d + p) / 1000.0);
  }
  plain_odbc_disconnect(env, dbc);
  if (round == 0 || ratios.empty()) return;
  benchmark::DoNotOptimize(checksum);
  benchmark::DoNotOptimize(plainChecksum);
  state.counters["dataset_ms"] = dataset.Wall / round;
  state.counters["plain_ms"] = plain.Wall / round;
  state.counters["ratio"] = dataset.Wall / plain.Wall;
  // The middle of the rounds' own ratios: a burst of other work moves it less than the sums.
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_median"] = (ratios[(ratios.size() - 1) / 2] + ratios[ratios.size() / 2]) / 2;
  state.counters["dataset_cpu_ms"] = dataset.Cpu / round;
  state.counters["plain_cpu_ms"] = plain.Cpu / round;
  state.counters["cpu_ratio"] = dataset.Cpu / plain.Cpu;
  state.counters["dataset_server_cpu_ms"] = dataset.Server / round;
  state.counters["plain_server_cpu_ms"] = plain.Server / round;
  state.SetItemsProcessed(state.iterations() * 2 * kRows);
}

BENCHMARK(BM_PlainOdbcFetch)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DatasetOpenAndRead)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainOdbcFetch)->Name("BM_PlainOdbcFetch/again")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DatasetAgainstPlain)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunWithQtCore(argc, argv); }
