// TvxShell: starting programs (waiting, detached, captured, as another user), opening
// with the desktop's opener, files and folders (also read-only ones), temporary names,
// GUIDs and names.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <QtTest/QTest>

#include "lib/vxLibShell.h"
#include "tests/lib/TestSupport.h"
#include "tests/lib/desktop/DesktopTestSupport.h"
#include "tests/support/Folders.h"

namespace {

// A file that cannot be opened reads as "<missing>", so a comparison fails with a readable value
// instead of matching empty content.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// An ASSERT in a void helper returns only from the helper, so the calling test goes on after a
// failed write.
void Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Waits (bounded) for a file that a detached program writes.
bool AppearsWithin(const QString& path, int ms) {
  // Polls every 20 ms until the file has content or ms runs out, 500 polls for 10000 ms. A size
  // above zero is needed rather than the file existing, because the program may have created the
  // file and not yet written to it.
  for (int waited = 0; waited < ms; waited += 20) {
    if (QFileInfo(path).size() > 0) return true;
    QThread::msleep(20);
  }
  return false;
}

// Each Shell test gets its own TvxShell and a fresh temporary folder.
class Shell : public ::testing::Test {
protected:
  TvxShell shell;
  vxtest::TempFolder folder;
};

// ---- Programs ----

TEST_F(Shell, ExecuteWaitsAndReturnsTheExitCode) {
  // The command line is split at blanks with " grouping a word; the 1 is the show-window value,
  // and true makes Execute wait and return the exit code.
  EXPECT_EQ(shell.Execute(QStringLiteral("sh -c \"exit 7\""), 1, QString(), true), 7u);
  EXPECT_TRUE(TvxShell::LastErrorText().isEmpty());
  // A program ended by a signal reports 128 plus the signal number, as shells do: 128 + 9 = 137
  // for SIGKILL.
  EXPECT_EQ(shell.Execute(QStringLiteral("sh -c \"kill -9 $$\""), 1, QString(), true), 128u + SIGKILL)
      << "a program ended by a signal";
}

TEST_F(Shell, ExecuteRunsTheProgramDirectlyInTheWorkFolder) {
  // No shell reads the line: ";" and "$(...)" reach the program as they stand.
  EXPECT_EQ(shell.Execute(QStringLiteral("touch \"a;b\" \"$(id)\""), 1, folder.Path(), true), 0u);
  // Both files exist under the literal names, so neither ; nor $(id) was read as shell syntax.
  EXPECT_EQ(folder.Entries(), (QStringList{"$(id)", "a;b"}));
}

TEST_F(Shell, ExecuteWithoutWaitingReturnsAtOnce) {
  const QString out = folder.File(QStringLiteral("out"));
  // With false the call returns 0 at once, and the still-running program writes its file into the
  // work folder afterwards.
  EXPECT_EQ(shell.Execute(QStringLiteral("sh -c \"echo done > out\""), 1, folder.Path(), false), 0u);
  EXPECT_TRUE(AppearsWithin(out, 10000));
}

// Each case fails before anything runs: Execute returns kStartFailed with a reason in
// LastErrorText, and ExecuteAndCapture returns 0, leaves out as it was and sets code to
// kStartFailed.
TEST_F(Shell, ProgramsThatCannotStartAreReported) {
  struct Case {
    const char* Command;
    QString WorkDir;
    const char* Reason;
  };
  const Case cases[] = {
      {"no-such-program-here --x", QString(), "was not found"},
      {"/nonexistent/tool", QString(), "was not found"},
      {"", QString(), "No program"},
      {"true", QStringLiteral("/nonexistent/folder"), "work folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    EXPECT_EQ(shell.Execute(QString::fromLatin1(c.Command), 1, c.WorkDir, true), TvxShell::kStartFailed);
    EXPECT_TRUE(TvxShell::LastErrorText().contains(QLatin1String(c.Reason))) << TvxShell::LastErrorText().toStdString();
    TStringList out;
    out.Add(QStringLiteral("kept"));
    uint32_t code = 0;
    EXPECT_EQ(shell.ExecuteAndCapture(QString::fromLatin1(c.Command), out, c.WorkDir, code), 0);
    // Text() ends each line with CR LF, so the one kept line reads "kept\r\n".
    EXPECT_EQ(out.Text(), QStringLiteral("kept\r\n"));
    EXPECT_EQ(code, TvxShell::kStartFailed);
  }
  // WinExec returns 2 when the program is not found and a value above 31 when it started.
  EXPECT_EQ(shell.WinExec(QStringLiteral("no-such-program-here"), 1), 2);
  EXPECT_GT(shell.WinExec(QStringLiteral("true"), 1), 31);
}

// One row of the output table: Name labels the test instance, Lines are the expected output lines,
// ExitCode the expected code.
struct CaptureCase {
  const char* Name;
  const char* Command;
  QStringList Lines;
  uint32_t ExitCode;
};

// PrintTo lets gtest show a failing case by its name instead of dumping its bytes.
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.Name; }

// Capture reuses the Shell fixture and runs once for each CaptureCase.
class Capture : public Shell, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(Capture, ReadsTheProgramsOutput) {
  TStringList out;
  uint32_t code = 12345;
  // ExecuteAndCapture returns the process id, above zero once the program started, fills out with
  // the output lines and sets code; starting code at 12345 shows that the exit code is really
  // written.
  EXPECT_GT(shell.ExecuteAndCapture(QString::fromUtf8(GetParam().Command), out, folder.Path(), code), 0);
  EXPECT_EQ(out.ToStringList(), GetParam().Lines);
  EXPECT_EQ(code, GetParam().ExitCode);
}

// The cases show that UTF-8 output is decoded, that bytes which are not UTF-8 still come out as
// text, that standard error is left out, that the output stops at the first zero byte, and that
// the program runs in the work folder.
const CaptureCase kCaptures[] = {
    {"Utf8", "printf \"Zoë ✓\\nline 2\\n\"", {"Zoë ✓", "line 2"}, 0},
    {"AnsiCodePage", "printf \"\\351t\\351 \\200\"", {"été €"}, 0},   // Windows-1252 bytes
    {"StandardErrorDropped", "sh -c \"echo out; echo err >&2; exit 3\"", {"out"}, 3},
    {"EndsAtAZeroByte", "printf \"ab\\000cd\"", {"ab"}, 0},
    {"WorkFolder", "sh -c \"touch here; ls\"", {"here"}, 0},
};

// The lambda names each instance after its case, for example
// Output/Capture.ReadsTheProgramsOutput/Utf8.
INSTANTIATE_TEST_SUITE_P(Output, Capture, ::testing::ValuesIn(kCaptures),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Shell, CaptureEndsAProgramThatOutrunsTheTimeBound) {
  // A 300 ms bound against a program that prints one line and then sleeps for 60 s; exec makes
  // sleep take over the shell's process, so the returned id is the sleeping program's.
  shell.SetCaptureTimeLimitMs(300);
  TStringList out;
  uint32_t code = 0;
  const qint64 pid = shell.ExecuteAndCapture(QStringLiteral("sh -c \"echo started; exec sleep 60\""), out, QString(), code);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(code, TvxShell::kStillActive);
  EXPECT_EQ(out.ToStringList(), QStringList{"started"}) << "what came before the bound is kept";
  // kill with signal 0 sends nothing and only asks whether the process exists; a non-zero result
  // means it is gone.
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "the program was ended";
}

TEST_F(Shell, CaptureKeepsAtMostOneMebibyte) {
  TStringList out;
  uint32_t code = 1;
  // yes writes "y\n" lines, so 3,000,000 bytes are 1.5 million lines; keeping 1 MiB, 1048576
  // bytes, leaves 524288 two-byte lines.
  EXPECT_GT(shell.ExecuteAndCapture(QStringLiteral("sh -c \"yes | head -c 3000000\""), out, QString(), code), 0);
  EXPECT_EQ(code, 0u) << "the rest was read and dropped, so the program did not block";
  EXPECT_EQ(out.Count(), 1024 * 1024 / 2);
}

// ---- As another user ----

// A stand-in for su that records its arguments, environment and standard input.
class RunAsUser : public Shell {
protected:
  // The script writes its arguments one per line, its environment and its standard input into
  // files in the test folder, then exits with 5 so the test can see ExecuteAsUser hand back the
  // tool's exit code.
  void SetUp() override {
    tool = folder.File(QStringLiteral("fake-su"));
    Write(tool, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1/args'\nenv > '%1/env'\ncat > '%1/stdin'\nexit 5\n")
                    .arg(folder.Path())
                    .toUtf8());
    // The owner's execute bit lets the script be run as a program.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    shell.SetRunAsUserTool(tool);
  }
  QString tool;
};

TEST_F(RunAsUser, PasswordGoesOnStandardInputOnly) {
  const QString password = QStringLiteral("s3cret-Pässword");
  // The command's first word is a program and "a b" is one argument, so the su tool must receive
  // it as a separate word.
  EXPECT_EQ(shell.ExecuteAsUser(QStringLiteral("printf \"a b\" c"), QStringLiteral("alice"), password, QString(), 1,
                                folder.Path(), true),
            5u);
  // The expected arguments are -s, the absolute path of printf found on PATH, then -- so that the
  // user name cannot be read as an option, then alice and the command's arguments, one per line.
  const QString printf = QFileInfo(QStandardPaths::findExecutable(QStringLiteral("printf"))).absoluteFilePath();
  EXPECT_EQ(QString::fromUtf8(ReadAll(folder.File(QStringLiteral("args")))),
            QStringLiteral("-s\n%1\n--\nalice\na b\nc\n").arg(printf));
  // Neither the arguments checked above nor the environment may carry the password.
  EXPECT_FALSE(ReadAll(folder.File(QStringLiteral("env"))).contains(password.toUtf8()));
  // root is asked for no password, so none is sent then.
  EXPECT_EQ(ReadAll(folder.File(QStringLiteral("stdin"))), ::geteuid() == 0 ? QByteArray() : password.toUtf8() + '\n');
}

TEST_F(RunAsUser, WithoutWaitingTheToolStillGetsThePassword) {
  // The domain "." is accepted as the local machine, and without waiting the call returns 0 at
  // once while the tool writes its files.
  EXPECT_EQ(shell.ExecuteAsUser(QStringLiteral("true"), QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("."),
                                1, folder.Path(), false),
            0u);
  EXPECT_TRUE(AppearsWithin(folder.File(QStringLiteral("args")), 10000));
}

TEST_F(RunAsUser, RefusesWhatCannotBeHandedOverSafely) {
  struct Case {
    const char* Why;
    QString User, Password, Domain, Tool;
  };
  // Each row differs from a working call in one input: a tool that does not exist, a user name
  // starting with -, a blank in the user name, a domain other than none or ".", or a line break in
  // the password.
  const Case cases[] = {
      {"no tool", "alice", "pw", "", "/nonexistent/su"},
      {"user like an option", "-c", "pw", "", ""},
      {"blank in user", "al ice", "pw", "", ""},
      {"foreign domain", "alice", "pw", "CORP", ""},
      {"line break in password", "alice", "pw\nid", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    shell.SetRunAsUserTool(c.Tool.isEmpty() ? tool : c.Tool);
    EXPECT_EQ(shell.ExecuteAsUser(QStringLiteral("true"), c.User, c.Password, c.Domain, 1, QString(), true),
              TvxShell::kStartFailed);
    EXPECT_FALSE(TvxShell::LastErrorText().isEmpty());
    // The script would have written args had it run, so the missing file shows that no case
    // started it.
    EXPECT_FALSE(QFileInfo::exists(folder.File(QStringLiteral("args")))) << "the tool was not started";
  }
}

TEST_F(Shell, RunsAsAnotherUserThroughTheSystemsSu) {
  // Only root can switch to nobody without a password; chmod 0777 lets nobody create a file in the
  // test folder.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, for whom su asks no password";
  ::chmod(QFile::encodeName(folder.Path()).constData(), 0777);
  EXPECT_EQ(shell.ExecuteAsUser(QStringLiteral("touch made-by-nobody"), QStringLiteral("nobody"), QString(), QString(), 1,
                                folder.Path(), true),
            0u)
      << TvxShell::LastErrorText().toStdString();
  struct stat st{};
  ASSERT_EQ(::stat(QFile::encodeName(folder.File(QStringLiteral("made-by-nobody"))).constData(), &st), 0);
  // The new file's owner must be the uid 65534 that the test expects for nobody.
  EXPECT_EQ(st.st_uid, 65534u);
}

// ---- Opening with the desktop's programs ----

// Takes the addresses the desktop's opener is asked to open.
class OpenedUrls : public QObject {
  Q_OBJECT
public:
  QList<QUrl> Urls;
public slots:
  // The slot is found by the name "open" given to setUrlHandler, so renaming it would stop the
  // calls.
  void open(const QUrl& url) { Urls.append(url); }
};

class Opening : public Shell {
protected:
  // The application object must exist before desktop services are used; both file and https
  // addresses are routed to opened.
  void SetUp() override {
    vxtest::App();
    for (const char* scheme : {"file", "https"}) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opened, "open");
  }
  // The handlers are removed so that no later test calls into the fixture's object after it is
  // destroyed.
  void TearDown() override {
    for (const char* scheme : {"file", "https"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
  OpenedUrls opened;
};

TEST_F(Opening, FilesFoldersAndAddressesGoToTheOpener) {
  const QString file = folder.File(QStringLiteral("report.txt"));
  Write(file, "x");
  // The parameters are not passed to the opener: only the address reaches it.
  EXPECT_TRUE(shell.OpenAddress(QStringLiteral("https://example.org/a?b=1"), QStringLiteral("--ignored"), QString(), 1));
  EXPECT_TRUE(shell.OpenFile(file, QString(), QString(), 1));
  EXPECT_TRUE(shell.OpenFolder(folder.Path(), QString(), 1));
  // Opening a file as a folder opens the folder that holds it, since no file manager is reachable
  // to select the file itself.
  EXPECT_TRUE(shell.OpenFolder(file, QString(), 1)) << "no file manager on the bus: its folder";
  EXPECT_TRUE(shell.OpenFolder(folder.File(QStringLiteral("missing.txt")), QString(), 1)) << "the folder part";
  // The expected order follows the calls; for the missing file the folder part is passed with its
  // trailing slash.
  EXPECT_EQ(opened.Urls, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/a?b=1")), QUrl::fromLocalFile(file),
                                      QUrl::fromLocalFile(folder.Path()), QUrl::fromLocalFile(folder.Path()),
                                      QUrl::fromLocalFile(folder.Path() + u'/')}));
}

TEST_F(Opening, MissingFilesAndFoldersAreNotOpened) {
  // OpenFile needs the file to exist and OpenFolder needs its folder part to exist; neither
  // failure reaches the opener.
  EXPECT_FALSE(shell.OpenFile(folder.File(QStringLiteral("missing.txt")), QString(), QString(), 1));
  EXPECT_FALSE(shell.OpenFolder(QStringLiteral("/nonexistent/folder/x.txt"), QString(), 1));
  EXPECT_TRUE(opened.Urls.isEmpty());
}

// ---- Files and folders ----

TEST_F(Shell, FileSizesAndTimes) {
  const QString file = folder.File(QStringLiteral("f.bin"));
  Write(file, QByteArray(1234, 'x'));
  // GetFileSize gives the size in bytes, -2 for a missing path and -1 for a folder.
  EXPECT_EQ(TvxShell::GetFileSize(file), 1234);
  EXPECT_EQ(TvxShell::GetFileSize(folder.File(QStringLiteral("missing"))), -2);
  EXPECT_EQ(TvxShell::GetFileSize(folder.Path()), -1) << "a folder";
  // Starting t at 1 makes the reset to 0 on failure visible.
  TDateTime t = 1;
  // Kind 3 yields the modification time in UTC; the unaccepted kind 4 returns false and sets t to
  // 0.
  EXPECT_TRUE(TvxShell::GetFileTime(file, 3, t));
  EXPECT_NEAR(t, DateTime::FromQDateTime(QFileInfo(file).lastModified().toUTC()), 1e-9) << "in UTC";
  EXPECT_FALSE(TvxShell::GetFileTime(file, 4, t));
  EXPECT_EQ(t, 0);
  EXPECT_EQ(TvxShell::FileToBytes(file).size(), 1234);
  // FileToBytes throws EStreamError for a missing file instead of returning empty bytes.
  EXPECT_THROW(TvxShell::FileToBytes(folder.File(QStringLiteral("missing"))), EStreamError);
}

TEST_F(Shell, CopyMoveAndKill) {
  const QString a = folder.File(QStringLiteral("a.txt")), b = folder.File(QStringLiteral("b.txt"));
  Write(a, "new");
  Write(b, "old");
  // With true the copy is refused when the target exists, and b keeps its old content.
  EXPECT_FALSE(TvxShell::CopyFileFromTo(a, b, true));
  EXPECT_EQ(ReadAll(b), QByteArray("old"));
  EXPECT_TRUE(TvxShell::CopyFileFromTo(a, b, false));
  EXPECT_EQ(ReadAll(b), QByteArray("new"));
  QString copied = QStringLiteral("stale");
  // Copying into the folder the file is already in copies nothing and sets copied to the source
  // path.
  EXPECT_TRUE(TvxShell::CopyFileToFolder(a, folder.Path(), copied, true)) << "its own folder: nothing to copy";
  EXPECT_EQ(copied, a);
  QDir(folder.Path()).mkdir(QStringLiteral("sub"));
  EXPECT_TRUE(TvxShell::CopyFileToFolder(a, folder.File(QStringLiteral("sub")), copied, true));
  EXPECT_EQ(copied, folder.File(QStringLiteral("sub/a.txt")));
  EXPECT_FALSE(TvxShell::MoveFileFromTo(a, b)) << "the target exists";
  EXPECT_TRUE(TvxShell::MoveFileFromTo(a, folder.File(QStringLiteral("c.txt"))));
  // KillFile reports success for a file that is not there, and it also deletes a file its owner
  // may only read.
  EXPECT_TRUE(TvxShell::KillFile(folder.File(QStringLiteral("missing"))));
  QFile::setPermissions(b, QFile::ReadOwner);
  EXPECT_TRUE(TvxShell::KillFile(b)) << "a read-only file";
  EXPECT_EQ(folder.Entries(), (QStringList{"c.txt", "sub"}));
}

TEST_F(Shell, SaveToFileInTheAnsiCodePageOrAsUtf8) {
  const QString f = folder.File(QStringLiteral("t.txt"));
  // With false an existing file is not overwritten; the text is written in the Windows-1252 code
  // page, one byte per character, so é becomes 0xE9.
  EXPECT_TRUE(TvxShell::SaveToFile(QStringLiteral("été"), f, false));
  EXPECT_EQ(ReadAll(f), QByteArray("\xE9t\xE9"));
  EXPECT_FALSE(TvxShell::SaveToFile(QStringLiteral("other"), f, false)) << "no overwriting";
  EXPECT_EQ(ReadAll(f), QByteArray("\xE9t\xE9"));
  // With true the file is overwritten, and the bytes are written as given.
  EXPECT_TRUE(TvxShell::SaveToFile(QByteArray("\xC3\xA9"), f, true));
  EXPECT_EQ(ReadAll(f), QByteArray("\xC3\xA9"));
}

TEST_F(Shell, ListingFilesAndFolders) {
  for (const char* name : {"a;b.txt", "c.txt", "q\"uote.txt", ".hidden.txt", "d.log"})
    Write(folder.File(QString::fromUtf8(name)), "x");
  QDir(folder.Path()).mkdir(QStringLiteral("sub1"));
  QDir(folder.Path()).mkdir(QStringLiteral("sub2"));
  // Only bare names are listed, without hidden files; a name holding the delimiter is wrapped in
  // quotes, and a quote inside a name is escaped with a backslash.
  EXPECT_EQ(shell.FilesInFolder(folder.Path(), QStringLiteral("*.txt"), QStringLiteral(";")),
            QStringLiteral("\"a;b.txt\";c.txt;q\\\"uote.txt"));
  EXPECT_EQ(shell.FilesInFolder(folder.Path(), QStringLiteral("*.*"), QStringLiteral(",")).count(u','), 3);
  // Unlike FilesInFolder, FoldersInFolder lists full paths.
  EXPECT_EQ(shell.FoldersInFolder(folder.Path(), QStringLiteral("|")),
            folder.File(QStringLiteral("sub1")) + u'|' + folder.File(QStringLiteral("sub2")));
}

TEST_F(Shell, EmptyingAndRemovingFolderTrees) {
  QDir root(folder.Path());
  root.mkpath(QStringLiteral("t/a/deep"));
  root.mkpath(QStringLiteral("t/b"));
  root.mkpath(QStringLiteral("outside"));
  Write(folder.File(QStringLiteral("t/top.txt")), "x");
  Write(folder.File(QStringLiteral("t/a/.hidden")), "x");
  Write(folder.File(QStringLiteral("t/b/f.txt")), "x");
  Write(folder.File(QStringLiteral("outside/keep.txt")), "x");
  // A link inside the tree points at a folder outside it, to check that emptying and deleting do
  // not follow links.
  QFile::link(folder.File(QStringLiteral("outside")), folder.File(QStringLiteral("t/b/link")));
  const QString t = folder.File(QStringLiteral("t"));

  // Emptying removes every file, the hidden one and the link too, and each folder left empty: b
  // goes while a stays.
  shell.EmptyFolder(t, true);
  EXPECT_EQ(folder.Entries(QStringLiteral("t")), QStringList{"a"}) << "a holds a folder of its own, so it stays";
  EXPECT_TRUE(QFileInfo::exists(folder.File(QStringLiteral("outside/keep.txt")))) << "links are not followed";

  Write(folder.File(QStringLiteral("t/top.txt")), "x");
  // With true only the subfolders are removed and the files directly inside t are kept; with false
  // t itself goes.
  shell.DeleteFolderTree(t, true);
  EXPECT_EQ(folder.Entries(QStringLiteral("t")), QStringList{"top.txt"}) << "subfolders only";
  shell.DeleteFolderTree(t, false);
  EXPECT_FALSE(QFileInfo::exists(t));
  EXPECT_TRUE(QFileInfo::exists(folder.File(QStringLiteral("outside/keep.txt"))));
}

TEST_F(Shell, ReadOnlyFolders) {
  QDir(folder.Path()).mkdir(QStringLiteral("ro"));
  const QString ro = folder.File(QStringLiteral("ro"));
  Write(ro + QStringLiteral("/kept.txt"), "x");
  Write(folder.File(QStringLiteral("src.txt")), "x");
  {
    // The guard takes away write permission for this block and restores it when the block ends.
    vxtest::ReadOnlyFolder guard(ro);
    EXPECT_FALSE(shell.CanWriteToFolder(ro));
    EXPECT_FALSE(TvxShell::SaveToFile(QStringLiteral("x"), ro + QStringLiteral("/new.txt"), true));
    EXPECT_FALSE(TvxShell::SaveToFile(QStringLiteral("x"), ro + QStringLiteral("/new.txt"), false));
    EXPECT_FALSE(TvxShell::KillFile(ro + QStringLiteral("/kept.txt")));
    EXPECT_FALSE(TvxShell::CopyFileFromTo(folder.File(QStringLiteral("src.txt")), ro + QStringLiteral("/c.txt"), false));
    EXPECT_TRUE(TvxShell::GetTempFileName(QStringLiteral("abc"), ro).isEmpty());
    // Inside the read-only folder every change fails without an exception, and kept.txt survives.
    shell.EmptyFolder(ro, true);   // raises nothing
    shell.DeleteFolderTree(ro, false);
  }
  EXPECT_EQ(folder.Entries(QStringLiteral("ro")), QStringList{"kept.txt"});
  EXPECT_EQ(QFileInfo(ro + QStringLiteral("/kept.txt")).permissions() & QFile::WriteOwner, QFile::WriteOwner)
      << "attributes put back";
  // CanWriteToFolder probes by creating a file and removing it again.
  EXPECT_TRUE(shell.CanWriteToFolder(ro));
  EXPECT_EQ(folder.Entries(QStringLiteral("ro")), QStringList{"kept.txt"}) << "the probe is gone";
  // A folder that does not exist counts as not writable.
  EXPECT_FALSE(shell.CanWriteToFolder(folder.File(QStringLiteral("missing"))));
}

// ---- Temporary names and folders ----

class TempFiles : public Shell {
protected:
  // TMPDIR is pointed at the test folder so the temporary files and folders land inside it;
  // TearDown puts the old value back.
  void SetUp() override {
    saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(folder.Path()));
  }
  void TearDown() override { qputenv("TMPDIR", saved); }
  QByteArray saved;
};

TEST_F(TempFiles, FilesAreNewEmptyPrivateAndUnpredictable) {
  // GetTempPath ends with a slash and TempPath(false) does not.
  EXPECT_EQ(TvxShell::GetTempPath(), folder.Path() + u'/');
  EXPECT_EQ(TvxShell::TempPath(false), folder.Path());
  // Only the first three characters of the prefix are used: "abcdef" gives names starting with
  // "abc" and never "abcd".
  const QString a = TvxShell::GetTempFileName(QStringLiteral("abcdef"), QString());
  const QString b = TvxShell::TempFileName(QStringLiteral("abcdef"), QStringLiteral("  "));
  ASSERT_FALSE(a.isEmpty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(QFileInfo(a).fileName().startsWith(u"abc"));
  EXPECT_FALSE(QFileInfo(a).fileName().startsWith(u"abcd"));
  // The file is created empty and readable neither by its group nor by others.
  EXPECT_EQ(QFileInfo(a).size(), 0);
  EXPECT_EQ(QFileInfo(a).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST_F(TempFiles, FoldersAreMadeAndPlantedOnesRefused) {
  // CreateTempFolder names the folder with a braced GUID and makes it unreadable to others.
  const QString guid = shell.CreateTempFolder();
  EXPECT_TRUE(QFileInfo(guid).isDir());
  EXPECT_TRUE(QFileInfo(guid).fileName().startsWith(u'{'));
  EXPECT_EQ(QFileInfo(guid).permissions() & QFile::ReadOther, QFile::Permissions());

  // With unique set, each call makes a new folder under app/cache whose name starts with job, and
  // the path ends with a slash.
  const QString one = shell.TempDirectory(QStringLiteral("app/cache"), QStringLiteral("job"), true);
  const QString two = shell.TempDirectory(QStringLiteral("app/cache"), QStringLiteral("job"), true);
  EXPECT_TRUE(one.startsWith(folder.File(QStringLiteral("app/cache/job")))) << one.toStdString();
  EXPECT_TRUE(one.endsWith(u'/'));
  EXPECT_NE(one, two);
  EXPECT_TRUE(QFileInfo(two).isDir());
  // Without unique the path is exactly the name given plus a slash; the one-argument form still
  // creates its folder.
  EXPECT_EQ(shell.TempDirectory(QStringLiteral("plain"), QString(), false), folder.File(QStringLiteral("plain/")));
  EXPECT_TRUE(QFileInfo(shell.TempDirectory(QStringLiteral("pre"))).isDir());

  // Someone else's link where our folder would go: refused, nothing made through it.
  QDir(folder.Path()).mkdir(QStringLiteral("elsewhere"));
  QFile::link(folder.File(QStringLiteral("elsewhere")), folder.File(QStringLiteral("planted")));
  // A symbolic link where the folder would go makes the call return empty, and nothing is created
  // in the link's target.
  EXPECT_TRUE(shell.TempDirectory(QStringLiteral("planted"), QStringLiteral("x"), false).isEmpty());
  EXPECT_TRUE(folder.Entries(QStringLiteral("elsewhere")).isEmpty());
  // A path climbing out of the temporary folder with ".." is refused too.
  EXPECT_TRUE(shell.TempDirectory(QStringLiteral("../escape"), QString(), false).isEmpty());
}

TEST_F(Shell, NewFileNames) {
  Write(folder.File(QStringLiteral("Inv_a.txt")), "x");
  // The name is folder, prefix, "_" and file name; a name already taken gets " (1)" before its
  // extension.
  EXPECT_EQ(TvxShell::PrepareNewFileName(folder.Path() + u'/', QStringLiteral("Inv"), QStringLiteral("a.txt")),
            folder.File(QStringLiteral("Inv_a (1).txt")));
  // Without a prefix no underscore is added, and a folder without a trailing slash still gets one
  // between folder and name.
  EXPECT_EQ(TvxShell::PrepareNewFileName(folder.Path(), QString(), QStringLiteral("b.txt")), folder.File(QStringLiteral("b.txt")));
  EXPECT_EQ(TvxShell::PrepareNewFileName(folder.File(QStringLiteral("Inv_a.txt"))), folder.File(QStringLiteral("Inv_a (1).txt")));
  QString name = QStringLiteral("stale");
  EXPECT_TRUE(TvxShell::UniqueFileName(QStringLiteral(".xlsx"), name));
  // The name is a 36-character GUID without braces plus the extension, 36 + 5 = 41; for ".x" it is
  // 38.
  EXPECT_EQ(name.size(), 36 + 5);
  EXPECT_TRUE(name.endsWith(u".xlsx"));
  EXPECT_EQ(TvxShell::GetUniqueFileName(QStringLiteral(".x")).size(), 38);
}

// ---- GUIDs, names, texts ----

TEST(ShellNames, GuidTexts) {
  QString g;
  // With false the GUID keeps its braces and uses upper-case hex digits; CreateGUIDStr(true, 0)
  // leaves them off, 36 characters.
  EXPECT_TRUE(TvxShell::CreateGUIDStr(g, false));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$")).match(g).hasMatch()) << g.toStdString();
  EXPECT_EQ(TvxShell::CreateGUIDStr(true, 0).size(), 36);
  TvxShell::GUIDStrRemoveBrackets(g);
  EXPECT_FALSE(g.contains(u'{') || g.contains(u'}'));
}

TEST(ShellNames, FileAndComponentNames) {
  // ValidFileName replaces <, >, tabs and quotes with the given character but leaves /, :, * and ?
  // alone.
  EXPECT_EQ(TvxShell::ValidFileName(QStringLiteral("a<b>:c"), u'_'), QStringLiteral("a_b_:c"));
  EXPECT_EQ(TvxShell::ValidFileName(QStringLiteral("x/y*z?\t\""), u'-'), QStringLiteral("x/y*z?--"));
  // IsFileNameValid needs an absolute path ending in a file name and rejects :, backslash and |;
  // blanks are allowed.
  const std::pair<const char*, bool> names[] = {
      {"/tmp/a.txt", true}, {"a.txt", false}, {"", false}, {"/tmp/", false},
      {"/tmp/a:b.txt", false}, {"/tmp/a\\b", false}, {"/t|mp/a.txt", false}, {"/tmp/a b.txt", true},
  };
  for (const auto& [name, valid] : names) EXPECT_EQ(TvxShell::IsFileNameValid(QString::fromUtf8(name)), valid) << name;
  // IsFilePathValid allows * but not <.
  EXPECT_TRUE(TvxShell::IsFilePathValid(QStringLiteral("/tmp/a*b")));
  EXPECT_FALSE(TvxShell::IsFilePathValid(QStringLiteral("/tmp/a<b")));
  // Characters other than letters, digits and _ become _, a leading digit gets _ put in front, and
  // an empty name becomes "_": "9 lives" turns into "_9_lives".
  EXPECT_EQ(TvxShell::ValidateComponentName(QStringLiteral("9 lives")), QStringLiteral("_9_lives"));
  EXPECT_EQ(TvxShell::ValidateComponentName(QStringLiteral("Name")), QStringLiteral("Name"));
  EXPECT_EQ(TvxShell::ValidateComponentName(QString()), QStringLiteral("_"));
  EXPECT_EQ(TvxShell::ValidateComponentName(QStringLiteral("a-b")), QStringLiteral("a_b"));
  // Extensions are compared without regard to case, and picture extensions count as ones a browser
  // shows.
  EXPECT_TRUE(TvxShell::IsFileExtPicture(QStringLiteral(".JPEG")));
  EXPECT_FALSE(TvxShell::IsFileExtPicture(QStringLiteral(".html")));
  EXPECT_TRUE(TvxShell::IsFileExtBrowser(QStringLiteral(".html")));
  EXPECT_TRUE(TvxShell::IsFileExtBrowser(QStringLiteral(".png")));
  EXPECT_FALSE(TvxShell::IsFileExtBrowser(QStringLiteral(".txt")));
}

TEST(ShellTexts, DateSearchHint) {
  TvxShell shell;
  // The hint rewrites the short date format with the given separator, dd/MM/yyyy with "." giving
  // dd.MM.yyyy, and ends with examples using % as the wildcard.
  TFormatSettings s = TFormatSettings::Invariant();
  s.ShortDateFormat = QStringLiteral("dd/MM/yyyy");
  s.DateSeparator = u'.';
  const QString hint = shell.DateSearchHintText(s);
  EXPECT_TRUE(hint.startsWith(u"For wildcard date searches, use the format dd.MM.yyyy and wildcard %.\r\nFor example:"));
  EXPECT_TRUE(hint.endsWith(u"\r\n  %.09.2001, 01.%.%, 01.%.2001")) << hint.toStdString();
  // A month-first format changes the examples' order: m/d/yy gives 9/%/01.
  s.ShortDateFormat = QStringLiteral("m/d/yy");
  s.DateSeparator = u'/';
  EXPECT_TRUE(shell.DateSearchHintText(s).endsWith(u"9/%/01, %/1/%, %/1/01"));
}

TEST(ShellTexts, UserNameIsMachineAndLoginName) {
  QProcess id;
  // id -un gives the login name to compare with.
  id.start(QStringLiteral("id"), {QStringLiteral("-un")});
  ASSERT_TRUE(id.waitForFinished(10000));
  const QString login = QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed();
  // GetUserName joins the host name and the login name with a backslash.
  EXPECT_EQ(TvxShell::GetUserName(), QSysInfo::machineHostName() + u'\\' + login);
}

TEST(ShellTexts, InputResetsTheIdleTime) {
  vxtest::App();
  QWidget w;
  w.show();
  // The first call starts watching input, so later calls measure the time since the last input
  // from then on.
  TvxShell::ApplicationIdleTime();   // watches the input from here on
  QTest::qWait(50);
  const TTime before = TvxShell::ApplicationIdleTime();
  EXPECT_GT(before, 0);
  QTest::keyClick(&w, Qt::Key_A);
  // The key press resets the idle time, so the next reading is below the one taken before it.
  EXPECT_LT(TvxShell::ApplicationIdleTime(), before);
}

}  // namespace

#include "ShellTest.moc"
