// Database session throughput against the SQL Server stand-in:
//   BM_Statements/threads:N   N worker threads, each acquiring its connection and
//                             running a trivial statement 1,000 times (items = statements)
//   BM_AcquireBound/holders:K time of 1,000 acquisitions of an already-bound connection
//                             on a worker while K other workers hold connections
//                             (ns_per_acquire must stay flat as K grows)
// The stand-in comes from STANDIN_BIN or the build.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "component/vxdatabase/vxDatabase.h"
#include "bench/BenchServer.h"

namespace {

class TBenchWorker : public TvxThreadBase {
public:
  TBenchWorker(std::function<void(TBenchWorker&)> body) : TvxThreadBase(true, 1), FBody(std::move(body)) { Start(); }
  ~TBenchWorker() override {
    Terminate();
    WaitFor();
  }
  void Execute() override { FBody(*this); }

private:
  std::function<void(TBenchWorker&)> FBody;
};

constexpr int kStatementsPerThread = 1000;

void BM_Statements(benchmark::State& state) {
  if (Server().Port() == 0) {
    state.SkipWithError(Server().Error().toStdString().c_str());
    return;
  }
  const int threads = int(state.range(0));
  auto db = NewDatabase();
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::unique_ptr<TBenchWorker>> workers;
    for (int t = 0; t < threads; ++t)
      workers.push_back(std::make_unique<TBenchWorker>([&](TBenchWorker&) {
        try {
          for (int i = 0; i < kStatementsPerThread; ++i) db->IntConnectionMS()->ExecSQL(QStringLiteral("SELECT 1"));
        } catch (...) {
          ++failures;
        }
      }));
    workers.clear();   // waits for all of them
  }
  if (failures) state.SkipWithError("statements failed");
  state.SetItemsProcessed(state.iterations() * threads * kStatementsPerThread);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_Statements)->ArgName("threads")->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kAcquiresPerBatch = 1000;

void BM_AcquireBound(benchmark::State& state) {
  const int holders = int(state.range(0));
  TvxMSConnectionPool::SetStoredMaxConnections(holders + 16);
  auto db = std::make_unique<TvxDatabase>();   // acquiring never connects: no server needed
  std::atomic<int> holding{0};
  std::mutex stopMutex;
  std::condition_variable stopped;
  bool stop = false;
  std::vector<std::unique_ptr<TBenchWorker>> others;
  for (int i = 0; i < holders; ++i)
    others.push_back(std::make_unique<TBenchWorker>([&](TBenchWorker&) {
      db->IntConnectionMS();
      ++holding;
      std::unique_lock<std::mutex> l(stopMutex);   // held without waking up
      stopped.wait(l, [&] { return stop; });
    }));
  while (holding < holders) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (auto _ : state) {
    double seconds = 0;
    TBenchWorker w([&](TBenchWorker&) {
      TvxMSConnection* mine = db->IntConnectionMS();   // bound here, outside the measurement
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kAcquiresPerBatch; ++i)
        if (db->IntConnectionMS() != mine) std::abort();
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    w.WaitFor();
    state.SetIterationTime(seconds);
  }
  // Time per acquisition, next to the time per batch of kAcquiresPerBatch.
  state.counters["ns_per_acquire"] = benchmark::Counter(double(state.iterations()) * kAcquiresPerBatch * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  {
    std::lock_guard<std::mutex> l(stopMutex);
    stop = true;
  }
  stopped.notify_all();
  others.clear();
  db.reset();
  TvxMSConnectionPool::ClearStoredValues();
  state.counters["holders"] = holders;
}
BENCHMARK(BM_AcquireBound)->ArgName("holders")->Arg(0)->Arg(8)->Arg(64)->Arg(256)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) { return RunWithQtCore(argc, argv); }
