// The application log's write path: operation entries queued and flushed as one batch
// of literal statements in one transaction, against the practical limit of SQLite for
// the same rows: one prepared statement inside one transaction. The comparison printed
// at the end sets the time one flush of a full queue holds the main thread against that
// limit, per number of rows and folder.
//
// Argument 0 of each benchmark is the number of rows; argument 1 the folder of the store
// file: 0 = the system temporary folder (a real disk, every autocommitted statement is
// synced), 1 = /dev/shm (memory, shows the cost of the statements themselves).
// Set VX_BENCH_DIR to put the disk-backed store elsewhere.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <map>
#include <tuple>
#include <memory>

#include "component/log/vxLogSQLite.h"
#include "component/log/vxlog.h"
#include "platform/Component.h"

namespace {

QString BaseFolder(int location) {
  if (location == 1) return QStringLiteral("/dev/shm");
  const QByteArray env = qgetenv("VX_BENCH_DIR");
  return env.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(env);
}

// A fresh store file with the log switched on, for one benchmark run.
class TBenchStore {
public:
  explicit TBenchStore(int location) : FDir(BaseFolder(location) + QStringLiteral("/log_bench_XXXXXX")) {
    LogFinalize();
    LogStoreClose();
    LogFileName = FDir.filePath(QStringLiteral("log.db"));
    LogAppName = QStringLiteral("Bench");
    LogBuildNo = QStringLiteral("512");
    LogOperations = true;
    FOwner.SetName(QStringLiteral("MainForm"));
    FSender = new TNamedSender(&FOwner);
    FSender->SetName(QStringLiteral("qryUsers"));
  }
  ~TBenchStore() {
    LogFinalize();
    LogStoreClose();
    LogOperations = false;
  }
  bool Valid() const { return FDir.isValid(); }
  QString Path() const { return FDir.filePath(QStringLiteral("log.db")); }
  TComponent* Sender() const { return FSender; }

private:
  class TNamedSender : public TComponent {
  public:
    using TComponent::TComponent;
    QString ClassName() const override { return QStringLiteral("TvxDataset"); }
  };
  QTemporaryDir FDir;
  TComponent FOwner;
  TComponent* FSender = nullptr;
};

QString Detail(int i) { return QStringLiteral("SQL --> select * from tXQ_User where anQId = ") + QString::number(i); }

// Rows per second of each benchmark, number of rows and location, for the comparison
// printed at the end.
std::map<std::tuple<std::string, int, int>, double> gRates;

void Record(benchmark::State& state, const char* name, double seconds, int64_t rows) {
  state.SetItemsProcessed(rows);
  if (seconds > 0) gRates[{name, int(state.range(0)), int(state.range(1))}] = rows / seconds;
}

// Entries composed, queued and flushed through the log.
void BM_LogQueueAndFlush(benchmark::State& state) {
  const int n = int(state.range(0));
  TBenchStore store(int(state.range(1)));
  if (!store.Valid() || !AppLog()) {
    state.SkipWithError("cannot create the store");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) LogOperation(store.Sender(), QStringLiteral("BeforeOpen"), Detail(i));
    AppLog()->FlushBuffer();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Record(state, "log", seconds, state.iterations() * n);
}

// The same rows through one prepared statement inside one transaction.
void BM_SQLiteOneTransaction(benchmark::State& state) {
  const int n = int(state.range(0));
  TBenchStore store(int(state.range(1)));
  sqlite3* db = nullptr;
  if (!store.Valid() || sqlite3_open(store.Path().toUtf8().constData(), &db) != SQLITE_OK ||
      sqlite3_exec(db, LogStoreCreateTableSQL, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    state.SkipWithError("cannot create the store");
    return;
  }
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "insert into Log (FormName, ControlName, SenderName, ObjectName, AppName, BuildNo, TickCount, "
                     "Operation, SenderProp) values (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     -1, &stmt, nullptr);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
      const QByteArray detail = Detail(i).toUtf8();
      sqlite3_bind_text(stmt, 1, "MainForm", -1, SQLITE_STATIC);
      sqlite3_bind_null(stmt, 2);
      sqlite3_bind_text(stmt, 3, "TvxDataset", -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 4, "qryUsers", -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 5, "Bench", -1, SQLITE_STATIC);
      sqlite3_bind_int(stmt, 6, 512);
      sqlite3_bind_int64(stmt, 7, i);
      sqlite3_bind_text(stmt, 8, "BeforeOpen", -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 9, detail.constData(), int(detail.size()), SQLITE_TRANSIENT);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  Record(state, "limit", seconds, state.iterations() * n);
}

// How long one flush of a full queue holds the thread that runs it (the main thread).
void BM_FlushBlocksMainThread(benchmark::State& state) {
  const int n = int(state.range(0));
  TBenchStore store(int(state.range(1)));
  if (!store.Valid() || !AppLog()) {
    state.SkipWithError("cannot create the store");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < n; ++i) LogOperation(store.Sender(), QStringLiteral("BeforeOpen"), Detail(i));
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    AppLog()->FlushBuffer();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Record(state, "flush", seconds, state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_LogQueueAndFlush)->Args({10000, 0})->Args({10000, 1})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteOneTransaction)->Args({1000, 0})->Args({1000, 1})->Args({10000, 0})->Args({10000, 1})
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushBlocksMainThread)->Args({1000, 0})->Args({1000, 1})->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int location : {0, 1}) {
    const char* where = location == 0 ? "disk" : "memory";
    auto log = gRates.find({"log", 10000, location});
    auto limit = gRates.find({"limit", 10000, location});
    if (log != gRates.end() && limit != gRates.end())
      std::printf("%s: 10,000 entries queued and flushed %.0f rows/s, one transaction %.0f rows/s, limit/log = %.1f\n",
                  where, log->second, limit->second, limit->second / log->second);
    auto flush = gRates.find({"flush", 1000, location});
    auto limit1000 = gRates.find({"limit", 1000, location});
    if (flush != gRates.end() && limit1000 != gRates.end())
      std::printf("%s: 1,000-entry flush %.2f ms, one transaction %.2f ms, flush/limit = %.1f\n", where,
                  1000e3 / flush->second, 1000e3 / limit1000->second, limit1000->second / flush->second);
  }
  return 0;
}
