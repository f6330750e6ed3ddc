// The tool's two commands run headless against the stand-in, each compared in the same
// run with a plain C program sending the same statements through the same ODBC driver
// over TLS as the tool's sessions are (Encryption=require):
// fill over 10,000 and 100,000 users (half of them database users, a tenth in each
// role), and create for 1,000 marked users: both programs in turn, each run's users
// dropped again outside the measured time, so that both meet the same catalog. And the
// command line: `addusers create --all --yes` for a table of 10,000 new users, the whole
// process (start, fill, catalog, batches, the list read again), against the plain C
// program reading the same table and sending the same batches.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "app/UserProvisioning.h"
#include "bench/BenchServer.h"
#include "component/vxdatabase/vxVirtualTable.h"
#include "platform/odbc/MSStatement.h"

extern "C" {
int plain_odbc_connect(const char* conn_str, void** env, void** dbc);
void plain_odbc_disconnect(void* env, void* dbc);
long long plain_provisioning_fill(void* dbc, const char* sql);
int plain_provisioning_batches(void* dbc, const char* const* batches, int count);
}

namespace {

void run(const QString& db, const QString& sql) { RunAsSa(db, sql); }

// A database with n users: every second one a database user, every tenth in each role.
QString makeDatabase(int n) {
  const QString db = QStringLiteral("Bench%1").arg(n);
  MakeUserDatabase(db, n, [](int i) { return QStringLiteral("u%1").arg(i, 6, 10, QChar(u'0')); });
  for (int from = 0; from < n; from += 500) {
    QStringList batch;
    for (int i = from; i < std::min(n, from + 500); i += 2) {
      const QString id = QStringLiteral("u%1").arg(i, 6, 10, QChar(u'0'));
      batch << QStringLiteral("CREATE USER %1 WITHOUT LOGIN;").arg(id);
      if (i % 10 == 0) batch << QStringLiteral("ALTER ROLE XQAdminRole ADD MEMBER %1;").arg(id);
      else if (i % 10 == 2) batch << QStringLiteral("ALTER ROLE XQUserRole ADD MEMBER %1;").arg(id);
    }
    run(db, batch.join(u' '));
  }
  return db;
}

const QString& database(int n) {
  static QMap<int, QString> made;
  if (!made.contains(n)) made[n] = makeDatabase(n);
  return made[n];
}

QString connectionString(const QString& db) {
  return QStringLiteral("Driver={FreeTDS};Server=127.0.0.1;Port=%1;UID=sa;PWD=%2;Database=%3;TDS_Version=7.4;ClientCharset=UTF-8;Encryption=require")
      .arg(Server().Port())
      .arg(StandinServer::Password(), db);
}

TLogonData logon(const QString& db) {
  return TLogonData{Server().Server(), db, QStringLiteral("sa"), StandinServer::Password()};
}

struct UserList {
  TComponent form;
  TvxVirtualTable* table = new TvxVirtualTable(&form);
  UserList() {
    table->FieldDefs().Add(QStringLiteral("Marked"), TFieldType::ftString, 1);
    table->FieldDefs().Add(QStringLiteral("UserName"), TFieldType::ftString, 128);
    table->FieldDefs().Add(QStringLiteral("XQAdmin"), TFieldType::ftString, 1);
    table->FieldDefs().Add(QStringLiteral("XQUser"), TFieldType::ftString, 1);
    table->FieldDefs().Add(QStringLiteral("UserId"), TFieldType::ftString, 128);
    table->Open();
  }
};

void BM_FillTool(benchmark::State& state) {
  const QString& db = database(static_cast<int>(state.range(0)));
  UserList list;
  for (auto _ : state) TUserProvisioning::FillUsers(logon(db), list.table);
  state.counters["rows"] = list.table->RecordCount();
  state.SetItemsProcessed(state.iterations() * list.table->RecordCount());
}

void BM_FillPlainC(benchmark::State& state) {
  const QString& db = database(static_cast<int>(state.range(0)));
  const QByteArray sql = TUserProvisioning::FillSQL.toUtf8();
  const QByteArray conn = connectionString(db).toUtf8();
  long long rows = 0;
  for (auto _ : state) {
    void *env = nullptr, *dbc = nullptr;   // the tool connects per command too
    if (plain_odbc_connect(conn.constData(), &env, &dbc) != 0) {
      state.SkipWithError("connect failed");
      return;
    }
    rows = plain_provisioning_fill(dbc, sql.constData());
    plain_odbc_disconnect(env, dbc);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations() * rows);
}

constexpr int kCreateUsers = 1000;

// Fresh users for each run, so that every batch creates a login and a user.
QStringList freshUsers(const QString& db, const QString& prefix) {
  QStringList ids, values;
  for (int i = 0; i < kCreateUsers; ++i) ids << QStringLiteral("%1%2").arg(prefix).arg(i, 4, 10, QChar(u'0'));
  for (const QString& id : ids) values << QStringLiteral("('%1', N'New user')").arg(id);
  run(db, QStringLiteral("INSERT INTO tXQ_User VALUES ") + values.join(u','));
  return ids;
}

// Drops the logins and database users of ids, a thousand statements a batch.
void dropPrincipals(const QString& db, const QStringList& ids) {
  for (const char* what : {"USER", "LOGIN"}) {
    for (qsizetype from = 0; from < ids.size(); from += 1000) {
      QStringList drops;
      for (const QString& id : ids.mid(from, 1000)) drops << QStringLiteral("DROP %1 %2;").arg(QLatin1String(what), id);
      run(db, drops.join(u' '));
    }
  }
}

// Takes a run's users away again, so that every run meets a catalog of the same size
// (the program that runs later would otherwise work on a larger one).
void dropUsers(const QString& db, const QStringList& ids) {
  dropPrincipals(db, ids);
  run(db, QStringLiteral("DELETE FROM tXQ_User WHERE acUserID IN ('%1')").arg(ids.join(QStringLiteral("','"))));
}

int gRun = 0;

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
double gCpuTool = 0, gCpuPlain = 0;

// One "Create users" of the tool for kCreateUsers fresh users: what the command does after
// the confirmation (plan from the list, then the run). Returns the milliseconds it took.
double createTool(const QString& db) {
  static const TLoginPasswordWords words{QStringLiteral("Abcd"), QStringLiteral("Efg")};
  UserList list;
  const QStringList ids = freshUsers(db, QStringLiteral("t%1_").arg(++gRun));
  for (const QString& id : ids) {
    list.table->Append();
    list.table->FieldByName(QStringLiteral("Marked"))->SetAsString(QStringLiteral("T"));
    list.table->FieldByName(QStringLiteral("UserName"))->SetAsString(id + QStringLiteral(" - New user"));
    list.table->FieldByName(QStringLiteral("UserId"))->SetAsString(id);
    list.table->FieldByName(QStringLiteral("XQAdmin"))->SetAsString(QStringLiteral("F"));
    list.table->Post();
  }
  const auto control = TCommandControl::Create();
  const Clock::time_point start = Clock::now();
  const double cpu = ThreadCpuMs();
  const TCreatePlan plan = TUserProvisioning::PlanCreate(logon(db), list.table);
  const auto outcomes = TUserProvisioning::CreateUsers(plan, words, QStringLiteral("-Bench9-"), 0, *control);
  const double ms = msSince(start);
  gCpuTool += ThreadCpuMs() - cpu;
  for (const auto& o : outcomes)
    if (o.OutcomeKind != TUserOutcome::Kind::Created) return -1;
  dropUsers(db, ids);
  return ms;
}

// The same batches from the plain C program, on a connection of its own.
double createPlainC(const QString& db) {
  const QByteArray conn = connectionString(db).toUtf8();
  std::vector<QByteArray> texts;
  const QStringList ids = freshUsers(db, QStringLiteral("p%1_").arg(++gRun));
  for (const QString& id : ids)
    texts.push_back(TUserProvisioning::UserBatch(id, QStringLiteral("Abcd-Bench9-Efg"), false).toUtf8());
  std::vector<const char*> batches;
  for (const QByteArray& t : texts) batches.push_back(t.constData());
  const Clock::time_point start = Clock::now();
  const double cpu = ThreadCpuMs();
  void *env = nullptr, *dbc = nullptr;
  if (plain_odbc_connect(conn.constData(), &env, &dbc) != 0) return -1;
  const int failed = plain_provisioning_batches(dbc, batches.data(), static_cast<int>(batches.size()));
  plain_odbc_disconnect(env, dbc);
  const double ms = msSince(start);
  gCpuPlain += ThreadCpuMs() - cpu;
  dropUsers(db, ids);
  return failed == 0 ? ms : -1;
}

// Both programs in turn, in alternating order, so that the noise of a shared machine
// falls on both alike; the counter "ratio" is the tool's time over the plain program's,
// "ratio_median" the middle of the rounds' ratios, and the *_cpu_ms counters the
// processor time the client spent itself (apart from waiting for the server).
void BM_CreateToolAndPlainC(benchmark::State& state) {
  const QString& db = database(10000);
  double tool = 0, plain = 0;
  int round = 0;
  gCpuTool = gCpuPlain = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    const bool toolFirst = round++ % 2 == 0;
    const double a = toolFirst ? createTool(db) : createPlainC(db);
    const double b = toolFirst ? createPlainC(db) : createTool(db);
    if (a < 0 || b < 0) {
      state.SkipWithError("some users failed");
      return;
    }
    tool += toolFirst ? a : b;
    plain += toolFirst ? b : a;
    ratios.push_back(toolFirst ? a / b : b / a);
    state.SetIterationTime((a + b) / 1000.0);
  }
  state.counters["tool_ms"] = tool / round;
  state.counters["plain_ms"] = plain / round;
  state.counters["ratio"] = tool / plain;
  // The middle one of the rounds' own ratios: a burst of other work on the machine
  // during one round moves it less than the sums.
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_median"] = ratios.empty() ? 0 : (ratios[(ratios.size() - 1) / 2] + ratios[ratios.size() / 2]) / 2;
  state.counters["tool_cpu_ms"] = gCpuTool / round;
  state.counters["plain_cpu_ms"] = gCpuPlain / round;
  state.SetItemsProcessed(state.iterations() * 2 * kCreateUsers);
}

