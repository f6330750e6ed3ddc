// The window's two commands for 10,000 users against the stand-in, clicked as an
// administrator would (offscreen), with a probe on the window's event loop: a timer that
// should run every 5 ms. The counter "longest_block_ms" is the longest time the event
// loop did not come round during Fill and Create ("longest_block_cpu_ms": the GUI thread's
// own work in that time, without waiting for a processor on a busy machine); "fill_ms" and
// "create_ms" are how long each command took until its report.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <ctime>

#include "app/FMain.h"
#include "bench/BenchServer.h"
#include "platform/gui/Dialogs.h"

namespace {

constexpr int kUsers = 10000;

// A database of kUsers application users, none of them provisioned yet.
QString makeDatabase(int round) {
  const QString db = QStringLiteral("Window%1").arg(round);
  MakeUserDatabase(db, kUsers, [round](int i) { return QStringLiteral("w%1_%2").arg(round).arg(i, 5, 10, QChar(u'0')); });
  return db;
}

// The longest gap between two turns of the event loop while it is being watched: on the
// wall clock (which on a busy machine includes waiting for a processor), and in the GUI
// thread's own processor time (the work that kept the loop from coming round).
class TLoopProbe {
public:
  TLoopProbe() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      const double cpu = ThreadCpuMs();
      if (FSince.isValid()) {
        FLongestWall = std::max(FLongestWall, static_cast<double>(FSince.restart()));
        FLongestCpu = std::max(FLongestCpu, cpu - FCpu);
      } else {
        FSince.start();
      }
      FCpu = cpu;
    });
    FTimer.start(5);
  }
  double LongestWall() const { return FLongestWall; }
  double LongestCpu() const { return FLongestCpu; }

private:
  QTimer FTimer;
  QElapsedTimer FSince;
  double FCpu = 0, FLongestWall = 0, FLongestCpu = 0;
};

void BM_WindowCreate10000(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString db = makeDatabase(++round);
    QStringList messages;
    Dialogs::SetPresenter([&](const QString& text, const QString&) { messages << text; });
    Dialogs::SetConfirmer([](const QString&) { return true; });
    TMainForm form;
    form.Commands().Words = TLoginPasswordWords{QStringLiteral("Abcd"), QStringLiteral("Efg")};
    form.SetLogon(Server().Server(), db, QStringLiteral("sa"));
    form.fPassword->setText(StandinServer::Password());
    form.fPasswordUser->setText(QStringLiteral("-Window9-"));
    form.show();
    QApplication::processEvents();
    state.ResumeTiming();

    TLoopProbe probe;
    QElapsedTimer t;
    t.start();
    form.bFillUsersFromUsers->click();
    const qint64 fill = t.restart();
    form.bCreateUsers->click();
    const qint64 create = t.elapsed();

    state.PauseTiming();
    state.counters["fill_ms"] = static_cast<double>(fill);
    state.counters["create_ms"] = static_cast<double>(create);
    state.counters["longest_block_ms"] = probe.LongestWall();
    state.counters["longest_block_cpu_ms"] = probe.LongestCpu();
    if (messages.size() != 1 || !messages[0].startsWith(QStringLiteral("Operation completed !\nCreated: 10000,")))
      state.SkipWithError(qPrintable(messages.join(u'|')));
    Dialogs::SetPresenter(nullptr);
    Dialogs::SetConfirmer(nullptr);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_WindowCreate10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (Server().Port() == 0) {
    fprintf(stderr, "%s\n", qPrintable(Server().Error()));
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
