// The user list at scale: append and post rows of its four string fields into the
// in-memory table, then walk them with First/Next. Reports rows per second and the
// memory the filled table holds (resident set growth while it lives).
//   BM_AppendAndPost   the in-memory table
//   BM_PlainCAppend    the same rows kept by a plain C program (plain_rows.c): an array
//                      grown by doubling, the user text copied into each row
// Compare the two times in the same run.

#include <benchmark/benchmark.h>

#include <QString>
#include <QVector>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "component/vxdatabase/vxVirtualTable.h"

extern "C" {
struct plain_rows;
plain_rows* plain_rows_new(void);
int plain_rows_append(plain_rows* t, char marked, const char* name, char admin, char user);
long plain_rows_count(const plain_rows* t);
void plain_rows_free(plain_rows* t);
}

namespace {

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

struct UserList {
  TComponent form;
  TvxVirtualTable* table = new TvxVirtualTable(&form);
  TStringField *marked, *userName, *admin, *user;

  UserList() {
    table->FieldDefs().Add(QStringLiteral("Marked"), TFieldType::ftString, 1);
    table->FieldDefs().Add(QStringLiteral("UserName"), TFieldType::ftString, 128);
    table->FieldDefs().Add(QStringLiteral("XQAdmin"), TFieldType::ftString, 1);
    table->FieldDefs().Add(QStringLiteral("XQUser"), TFieldType::ftString, 1);
    marked = field("Marked", 1);
    userName = field("UserName", 128);
    admin = field("XQAdmin", 1);
    user = field("XQUSer", 1);
    table->Open();
  }
  TStringField* field(const char* name, int size) {
    auto* f = new TStringField(&form);
    f->SetFieldName(QString::fromLatin1(name));
    f->SetSize(size);
    f->SetDataSet(table);
    return f;
  }
  // The user texts are made once, outside the measured work.
  static const QVector<QString>& names(int rows) {
    static QVector<QString> made;
    while (made.size() < rows) made << QStringLiteral("user%1 - Subject of user %1").arg(made.size());
    return made;
  }
  void fill(int rows) {
    const QString t = QStringLiteral("T"), f = QStringLiteral("F");
    const QVector<QString>& texts = names(rows);
    for (int i = 0; i < rows; ++i) {
      table->Append();
      marked->SetAsString(t);
      userName->SetAsString(texts[i]);
      admin->SetAsString(i % 10 == 0 ? t : f);
      user->SetAsString(i % 10 == 0 ? f : t);
      table->Post();
    }
  }
};

void BM_AppendAndPost(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  long heldKiB = 0;
  UserList::names(rows);
  for (auto _ : state) {
    const long before = residentKiB();
    auto list = std::make_unique<UserList>();
    list->fill(rows);
    heldKiB = residentKiB() - before;
    benchmark::DoNotOptimize(list->table->RecordCount());
    state.PauseTiming();   // freeing the rows is not part of filling them
    list.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["held_MB"] = heldKiB / 1024.0;
}
BENCHMARK(BM_AppendAndPost)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PlainCAppend(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  // The same texts, as the C program would hold them.
  std::vector<QByteArray> texts;
  for (const QString& t : UserList::names(rows)) texts.push_back(t.toUtf8());
  for (auto _ : state) {
    plain_rows* list = plain_rows_new();
    for (int i = 0; i < rows; ++i) {
      const bool admin = i % 10 == 0;
      if (plain_rows_append(list, 'T', texts[size_t(i)].constData(), admin ? 'T' : 'F', admin ? 'F' : 'T') != 0) {
        state.SkipWithError("out of memory");
        break;
      }
    }
    benchmark::DoNotOptimize(plain_rows_count(list));
    state.PauseTiming();
    plain_rows_free(list);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainCAppend)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Walk(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  UserList list;
  list.fill(rows);
  for (auto _ : state) {
    int marked = 0;
    for (list.table->First(); !list.table->Eof(); list.table->Next())
      if (list.marked->AsString().size() == 1) ++marked;
    benchmark::DoNotOptimize(marked);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Walk)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_EmptyFromTheFront(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    UserList list;
    list.fill(rows);
    state.ResumeTiming();
    list.table->First();
    while (!list.table->Eof()) list.table->Delete();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmptyFromTheFront)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
