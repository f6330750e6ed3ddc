// Cost of the clause readers (WHERE, ORDER BY, FROM) and of the WHERE appender on
// statements of 1 KB and 100 KB, against a plain C program doing the same job in the
// same run (plain_sql_where.c: one pass that skips strings, names and comments and
// counts parentheses to find the WHERE clause, and one copy to append a condition).
// The cost must grow linearly with the statement. Run: ./bench/sql_text_bench

#include <benchmark/benchmark.h>

#include <QVector>
#include <cstdint>

#include "KeepFreedMemory.h"
#include "platform/SqlClauses.h"

extern "C" {
size_t plain_where_span(const uint16_t* s, size_t n, size_t* start, size_t* end);
size_t plain_add_where(const uint16_t* s, size_t n, const uint16_t* cond, size_t cn, uint16_t* out);
}

namespace {

// A statement of about `bytes` characters as applications write them: a select list
// with CASE expressions and national strings, a join, comments, and a WHERE clause of
// subqueries whose strings hold clause keywords.
QString statement(int bytes) {
  QString s = QStringLiteral("SELECT u.acUserID, u.acSubject, /* the subject */ [u].[anQId]");
  for (int i = 0; s.size() < bytes / 3; ++i)
    s += QStringLiteral(", CASE WHEN u.anKind%1 = 1 THEN N'WHERE ''%1''' ELSE 'x' END AS c%1").arg(i);
  s += QStringLiteral("\r\n FROM tXQ_User u JOIN tXQ_Role r ON r.anUserId = u.anQId -- users with roles\r\n"
                      " WHERE u.acUserID <> ''");
  for (int i = 0; s.size() < bytes - 40; ++i)
    s += QStringLiteral(" AND (u.anQId IN (SELECT anQId FROM tXQ_Log WHERE acText = 'ORDER BY %1'))").arg(i);
  return s + QStringLiteral("\r\n ORDER BY u.acUserID, [order by] DESC");
}

const QString& cached(int64_t bytes) {
  static const QString small = statement(1024), large = statement(100 * 1024);
  return bytes <= 1024 ? small : large;
}

const QString kCondition = QStringLiteral("u.acSubject LIKE N'%x%'");

template <typename Read>
void readClause(benchmark::State& state, Read read) {
  const QString& sql = cached(state.range(0));
  qsizetype length = 0;
  for (auto _ : state) {
    const QString clause = read(sql);
    length = clause.size();
    benchmark::DoNotOptimize(clause.constData());
  }
  state.counters["clause"] = static_cast<double>(length);
  state.SetBytesProcessed(state.iterations() * sql.size());
  state.SetComplexityN(sql.size());
}

void BM_WhereReader(benchmark::State& state) {
  readClause(state, [](const QString& s) { return SqlClauses::GetWhere(s, false); });
}
void BM_OrderByReader(benchmark::State& state) {
  readClause(state, [](const QString& s) { return SqlClauses::GetOrderBy(s, true); });
}
void BM_FromReader(benchmark::State& state) {
  readClause(state, [](const QString& s) { return SqlClauses::GetFrom(s, false); });
}
void BM_WhereAppender(benchmark::State& state) {
  readClause(state, [](const QString& s) { return SqlClauses::AddWhere(s, kCondition, false); });
}

void BM_PlainCWhereSpan(benchmark::State& state) {
  const QString& sql = cached(state.range(0));
  size_t start = 0, end = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plain_where_span(reinterpret_cast<const uint16_t*>(sql.utf16()),
                                              static_cast<size_t>(sql.size()), &start, &end));
  }
  state.counters["clause"] = static_cast<double>(end - start);
  state.SetBytesProcessed(state.iterations() * sql.size());
  state.SetComplexityN(sql.size());
}

void BM_PlainCWhereAppender(benchmark::State& state) {
  const QString& sql = cached(state.range(0));
  QVector<uint16_t> out(sql.size() + kCondition.size() + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(plain_add_where(reinterpret_cast<const uint16_t*>(sql.utf16()),
                                             static_cast<size_t>(sql.size()),
                                             reinterpret_cast<const uint16_t*>(kCondition.utf16()),
                                             static_cast<size_t>(kCondition.size()), out.data()));
  }
  state.SetBytesProcessed(state.iterations() * sql.size());
  state.SetComplexityN(sql.size());
}

#define VX_SQL_BENCH(name) \
  BENCHMARK(name)->Arg(1024)->Arg(int64_t{100} * 1024)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN)
VX_SQL_BENCH(BM_WhereReader);
VX_SQL_BENCH(BM_OrderByReader);
VX_SQL_BENCH(BM_FromReader);
VX_SQL_BENCH(BM_WhereAppender);
VX_SQL_BENCH(BM_PlainCWhereSpan);
VX_SQL_BENCH(BM_PlainCWhereAppender);

}  // namespace

// A 100 KB statement has some 40 000 tokens (about 1 MB); see KeepFreedMemory.h.
int main(int argc, char** argv) { return vxbench::RunKeepingFreedMemory(argc, argv); }
