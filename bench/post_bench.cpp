// 1,000 posts through a join view on the SQL Server stand-in seeded with the sample
// business schema (tests/component/vxdatabase/viewupdate/business_schema.sql), each
// compared in the same run with a plain C program sending the same statements:
//   inserts  TvxDataset over vHE_Order updating tHE_Order through its generated insert
//            (audit columns from the server's clock and the user id, the new anQId read
//            back through fXQ_GetSingleScope_Identity as an output parameter)
//   updates  the same rows edited and posted again: the generated update of the changed
//            column and the change's audit columns, keyed by the old anQId
// The plain C side (plain_odbc_post.c) sends the same texts with the same parameters
// through the same ODBC driver over TLS, statement by statement in autocommit as the
// dataset does (AutoTransactOnPost off), and reads the output parameter back.
// Both sides run in turn in alternating order; each round's rows are deleted again
// outside the measured time, so that both meet a table of the same size. Counters:
// *_ms wall time per round, *_cpu_ms the client thread's processor time per round,
// *_server_cpu_ms the stand-in's while that side posted, ratio the tool's time over the plain program's (sums of
// the rounds), ratio_median the middle of the rounds' ratios.

#include <benchmark/benchmark.h>

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/BenchServer.h"
#include "component/vxdatabase/vxDatabase.h"
#include "component/vxdatabase/vxDataset.h"
#include "component/vxdatabase/vxViewUpdate.h"

extern "C" {
int plain_odbc_connect(const char* conn_str, void** env, void** dbc);
void plain_odbc_disconnect(void* env, void* dbc);
int plain_post_open(void* dbc);
int plain_post_insert(const char* subject, const char* note, int qty, int* id);
int plain_post_update(int id, const char* note);
void plain_post_close(void);
}

