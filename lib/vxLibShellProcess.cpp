// TvxShell: starting programs (also as another user) and opening files, folders and
// addresses with the desktop's programs. See vxLibShell.h for how each maps.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSysInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>
#include <QUrl>
#include <functional>
#include <system_error>

#include "lib/vxLibAnsi.h"
#include "lib/vxLibShell.h"

namespace {
// The reason for the last start failure, kept per thread so that concurrent callers each read
// their own through LastErrorText.
thread_local QString tLastError;
// The most output ExecuteAndCapture keeps: 1,048,576 bytes.
constexpr qsizetype kCaptureMax = qsizetype{1024} * 1024;
// The longest password, in characters, that StartAsUser hands to su.
constexpr int kMaxPassword = 4096;

// Outcome of Prepare; callers only test for Ready, and the other values have already put the
// reason in tLastError.
enum class TPrepared { Ready, NotFound, NoWorkDir };

// Records the reason for LastErrorText and passes the outcome through, so each failing check is a
// single return.
TPrepared Fail(TPrepared why, const QString& text) {
  tLastError = text;
  return why;
}

// Sets the process up to run the command line's first word directly with the rest as
// its arguments, in AWorkDir (the current folder when empty).
TPrepared Prepare(QProcess& p, const QString& ACommand, const QString& AWorkDir) {
  // Splits the way QProcess does: blanks separate words and double quotes group them; an empty or
  // blank command gives no words.
  QStringList args = QProcess::splitCommand(ACommand);
  if (args.isEmpty()) return Fail(TPrepared::NotFound, QStringLiteral("No program to start"));
  const QString program = args.takeFirst();
  // A word holding "/" is taken as a path, and a relative one is resolved against this process's
  // current folder, not AWorkDir. A bare name is searched on PATH, and findExecutable gives the
  // empty text when it finds nothing.
  const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
  const QFileInfo fi(path);
  // Folders and files that are not executable count as not found, so a later start fails only for
  // reasons found while running it.
  if (path.isEmpty() || !fi.isFile() || !fi.isExecutable())
    return Fail(TPrepared::NotFound, QStringLiteral("The program \"%1\" was not found").arg(program));
  if (!AWorkDir.isEmpty() && !QFileInfo(AWorkDir).isDir())
    return Fail(TPrepared::NoWorkDir, QStringLiteral("The work folder \"%1\" does not exist").arg(AWorkDir));
  // The absolute path is stored, so setting the working folder below cannot change which file
  // runs.
  p.setProgram(fi.absoluteFilePath());
  p.setArguments(args);
  if (!AWorkDir.isEmpty()) p.setWorkingDirectory(AWorkDir);
  // A successful preparation clears an earlier failure's text, which keeps LastErrorText empty
  // after a success.
  tLastError.clear();
  return TPrepared::Ready;
}

// Takes Qt's own description of why the start failed; it always returns false, so callers can
// return it directly.
bool StartFailed(const QProcess& p) {
  tLastError = QStringLiteral("The program \"%1\" could not start: %2").arg(p.program(), p.errorString());
  return false;
}

// A normal exit gives the program's code; a crash gives 128 plus Qt's exit code, e.g. 137 for
// signal 9.
uint32_t ExitCodeOf(const QProcess& p) {
  return static_cast<uint32_t>(p.exitStatus() == QProcess::CrashExit ? 128 + p.exitCode() : p.exitCode());
}

// Waits for the process to end, at most ALimitMs (-1: no limit), handing its output to
// ADrain as it comes. On the GUI thread the window is repainted meanwhile, without
// taking input. False when the limit was reached first.
bool WaitFor(QProcess& p, int ALimitMs, const std::function<void()>& ADrain) {
  QElapsedTimer clock;
  clock.start();
  QCoreApplication* app = QCoreApplication::instance();
  const bool guiThread = app && QThread::currentThread() == app->thread();
  for (;;) {
    // Without a limit each round waits 100 ms. With a limit it waits for whatever is left, down to
    // 0, so the last round ends at the limit: 15,100 ms gives 151 rounds of 100 ms.
    const qint64 left = ALimitMs < 0 ? 100 : qMax<qint64>(0, ALimitMs - clock.elapsed());
    // waitForFinished reports false for a process that has already ended, so the state is checked
    // as well.
    const bool ended = p.waitForFinished(static_cast<int>(qMin<qint64>(100, left))) || p.state() == QProcess::NotRunning;
    // Draining before the end test collects output written just before the program ended.
    if (ADrain) ADrain();
    if (ended) return true;
    // The limit is tested after draining, so the final round's output is still read.
    if (ALimitMs >= 0 && clock.elapsed() >= ALimitMs) return false;
    // Only the GUI thread runs its event loop here; user input is held back, so no new action can
    // start while waiting.
    if (guiThread) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}

// Starts a prepared process: detached at once, or waiting for its end.
bool Run(QProcess& p, bool AWait, uint32_t& AExitCode) {
  // A detached program is not waited on: exit code 0 only means that it started.
  if (!AWait) {
    if (!p.startDetached()) return StartFailed(p);
    AExitCode = 0;
    return true;
  }
  // The waited-for program writes to this process's own output and error streams.
  p.setProcessChannelMode(QProcess::ForwardedChannels);
  p.start();
  // -1 waits without a time limit until the start succeeds or fails.
  if (!p.waitForStarted(-1)) return StartFailed(p);
  WaitFor(p, -1, nullptr);
  AExitCode = ExitCodeOf(p);
  return true;
}

// The captured bytes up to the first zero byte: UTF-8 when valid, else the ANSI code page.
QString DecodeOutput(QByteArray bytes) {
  // Text after the first zero byte is dropped before decoding, e.g. "ab\0cd" gives "ab".
  const qsizetype nul = bytes.indexOf('\0');
  if (nul >= 0) bytes.truncate(nul);
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(bytes);
  // A single invalid sequence sends the whole output through the ANSI code page instead.
  return utf8.hasError() ? vxAnsi::ToUnicode(bytes) : text;
}

bool IsLocalDomain(const QString& ADomain) {
  // The host-name comparison ignores case, so "MYHOST" matches the machine name "myhost".
  return ADomain.isEmpty() || ADomain == u"." || ADomain.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

bool IsPlainUserName(const QString& AUser) {
  // Empty names and names beginning with "-" are refused, as are names holding blanks, control
  // characters, "/" or ":".
  if (AUser.isEmpty() || AUser.startsWith(u'-')) return false;
  for (QChar c : AUser)
    if (c.isSpace() || c.category() == QChar::Other_Control || c == u'/' || c == u':') return false;
  return true;
}

// Asks the desktop's file manager to show a file selected in its folder.
bool ShowInFileManager(const QString& APath) {
  static const QString service = QStringLiteral("org.freedesktop.FileManager1");
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a session bus there is nobody to ask, and OpenFolder then opens the folder instead.
  if (!bus.isConnected()) return false;
  QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
  ask << service;
  // Asks the bus whether any program owns the file manager's name, waiting at most 2 s, so an
  // absent file manager gives false quickly.
  const QDBusMessage answer = bus.call(ask, QDBus::Block, 2000);
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().value(0).toBool() != true) return false;
  QDBusMessage show = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"), service,
                                                     QStringLiteral("ShowItems"));
  // ShowItems takes a list of file URLs and a second text argument, which is sent empty here.
  show << QStringList{QUrl::fromLocalFile(APath).toString()} << QString();
  // Sent without waiting for a reply: true only means that the bus accepted the message.
  return bus.send(show);
}
}  // namespace

