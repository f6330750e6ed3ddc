#pragma once
// TvxShell: the library's helper for the operating system shell and the file system.
//
// The operations keep the names and results of the Windows shell functions they stand
// for; on this Linux desktop each maps to the desktop's standard means:
//
//  - Starting programs (Execute, ExecuteAndCapture, WinExec): QProcess. A command line
//    is split with QProcess::splitCommand (blanks separate arguments, double quotes
//    group them) and its first word is run directly, looked up on PATH when it holds
//    no "/"; it never goes through a shell, so the line's other words reach the
//    program as they stand. There is no console or main window to show: AVisibility
//    has no counterpart and is ignored. Execute's program shares this process's
//    output and reads nothing (its standard input is the null device).
//    ExecuteAndCapture reads the program's standard output (its standard error is
//    dropped, its standard input is the null device) for at most CaptureTimeLimitMs
//    (15,100 ms: the 151 rounds of 100 ms of the Windows form); a program still
//    running then is ended and the exit code is kStillActive. At most 1 MiB is kept;
//    the output is read up to its first zero byte, as UTF-8 when it is valid UTF-8
//    (the desktop's encoding) and in the ANSI code page (vxLibAnsi.h) otherwise.
//    While waiting on the GUI thread the window is repainted, but no input is taken.
//    A program that cannot start gives kStartFailed (Execute, ExecuteAsUser), 0
//    (ExecuteAndCapture) or a Windows-style error below 32 (WinExec), and
//    LastErrorText() says why (program not found, work folder missing, ...). A
//    program ended by a signal gives 128 + the signal's number, as shells report it.
//  - Running as another user (ExecuteAsUser): through su, the system's standard tool
//    for it (util-linux): "su -s PROGRAM -- USER ARGUMENTS...", so that su runs the
//    program itself as the user's shell with the arguments and no shell reads the
//    command line. The password goes to su on its standard input, through a pipe,
//    never on a command line or in the environment; it is not sent when this process
//    runs as root (su asks root for none). The domain must be empty, "." or this
//    machine's name. su honours -s only for users whose login shell is listed in
//    /etc/shells (unless called by root). Where no su is found the call is refused
//    (kStartFailed and LastErrorText). IsWinNT is false.
//  - Opening files, folders and addresses (OpenAddress, OpenFile, OpenFolder): the
//    desktop's opener, QDesktopServices (xdg-open when there is no GUI application).
//    Parameters and visibility have no counterpart in the opener and are ignored.
//    Showing a file in its folder asks the desktop's file manager over D-Bus
//    (org.freedesktop.FileManager1.ShowItems) and opens the folder when no file
//    manager answers there. Each returns whether the opener took the request.
//  - Files and folders: Qt's file classes. Whole files are replaced atomically
//    (QSaveFile) where they may be overwritten and created exclusively where they may
//    not. Symbolic links are never followed into when folders are emptied or removed:
//    a link is removed like a file. File times are those the file system keeps (UTC);
//    the creation time is false where the file system keeps none.
//  - Temporary paths and files: QDir::tempPath(). Files are created exclusively with
//    unpredictable names (QTemporaryFile, mode 0600); folders named by the caller
//    (TempDirectory) are made with mode 0700 and accepted only when every part below
//    the temporary folder is a real folder of this user, so that nobody can plant a
//    link or folder there first; such a call returns the empty text.
//  - Names: the name tests keep the Windows character sets (control characters and
//    " < > | in paths, also * / : ? \ in names), so that the names made here also
//    work on the Windows shares and desktops the files may travel to; "/" is the path
//    delimiter.
//  - GetUserName is this machine's name, "\" and the user's login name, the form of
//    a local account's SAM-compatible name. ApplicationIdleTime counts from the last
//    keyboard or mouse input this program received: the desktop (Wayland) tells no
//    program about the session's input.

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <memory>

#include "lib/vxLibBase.h"
#include "lib/vxLibConvert.h"
#include "platform/FormatSettings.h"
#include "platform/StringList.h"

class TvxStr;

class TvxShell : public TvxLibBase {
public:
  TvxShell();
  ~TvxShell() override;

  static constexpr uint32_t kStartFailed = 2147483647;
  static constexpr uint32_t kStillActive = 259;

  // ---- Process execution ----
  uint32_t Execute(const QString& ACommand, int AVisibility, const QString& AWorkDir, bool AWait);
  // Returns the process id (a success flag only: the process has ended or been ended
  // when this returns), 0 when it did not start.
  qint64 ExecuteAndCapture(const QString& AApp, TStrings& AOutput, const QString& AWorkDir, uint32_t& AExitCode);
  uint32_t ExecuteAsUser(const QString& ACommand, const QString& AUserName, const QString& APassword,
                         const QString& ADomain, int AVisibility, const QString& AWorkDir, bool AWait);
  // Above 31 when the program started; 2 when it was not found, 11 when it could not start.
  int WinExec(const QString& ACommand, int AVisibility);
  static bool IsWinNT() { return false; }
  // Why the last program start of the calling thread failed; empty after a success.
  static QString LastErrorText();

  int CaptureTimeLimitMs() const { return FCaptureTimeLimitMs; }
  void SetCaptureTimeLimitMs(int AValue) { FCaptureTimeLimitMs = AValue; }
  // The tool ExecuteAsUser runs through: su found on PATH unless set.
  QString RunAsUserTool() const;
  void SetRunAsUserTool(const QString& APath) { FRunAsUserTool = APath; }

