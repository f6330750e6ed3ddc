/*
 * Wraps Qt's QFileDialog for opening, saving and choosing a folder, parented to the active window.
 * Filters written in the framework's "description|patterns" form are converted by QtFilter.
 * Several chosen files are joined into one text with the options' delimiter and quote, using the
 * TvxStr helper that DoInit creates.
 */
#include "lib/vxLibDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

#include "lib/vxLibStr.h"

namespace {
// The dialog takes the active window as its parent; when no window is active the pointer is null
// and the dialog opens as a top-level window.
QWidget* DialogParent() { return QApplication::activeWindow(); }

QString Unquoted(const QString& AText) { return TvxStr::DequotedStr(AText, u'"'); }
}  // namespace

TvxDialogs::TvxDialogs() { DoInit(); }
TvxDialogs::~TvxDialogs() { DoUnInit(); }

void TvxDialogs::DoInit() { FStr = std::make_unique<TvxStr>(); }
void TvxDialogs::DoUnInit() { FStr.reset(); }

QString TvxDialogs::QtFilter(const QString& AFilter) {
  const QStringList parts = AFilter.split(u'|');
  QStringList filters;
  // Parts are taken in pairs, and a trailing description without patterns is dropped. "Texts
  // (*.txt)|*.txt|All|*.*" becomes "Texts (*.txt);;All (*)".
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
    for (QString& p : patterns) p = p.trimmed() == u"*.*" ? QStringLiteral("*") : p.trimmed();
    QString label = parts[i].trimmed();
    // A bracket group already at the end of the description is removed, so the rebuilt label holds
    // exactly one list of patterns.
    label.remove(QRegularExpression(QStringLiteral("\\s*\\([^()]*\\)$")));   // Qt reads the patterns from brackets
    filters << QStringLiteral("%1 (%2)").arg(label, patterns.join(u' '));
  }
  return filters.join(QStringLiteral(";;"));
}

bool TvxDialogs::OpenFile(QString& AFileName) {
  TvxFileOpenOptions options;
  // Clear sets the defaults: ";" between files, '"' around each, and no options.
  options.Clear();
  return OpenFile(AFileName, options);
}

bool TvxDialogs::OpenFile(QString& AFileName, const TvxFileOpenOptions& AOpenOptions) {
  // The must-exist flags are always added, which matches the ExistingFile(s) file modes set below.
  const TOpenOptions options = AOpenOptions.OpenOptions | ofPathMustExist | ofFileMustExist | ofEnableSizing;
  QFileDialog dlg(DialogParent());
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(options & ofAllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (!AOpenOptions.InitialDir.trimmed().isEmpty()) dlg.setDirectory(AOpenOptions.InitialDir);
  if (!AOpenOptions.Filter.trimmed().isEmpty()) dlg.setNameFilter(QtFilter(AOpenOptions.Filter));
  if (options & ofForceShowHidden) dlg.setFilter(dlg.filter() | QDir::Hidden);
  if (!AFileName.isEmpty()) dlg.selectFile(AFileName);
  if (dlg.exec() != QDialog::Accepted) return false;
  const QString delimiter(AOpenOptions.FileDelimiter);
  AFileName.clear();
  for (const QString& file : dlg.selectedFiles()) {
    // Each file is quoted unless the quote character is null, then trimmed and appended to the
    // list with the delimiter through FStr's AddToText.
    QString item = AOpenOptions.FileQuoteChar.isNull() ? file : TvxStr::QuotedStr(file, AOpenOptions.FileQuoteChar);
    AFileName = FStr->AddToText(TvxStr::Trim(item), AFileName, delimiter);
  }
  return true;
}

bool TvxDialogs::OpenFiles(QString& AFileNames) {
  TvxFileOpenOptions options;
  options.Clear();
  return OpenFiles(AFileNames, options);
}

bool TvxDialogs::OpenFiles(QString& AFileNames, const TvxFileOpenOptions& AOpenOptions) {
  TvxFileOpenOptions options = AOpenOptions;
  // The options are copied, so multi-select is added without changing the caller's options.
  options.OpenOptions |= ofAllowMultiSelect;
  return OpenFile(AFileNames, options);
}

bool TvxDialogs::Save(QString& AFileName, const QString& AExtension, const QString& AFilter) {
  QFileDialog dlg(DialogParent());
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  // With a blank extension, the initial name's suffix is used instead, e.g. "report.csv" gives
  // "csv". A leading dot is dropped below, because Qt's default suffix takes none.
  QString extension = AExtension.trimmed().isEmpty() ? QFileInfo(AFileName).suffix() : AExtension.trimmed();
  if (extension.startsWith(u'.')) extension.remove(0, 1);
  if (!extension.isEmpty()) dlg.setDefaultSuffix(extension);
  if (!AFilter.trimmed().isEmpty()) dlg.setNameFilter(QtFilter(AFilter));
  if (!AFileName.trimmed().isEmpty()) dlg.selectFile(AFileName);
  const bool confirmed = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
  // On cancel, AFileName is emptied rather than keeping its initial value.
  AFileName = confirmed ? Unquoted(dlg.selectedFiles().constFirst()) : QString();
  return confirmed;
}

// The unnamed options parameter is ignored.
bool TvxDialogs::SelectDirectory(QString& ADirectory, int) {
  QFileDialog dlg(DialogParent());
  dlg.setFileMode(QFileDialog::Directory);
  dlg.setOption(QFileDialog::ShowDirsOnly);
  if (!ADirectory.isEmpty()) dlg.setDirectory(ADirectory);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  ADirectory = Unquoted(dlg.selectedFiles().constFirst());
  return true;
}