QString TvxShell::LastErrorText() { return tLastError; }

QString TvxShell::RunAsUserTool() const {
  // PATH is searched on every call when no tool was set.
  return FRunAsUserTool.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("su")) : FRunAsUserTool;
}

uint32_t TvxShell::Execute(const QString& ACommand, int, const QString& AWorkDir, bool AWait) {
  QProcess p;
  if (Prepare(p, ACommand, AWorkDir) != TPrepared::Ready) return kStartFailed;
  // The program's input is the null device, so a program that reads never waits on this process.
  p.setStandardInputFile(QProcess::nullDevice());
  uint32_t code = kStartFailed;
  return Run(p, AWait, code) ? code : kStartFailed;
}

qint64 TvxShell::ExecuteAndCapture(const QString& AApp, TStrings& AOutput, const QString& AWorkDir, uint32_t& AExitCode) {
  // Set first so that every early return leaves the start-failure code.
  AExitCode = kStartFailed;
  QProcess p;
  if (Prepare(p, AApp, AWorkDir) != TPrepared::Ready) return 0;
  p.setStandardInputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  p.start();
  if (!p.waitForStarted(-1)) {
    StartFailed(p);
    return 0;
  }
  // Taken while the process still runs; QProcess reports 0 once it has ended.
  const qint64 pid = p.processId();
  QByteArray captured;
  // Reading everything in each round keeps the pipe empty, so a program writing past the kept 1
  // MiB does not block on a full pipe. For example, after 1,048,000 bytes only 576 bytes of the
  // next chunk are kept.
  auto drain = [&] {
    const QByteArray chunk = p.readAllStandardOutput();   // read all, keep at most 1 MiB
    if (captured.size() < kCaptureMax) captured += chunk.left(kCaptureMax - captured.size());
  };
  if (WaitFor(p, FCaptureTimeLimitMs, drain)) {
    AExitCode = ExitCodeOf(p);
  } else {
    // A program past the limit is killed and given up to 5 s to end before the last drain.
    p.kill();
    p.waitForFinished(5000);
    AExitCode = kStillActive;
  }
  // Picks up output written between the last round and the end.
  drain();
  AOutput.SetText(DecodeOutput(captured));
  return pid;
}

