#pragma once
// Starts the SQL Server stand-in (sqlstandin) for one group of tests and stops it
// again. The binary comes from STANDIN_BIN, else from the build (VX_STANDIN_BIN).
//
// The server is started with posix_spawn, not QProcess: Qt's process start (forkfd)
// leaves ThreadSanitizer blind to every later lock of the starting thread, which then
// reports races between accesses that those locks order.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class StandinServer {
public:
  static QString Password() { return QStringLiteral("Standin-Sa-Pw1"); }

  // Starts the server with any further options (such as --seed FILE); Port() is 0 when
  // it could not be started (Error() tells why).
  explicit StandinServer(const QStringList& extraArgs = {}) {
    QString bin = QString::fromLocal8Bit(qgetenv("STANDIN_BIN"));
#ifdef VX_STANDIN_BIN
    if (bin.isEmpty()) bin = QStringLiteral(VX_STANDIN_BIN);
#endif
    if (bin.isEmpty()) {
      FError = QStringLiteral("no sqlstandin binary (set STANDIN_BIN)");
      return;
    }
    if (!Spawn(bin, QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--sa-password"),
                                Password()} + extraArgs)) {
      FError = QStringLiteral("cannot start %1").arg(bin);
      return;
    }
    QByteArray out;
    static const QRegularExpression ready(QStringLiteral("ready on \\S+ port (\\d+)"));
    for (int i = 0; i < 100 && FPort == 0; ++i) {
      pollfd p{FOutput, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(FOutput, buf, sizeof buf);
      if (n <= 0) break;   // the server ended
      out.append(buf, qsizetype(n));
      const auto m = ready.match(QString::fromLocal8Bit(out));
      if (m.hasMatch()) FPort = m.captured(1).toInt();
    }
    if (FPort == 0) FError = QStringLiteral("sqlstandin did not report its port: ") + QString::fromLocal8Bit(out);
  }

  ~StandinServer() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      if (!Reaped(std::chrono::seconds(5))) {
        ::kill(FPid, SIGKILL);
        Reaped(std::chrono::seconds(2));
      }
    }
    if (FOutput >= 0) ::close(FOutput);
  }
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  int Port() const { return FPort; }
  // The server's process (0 when it is not running), for tests that stop and resume it
  // and benchmarks that read its processor time.
  qint64 ProcessId() const { return FPid; }
  const QString& Error() const { return FError; }
  // "127.0.0.1,<port>" as the component's Server setting expects it.
  QString Server() const { return QStringLiteral("127.0.0.1,%1").arg(FPort); }

private:
  // Starts bin with args, its standard output on a pipe (kept open: the server must not
  // write into a closed one); standard error stays the test's.
  bool Spawn(const QString& bin, const QStringList& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<QByteArray> texts{bin.toLocal8Bit()};
    for (const QString& a : args) texts.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      return false;
    }
    FPid = pid;
    FOutput = out[0];
    return true;
  }

  bool Reaped(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = 0;
        return true;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  pid_t FPid = 0;
  int FOutput = -1;
  int FPort = 0;
  QString FError;
};
