// TvxDialogs on Qt's offscreen platform: the test answers the real file dialog.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <functional>

#include "lib/vxLibDialogs.h"
#include "tests/lib/TestSupport.h"
#include "tests/lib/desktop/DesktopTestSupport.h"
#include "tests/support/Folders.h"

namespace {

// Answers the file dialog the next call shows: ATyped goes into its file name field
// and the dialog is accepted, or it is cancelled when ATyped is null. AInspect sees the
// dialog first.
void Answer(const QString& ATyped, std::function<void(QFileDialog*)> AInspect = {}) {
  // The timer is set up before the call that shows the dialog, so its ticks run inside the
  // dialog's own event loop while that call is still blocked.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, ATyped, AInspect] {
    // Ticks that come before the dialog is shown find no modal file dialog, return, and wait for
    // the next tick.
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dlg) return;
    // Stopping first keeps a later tick from answering the same dialog a second time, and
    // deleteLater puts off deleting the timer until this handler has returned.
    timer->stop();
    timer->deleteLater();
    if (AInspect) AInspect(dlg);
    // Only a null QString cancels; an empty but non-null string would be typed into the field and
    // accepted like any other name.
    if (ATyped.isNull()) {
      dlg->reject();
      return;
    }
    // The text goes into the name field as a user would type it, so the dialog resolves it against
    // its current directory when it accepts.
    dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(ATyped);
    static_cast<QDialog*>(dlg)->accept();   // the file dialog's own accept checks the name
  });
  timer->start();
}

// Each test gets a fresh temporary folder holding three empty .txt files and one empty .log file
// for its dialogs to pick from.
class Dialogs : public ::testing::Test {
protected:
  void SetUp() override {
    // The QApplication must exist before any dialog is made; App() creates it once and returns the
    // same one for every later test.
    vxtest::App();
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.log"}) {
      QFile f(folder.File(QString::fromLatin1(name)));
      // A failed ASSERT here ends SetUp, and gtest then skips the test body.
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
  }
  // Gives the full path a dialog is expected to report for a name inside the temporary folder.
  QString Path(const char* name) const { return folder.File(QString::fromLatin1(name)); }
  vxtest::TempFolder folder;
  TvxDialogs dialogs;
};

TEST_F(Dialogs, OpenFilesGivesTheChosenFilesQuotedAndDelimited) {
  TvxFileOpenOptions options;
  options.Clear();
  options.InitialDir = folder.Path();
  // The filter is in "description|patterns" pairs; the inspection below checks that the dialog
  // shows them as Qt name filters, with *.* turned into *.
  options.Filter = QStringLiteral("Texts (*.txt)|*.txt|All files|*.*");
  QString files = QStringLiteral("earlier text");
  // Several quoted names typed into the field select all three files at once, which needs the
  // ExistingFiles mode checked below.
  Answer(QStringLiteral("\"a.txt\" \"b.txt\" \"c.txt\""), [&](QFileDialog* dlg) {
    EXPECT_EQ(dlg->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(QDir(dlg->directory()).absolutePath(), QDir(folder.Path()).absolutePath());
    EXPECT_EQ(dlg->nameFilters(), (QStringList{"Texts (*.txt)", "All files (*)"}));
  });
  ASSERT_TRUE(dialogs.OpenFiles(files, options));
  // The earlier text is replaced: each full path is wrapped in the default quote character " and
  // the paths are joined with ;, giving "…/a.txt";"…/b.txt";"…/c.txt".
  EXPECT_EQ(files, u'"' + Path("a.txt") + QStringLiteral("\";\"") + Path("b.txt") + QStringLiteral("\";\"") + Path("c.txt") + u'"');
}

TEST_F(Dialogs, OpenFileWithoutQuotesAndCancel) {
  TvxFileOpenOptions options;
  options.Clear();
  options.InitialDir = folder.Path();
  // A null QChar turns quoting off, so the single chosen file comes back as a bare path.
  options.FileQuoteChar = QChar();
  options.FileDelimiter = u',';
  QString file;
  Answer(QStringLiteral("d.log"), [](QFileDialog* dlg) { EXPECT_EQ(dlg->fileMode(), QFileDialog::ExistingFile); });
  ASSERT_TRUE(dialogs.OpenFile(file, options));
  EXPECT_EQ(file, Path("d.log"));

  // This second call passes no options, so the defaults apply; cancelling returns false.
  Answer(QString());
  EXPECT_FALSE(dialogs.OpenFile(file));
  EXPECT_EQ(file, Path("d.log")) << "unchanged on cancel";
}

TEST_F(Dialogs, SaveTakesTheChosenNameWithItsExtension) {
  // The dialog's default suffix comes from the extension of the name passed in, start.xlsx giving
  // xlsx, and the dialog appends it to "report", typed without one.
  QString name = folder.File(QStringLiteral("start.xlsx"));
  Answer(folder.File(QStringLiteral("report")), [](QFileDialog* dlg) {
    EXPECT_EQ(dlg->defaultSuffix(), QStringLiteral("xlsx")) << "from the initial name";
    EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptSave);
  });
  ASSERT_TRUE(dialogs.Save(name, QString(), QStringLiteral("Workbooks|*.xlsx")));
  EXPECT_EQ(name, folder.File(QStringLiteral("report.xlsx")));

  // The explicit default extension ".csv" sets the suffix instead of the xlsx of the current name,
  // with its leading dot dropped; the empty filter leaves the dialog without name filters of its
  // own.
  Answer(folder.File(QStringLiteral("other")), [](QFileDialog* dlg) { EXPECT_EQ(dlg->defaultSuffix(), QStringLiteral("csv")); });
  ASSERT_TRUE(dialogs.Save(name, QStringLiteral(".csv"), QString()));
  EXPECT_EQ(name, folder.File(QStringLiteral("other.csv")));

  // Unlike OpenFile and SelectDirectory, a cancelled Save does not keep the earlier name.
  Answer(QString());
  EXPECT_FALSE(dialogs.Save(name, QStringLiteral("csv"), QString()));
  EXPECT_TRUE(name.isEmpty()) << "emptied on cancel";
}

TEST_F(Dialogs, SelectDirectory) {
  QDir(folder.Path()).mkdir(QStringLiteral("sub"));
  QString dir = folder.Path();
  // Typing the subfolder's full path while the dialog is in Directory mode selects that folder.
  Answer(folder.File(QStringLiteral("sub")), [](QFileDialog* dlg) { EXPECT_EQ(dlg->fileMode(), QFileDialog::Directory); });
  ASSERT_TRUE(dialogs.SelectDirectory(dir));
  EXPECT_EQ(dir, folder.File(QStringLiteral("sub")));
  Answer(QString());
  EXPECT_FALSE(dialogs.SelectDirectory(dir));
  EXPECT_EQ(dir, folder.File(QStringLiteral("sub")));
}

// Each "description|patterns" pair becomes "description (patterns)": any bracketed part of the
// description is replaced by the patterns, ; between patterns becomes a blank, *.* becomes *, and
// the pairs are joined with ;;.
TEST(DialogFilters, FrameworkFiltersBecomeQtFilters) {
  EXPECT_EQ(TvxDialogs::QtFilter(QStringLiteral("Texts (*.txt)|*.txt;*.text|All (*.*)|*.*")),
            QStringLiteral("Texts (*.txt *.text);;All (*)"));
  EXPECT_EQ(TvxDialogs::QtFilter(QString()), QString());
}

}  // namespace
