#pragma once
// Folders for tests of file operations: a fresh folder per test, and a read-only one
// that stays read-only for a test run as root (root passes the permission bits, so
// the test then acts as the unprivileged user "nobody" while the folder is in use).

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace vxtest {

// A folder of its own, removed afterwards; readable by everyone so that a test acting
// as another user can reach folders inside it.
class TempFolder {
public:
  TempFolder() { ::chmod(QFile::encodeName(FDir.path()).constData(), 0755); }
  QString Path() const { return FDir.path(); }
  QString File(const QString& name) const { return FDir.filePath(name); }
  // The names of the entries in the folder (hidden ones too), sorted.
  QStringList Entries(const QString& sub = QString()) const {
    return QDir(sub.isEmpty() ? FDir.path() : FDir.filePath(sub))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  }

private:
  QTemporaryDir FDir;
};

// Makes a folder read-only for its lifetime; as root, also drops the effective user to
// "nobody" so that the permission bits apply. Restores both when it ends.
class ReadOnlyFolder {
public:
  explicit ReadOnlyFolder(const QString& path) : FPath(QFile::encodeName(path)) {
    ::chmod(FPath.constData(), 0555);
    if (::geteuid() == 0) FDropped = ::seteuid(kNobody) == 0;
  }
  ~ReadOnlyFolder() {
    if (FDropped && ::seteuid(0) != 0) std::abort();
    ::chmod(FPath.constData(), 0755);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
  static constexpr uid_t kNobody = 65534;
  QByteArray FPath;
  bool FDropped = false;
};

}  // namespace vxtest
