// Cost of the Unicode batch rewrite (NConvert) and of the item-list reader on 1 MB and
// 10 MB inputs. The cost must grow linearly; with the Unicode mode off NConvert must
// cost nothing. Run: ./bench/lib_bench (from the build folder).

#include <benchmark/benchmark.h>

#include "KeepFreedMemory.h"
#include "lib/vxLibSQL.h"
#include "lib/vxLibStr.h"

namespace {

constexpr int kMB = 1024 * 1024;

// A T-SQL script of about `bytes` bytes (UTF-16 characters counted as one byte each):
// a procedure header, then blocks of declarations, casts, comments and a table variable.
QString script(int bytes) {
  QString s = QStringLiteral("create procedure pBench(@a varchar(10), @b char(20)) as\r\n");
  for (int i = 0; s.size() < bytes; ++i) {
    s += QStringLiteral(
             "-- block %1\r\n"
             "declare @name%1 varchar(50), @code%1 char(2), @memo%1 varchar(8000), @n%1 int;\r\n"
             "select cast(acName as varchar(40)) as n, convert(varchar(10), adDate, 112) /* date */\r\n"
             "  from tXQ_User where anQId = %1 and acSubject = 'x';\r\n"
             "declare @t%1 table(acUserID varchar(30), anQId int, acNote char(5000))\r\n"
             "insert @t%1 values ('user%1', %1, 'note');\r\n")
             .arg(i);
  }
  return s;
}

// An item list of about `bytes` characters: plain, empty and quoted items.
QString itemList(int bytes) {
  QString s;
  for (int i = 0; s.size() < bytes; ++i) {
    s += QStringLiteral("acField%1;;\"quoted;item \"\"%1\"\"\";").arg(i);
  }
  return s;
}

const QString& cachedScript(int mb) {
  static const QString one = script(kMB), ten = script(10 * kMB);
  return mb == 1 ? one : ten;
}

const QString& cachedList(int mb) {
  static const QString one = itemList(kMB), ten = itemList(10 * kMB);
  return mb == 1 ? one : ten;
}

void BM_NConvertUnicodeOn(benchmark::State& state) {
  const QString& src = cachedScript(static_cast<int>(state.range(0)));
  TvxSQL sql;
  sql.SetIsUnicode(true);
  int changes = 0;
  for (auto _ : state) {
    QString s = src;  // shares the buffer; NConvert builds its result anew
    changes = TvxSQL::NConvert(s, QStringLiteral("bench"));
    benchmark::DoNotOptimize(s.constData());
  }
  sql.SetIsUnicode(false);
  state.counters["changes"] = changes;
  state.SetBytesProcessed(state.iterations() * src.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NConvertUnicodeOn)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_NConvertUnicodeOff(benchmark::State& state) {
  const QString& src = cachedScript(static_cast<int>(state.range(0)));
  TvxSQL sql;
  sql.SetIsUnicode(false);
  for (auto _ : state) {
    QString s = src;
    benchmark::DoNotOptimize(TvxSQL::NConvert(s, QStringLiteral("bench")));
  }
  state.SetBytesProcessed(state.iterations() * src.size());
}
BENCHMARK(BM_NConvertUnicodeOff)->Arg(1)->Arg(10)->Unit(benchmark::kNanosecond);

void BM_ItemListRead(benchmark::State& state) {
  const QString& src = cachedList(static_cast<int>(state.range(0)));
  int count = 0;
  for (auto _ : state) {
    TStringList list;
    TvxStr::ItemsToList(src, u';', list);
    count = list.Count();
    benchmark::DoNotOptimize(count);
  }
  state.counters["items"] = count;
  state.SetBytesProcessed(state.iterations() * src.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ItemListRead)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The reader alone, without storing the items.
void BM_ItemCount(benchmark::State& state) {
  const QString& src = cachedList(static_cast<int>(state.range(0)));
  int count = 0;
  for (auto _ : state) {
    count = TvxStr::ItemCount(src, u';');
    benchmark::DoNotOptimize(count);
  }
  state.counters["items"] = count;
  state.SetBytesProcessed(state.iterations() * src.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ItemCount)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

// The 10 MB list holds some 800 000 strings (about 80 MB); see KeepFreedMemory.h.
int main(int argc, char** argv) { return vxbench::RunKeepingFreedMemory(argc, argv); }
