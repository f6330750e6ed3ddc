#pragma once
// Starts the SQL Server stand-in (sqlstandin) for one group of tests and stops it
// again. The binary comes from STANDIN_BIN, else from the build (VX_STANDIN_BIN).

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <memory>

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
    FProcess = std::make_unique<QProcess>();
    FProcess->setProgram(bin);
    FProcess->setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--sa-password"), Password()} +
                           extraArgs);
    FProcess->setProcessChannelMode(QProcess::SeparateChannels);
    FProcess->start();
    if (!FProcess->waitForStarted(10000)) {
      FError = QStringLiteral("cannot start %1").arg(bin);
      return;
    }
    QByteArray out;
    static const QRegularExpression ready(QStringLiteral("ready on \\S+ port (\\d+)"));
    for (int i = 0; i < 100 && FPort == 0; ++i) {
      FProcess->waitForReadyRead(200);
      out += FProcess->readAllStandardOutput();
      const auto m = ready.match(QString::fromLocal8Bit(out));
      if (m.hasMatch()) FPort = m.captured(1).toInt();
    }
    if (FPort == 0) FError = QStringLiteral("sqlstandin did not report its port: ") + QString::fromLocal8Bit(out);
  }

  ~StandinServer() {
    if (!FProcess) return;
    FProcess->terminate();
    if (!FProcess->waitForFinished(5000)) FProcess->kill();
    FProcess->waitForFinished(2000);
  }

  int Port() const { return FPort; }
  // The server's process, for tests that stop and resume it.
  qint64 ProcessId() const { return FProcess ? FProcess->processId() : 0; }
  const QString& Error() const { return FError; }
  // "127.0.0.1,<port>" as the component's Server setting expects it.
  QString Server() const { return QStringLiteral("127.0.0.1,%1").arg(FPort); }

private:
  std::unique_ptr<QProcess> FProcess;
  int FPort = 0;
  QString FError;
};