namespace {

constexpr int kPosts = 1000;
constexpr int kUserId = 7;
const QString kDatabase = QStringLiteral("XQSample");
const QString kOrders = QStringLiteral(
    "select anQId, acSubject, acName, acNote, anQty, adTimeIns, anUserIns, adTimeChg, anUserChg from vHE_Order "
    "where anQId = 0");

// The statements the dataset must generate for the posts below; the plain C program
// sends these texts (as the dataset's service turns them into calls, see
// plain_odbc_post.c). A change of the generation makes the benchmark stop with an error
// rather than compare different work.
const QString kInsert = QStringLiteral(
    "insert into [tHE_Order]([acSubject],[acNote],[anQty],[adTimeIns],[anUserIns],[adTimeChg],[anUserChg]) "
    "values(:acSubject,:acNote,:anQty,GetDate(),7,GetDate(),7)\r\n"
    "if (:anQId is null) set :anQId = (select anQId from fXQ_GetSingleScope_Identity(''))");
const QString kUpdate = QStringLiteral(
    "update [tHE_Order] set [acNote]=:acNote,[adTimeChg] = GetDate(),[anUserChg] = 7 where [anQId] = :OLD_anQId");

// Runs the schema script as sa, batch by batch (lines holding only GO separate them), on
// one session so that its USE holds for the batches after it.
void SeedBusinessSchema() {
  QFile file(QStringLiteral(VX_BUSINESS_SCHEMA));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + file.fileName().toStdString());
  static const QRegularExpression go(QStringLiteral("^\\s*GO\\s*$"),
                                     QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
  TMSConnection c;
  c.SetServer(Server().Server());
  c.SetDatabase(QStringLiteral("master"));
  c.SetUsername(QStringLiteral("sa"));
  c.SetPassword(StandinServer::Password());
  c.Connect();
  for (const QString& batch : QString::fromUtf8(file.readAll()).split(go)) {
    if (batch.trimmed().isEmpty()) continue;
    TMSStatement st(&c);
    st.Execute(batch);
    while (st.MoreResults()) {
    }
  }
}

bool PrepareSchema(benchmark::State& state) {
  static TOnceSetup once;
  return once.Ready(state, SeedBusinessSchema);
}

QString Note(int i, const char* what) { return QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(i); }
QString Subject(int i) { return i % 2 == 0 ? QStringLiteral("ACME") : QStringLiteral("BETA"); }

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct TRun {
  double InsertMs = -1, UpdateMs = -1, InsertCpuMs = 0, UpdateCpuMs = 0, ServerCpuMs = 0;
};

// The library's side: a dataset over the view, kPosts appended and posted, then each
// row edited and posted again.
TRun PostTool() {
  TRun run;
  auto db = std::make_unique<TvxDatabase>();
  db->SetServer(Server().Server());
  db->SetDatabaseName(kDatabase);
  db->SetUsername(QStringLiteral("sa"));
  db->SetPassword(StandinServer::Password());
  db->SetVisualActive(false);
  db->SetanUserID(kUserId);
  db->Connect();
  TvxDataset ds;
  ds.SetDatabase(db.get());
  ds.SetVisualActive(false);
  ds.SQL().SetText(kOrders);
  ds.ViewUpdate()->SetTableForUpdate(QStringLiteral("tHE_Order"));
  ds.ViewUpdate()->SetPrimaryFields(QStringLiteral("anQId"));
  ds.ViewUpdate()->SetIgnoreFields(QStringLiteral("acName"));
  ds.Open();
  TField* subject = ds.FieldByName(QStringLiteral("acSubject"));
  TField* note = ds.FieldByName(QStringLiteral("acNote"));
  TField* qty = ds.FieldByName(QStringLiteral("anQty"));
  TField* id = ds.FieldByName(QStringLiteral("anQId"));

  const double server = ServerCpuSeconds();
  Clock::time_point start = Clock::now();
  double cpu = ThreadCpuMs();
  for (int i = 0; i < kPosts; ++i) {
    ds.Append();
    subject->SetAsString(Subject(i));
    note->SetAsString(Note(i, "new"));
    qty->SetAsInteger(i);
    ds.Post();
    if (id->IsNull() || ds.SQLInsert().Text().trimmed() != kInsert) return run;
  }
  run.InsertMs = MsSince(start);
  run.InsertCpuMs = ThreadCpuMs() - cpu;

  start = Clock::now();
  cpu = ThreadCpuMs();
  int i = 0;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    ds.Edit();
    note->SetAsString(Note(i++, "changed"));
    ds.Post();
    if (ds.SQLUpdate().Text().trimmed() != kUpdate) return run;
  }
  if (i != kPosts) return run;
  run.UpdateMs = MsSince(start);
  run.UpdateCpuMs = ThreadCpuMs() - cpu;
  run.ServerCpuMs = (ServerCpuSeconds() - server) * 1000.0;
  return run;
}

// The plain C program's side: the same posts on a connection of its own.
TRun PostPlainC() {
  TRun run;
  const QByteArray conn = QStringLiteral(
                              "Driver={FreeTDS};Server=127.0.0.1;Port=%1;TDS_Version=7.4;ClientCharset=UTF-8;"
                              "Encryption=require;Database=%2;UID=sa;PWD=%3")
                              .arg(Server().Port())
                              .arg(kDatabase, StandinServer::Password())
                              .toUtf8();
  void *env = nullptr, *dbc = nullptr;
  if (plain_odbc_connect(conn.constData(), &env, &dbc) != 0) return run;
  if (plain_post_open(dbc) != 0) {
    plain_odbc_disconnect(env, dbc);
    return run;
  }
  std::vector<QByteArray> subjects, notes;
  for (int i = 0; i < kPosts; ++i) {
    subjects.push_back(Subject(i).toUtf8());
    notes.push_back(Note(i, "new").toUtf8());
  }
  std::vector<int> ids(kPosts, 0);
  const double server = ServerCpuSeconds();
  Clock::time_point start = Clock::now();
  double cpu = ThreadCpuMs();
  int failed = 0;
  for (int i = 0; i < kPosts; ++i)
    failed += plain_post_insert(subjects[i].constData(), notes[i].constData(), i, &ids[i]) != 0 || ids[i] <= 0;
  run.InsertMs = MsSince(start);
  run.InsertCpuMs = ThreadCpuMs() - cpu;
  for (int i = 0; i < kPosts; ++i) notes[i] = Note(i, "changed").toUtf8();
  start = Clock::now();
  cpu = ThreadCpuMs();
  for (int i = 0; i < kPosts; ++i) failed += plain_post_update(ids[i], notes[i].constData()) != 0;
  run.UpdateMs = MsSince(start);
  run.UpdateCpuMs = ThreadCpuMs() - cpu;
  run.ServerCpuMs = (ServerCpuSeconds() - server) * 1000.0;
  plain_post_close();
  plain_odbc_disconnect(env, dbc);
  if (failed != 0) run.InsertMs = -1;
  return run;
}

