// TvxShell: files and folders, temporary names, GUIDs, names and texts.

#include "lib/vxLibShell.h"

#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "lib/vxLibAnsi.h"
#include "lib/vxLibStr.h"
#include "platform/Exceptions.h"

namespace {
// DateSearchHintText replaces the two %s in order: first with the date format, then with the
// wildcard.
const TResStringRec rsDateSearchHint(u"For wildcard date searches, use the format %s and wildcard %s.\r\nFor example:");

// The process-wide counter of TempDirectory (no lock: an atomic).
std::atomic<uint64_t> gTempCounter{0};

bool IsInvalidPathChar(QChar c) {
  // Control characters below 32, the double quote, angle brackets and the pipe are refused
  // anywhere in a path.
  return c.unicode() < 32 || c == u'"' || c == u'<' || c == u'>' || c == u'|';
}
bool IsInvalidNameChar(QChar c) {
  // Names also refuse *, /, :, ? and backslash, so a name cannot carry a folder part.
  return IsInvalidPathChar(c) || c == u'*' || c == u'/' || c == u':' || c == u'?' || c == u'\\';
}

// Windows' "*.*" means every file, with or without a dot.
QString NameFilter(const QString& mask) { return mask == u"*.*" ? QStringLiteral("*") : mask; }

// The system's 32-bit millisecond tick count (milliseconds since boot).
int32_t TickCount32() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds times 1000 plus whole milliseconds, cut to 32 bits and read as signed. After about
  // 24.8 days of uptime the value turns negative, and it wraps after about 49.7 days.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000));
}

// ---- Input seen by this program, for ApplicationIdleTime ----
QElapsedTimer& InputClock() {
  // The clock starts on first use. WatchInput touches it before installing the filter, so input
  // times and later readings share one starting point.
  static QElapsedTimer clock = [] {
    QElapsedTimer c;
    c.start();
    return c;
  }();
  return clock;
}
// Milliseconds on InputClock at the last watched input. While it is 0, idle time counts from the
// clock's start.
std::atomic<qint64> gLastInputMs{0};

class TInputWatcher : public QObject {
public:
  using QObject::QObject;
  // Keyboard, mouse, wheel, touch and tablet events stamp the time. Returning false lets every
  // event still reach its target.
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress: case QEvent::KeyRelease: case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick: case QEvent::MouseMove: case QEvent::Wheel: case QEvent::TouchBegin:
      case QEvent::TouchUpdate: case QEvent::TabletPress: case QEvent::TabletMove:
        gLastInputMs.store(InputClock().elapsed(), std::memory_order_relaxed);
        break;
      default: break;
    }
    return false;
  }
};

// Installs the watcher once an application object exists (on its thread).
void WatchInput() {
  static std::once_flag once;
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application, or off its thread, nothing happens; a later call from the application
  // thread installs the watcher.
  if (!app || QThread::currentThread() != app->thread()) return;
  std::call_once(once, [app] {
    InputClock();
    // call_once keeps it to one watcher per process, and parenting it to app makes the application
    // its owner.
    app->installEventFilter(new TInputWatcher(app));
  });
}

// Whether a folder is one of ours: a real folder (no link), owned by this user.
bool IsOwnFolder(const QByteArray& path) {
  struct stat st{};
  // lstat does not follow links, so a symbolic link to a folder fails S_ISDIR and is rejected.
  return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}
}  // namespace

TvxShell::TvxShell() { DoInit(); }
TvxShell::~TvxShell() { DoUnInit(); }

void TvxShell::DoInit() {
  // FStr builds the delimited lists below, and FConvert supplies the format settings for
  // DateSearchHintText.
  FStr = std::make_unique<TvxStr>();
  FConvert = std::make_unique<TvxConvert>();
  WatchInput();
}

void TvxShell::DoUnInit() {
  FConvert.reset();
  FStr.reset();
}

// ---- Files and folders ----