constexpr int kCommandLineUsers = 10000;

QString commandLineId(int i) { return QStringLiteral("cl%1").arg(i, 5, 10, QChar(u'0')); }

// A database whose table holds kCommandLineUsers users none of whom has a login yet.
const QString& commandLineDatabase() {
  static const QString db = [] {
    const QString name = QStringLiteral("BenchCommandLine");
    MakeUserDatabase(name, kCommandLineUsers, commandLineId);
    return name;
  }();
  return db;
}

QStringList commandLineIds() {
  QStringList ids;
  for (int i = 0; i < kCommandLineUsers; ++i) ids << commandLineId(i);
  return ids;
}

// The tool's process: create --all --yes, passwords on standard input, the CSV report
// thrown away. Milliseconds from start to exit, -1 when it did not end with status 0.
double createCommandLine(const QString& db, const QString& settings) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ADDUSERS_SETTINGS"), settings);
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  p.setProcessEnvironment(env);
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  const Clock::time_point start = Clock::now();
  p.start(QStringLiteral(VX_ADDUSERS_BIN),
          {QStringLiteral("create"), QStringLiteral("--server"), Server().Server(), QStringLiteral("--database"), db,
           QStringLiteral("--user"), QStringLiteral("sa"), QStringLiteral("--all"), QStringLiteral("--yes"),
           QStringLiteral("--password-stdin"), QStringLiteral("--format"), QStringLiteral("csv")});
  p.write((StandinServer::Password() + QStringLiteral("\n-Bench9-\n")).toUtf8());
  p.closeWriteChannel();
  if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return -1;
  return msSince(start);
}