uint32_t TvxShell::ExecuteAsUser(const QString& ACommand, const QString& AUserName, const QString& APassword,
                                 const QString& ADomain, int, const QString& AWorkDir, bool AWait) {
  uint32_t code = kStartFailed;
  return StartAsUser(ACommand, AUserName, APassword, ADomain, AWorkDir, AWait, code) ? code : kStartFailed;
}

bool TvxShell::StartAsUser(const QString& ACommand, const QString& AUserName, const QString& APassword,
                           const QString& ADomain, const QString& AWorkDir, bool AWait, uint32_t& AExitCode) {
  // All checks run before the pipe is made, so a refused call opens no descriptors.
  const QString tool = RunAsUserTool();
  if (tool.isEmpty() || !QFileInfo(tool).isExecutable()) {
    tLastError = QStringLiteral("Programs cannot be run as another user here: the system's tool for it (su) was not found");
    return false;
  }
  if (!IsLocalDomain(ADomain)) {
    tLastError = QStringLiteral("The domain \"%1\" is not known here: give a user of this machine").arg(ADomain);
    return false;
  }
  if (!IsPlainUserName(AUserName)) {
    tLastError = QStringLiteral("\"%1\" is not a valid user name").arg(AUserName);
    return false;
  }
  // su reads the password as one line, so line breaks and zero characters cannot be passed; the
  // length cap keeps the single write small.
  if (APassword.size() > kMaxPassword || APassword.contains(u'\n') || APassword.contains(u'\r') || APassword.contains(QChar(0))) {
    tLastError = QStringLiteral("The password cannot be handed to the system's tool (too long, or a line break in it)");
    return false;
  }
  QProcess target;
  // target is never started: Prepare only resolves the program's path, its arguments and the work
  // folder, with the same checks as Execute.
  if (Prepare(target, ACommand, AWorkDir) != TPrepared::Ready) return false;

  // The password travels through a pipe that su reads as its standard input.
  int fds[2];
  // O_CLOEXEC keeps both ends out of programs started elsewhere; the read end reaches su only
  // through the path opened below.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    tLastError = QStringLiteral("No pipe for the password: %1").arg(QString::fromLocal8Bit(std::generic_category().message(errno).c_str()));
    return false;
  }
  bool written = true;
  // When this process runs as root, nothing is written and su's input is empty.
  if (::geteuid() != 0) {
    const QByteArray line = APassword.toUtf8() + '\n';
    // A short write counts as a failure, and the program is then not started.
    written = ::write(fds[1], line.constData(), static_cast<size_t>(line.size())) == line.size();
  }
  ::close(fds[1]);
  // The write end is closed before su starts, so su reads the one line and then end of file.
  QProcess p;
  p.setProgram(tool);
  // For example, user bob with "/usr/bin/tool -v x" becomes: su -s /usr/bin/tool -- bob -v x. The
  // words after the user name go to the program.
  p.setArguments(QStringList{QStringLiteral("-s"), target.program(), QStringLiteral("--"), AUserName} + target.arguments());
  p.setWorkingDirectory(target.workingDirectory());
  // The child opens the pipe's read end through this process's /proc path as its standard input;
  // that descriptor stays open until the close below.
  p.setStandardInputFile(QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fds[0]));
  // A failed write skips the start; once the pipe exists, both of its ends are closed on every
  // path.
  const bool started = written && Run(p, AWait, AExitCode);
  ::close(fds[0]);
  return started;
}