bool TvxShell::CopyFileFromTo(const QString& AFrom, const QString& ATo, bool AFailIfExists) {
  // The source must be a regular file; folders and missing paths give false.
  if (!QFileInfo(AFrom).isFile()) return false;
  // QFile::copy refuses a target that already exists.
  if (AFailIfExists) return QFile::copy(AFrom, ATo);
  // Overwriting: the new content replaces the old one whole, or not at all.
  QFile in(AFrom);
  QSaveFile out(ATo);
  // Any return before commit discards QSaveFile's temporary file and leaves the target as it was.
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
  char buffer[64 * 1024];
  for (qint64 n; (n = in.read(buffer, sizeof buffer)) > 0;)
    if (out.write(buffer, n) != n) return false;
  if (in.error() != QFile::NoError || !out.commit()) return false;
  // Permissions are copied after the commit, and the result stays true even if that step fails.
  QFile::setPermissions(ATo, in.permissions());
  return true;
}

bool TvxShell::CopyFileToFolder(const QString& AFileName, const QString& AFolder, QString& ANewFileName,
                                bool AFailIfExists) {
  ANewFileName.clear();
  const QString target = QDir(AFolder).filePath(QFileInfo(AFileName).fileName());
  // A target that is the source itself, by text ignoring case or by absolute path, is not copied.
  // It still counts as success and sets ANewFileName.
  const bool same = target.compare(AFileName, Qt::CaseInsensitive) == 0 ||
                    QFileInfo(target).absoluteFilePath() == QFileInfo(AFileName).absoluteFilePath();
  const bool ok = same || CopyFileFromTo(AFileName, target, AFailIfExists);
  if (ok) ANewFileName = target;
  return ok;
}

bool TvxShell::MoveFileFromTo(const QString& AFrom, const QString& ATo) {
  const QFileInfo from(AFrom);
  // exists() follows links, so isSymLink keeps a dangling link movable.
  if (!from.exists() && !from.isSymLink()) return false;
  return QFile::rename(AFrom, ATo);
}

bool TvxShell::KillFile(const QString& AFileName) {
  const QFileInfo fi(AFileName);
  // A missing file counts as already removed and returns true.
  if (!fi.exists() && !fi.isSymLink()) return true;
  if (fi.isSymLink()) return QFile::remove(AFileName);   // the link, never what it points to
  const QFile::Permissions attrs = fi.permissions();
  // Owner write permission is added first; if removal still fails, the old permissions are put
  // back.
  QFile::setPermissions(AFileName, attrs | QFile::WriteOwner);
  const bool removed = QFile::remove(AFileName);
  if (!removed) QFile::setPermissions(AFileName, attrs);
  return removed;
}