// The plain C program: connect, read the table with the fill statement, one batch per user.
double createCommandLinePlainC(const QString& db) {
  const QByteArray conn = connectionString(db).toUtf8();
  const QByteArray fill = TUserProvisioning::FillSQL.toUtf8();
  std::vector<QByteArray> texts;
  for (const QString& id : commandLineIds())
    texts.push_back(TUserProvisioning::UserBatch(id, QStringLiteral("Abcd-Bench9-Efg"), false).toUtf8());
  std::vector<const char*> batches;
  for (const QByteArray& t : texts) batches.push_back(t.constData());
  const Clock::time_point start = Clock::now();
  void *env = nullptr, *dbc = nullptr;
  if (plain_odbc_connect(conn.constData(), &env, &dbc) != 0) return -1;
  const long long rows = plain_provisioning_fill(dbc, fill.constData());
  const int failed = plain_provisioning_batches(dbc, batches.data(), static_cast<int>(batches.size()));
  plain_odbc_disconnect(env, dbc);
  const double ms = msSince(start);
  return rows == kCommandLineUsers && failed == 0 ? ms : -1;
}

// Both in turn, in alternating order, each run's logins and users dropped again outside
// the measured time; "ratio" is the command line's time over the plain program's.
void BM_CreateCommandLineAndPlainC(benchmark::State& state) {
  const QString& db = commandLineDatabase();
  QTemporaryDir dir;
  const QString settings = dir.filePath(QStringLiteral("addusers.ini"));
  {
    QFile f(settings);
    f.open(QIODevice::WriteOnly);
    f.write("[LoginPassword]\nPrefix=Abcd\nSuffix=Efg\n[Server]\nStatementTimeout=0\nEncryption=require\n");
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
  const QStringList ids = commandLineIds();
  double tool = 0, plain = 0;
  int round = 0;
  for (auto _ : state) {
    const bool toolFirst = round++ % 2 == 0;
    double ms[2];
    for (int k = 0; k < 2; ++k) {
      ms[k] = (k == 0) == toolFirst ? createCommandLine(db, settings) : createCommandLinePlainC(db);
      dropPrincipals(db, ids);
      if (ms[k] < 0) {
        state.SkipWithError("a run did not provision every user");
        return;
      }
    }
    tool += toolFirst ? ms[0] : ms[1];
    plain += toolFirst ? ms[1] : ms[0];
    state.SetIterationTime((ms[0] + ms[1]) / 1000.0);
  }
  state.counters["tool_ms"] = tool / round;
  state.counters["plain_ms"] = plain / round;
  state.counters["ratio"] = tool / plain;
  state.SetItemsProcessed(state.iterations() * 2 * kCommandLineUsers);
}

BENCHMARK(BM_FillPlainC)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FillTool)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CreateToolAndPlainC)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateCommandLineAndPlainC)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The wait cursor and the pool's timer want an application object.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (Server().Port() == 0) {
    fprintf(stderr, "%s\n", qPrintable(Server().Error()));
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