// The rows a round posted, gone again; true when every post arrived with its change.
bool CheckAndRemoveRows() {
  auto db = NewDatabase();
  const int changed = db->GetIntValue(QStringLiteral(
      "select count(*) from XQSample.dbo.tHE_Order where acNote like 'changed %' and anUserIns = 7 and anUserChg = 7 "
      "and adTimeIns is not null and adTimeChg is not null"), -1);
  RunAsSa(kDatabase, QStringLiteral("delete from tHE_Order"));
  return changed == kPosts;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

void BM_PostsToolAndPlainC(benchmark::State& state) {
  if (!PrepareSchema(state)) return;
  RunAsSa(kDatabase, QStringLiteral("delete from tHE_Order"));
  TRun tool, plain;   // sums over the rounds
  tool.InsertMs = tool.UpdateMs = plain.InsertMs = plain.UpdateMs = 0;
  std::vector<double> ratios;
  int round = 0;
  for (auto _ : state) {
    const bool toolFirst = round++ % 2 == 0;
    TRun runs[2];
    for (int k = 0; k < 2; ++k) {
      runs[k] = (k == 0) == toolFirst ? PostTool() : PostPlainC();
      if (runs[k].InsertMs < 0 || runs[k].UpdateMs < 0 || !CheckAndRemoveRows()) {
        state.SkipWithError("a post failed or the generated statements differ from the plain program's");
        return;
      }
    }
    const TRun& t = toolFirst ? runs[0] : runs[1];
    const TRun& p = toolFirst ? runs[1] : runs[0];
    tool.InsertMs += t.InsertMs;
    tool.UpdateMs += t.UpdateMs;
    tool.InsertCpuMs += t.InsertCpuMs;
    tool.UpdateCpuMs += t.UpdateCpuMs;
    tool.ServerCpuMs += t.ServerCpuMs;
    plain.InsertMs += p.InsertMs;
    plain.UpdateMs += p.UpdateMs;
    plain.InsertCpuMs += p.InsertCpuMs;
    plain.UpdateCpuMs += p.UpdateCpuMs;
    plain.ServerCpuMs += p.ServerCpuMs;
    ratios.push_back((t.InsertMs + t.UpdateMs) / (p.InsertMs + p.UpdateMs));
    state.SetIterationTime((t.InsertMs + t.UpdateMs + p.InsertMs + p.UpdateMs) / 1000.0);
  }
  state.counters["tool_insert_ms"] = tool.InsertMs / round;
  state.counters["plain_insert_ms"] = plain.InsertMs / round;
  state.counters["tool_update_ms"] = tool.UpdateMs / round;
  state.counters["plain_update_ms"] = plain.UpdateMs / round;
  state.counters["tool_cpu_ms"] = (tool.InsertCpuMs + tool.UpdateCpuMs) / round;
  state.counters["plain_cpu_ms"] = (plain.InsertCpuMs + plain.UpdateCpuMs) / round;
  state.counters["insert_ratio"] = tool.InsertMs / plain.InsertMs;
  state.counters["update_ratio"] = tool.UpdateMs / plain.UpdateMs;
  state.counters["ratio"] = (tool.InsertMs + tool.UpdateMs) / (plain.InsertMs + plain.UpdateMs);
  state.counters["ratio_median"] = Median(ratios);
  state.counters["tool_server_cpu_ms"] = tool.ServerCpuMs / round;
  state.counters["plain_server_cpu_ms"] = plain.ServerCpuMs / round;
  state.SetItemsProcessed(state.iterations() * 4 * kPosts);
}

BENCHMARK(BM_PostsToolAndPlainC)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunWithQtCore(argc, argv); }