int64_t TvxShell::GetFileSize(const QString& AFileName) {
  struct stat st{};
  // Returns -2 when the path or a folder in it does not exist, -1 for other stat failures and for
  // folders, and otherwise the size in bytes.
  if (::stat(QFile::encodeName(AFileName).constData(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? -2 : -1;
  return S_ISDIR(st.st_mode) ? -1 : static_cast<int64_t>(st.st_size);
}

bool TvxShell::GetFileTime(const QString& AFileName, int ATimeKind, TDateTime& ATime) {
  ATime = 0;
  const QFileInfo fi(AFileName);
  if (!fi.exists()) return false;
  QDateTime t;
  // Kind 1 is creation, 2 last read and 3 last modification; any other kind gives false.
  switch (ATimeKind) {
    case 1: t = fi.birthTime(); break;
    case 2: t = fi.lastRead(); break;
    case 3: t = fi.lastModified(); break;
    default: return false;
  }
  // birthTime is invalid on file systems that do not record it, and that case also returns false.
  if (!t.isValid()) return false;
  ATime = DateTime::FromQDateTime(t.toUTC());
  return true;
}

bool TvxShell::SaveToFile(const QString& AText, const QString& AFileName, bool AOverwriteExisting) {
  // The text is converted with vxAnsi::FromUnicode and then saved as bytes.
  return SaveToFile(vxAnsi::FromUnicode(AText), AFileName, AOverwriteExisting);
}

bool TvxShell::SaveToFile(const QByteArray& AText, const QString& AFileName, bool AOverwriteExisting) {
  if (!AOverwriteExisting) {   // created exclusively: an existing file is never touched
    QFile f(AFileName);
    return f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write(AText) == AText.size() && f.flush();
  }
  // When overwriting, QSaveFile keeps the old file unless the commit succeeds.
  QSaveFile f(AFileName);
  return f.open(QIODevice::WriteOnly) && f.write(AText) == AText.size() && f.commit();
}

QByteArray TvxShell::FileToBytes(const QString& AFileName) {
  QFile f(AFileName);
  if (!f.open(QIODevice::ReadOnly))
    throw EStreamError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, f.errorString()));
  return f.readAll();
}

QString TvxShell::QuoteListedName(const QString& AName, const QString& ADelimiter) {
  QString name = AName;
  name.replace(u'"', QStringLiteral("\\\""));
  // Quotes are escaped first, then the name is wrapped in quotes if it contains the delimiter:
  // with ";" the name a;b is listed as "a;b". A delimiter of '"' or an empty one never wraps.
  if (ADelimiter != u"\"" && !ADelimiter.isEmpty() && name.contains(ADelimiter)) name = u'"' + name + u'"';
  return name;
}

QString TvxShell::FilesInFolder(const QString& AFolder, const QString& AFileMask, const QString& ADelimiter) const {
  QString result;
  // Only files, not folders, are listed, sorted by name ignoring case and without their path.
  // Hidden files are left out because QDir::Hidden is not set.
  const QDir dir(AFolder, NameFilter(AFileMask), QDir::Name | QDir::IgnoreCase, QDir::Files);
  for (const QString& name : dir.entryList()) result = FStr->AddToText(QuoteListedName(name, ADelimiter), result, ADelimiter);
  return result;
}

QString TvxShell::FoldersInFolder(const QString& AFolder, const QString& ADelimiter) const {
  QString result;
  // Unlike FilesInFolder, the entries are full paths that include hidden folders but exclude
  // links, so EmptyFolder can use them directly.
  const QDir dir(AFolder, QStringLiteral("*"), QDir::Name | QDir::IgnoreCase,
                 QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  for (const QString& name : dir.entryList())
    result = FStr->AddToText(QuoteListedName(dir.filePath(name), ADelimiter), result, ADelimiter);
  return result;
}

void TvxShell::DeleteFilesInFolder(const QString& AFolder, const QString& AFileMask) {
  // Hidden and system entries are included. A link to a folder is removed as a link, while real
  // folders are skipped.
  const QDir dir(AFolder, NameFilter(AFileMask), QDir::NoSort, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& fi : dir.entryInfoList())
    if (fi.isSymLink() || !fi.isDir()) KillFile(fi.filePath());
}

void TvxShell::EmptyFolder(const QString& AFolder, bool AIncludingSubFolders) {
  DeleteFilesInFolder(AFolder, QStringLiteral("*.*"));
  if (!AIncludingSubFolders) return;
  QString folders = FoldersInFolder(AFolder, QStringLiteral(";"));
  QString sub;
  // Each subfolder is emptied one level deep before rmdir, and rmdir only removes a folder that is
  // already empty.
  while (FStr->ItemNext(folders, QStringLiteral(";"), sub)) {
    EmptyFolder(sub, false);
    QDir().rmdir(sub);
  }
}

void TvxShell::RemoveFolder(const QString& AFolder) {
  EmptyFolder(AFolder, false);
  // rmdir only removes an empty folder, so a folder that still holds subfolders stays.
  if (QFileInfo(AFolder).isDir()) QDir().rmdir(AFolder);
}

void TvxShell::DeleteFolderTree(const QString& AFolder, bool ARemoveSubdirsOnly) {
  const QDir dir(AFolder, QStringLiteral("*"), QDir::NoSort, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  // Depth first: each subfolder goes after its own subfolders. Links are skipped, so their targets
  // are never entered.
  for (const QString& name : dir.entryList()) DeleteFolderTree(dir.filePath(name), false);
  // With ARemoveSubdirsOnly set, AFolder itself and its files remain.
  if (!ARemoveSubdirsOnly) RemoveFolder(AFolder);
}

bool TvxShell::CanWriteToFolder(const QString& AFolderName) {
  if (!QFileInfo(AFolderName).isDir()) return false;
  QTemporaryFile probe(QDir(AFolderName).filePath(QStringLiteral("qztXXXXXX.tmp")));
  // The probe file is kept so that KillFile removes it; true needs both the creation and the
  // deletion to succeed.
  probe.setAutoRemove(false);
  if (!probe.open()) return false;
  probe.close();
  return KillFile(probe.fileName());
}

// ---- Temporary names and folders ----

QString TvxShell::GetTempPath() { return TempPath(true); }

QString TvxShell::TempPath(bool AIncludeTrailingPathDelimiter) {
  const QString path = QDir::tempPath();
  // A slash is added only when one is asked for and missing.
  return AIncludeTrailingPathDelimiter && !path.endsWith(u'/') ? path + u'/' : path;
}

QString TvxShell::GetTempFileName(const QString& APrefix, const QString& ATempPath) {
  const QString folder = ATempPath.isEmpty() ? QDir::tempPath() : ATempPath;
  // The prefix is cut to three characters and cleaned. "report" becomes "rep" followed by six
  // random characters and .tmp.
  QTemporaryFile f(QDir(folder).filePath(ValidFileName(APrefix.left(3), u'_') + QStringLiteral("XXXXXX.tmp")));
  f.setAutoRemove(false);
  // The file is created and left in place, which reserves the name. A failure returns an empty
  // string.
  if (!f.open()) return QString();
  return f.fileName();
}

QString TvxShell::TempFileName(const QString& APrefix, const QString& APath) {
  // A path made only of spaces means the system temporary folder.
  return GetTempFileName(APrefix, APath.trimmed().isEmpty() ? QString() : APath);
}

QString TvxShell::CreateTempFolder() {
  QString guid;
  if (!CreateGUIDStr(guid, false)) return QString();
  const QString path = TempPath(true) + guid;
  // The folder is named by the braced GUID and made with owner-only permissions. If the folder
  // cannot be made, the result is empty.
  return QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ? path : QString();
}

// Makes the folders of ARelative below the temporary folder (mode 0700) and checks that
// each one is a real folder of this user; returns the path with a trailing "/", or empty.
QString TvxShell::MakeTempSubFolders(const QString& ARelative) {
  QString path = TempPath(false);
  for (const QString& part : ARelative.split(u'/', Qt::SkipEmptyParts)) {
    // A "." or ".." part rejects the whole path, though folders made for earlier parts remain.
    if (part == u"." || part == u"..") return QString();
    path += u'/' + part;
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is accepted only if it passes IsOwnFolder. "a/b" makes or checks the
    // folders a and then a/b under the temporary folder.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return QString();
    if (!IsOwnFolder(native)) return QString();
  }
  return path + u'/';
}

QString TvxShell::TempDirectory(const QString& AFolder, QString ASubFolder, bool AAddTickCountToSub) {
  QString relative = AFolder;
  if (!ASubFolder.trimmed().isEmpty()) {
    // The tick count plus a per-process counter keep two calls in the same millisecond apart. With
    // an empty ASubFolder, only AFolder is used.
    if (AAddTickCountToSub) ASubFolder += TickCountStrAbs() + QString::number(++gTempCounter);
    relative += u'/' + ASubFolder;
  }
  return MakeTempSubFolders(relative);
}

QString TvxShell::TempDirectory(const QString& APrefix) {
  const QString file = GetTempFileName(QStringLiteral("tmp"), QString());
  if (file.isEmpty()) return QString();
  // The file only supplies a fresh random name, which then becomes part of the folder name after
  // APrefix.
  QFile::remove(file);
  return TempDirectory(APrefix + QFileInfo(file).fileName(), QString(), false);
}

QString TvxShell::GetUniqueFileName(const QString& AExtension) {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + AExtension;
}

bool TvxShell::UniqueFileName(const QString& AExtension, QString& FileName) {
  FileName.clear();
  QString guid;
  if (!CreateGUIDStr(guid, true)) return false;
  // The bare name must pass the name rules with a folder standing in front of it.
  guid = ValidFileName(guid, u'_');
  // A name without '/' has an empty folder part, which IsFilePathValid rejects; the leading "/"
  // makes the folder part the root.
  if (!IsFileNameValid(QStringLiteral("/") + guid + AExtension)) return false;
  FileName = guid + AExtension;
  return true;
}

QString TvxShell::PrepareNewFileName(const QString& AFolder, const QString& AFileNamePrefix, const QString& AFileName) {
  const QString name = AFileNamePrefix.isEmpty() ? AFileName : AFileNamePrefix + u'_' + AFileName;
  const QDir folder(AFolder);
  const QFileInfo fi(name);
  const QString suffix = fi.suffix().isEmpty() ? QString() : u'.' + fi.suffix();
  const QString stem = name.left(name.size() - suffix.size());
  for (int n = 0;; ++n) {
    // For prefix "inv" and name "a.txt", the first free name among inv_a.txt, "inv_a (1).txt",
    // "inv_a (2).txt" and so on is returned. The suffix is what follows the last dot.
    const QString candidate = folder.filePath(n == 0 ? name : QStringLiteral("%1 (%2)").arg(stem).arg(n) + suffix);
    if (!QFileInfo::exists(candidate)) return candidate;
  }
}

QString TvxShell::PrepareNewFileName(const QString& AFileName) {
  const QFileInfo fi(AFileName);
  // A full path is split into folder and name, with no prefix.
  return PrepareNewFileName(fi.path(), QString(), fi.fileName());
}

// The signed tick count is made positive, so values that have turned negative still give plain
// digits.
QString TvxShell::TickCountStrAbs() { return QString::number(std::llabs(static_cast<long long>(TickCount32()))); }

// ---- GUIDs ----

bool TvxShell::CreateGUID(QUuid& AGUID) {
  // Up to 11 tries for a non-null UUID; on failure AGUID is left null.
  for (int attempt = 0; attempt < 11; ++attempt) {
    AGUID = QUuid::createUuid();
    if (!AGUID.isNull()) return true;
  }
  AGUID = QUuid();
  return false;
}

bool TvxShell::CreateGUIDStr(QString& AGUID, bool ARemoveBrackets) {
  QUuid g;
  const bool ok = CreateGUID(g);
  // The braced upper-case form, or empty on failure.
  AGUID = ok ? g.toString(QUuid::WithBraces).toUpper() : QString();
  if (ARemoveBrackets) GUIDStrRemoveBrackets(AGUID);
  return ok;
}

QString TvxShell::CreateGUIDStr(bool ARemoveBrackets, int ATryRepeat) {
  QString guid;
  // At least one attempt is made even when ATryRepeat is zero or negative.
  for (int i = 0; i < qMax(1, ATryRepeat); ++i)
    if (CreateGUIDStr(guid, ARemoveBrackets)) break;
  return guid;
}

void TvxShell::GUIDStrRemoveBrackets(QString& AGUID) {
  // Every brace is removed, not only the outer pair.
  AGUID.remove(u'{');
  AGUID.remove(u'}');
}

// ---- Names and texts ----

bool TvxShell::IsFilePathValid(const QString& AFileName) {
  // A blank path is invalid, while slashes and colons are allowed.
  if (AFileName.trimmed().isEmpty()) return false;
  for (QChar c : AFileName)
    if (IsInvalidPathChar(c)) return false;
  return true;
}

bool TvxShell::IsFileNameValid(const QString& AFileName) {
  if (AFileName.trimmed().isEmpty()) return false;
  const qsizetype slash = AFileName.lastIndexOf(u'/');
  const QString folder = AFileName.left(slash + 1);
  const QString name = AFileName.mid(slash + 1);
  // The text is split at the last '/'. "/tmp/a?b" fails on '?', "dir/" fails on its empty name,
  // and a bare "a.txt" fails because its empty folder part is rejected.
  if (!IsFilePathValid(folder) || name.trimmed().isEmpty()) return false;
  for (QChar c : name)
    if (IsInvalidNameChar(c)) return false;
  return true;
}

QString TvxShell::ValidFileName(const QString& AFileName, QChar AReplaceInvalid) {
  QString result = AFileName;
  for (QChar& c : result)
    if (IsInvalidNameChar(c) && IsInvalidPathChar(c)) c = AReplaceInvalid;
  return result;
}

bool TvxShell::ValidateFileName(QString& AFileName, QChar AReplaceInvalid) {
  AFileName = ValidFileName(AFileName, AReplaceInvalid);
  return IsFileNameValid(AFileName);
}

QString TvxShell::ValidateComponentName(const QString& AName) {
  auto identChar = [](QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
  };
  auto firstChar = [&](QChar c) { return identChar(c) && !(c >= u'0' && c <= u'9'); };
  // Valid means an ASCII letter or '_' first, followed only by letters, digits and '_'; such names
  // are returned unchanged.
  bool valid = !AName.isEmpty() && firstChar(AName[0]);
  for (QChar c : AName) valid = valid && identChar(c);
  if (valid) return AName;
  // Otherwise '_' is put in front when the first character cannot start a name, and every other
  // character becomes '_'. "1st-box" gives "_1st_box", and an empty name gives "_".
  QString result = AName.isEmpty() || !firstChar(AName[0]) ? QStringLiteral("_") : QString();
  for (QChar c : AName) result += identChar(c) ? c : u'_';
  return result;
}

bool TvxShell::IsFileExtPicture(const QString& AFileExt) {
  static const QStringList kPictures = {".png", ".bmp", ".jpg", ".jpeg", ".gif", ".ico"};
  // Extensions include their leading dot and are compared ignoring case.
  return kPictures.contains(AFileExt, Qt::CaseInsensitive);
}

bool TvxShell::IsFileExtBrowser(const QString& AFileExt) {
  static const QStringList kBrowser = {".htm", ".html", ".xml", ".json", ".env", ".mht"};
  // The browser set includes every picture extension.
  return IsFileExtPicture(AFileExt) || kBrowser.contains(AFileExt, Qt::CaseInsensitive);
}

QString TvxShell::GetUserName() {
  // getpwuid_r: callers may be on any thread, and getpwuid's record is shared.
  passwd entry{};
  passwd* pw = nullptr;
  std::vector<char> buffer(16384);
  int err = 0;
  // The buffer starts at 16 KiB and doubles on ERANGE up to 1 MiB.
  while ((err = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &pw)) == ERANGE && buffer.size() < 1048576)
    buffer.resize(buffer.size() * 2);
  // A user with no entry also throws, with error code 0.
  if (!pw) throw Exception(QStringLiteral("GetUserNameEx Failed %1").arg(err));
  return QSysInfo::machineHostName() + u'\\' + QString::fromLocal8Bit(pw->pw_name);
}

TTime TvxShell::ApplicationIdleTime() {
  WatchInput();
  // Idle time runs from the last watched input, or from the clock's start if there was none. It is
  // capped at INT32_MAX milliseconds before conversion.
  const qint64 idle = InputClock().elapsed() - gLastInputMs.load(std::memory_order_relaxed);
  return TvxConvert::MiliSecondsToTime(static_cast<int>(qMin<qint64>(idle, INT32_MAX)));
}

QString TvxShell::DateSearchHintText() const { return DateSearchHintText(FConvert->FormatSettings()); }

QString TvxShell::DateSearchHintText(const TFormatSettings& ASettings) const {
  QString format = ASettings.ShortDateFormat;
  // The format's '/' becomes the real separator, so "dd/mm/yyyy" with '.' reads "dd.mm.yyyy".
  format.replace(u'/', ASettings.DateSeparator);
  QString head = LoadResString(&rsDateSearchHint);
  head.replace(head.indexOf(QStringLiteral("%s")), 2, format);
  head.replace(head.indexOf(QStringLiteral("%s")), 2, QStringLiteral("%"));
  auto example = [&format](const char16_t* const (&to)[6]) {
    static const char16_t* const from[6] = {u"YYYY", u"YY", u"MM", u"M", u"DD", u"D"};
    QString e = format;
    for (int i = 0; i < 6; ++i) {
      // The codes are replaced in the order YYYY, YY, MM, M, DD, D, each at its first match
      // ignoring case, so longer codes go before their shorter forms. For dd.mm.yyyy, the second
      // example gives "01.%.%".
      const qsizetype at = e.indexOf(QString::fromUtf16(from[i]), 0, Qt::CaseInsensitive);
      if (at >= 0) e.replace(at, static_cast<qsizetype>(std::char_traits<char16_t>::length(from[i])), QString::fromUtf16(to[i]));
    }
    return e;
  };
  static const char16_t* const ex1[6] = {u"2001", u"01", u"09", u"9", u"%", u"%"};
  static const char16_t* const ex2[6] = {u"%", u"%", u"%", u"%", u"01", u"1"};
  static const char16_t* const ex3[6] = {u"2001", u"01", u"%", u"%", u"01", u"1"};
  return head + QStringLiteral("\r\n  ") + example(ex1) + QStringLiteral(", ") + example(ex2) + QStringLiteral(", ") +
         example(ex3);
}