  // ---- Opening with the desktop's programs ----
  bool OpenAddress(const QString& AAddress, const QString& AParams, const QString& AWorkDir, int AVisibility);
  bool OpenFile(const QString& AFileName, const QString& AParams, const QString& AWorkDir, int AVisibility);
  bool OpenFolder(const QString& AFolderOrFile, const QString& AWorkDir, int AVisibility);

  // ---- Files and folders ----
  static bool CopyFileFromTo(const QString& AFrom, const QString& ATo, bool AFailIfExists);
  static bool CopyFileToFolder(const QString& AFileName, const QString& AFolder, QString& ANewFileName,
                               bool AFailIfExists);
  // Fails when ATo exists.
  static bool MoveFileFromTo(const QString& AFrom, const QString& ATo);
  static bool KillFile(const QString& AFileName);
  // -2 when the file does not exist, -1 when it cannot be examined (or is a folder).
  static int64_t GetFileSize(const QString& AFileName);
  // ATimeKind 1 creation, 2 last access, 3 last write; ATime in UTC, 0 when false.
  static bool GetFileTime(const QString& AFileName, int ATimeKind, TDateTime& ATime);
  // The text in the ANSI code page, no byte order mark.
  static bool SaveToFile(const QString& AText, const QString& AFileName, bool AOverwriteExisting);
  // UTF-8 bytes as they are.
  static bool SaveToFile(const QByteArray& AText, const QString& AFileName, bool AOverwriteExisting);
  // Raises EStreamError when the file cannot be read.
  static QByteArray FileToBytes(const QString& AFileName);
  QString FilesInFolder(const QString& AFolder, const QString& AFileMask, const QString& ADelimiter) const;
  QString FoldersInFolder(const QString& AFolder, const QString& ADelimiter) const;
  void DeleteFilesInFolder(const QString& AFolder, const QString& AFileMask);
  void EmptyFolder(const QString& AFolder, bool AIncludingSubFolders);
  void RemoveFolder(const QString& AFolder);
  void DeleteFolderTree(const QString& AFolder, bool ARemoveSubdirsOnly);
  bool CanWriteToFolder(const QString& AFolderName);

  // ---- Temporary names and folders ----
  static QString GetTempPath();
  static QString TempPath(bool AIncludeTrailingPathDelimiter = true);
  // A new empty file named with the first three characters of APrefix; empty on failure.
  static QString GetTempFileName(const QString& APrefix, const QString& ATempPath);
  static QString TempFileName(const QString& APrefix, const QString& APath);
  // The temporary folder + a new GUID with braces, created (mode 0700), no trailing "/".
  QString CreateTempFolder();
  QString TempDirectory(const QString& AFolder, QString ASubFolder, bool AAddTickCountToSub);
  QString TempDirectory(const QString& APrefix);
  static QString GetUniqueFileName(const QString& AExtension);
  // A GUID-named file name with AExtension, checked with the file-name rules (a bare
  // name needs no folder here).
  static bool UniqueFileName(const QString& AExtension, QString& FileName);
  static QString PrepareNewFileName(const QString& AFolder, const QString& AFileNamePrefix, const QString& AFileName);
  static QString PrepareNewFileName(const QString& AFileName);
  static QString TickCountStrAbs();

  // ---- GUIDs ----
  static bool CreateGUID(QUuid& AGUID);
  static bool CreateGUIDStr(QString& AGUID, bool ARemoveBrackets);
  static QString CreateGUIDStr(bool ARemoveBrackets, int ATryRepeat);
  static void GUIDStrRemoveBrackets(QString& AGUID);

  // ---- Names and texts ----
  static bool IsFilePathValid(const QString& AFileName);
  static bool IsFileNameValid(const QString& AFileName);
  static QString ValidFileName(const QString& AFileName, QChar AReplaceInvalid);
  static bool ValidateFileName(QString& AFileName, QChar AReplaceInvalid);
  static QString ValidateComponentName(const QString& AName);
  static bool IsFileExtPicture(const QString& AFileExt);
  static bool IsFileExtBrowser(const QString& AFileExt);
  // Raises Exception("GetUserNameEx Failed %d") with errno when the user is unknown.
  static QString GetUserName();
  static TTime ApplicationIdleTime();
  // The hint for the user's short date format (of the settings given, or of this
  // object's copy of the user's locale).
  QString DateSearchHintText() const;
  QString DateSearchHintText(const TFormatSettings& ASettings) const;

protected:
  void DoInit() override;
  void DoUnInit() override;

private:
  bool StartAsUser(const QString& ACommand, const QString& AUserName, const QString& APassword,
                   const QString& ADomain, const QString& AWorkDir, bool AWait, uint32_t& AExitCode);
  static bool DesktopOpen(const QString& AUrlOrPath, const QString& AWorkDir);
  static QString QuoteListedName(const QString& AName, const QString& ADelimiter);
  static QString MakeTempSubFolders(const QString& ARelative);

  std::unique_ptr<TvxStr> FStr;
  std::unique_ptr<TvxConvert> FConvert;
  int FCaptureTimeLimitMs = 15100;
  QString FRunAsUserTool;
};
