// 10,000 calls of a small procedure (one input, two output parameters, a return value)
// on the SQL Server stand-in:
//   BM_StoredProcExecProc   TvxStoredProc bound to a TvxDatabase: set the input,
//                           ExecProc, read both outputs and the return value
//   BM_PlainOdbcProcCall    the same calls through the same ODBC driver in plain C
//                           (plain_odbc_proc.c), over TLS as the library's sessions are
// Compare the two times; one iteration is one call.

#include <benchmark/benchmark.h>

#include <memory>

#include "bench/BenchServer.h"
#include "component/vxdatabase/vxStoredProc.h"

extern "C" {
int plain_odbc_connect(const char* conn_str, void** env, void** dbc);
void plain_odbc_disconnect(void* env, void* dbc);
int plain_odbc_proc_open(void* dbc, void** stmt);
int plain_odbc_proc_call(void* stmt, int a, long long* checksum);
void plain_odbc_proc_close(void* stmt);
}

namespace {

constexpr int kCalls = 10000;

bool PrepareProcedure(benchmark::State& state) {
  static TOnceSetup once;
  return once.Ready(state, [] {
    NewDatabase()->ExecSQL(QStringLiteral(
        "create procedure p_bench @a int, @b int output, @c nvarchar(20) output as begin "
        "set @b = @a * 2; set @c = N'v' + cast(@a as nvarchar(10)); return 1; end"));
  });
}

void BM_StoredProcExecProc(benchmark::State& state) {
  if (!PrepareProcedure(state)) return;
  auto db = NewDatabase();
  std::unique_ptr<TvxStoredProc> p(db->CreateStoredProc());
  p->SetVisualActive(false);
  p->SetStoredProcName(QStringLiteral("p_bench"));
  TParam& a = p->ParamByName(QStringLiteral("a"));
  TParam& b = p->ParamByName(QStringLiteral("b"));
  TParam& c = p->ParamByName(QStringLiteral("c"));
  TParam& result = p->ParamByName(QStringLiteral("RESULT"));
  int64_t checksum = 0;
  int i = 0;
  for (auto _ : state) {
    a.SetAsInteger(++i);
    p->ExecProc();
    checksum += result.AsInteger() + b.AsInteger() + c.AsString().size() * 2;
  }
  if (checksum == 0) state.SkipWithError("no output came back");
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainOdbcProcCall(benchmark::State& state) {
  if (!PrepareProcedure(state)) return;
  const QByteArray conn = PlainConnectionString();
  void* env = nullptr;
  void* dbc = nullptr;
  void* stmt = nullptr;
  if (plain_odbc_connect(conn.constData(), &env, &dbc) != 0 || plain_odbc_proc_open(dbc, &stmt) != 0) {
    state.SkipWithError("plain ODBC connect failed");
    return;
  }
  long long checksum = 0;
  int i = 0;
  for (auto _ : state) {
    if (plain_odbc_proc_call(stmt, ++i, &checksum) != 0) {
      state.SkipWithError("plain call failed");
      break;
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(state.iterations());
  plain_odbc_proc_close(stmt);
  plain_odbc_disconnect(env, dbc);
}

BENCHMARK(BM_PlainOdbcProcCall)->Iterations(kCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoredProcExecProc)->Iterations(kCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainOdbcProcCall)->Name("BM_PlainOdbcProcCall/again")->Iterations(kCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunWithQtCore(argc, argv); }
