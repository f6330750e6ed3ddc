#pragma once
// The main window of the tool: logon fields, the user list in a check-box grid, its
// selection menu, and the buttons of the two commands.

#include <QWidget>
#include <array>
#include <memory>

#include "app/ProvisioningCommands.h"
#include "app/WindowFrontEnd.h"
#include "component/vxdatabase/vxVirtualTable.h"
#include "platform/Component.h"
#include "platform/gui/DBGrid.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QAction;

class TMainForm : public QWidget, public TComponent {
  Q_OBJECT
public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // Controls, named as the form declares them.
  QGroupBox* GroupBox1;
  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6;
  QLineEdit *fServerName, *fDatabaseName, *fUserName, *fPassword, *fPasswordUser;
  QPushButton *bFillUsersFromUsers, *bCreateUsers, *bQuit;
  TDBGrid* UsersGrid;
  QMenu* UsersPopup;

  // The user list and its persistent fields.
  TDataSource* UsersSource;
  TvxVirtualTable* UsersTable;
  TStringField *UsersTableMarked, *UsersTableUserName, *UsersTableXQAdmin, *UsersTableXQUser;
  // The user id exactly as the application's table holds it; not shown.
  TStringField* UsersTableUserId;

  // The grid's columns, by component name.
  static constexpr const char* UsersViewMarked = "UsersViewMarked";
  static constexpr const char* UsersViewUserName = "UsersViewUserName";
  static constexpr const char* UsersViewXQAdmin = "UsersViewXQAdmin";
  static constexpr const char* UsersViewXQUser = "UsersViewXQUser";

  // Handlers.
  void FormCreate();
  void FormResize();
  void bQuitClick();
  void UsersPopupPopup();
  void SelectAllClick(QAction* Sender);
  void DeselectAllClick(QAction* Sender);
  void InvertSelectionClick(QAction* Sender);
  void bFillUsersFromUsersClick();
  void bCreateUsersClick();

  // The two commands with the window as their front end; main sets their settings.
  TProvisioningCommands& Commands() { return *FCommands; }
  // Fills the logon fields given on the command line (never the password).
  void SetLogon(const QString& server, const QString& database, const QString& user);
  // The logon fields as the commands take them.
  TLogonData Logon() const;

  // The Tag of a menu item: the index of its submenu in the field table.
  static int MenuItemTag(const QAction* item);

  QString ClassName() const override { return QStringLiteral("TMainForm"); }

  // The smallest client area at which no control overlaps another.
  QSize MinimumClientSize() const;

protected:
  void resizeEvent(QResizeEvent* event) override;
  // A running command keeps the window open: Cancel it first.
  void closeEvent(QCloseEvent* event) override;

private:
  enum class TSelectKind { Select, Deselect, Invert };
  void ApplySelection(QAction* Sender, TSelectKind kind);
  // Posts the row a check box left in edit state.
  void PostPendingEdit();
  void LayoutAnchoredControls();

  // The submenu captions and the fields they act on, by Tag.
  static const std::array<const char*, 3> PopupCaptions;
  static const std::array<const char*, 3> PopupFields;

  TWindowFrontEnd FFrontEnd{this};
  std::unique_ptr<TProvisioningCommands> FCommands;   // works on UsersTable
};
