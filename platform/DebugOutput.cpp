/*
 * Sends debug lines to a sink the program installs or, without one, to standard error when the
 * program was started with a -WINDBG or /WINDBG switch. The switch is found lazily from the
 * application's arguments, or from /proc/self/cmdline before a QCoreApplication exists, unless
 * SetArguments supplies them first. gEnabled caches whether any destination exists so Write can
 * return without locking; each change to the sink or switch recomputes it under gLock.
 */
#include "platform/DebugOutput.h"

#include <QCoreApplication>
#include <QFile>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
// gLock guards gSink and gSwitchOn. gSwitchKnown and gEnabled are written under it and
// read without it: gEnabled tells whether a line goes somewhere.
std::mutex gLock;
DebugOutput::Sink gSink;
bool gSwitchOn = false;
std::atomic<bool> gSwitchKnown{false};
std::atomic<bool> gEnabled{false};

// The program's arguments without its name.
QStringList ReadProgramArguments() {
  if (QCoreApplication::instance()) return QCoreApplication::arguments().mid(1);
  QFile cmdline(QStringLiteral("/proc/self/cmdline"));
  if (!cmdline.open(QIODevice::ReadOnly)) return {};
  QStringList args;
  for (const QByteArray& arg : cmdline.readAll().split('\0')) args << QString::fromLocal8Bit(arg);
  // The file ends with a NUL, which split turns into an empty last element.
  if (!args.isEmpty() && args.last().isEmpty()) args.removeLast();
  return args.mid(1);
}

// With gLock held.
void EnsureSwitchKnown() {
  if (gSwitchKnown) return;
  gSwitchOn = DebugOutput::HasSwitch(ReadProgramArguments());
  gEnabled = gSink || gSwitchOn;
  // Set last, so an unlocked reader that sees it true also sees gEnabled computed.
  gSwitchKnown = true;
}

void WriteStandardError(const QString& line) {
  const QByteArray text = line.toLocal8Bit();
  std::fprintf(stderr, "%s\n", text.constData());
  std::fflush(stderr);
}
}  // namespace

namespace DebugOutput {

Sink SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(gLock);
  Sink previous = std::move(gSink);
  gSink = std::move(sink);
  EnsureSwitchKnown();
  gEnabled = gSink || gSwitchOn;
  return previous;
}

void Write(const QString& line) {
  if (!Enabled()) return;
  std::lock_guard<std::mutex> lock(gLock);
  // The sink runs with gLock held, so it must not call back into Write or SetSink; a sink takes
  // precedence over standard error.
  if (gSink) gSink(line);
  else if (gSwitchOn) WriteStandardError(line);
}

bool Enabled() {
  if (!gSwitchKnown) {
    std::lock_guard<std::mutex> lock(gLock);
    EnsureSwitchKnown();
  }
  return gEnabled;
}

bool HasSwitch(const QStringList& Arguments) {
  for (const QString& arg : Arguments)
    if ((arg.startsWith(QLatin1Char('-')) || arg.startsWith(QLatin1Char('/'))) &&
        arg.mid(1).compare(QLatin1String("WINDBG"), Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

bool SwitchOn() {
  std::lock_guard<std::mutex> lock(gLock);
  EnsureSwitchKnown();
  return gSwitchOn;
}

void SetArguments(const QStringList& Arguments) {
  std::lock_guard<std::mutex> lock(gLock);
  gSwitchOn = HasSwitch(Arguments);
  gEnabled = gSink || gSwitchOn;
  gSwitchKnown = true;
}

}  // namespace DebugOutput
