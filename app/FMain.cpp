#include "app/FMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include "platform/gui/Dialogs.h"

const std::array<const char*, 3> TMainForm::PopupCaptions = {"Users", "XQAdmin", "XQUser"};
const std::array<const char*, 3> TMainForm::PopupFields = {"Marked", "XQAdmin", "XQUser"};

namespace {
constexpr int kClientWidth = 874;
constexpr int kClientHeight = 396;

// Distances of the bottom-anchored buttons and of the grid from the form's edges,
// taken from their design-time places in the 874 x 396 client area.
constexpr int kGridLeft = 258, kGridTop = 24, kGridWidth = 608, kGridHeight = 364;
// Room for any user id a table may hold: ids longer than a login name (128) must reach
// "Create users" whole, to be skipped with the reason rather than cut.
constexpr int kUserIdSize = 4000;
// The narrowest the user column gets.
constexpr int kMinUserColumn = 80;

// Where the inside of a group box starts below its title and frame.
int GroupContentsTop(const QGroupBox* box) {
  QStyleOptionGroupBox option;
  option.initFrom(box);
  option.text = box->title();
  option.lineWidth = 1;
  option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  option.textAlignment = box->alignment();
  return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, box).top();
}

QLabel* rightAlignedLabel(const QString& text, QWidget* parent, int right, int top) {
  auto* l = new QLabel(text, parent);
  l->adjustSize();
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  l->setGeometry(right - l->width(), top + 3, l->width(), l->height());
  return l;
}
}  // namespace

