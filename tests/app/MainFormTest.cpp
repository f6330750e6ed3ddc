/*
 * GUI tests for TMainForm, the window that lists users with check boxes and runs the provisioning
 * commands. The fixture makes sure one QApplication exists and routes every Dialogs message into
 * the messages list instead of a box on screen. It also builds a fresh form for each test. Helpers
 * fill the form's UsersTable with rows of four text fields, read one field from every row, and
 * find a context menu item by submenu index and caption. The tests cover geometry and captions,
 * focus order, fields and grid columns, and the select/deselect/invert commands. They also cover
 * posting of pending edits, resize behaviour and overlap at several window sizes.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include "app/FMain.h"
#include "platform/gui/Dialogs.h"

namespace {

// Qt allows one QApplication per process, so it is created on the first call and reused
// afterwards, including one that already exists. argc and argv are static because QApplication
// keeps referring to them for as long as it lives.
QApplication& app() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* a = QApplication::instance() ? static_cast<QApplication*>(QApplication::instance())
                                                    : new QApplication(argc, argv);
  return *a;
}

class MainForm : public ::testing::Test {
protected:
  void SetUp() override {
    app();
    messages.clear();
    // The presenter receives each message's text and ignores the second argument. Tests that
    // assert messages is empty thereby prove no message box would have appeared.
    Dialogs::SetPresenter([this](const QString& text, const QString&) { messages << text; });
    form = std::make_unique<TMainForm>();
  }
  // The form is destroyed before the presenter is cleared, so the lambda, which captures this, is
  // still in place while the form goes away.
  void TearDown() override {
    form.reset();
    Dialogs::SetPresenter(nullptr);
  }

  // Each row holds, in order, the texts for Marked, the shown user name, XQAdmin and XQUser, such
  // as "T", "F" or "". Every row is appended, set and posted, and the cursor is then put back on
  // the first row.
  void fill(const QVector<std::array<const char*, 4>>& rows) {
    TvxVirtualTable* t = form->UsersTable;
    for (const auto& r : rows) {
      t->Append();
      form->UsersTableMarked->SetAsString(QString::fromLatin1(r[0]));
      form->UsersTableUserName->SetAsString(QString::fromLatin1(r[1]));
      form->UsersTableXQAdmin->SetAsString(QString::fromLatin1(r[2]));
      form->UsersTableXQUser->SetAsString(QString::fromLatin1(r[3]));
      t->Post();
    }
    t->First();
  }

  // The bookmark restores the cursor after the walk, so reading a column does not move the row the
  // test checks afterwards. With an invalid bookmark, as on an empty table, the cursor stays where
  // the walk ended.
  QStringList column(const char* fieldName) {
    QStringList out;
    TvxVirtualTable* t = form->UsersTable;
    const TBookmark b = t->GetBookmark();
    for (t->First(); !t->Eof(); t->Next()) out << t->FieldByName(QString::fromLatin1(fieldName))->AsString();
    if (b.IsValid()) t->GotoBookmark(b);
    return out;
  }

  // UsersPopupPopup builds the context menu first, so the submenus exist before they are searched.
  // Returns nullptr when no item in that submenu has the caption.
  QAction* menuItem(int submenu, const char* caption) {
    form->UsersPopupPopup();
    QMenu* sub = form->UsersPopup->actions().at(submenu)->menu();
    for (QAction* a : sub->actions())
      if (a->text() == QLatin1String(caption)) return a;
    return nullptr;
  }

  // The grid's index of the named column; callers use it to address model cells by field instead
  // of a fixed position.
  int columnIndex(const char* name) { return form->UsersGrid->ColumnIndex(QString::fromLatin1(name)); }

  QStringList messages;
  std::unique_ptr<TMainForm> form;
};

TEST_F(MainForm, ControlsStandWhereTheFormPlacesThem) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Add users"));
  EXPECT_EQ(form->size(), QSize(874, 396));
  // Inside the group everything stands below the group's title and frame: as the form
  // places it, moved down by what the title takes beyond the form's 16 pixels.
  const int down = form->fServerName->y() - 16;
  EXPECT_GE(down, 0);
  struct Case { QWidget* w; QRect geometry; };
  // Only the group box and the controls inside it shift by down; the buttons and the grid keep
  // their fixed places.
  const Case cases[] = {
      {form->GroupBox1, {8, 8, 241, 185 + down}},         {form->fServerName, {104, 16 + down, 121, 21}},
      {form->fDatabaseName, {104, 40 + down, 121, 21}},   {form->fUserName, {104, 72 + down, 121, 21}},
      {form->fPassword, {104, 96 + down, 121, 21}},       {form->fPasswordUser, {104, 152 + down, 121, 21}},
      {form->bFillUsersFromUsers, {14, 269, 232, 25}},    {form->bCreateUsers, {14, 304, 232, 25}},
      {form->bQuit, {15, 339, 231, 25}},                  {form->UsersGrid, {258, 24, 608, 364}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.w->geometry(), c.geometry) << c.w->objectName().toStdString();
  EXPECT_EQ(form->GroupBox1->title(), QStringLiteral("Logon"));
  EXPECT_EQ(form->Label5->text(), QStringLiteral("Users"));
  EXPECT_EQ(form->Label6->text(), QStringLiteral("User password:"));
  EXPECT_EQ(form->bFillUsersFromUsers->text(), QStringLiteral("Fill users from Users table"));
  for (QLineEdit* e : {form->fServerName, form->fDatabaseName, form->fUserName, form->fPassword, form->fPasswordUser})
    EXPECT_TRUE(e->text().isEmpty());
  EXPECT_EQ(form->fPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form->fPasswordUser->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form->fUserName->echoMode(), QLineEdit::Normal);
}

TEST_F(MainForm, FocusStartsInTheServerNameAndFollowsTheFormsOrder) {
  form->show();
  // Activating the window is needed before focusWidget reports the focus the form starts with.
  QApplication::setActiveWindow(form.get());
  // Not on Quit: Space right after start must not close the tool.
  EXPECT_EQ(form->focusWidget(), form->fServerName);
  QStringList order;
  QWidget* w = form->bQuit;
  // Walks the focus chain nine steps from bQuit, skipping widgets that take no Tab focus or are
  // hidden, such as the labels. The expected list also shows that Tab goes from Quit straight to
  // the server name, and that the grid is the last stop.
  for (int i = 0; i < 9; ++i) {
    order << w->objectName();
    do w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(form.get()));
  }
  EXPECT_EQ(order, (QStringList{"bQuit", "fServerName", "fDatabaseName", "fUserName", "fPassword", "fPasswordUser",
                                "bFillUsersFromUsers", "bCreateUsers", "UsersGrid"}));
}

TEST_F(MainForm, UserListHasItsFieldsAndTheGridFourColumns) {
  EXPECT_TRUE(form->UsersTable->Active());
  EXPECT_EQ(form->UsersTable->FieldByName(QStringLiteral("XQUser")), form->UsersTableXQUser);
  // The field is named "XQUSer" yet is found as "XQUser", so the test expects FieldByName to
  // ignore case.
  EXPECT_EQ(form->UsersTableXQUser->FieldName(), QStringLiteral("XQUSer"));
  EXPECT_EQ(form->UsersTableUserName->Size(), 128);
  // The exact user id beside the shown text, with room for ids longer than a login name.
  EXPECT_EQ(form->UsersTable->FieldByName(QStringLiteral("UserId")), form->UsersTableUserId);
  // UserId holds the exact id and must be wider than the 128 of UserName, which holds the shown
  // "id - subject" text.
  EXPECT_GT(form->UsersTableUserId->Size(), 128);
  TDataSetTableModel& m = form->UsersGrid->Model();
  ASSERT_EQ(m.columnCount(), 4);
  QStringList headers;
  for (int i = 0; i < 4; ++i) headers << m.headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
  EXPECT_EQ(headers, (QStringList{"*", "User", "XQAdmin", "XQUser"}));
  EXPECT_EQ(m.headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
  // A single row with Marked T and XQAdmin F. The "*" column must show Checked and XQAdmin
  // Unchecked. The user column is read-only, while XQAdmin is a check box.
  fill({{"T", "alice - Alice", "F", "T"}});
  EXPECT_FALSE(m.flags(m.index(0, columnIndex(TMainForm::UsersViewUserName))) & Qt::ItemIsEditable);
  EXPECT_TRUE(m.flags(m.index(0, columnIndex(TMainForm::UsersViewXQAdmin))) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(m.data(m.index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("alice - Alice"));
  EXPECT_EQ(m.data(m.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
  EXPECT_EQ(m.data(m.index(0, 2), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
}

// aboutToShow is emitted twice. The second opening must still find exactly three submenus with
// three items each, so building the menu again must not add duplicates. Each item's tag equals the
// index of its submenu, 0 to 2.
TEST_F(MainForm, ContextMenuIsBuiltOnceWithThreeTaggedItemsPerSubmenu) {
  for (int opening = 0; opening < 2; ++opening) {
    emit form->UsersPopup->aboutToShow();
    const QList<QAction*> subs = form->UsersPopup->actions();
    ASSERT_EQ(subs.size(), 3);
    const char* captions[] = {"Users", "XQAdmin", "XQUser"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(subs[i]->text(), QString::fromLatin1(captions[i]));
      const QList<QAction*> items = subs[i]->menu()->actions();
      ASSERT_EQ(items.size(), 3);
      EXPECT_EQ(items[0]->text(), QStringLiteral("Select all"));
      EXPECT_EQ(items[1]->text(), QStringLiteral("Deselect all"));
      EXPECT_EQ(items[2]->text(), QStringLiteral("Invert selection"));
      for (QAction* a : items) EXPECT_EQ(TMainForm::MenuItemTag(a), i);
    }
  }
}

// Each case builds a new form and the same three rows, with T, F and empty values, and puts the
// cursor on row 3 before the command. Invert turns T into F, F into T and an empty value into T,
// so Marked T,F,"" becomes F,T,T. After any command the cursor is back on row 1, the grid's
// current row is 0, and no edit is pending.
TEST_F(MainForm, SelectDeselectInvertActOnTheSubmenusFieldInEveryRow) {
  struct Case { int submenu; const char* item; const char* field; QStringList expected; };
  const Case cases[] = {
      {0, "Select all", "Marked", {"T", "T", "T"}},
      {0, "Deselect all", "Marked", {"F", "F", "F"}},
      {0, "Invert selection", "Marked", {"F", "T", "T"}},   // an empty value becomes "T"
      {1, "Invert selection", "XQAdmin", {"T", "F", "T"}},
      {2, "Select all", "XQUser", {"T", "T", "T"}},
  };
  for (const Case& c : cases) {
    // Replaces the form the fixture built; the messages list is shared by all cases and is checked
    // once at the end.
    form = std::make_unique<TMainForm>();
    fill({{"T", "a - A", "F", ""}, {"F", "b - B", "T", "F"}, {"", "c - C", "", "T"}});
    form->UsersTable->SetRecNo(3);
    menuItem(c.submenu, c.item)->trigger();
    EXPECT_EQ(column(c.field), c.expected) << c.item << " " << c.field;
    EXPECT_EQ(form->UsersTable->RecNo(), 1) << "the cursor goes back to the first row";
    EXPECT_EQ(form->UsersGrid->currentIndex().row(), 0);
    EXPECT_EQ(form->UsersTable->State(), TDataSetState::dsBrowse);
  }
  EXPECT_TRUE(messages.isEmpty());
}

// The fixture's form starts with an empty table. Select all must neither add rows nor report an
// error there.
TEST_F(MainForm, SelectAllOnAnEmptyListChangesNothing) {
  menuItem(0, "Select all")->trigger();
  EXPECT_EQ(form->UsersTable->RecordCount(), 0);
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
}

// Ticking row 1 leaves the table in dsEdit. Invert must post that pending edit before it walks the
// rows, or it would invert the old F. Row 0 then goes F to T and the ticked row 1 goes T to F. The
// second half unticks row 0 and leaves it pending; Select all must still end with both rows T.
TEST_F(MainForm, ATickedCheckBoxIsPostedBeforeAMenuCommand) {
  fill({{"T", "a - A", "F", "F"}, {"T", "b - B", "F", "F"}});
  TDataSetTableModel& m = form->UsersGrid->Model();
  const int admin = columnIndex(TMainForm::UsersViewXQAdmin);
  ASSERT_TRUE(m.setData(m.index(1, admin), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(form->UsersTable->State(), TDataSetState::dsEdit) << "the row stays in edit until the cursor moves";
  EXPECT_EQ(m.data(m.index(1, admin), Qt::CheckStateRole).toInt(), int(Qt::Checked));
  menuItem(1, "Invert selection")->trigger();
  EXPECT_EQ(column("XQAdmin"), (QStringList{"T", "F"}));

  ASSERT_TRUE(m.setData(m.index(0, admin), Qt::Unchecked, Qt::CheckStateRole));
  menuItem(1, "Select all")->trigger();
  EXPECT_EQ(column("XQAdmin"), (QStringList{"T", "T"}));
}

// Moving the current index to row 1 posts the tick on row 0: the table browses again, its cursor
// is on record 2, and row 0 holds T.
TEST_F(MainForm, MovingTheGridCursorPostsTheTickedRow) {
  fill({{"F", "a - A", "F", "F"}, {"F", "b - B", "F", "F"}});
  TDataSetTableModel& m = form->UsersGrid->Model();
  ASSERT_TRUE(m.setData(m.index(0, 0), Qt::Checked, Qt::CheckStateRole));
  form->UsersGrid->setCurrentIndex(m.index(1, 1));
  EXPECT_EQ(form->UsersTable->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(form->UsersTable->RecNo(), 2);
  EXPECT_EQ(column("Marked"), (QStringList{"T", "F"}));
}

TEST_F(MainForm, ResizingChangesOnlyTheUserColumnWhichFillsTheGrid) {
  // The widths of the four columns in grid order: Marked, user name, XQAdmin, XQUser.
  auto widths = [&] {
    QVector<int> w;
    for (const char* c : {TMainForm::UsersViewMarked, TMainForm::UsersViewUserName, TMainForm::UsersViewXQAdmin,
                          TMainForm::UsersViewXQUser})
      w << form->UsersGrid->ColumnWidth(QString::fromLatin1(c));
    return w;
  };
  // The grid's inside less the room of the vertical scroll bar.
  auto room = [&] {
    // The grid's inner width: its width less the frame on both sides and the vertical scroll bar's
    // extent.
    return form->UsersGrid->width() - 2 * form->UsersGrid->frameWidth() - form->UsersGrid->VerticalScrollBarExtent();
  };
  // Marked is 32 and the two role columns are 120 each, so the user column gets the rest: room
  // minus 272. Narrowing the form from 874 to 700 shrinks the grid by the same 174. Growing the
  // height from 396 to 500 moves Quit down by 104. In each case only the user column changes.
  EXPECT_EQ(widths(), (QVector<int>{32, room() - 272, 120, 120}));
  form->show();   // a hidden window gets no resize events
  form->resize(700, 396);
  QApplication::processEvents();
  EXPECT_EQ(form->UsersGrid->width(), 608 - 174);
  EXPECT_EQ(widths(), (QVector<int>{32, room() - 272, 120, 120}));
  form->resize(1000, 500);
  QApplication::processEvents();
  EXPECT_EQ(widths(), (QVector<int>{32, room() - 272, 120, 120}));
  EXPECT_EQ(form->bQuit->geometry(), QRect(15, 339 + 104, 231, 25)) << "buttons keep to the bottom edge";
}

TEST_F(MainForm, NothingOverlapsAndNoColumnIsCutDownToTheMinimumSize) {
  QVector<std::array<const char*, 4>> rows;
  // The checks below must hold while the grid shows a vertical scroll bar, which takes width from
  // the columns.
  for (int i = 0; i < 60; ++i) rows.push_back({"T", "someone - Someone", "F", "T"});   // more than fit: a vertical bar
  fill(rows);
  form->show();
  // Sizes below minimumSize end at the minimum, which expandedTo reflects in the expected size.
  for (const QSize size : {QSize(874, 396), form->minimumSize(), QSize(2000, 1200)}) {
    form->resize(size);
    QApplication::processEvents();
    EXPECT_EQ(form->size(), size.expandedTo(form->minimumSize()));
    EXPECT_FALSE(form->UsersGrid->horizontalScrollBar()->isVisible()) << size.width();
    // The header's total length must fit the viewport, so no column reaches past the visible area.
    EXPECT_LE(form->UsersGrid->horizontalHeader()->length(), form->UsersGrid->viewport()->width()) << "no column is cut";
    // The group's controls stand inside its frame, below its title, and apart.
    QStyleOptionGroupBox option;
    option.initFrom(form->GroupBox1);
    option.text = form->GroupBox1->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect inside = form->GroupBox1->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                                   QStyle::SC_GroupBoxContents, form->GroupBox1);
    // Direct children only, so the controls of the group are compared with each other and not with
    // their own inner parts.
    const QList<QWidget*> grouped = form->GroupBox1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* a : grouped) {
      EXPECT_TRUE(inside.contains(a->geometry())) << a->objectName().toStdString() << " " << size.width();
      for (QWidget* b : grouped) {
        if (a != b) {
          EXPECT_FALSE(a->geometry().intersects(b->geometry())) << a->objectName().toStdString();
        }
      }
    }
    // The buttons, the group and the grid stay apart.
    const QList<QWidget*> top{form->GroupBox1, form->bFillUsersFromUsers, form->bCreateUsers, form->bQuit, form->UsersGrid};
    for (QWidget* a : top)
      for (QWidget* b : top) {
        if (a != b) {
          EXPECT_FALSE(a->geometry().intersects(b->geometry()))
              << a->objectName().toStdString() << " / " << b->objectName().toStdString() << " " << size.width();
        }
      }
  }
}

TEST_F(MainForm, QuitClosesTheWindow) {
  form->show();
  ASSERT_TRUE(form->isVisible());
  form->bQuit->click();
  EXPECT_FALSE(form->isVisible());
}

}  // namespace