int TvxShell::WinExec(const QString& ACommand, int) {
  constexpr int kFileNotFound = 2, kBadFormat = 11, kStarted = 33;
  QProcess p;
  // The command first goes through vxAnsi::Narrow. Every preparation failure gives 2; no work
  // folder is given, so a missing one cannot occur.
  if (Prepare(p, vxAnsi::Narrow(ACommand), QString()) != TPrepared::Ready) return kFileNotFound;
  p.setStandardInputFile(QProcess::nullDevice());
  // 33 stands for any value above 31, the success range of the Windows form.
  if (p.startDetached()) return kStarted;
  StartFailed(p);
  return kBadFormat;
}

// ---- Opening ----

bool TvxShell::DesktopOpen(const QString& AUrlOrPath, const QString& AWorkDir) {
  // A relative path is resolved against AWorkDir, or the current folder when none is given.
  // AssumeLocalFile makes a bare word such as "notes.txt" a local file, not a web host.
  const QUrl url = QUrl::fromUserInput(AUrlOrPath, AWorkDir.isEmpty() ? QDir::currentPath() : AWorkDir,
                                       QUrl::AssumeLocalFile);
  if (!url.isValid() || url.isEmpty()) return false;
  // A GUI application opens the URL through Qt's desktop services. Otherwise xdg-open is started
  // detached with the local path or the fully encoded address.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QDesktopServices::openUrl(url);
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  return !opener.isEmpty() &&
         QProcess::startDetached(opener, {url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
}

bool TvxShell::OpenAddress(const QString& AAddress, const QString&, const QString& AWorkDir, int) {
  return DesktopOpen(AAddress, AWorkDir);
}

bool TvxShell::OpenFile(const QString& AFileName, const QString& AParams, const QString& AWorkDir, int AVisibility) {
  // Only an existing regular file is opened; a folder or a missing path gives false.
  if (!QFileInfo(AFileName).isFile()) return false;
  return OpenAddress(AFileName, AParams, AWorkDir, AVisibility);
}

bool TvxShell::OpenFolder(const QString& AFolderOrFile, const QString& AWorkDir, int) {
  const QFileInfo fi(AFolderOrFile);
  // For a file, the file manager is asked to show it selected; when that fails, its folder is
  // opened.
  if (fi.isFile()) return ShowInFileManager(fi.absoluteFilePath()) || DesktopOpen(fi.absolutePath(), QString());
  if (fi.isDir()) return DesktopOpen(fi.absoluteFilePath(), QString());
  // A path that does not exist falls back to its text up to the last "/": "/home/u/gone.txt" opens
  // "/home/u/" if that is a folder. A name without "/" gives false.
  const qsizetype slash = AFolderOrFile.lastIndexOf(u'/');
  const QString folder = AFolderOrFile.left(slash + 1);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
  return DesktopOpen(folder, AWorkDir);
}