TMainForm::TMainForm(QWidget* parent) : QWidget(parent), TComponent(nullptr) {
  SetName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Add users"));
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  resize(kClientWidth, kClientHeight);

  // Buttons are created first so that the focus order starts on "Quit".
  bQuit = new QPushButton(QStringLiteral("Quit"), this);
  bQuit->setObjectName(QStringLiteral("bQuit"));
  bQuit->setGeometry(15, 339, 231, 25);

  GroupBox1 = new QGroupBox(QStringLiteral("Logon"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(8, 8, 241, 185);
  // The form places the group's controls from 16 pixels below its top; where the
  // group's title and frame take more, everything inside moves down by the difference
  // and the group grows by it.
  GroupBox1->ensurePolished();   // its style decides where its inside starts
  const int down = std::max(0, GroupContentsTop(GroupBox1) + 2 - 16);
  GroupBox1->resize(241, 185 + down);

  auto edit = [&](const char* name, int top, bool password) {
    auto* e = new QLineEdit(GroupBox1);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(104, top + down, 121, 21);
    if (password) {
      e->setEchoMode(QLineEdit::Password);
      // Every character shows as '*'.
      e->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    }
    return e;
  };
  fServerName = edit("fServerName", 16, false);
  fDatabaseName = edit("fDatabaseName", 40, false);
  fUserName = edit("fUserName", 72, false);
  fPassword = edit("fPassword", 96, true);
  fPasswordUser = edit("fPasswordUser", 152, true);
  Label1 = rightAlignedLabel(QStringLiteral("Server name:"), GroupBox1, 100, 16 + down);
  Label2 = rightAlignedLabel(QStringLiteral("Database name:"), GroupBox1, 100, 40 + down);
  Label3 = rightAlignedLabel(QStringLiteral("User:"), GroupBox1, 100, 72 + down);
  Label4 = rightAlignedLabel(QStringLiteral("Password:"), GroupBox1, 100, 96 + down);
  Label6 = rightAlignedLabel(QStringLiteral("User password:"), GroupBox1, 100, 152 + down);
  Label1->setBuddy(fServerName);
  Label2->setBuddy(fDatabaseName);
  Label3->setBuddy(fUserName);
  Label4->setBuddy(fPassword);
  Label6->setBuddy(fPasswordUser);

  Label5 = new QLabel(QStringLiteral("Users"), this);
  Label5->setObjectName(QStringLiteral("Label5"));
  Label5->move(259, 7);

  bFillUsersFromUsers = new QPushButton(QStringLiteral("Fill users from Users table"), this);
  bFillUsersFromUsers->setObjectName(QStringLiteral("bFillUsersFromUsers"));
  bFillUsersFromUsers->setGeometry(14, 269, 232, 25);
  bCreateUsers = new QPushButton(QStringLiteral("Create users"), this);
  bCreateUsers->setObjectName(QStringLiteral("bCreateUsers"));
  bCreateUsers->setGeometry(14, 304, 232, 25);

  // The user list: an in-memory table with four persistent string fields.
  UsersTable = new TvxVirtualTable(this);
  UsersTable->SetName(QStringLiteral("UsersTable"));
  UsersTable->FieldDefs().Add(QStringLiteral("Marked"), TFieldType::ftString, 1);
  UsersTable->FieldDefs().Add(QStringLiteral("UserName"), TFieldType::ftString, 128);
  UsersTable->FieldDefs().Add(QStringLiteral("XQAdmin"), TFieldType::ftString, 1);
  UsersTable->FieldDefs().Add(QStringLiteral("XQUser"), TFieldType::ftString, 1);
  UsersTable->FieldDefs().Add(QStringLiteral("UserId"), TFieldType::ftString, kUserIdSize);
  auto field = [&](const char* component, const char* fieldName, int size) {
    auto* f = new TStringField(this);
    f->SetName(QString::fromLatin1(component));
    f->SetFieldName(QString::fromLatin1(fieldName));
    f->SetSize(size);
    f->SetDataSet(UsersTable);
    return f;
  };
  UsersTableMarked = field("UsersTableMarked", "Marked", 1);
  UsersTableUserName = field("UsersTableUserName", "UserName", 128);
  UsersTableXQAdmin = field("UsersTableXQAdmin", "XQAdmin", 1);
  UsersTableXQUser = field("UsersTableXQUser", "XQUSer", 1);
  UsersTableXQUser->SetDisplayLabel(QStringLiteral("XQUser"));
  UsersTableUserId = field("UsersTableUserId", "UserId", kUserIdSize);
  FCommands = std::make_unique<TProvisioningCommands>(FFrontEnd, UsersTable);

  UsersSource = new TDataSource(this);
  UsersSource->SetName(QStringLiteral("UsersSource"));
  UsersSource->SetDataSet(UsersTable);

  UsersGrid = new TDBGrid(this);
  UsersGrid->setObjectName(QStringLiteral("UsersGrid"));
  UsersGrid->setGeometry(kGridLeft, kGridTop, kGridWidth, kGridHeight);
  UsersGrid->SetDataSource(UsersSource);
  // The columns always fill the grid's width exactly (FormResize, and the window is never
  // narrower than they need): there is nothing to scroll sideways.
  UsersGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  using K = TDBGridColumn::Kind;
  UsersGrid->SetColumns({
      {UsersViewMarked, QStringLiteral("*"), QStringLiteral("Marked"), 32, K::CheckBox, false},
      {UsersViewUserName, QStringLiteral("User"), QStringLiteral("UserName"), 128, K::Text, true},
      {UsersViewXQAdmin, QString(), QStringLiteral("XQAdmin"), 120, K::CheckBox, false},
      {UsersViewXQUser, QString(), QStringLiteral("XQUser"), 120, K::CheckBox, false},
  });

  UsersPopup = new QMenu(this);
  UsersPopup->setObjectName(QStringLiteral("UsersPopup"));
  UsersGrid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(UsersGrid, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { UsersPopup->popup(UsersGrid->viewport()->mapToGlobal(pos)); });
  connect(UsersPopup, &QMenu::aboutToShow, this, [this] { Application::HandleEvent([this] { UsersPopupPopup(); }); });
  connect(bQuit, &QPushButton::clicked, this, [this] { bQuitClick(); });
  connect(bFillUsersFromUsers, &QPushButton::clicked, this,
          [this] { Application::HandleEvent([this] { bFillUsersFromUsersClick(); }); });
  connect(bCreateUsers, &QPushButton::clicked, this,
          [this] { Application::HandleEvent([this] { bCreateUsersClick(); }); });

  setTabOrder(bQuit, fServerName);
  setTabOrder(fServerName, fDatabaseName);
  setTabOrder(fDatabaseName, fUserName);
  setTabOrder(fUserName, fPassword);
  setTabOrder(fPassword, fPasswordUser);
  setTabOrder(fPasswordUser, bFillUsersFromUsers);
  setTabOrder(bFillUsersFromUsers, bCreateUsers);
  setTabOrder(bCreateUsers, UsersGrid);
  // Typing starts in the first logon field; Space right after start must not quit.
  fServerName->setFocus();
  UsersGrid->ensurePolished();   // its style decides its frame and scroll bar
  setMinimumSize(MinimumClientSize());

  FormCreate();
  FormResize();
}

TMainForm::~TMainForm() {
  // The table and its fields go before the widgets that show them.
  UsersGrid->SetDataSource(nullptr);
  DestroyComponents();
}

void TMainForm::FormCreate() { UsersTable->Open(); }

void TMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutAnchoredControls();
  FormResize();
}

void TMainForm::LayoutAnchoredControls() {
  // Buttons keep their distance to the bottom edge; the grid follows all four edges.
  const int dh = height() - kClientHeight;
  const int dw = width() - kClientWidth;
  bFillUsersFromUsers->move(14, 269 + dh);
  bCreateUsers->move(14, 304 + dh);
  bQuit->move(15, 339 + dh);
  UsersGrid->setGeometry(kGridLeft, kGridTop, std::max(0, kGridWidth + dw), std::max(0, kGridHeight + dh));
}

void TMainForm::FormResize() {
  // The columns fill the grid's inside: its width less the frame and the room of the
  // vertical scroll bar (kept free even while the bar is hidden, so that a growing list
  // never pushes the last column out of sight).
  const int inside = UsersGrid->width() - 2 * UsersGrid->frameWidth() - UsersGrid->VerticalScrollBarExtent();
  const int width = inside - UsersGrid->ColumnWidth(QString::fromLatin1(UsersViewMarked)) -
                    UsersGrid->ColumnWidth(QString::fromLatin1(UsersViewXQAdmin)) -
                    UsersGrid->ColumnWidth(QString::fromLatin1(UsersViewXQUser));
  UsersGrid->SetColumnWidth(QString::fromLatin1(UsersViewUserName), std::max(width, kMinUserColumn));
}

QSize TMainForm::MinimumClientSize() const {
  // The grid keeps its three check-box columns and a user column of kMinUserColumn
  // (plus frame and scroll bar room); the buttons stay below the logon group.
  const int gridMin = 32 + 120 + 120 + kMinUserColumn + 2 * UsersGrid->frameWidth() + UsersGrid->VerticalScrollBarExtent();
  const int groupBottom = GroupBox1->geometry().bottom() + 1;
  return QSize(kGridLeft + gridMin + (kClientWidth - kGridLeft - kGridWidth), kClientHeight - (269 - groupBottom) + 8);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (FFrontEnd.Busy()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TMainForm::bQuitClick() { close(); }

int TMainForm::MenuItemTag(const QAction* item) { return item ? item->property("Tag").toInt() : -1; }

void TMainForm::UsersPopupPopup() {
  if (!UsersPopup->actions().isEmpty()) return;
  for (int index = 0; index < static_cast<int>(PopupCaptions.size()); ++index) {
    QMenu* sub = UsersPopup->addMenu(QString::fromLatin1(PopupCaptions[index]));
    sub->menuAction()->setProperty("Tag", index);
    struct Item { const char* caption; TSelectKind kind; };
    for (const Item& it : {Item{"Select all", TSelectKind::Select}, Item{"Deselect all", TSelectKind::Deselect},
                           Item{"Invert selection", TSelectKind::Invert}}) {
      auto* action = new QAction(QString::fromLatin1(it.caption), this);   // owned by the window
      action->setProperty("Tag", index);
      const TSelectKind kind = it.kind;
      connect(action, &QAction::triggered, this, [this, action, kind] {
        Application::HandleEvent([&] {
          switch (kind) {
            case TSelectKind::Select: SelectAllClick(action); break;
            case TSelectKind::Deselect: DeselectAllClick(action); break;
            case TSelectKind::Invert: InvertSelectionClick(action); break;
          }
        });
      });
      sub->addAction(action);
    }
  }
}

void TMainForm::SelectAllClick(QAction* Sender) { ApplySelection(Sender, TSelectKind::Select); }
void TMainForm::DeselectAllClick(QAction* Sender) { ApplySelection(Sender, TSelectKind::Deselect); }
void TMainForm::InvertSelectionClick(QAction* Sender) { ApplySelection(Sender, TSelectKind::Invert); }

void TMainForm::PostPendingEdit() {
  if (UsersTable->State() != TDataSetState::dsBrowse) UsersTable->Post();
}

void TMainForm::ApplySelection(QAction* Sender, TSelectKind kind) {
  PostPendingEdit();
  const int tag = MenuItemTag(Sender);
  if (tag < 0 || tag >= static_cast<int>(PopupFields.size())) return;
  TField* field = UsersTable->FieldByName(QString::fromLatin1(PopupFields[tag]));
  UsersTable->First();
  while (!UsersTable->Eof()) {
    UsersTable->Edit();
    switch (kind) {
      case TSelectKind::Select: field->SetAsString(QStringLiteral("T")); break;
      case TSelectKind::Deselect: field->SetAsString(QStringLiteral("F")); break;
      case TSelectKind::Invert:
        field->SetAsString(field->AsString() == QLatin1String("T") ? QStringLiteral("F") : QStringLiteral("T"));
        break;
    }
    UsersTable->Post();
    UsersTable->Next();
  }
  UsersTable->First();
}

void TMainForm::SetLogon(const QString& server, const QString& database, const QString& user) {
  fServerName->setText(server);
  fDatabaseName->setText(database);
  fUserName->setText(user);
}

TLogonData TMainForm::Logon() const {
  return TLogonData{fServerName->text(), fDatabaseName->text(), fUserName->text(), fPassword->text()};
}

void TMainForm::bFillUsersFromUsersClick() {
  if (!FFrontEnd.Busy()) Commands().Fill(Logon());
}

void TMainForm::bCreateUsersClick() {
  if (FFrontEnd.Busy()) return;
  PostPendingEdit();
  Commands().Create(Logon(), fPasswordUser->text());
  UsersTable->First();
}
