// Throughput of the stand-in engine against the number of concurrent sessions: each
// session runs small transactions (insert a row of its own, update it, read it back,
// commit) on one shared table, through the Engine API.
#include "bench/EngineSession.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kTransactionsPerSession = 200;

std::string transaction(int key) {
  const std::string k = std::to_string(key);
  return "BEGIN TRAN; INSERT INTO dbo.t (id, v) VALUES (" + k + ", 'new'); UPDATE dbo.t SET v = 'changed' WHERE id = " + k +
         "; SELECT v FROM dbo.t WHERE id = " + k + "; COMMIT";
}

void BM_SmallTransactions(benchmark::State& state) {
  const int sessions = int(state.range(0));
  auto engine = standin::createEngine(kBenchSaPassword);
  {
    auto admin = loginSa(*engine);
    CountingSink sink;
    admin->executeBatch(u"CREATE TABLE dbo.t (id int NOT NULL PRIMARY KEY, v varchar(20) NOT NULL)", sink);
    if (sink.errors) std::abort();
  }
  std::vector<std::unique_ptr<standin::Session>> logins;
  for (int i = 0; i < sessions; ++i) logins.push_back(loginSa(*engine));
  int round = 0;
  std::atomic<size_t> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int i = 0; i < sessions; ++i)
      threads.emplace_back([&, i] {
        CountingSink sink;
        for (int n = 0; n < kTransactionsPerSession; ++n) {
          const int key = (round * sessions + i) * kTransactionsPerSession + n;
          logins[size_t(i)]->executeBatch(standin::text::fromUtf8(transaction(key)), sink);
        }
        if (sink.errors || sink.rows != size_t(kTransactionsPerSession)) ++failures;
      });
    for (auto& t : threads) t.join();
    ++round;
  }
  if (failures) state.SkipWithError("a transaction failed");
  state.counters["transactions/s"] =
      benchmark::Counter(double(sessions) * kTransactionsPerSession * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallTransactions)->Arg(1)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
