// TvxComp: owner forms, published properties through Qt's meta-object system and the
// bridge, datasets behind controls, lists of components, and window arrangements.

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QtTest/QTest>

#include "lib/vxLibComp.h"
#include "platform/Dataset.h"
#include "platform/gui/DBGrid.h"
#include "tests/lib/TestSupport.h"
#include "tests/lib/desktop/DesktopTestSupport.h"

namespace {

// A form of the tool's kind: a window that is also a component.
class TForm : public QWidget, public TComponent {
public:
  // Only a form with a parent gets the Window flag, so the dialog at 368 is a separate window
  // owned by the main form rather than a child widget inside it.
  explicit TForm(QWidget* parent = nullptr, TComponent* owner = nullptr) : QWidget(parent), TComponent(owner) {
    if (parent) setWindowFlag(Qt::Window);
  }
  // NameOrClassName and the class searches read this name, so each class gives its own.
  QString ClassName() const override { return QStringLiteral("TForm"); }
};

// Counts its destructions, to see what a list free frees.
class TCounted : public TComponent {
public:
  // The counter is held by reference, so it must outlive every TCounted that uses it; each
  // destruction adds one.
  TCounted(TComponent* owner, QString name, int& freed) : TComponent(owner), FFreed(freed) { SetName(name); }
  ~TCounted() override { ++FFreed; }
  QString ClassName() const override { return QStringLiteral("TCounted"); }

private:
  int& FFreed;
};

// SetUp makes sure the application exists before any widget is built. TearDown clears the main
// form because the forms are locals, and a stale pointer would reach the next test.
class Comp : public ::testing::Test {
protected:
  void SetUp() override { vxtest::App(); }
  void TearDown() override { TvxComp::SetMainForm(nullptr); }
  TvxComp comp;
};

// A control on a lone form gives that form, and so does a component owned by it. Controls on the
// main form give null, and a nested control gives the outermost window below the main form. A form
// asked about itself gives null unless the second argument is true.
TEST_F(Comp, OwnerFormBelowTheMainForm) {
  TForm main;
  TvxComp::SetMainForm(&main);
  TForm dialog(&main);   // a window owned by the main form
  TForm lone;            // a window owned by the application
  auto* onLone = new QLineEdit(&lone);
  auto* onMain = new QLineEdit(&main);
  auto* onDialog = new QLineEdit(new QWidget(&dialog));
  TComponent field(&lone);   // a component owned by a form

  EXPECT_EQ(TvxComp::OwnerForm(onLone), &lone);
  EXPECT_EQ(TvxComp::OwnerForm(&field), &lone);
  EXPECT_EQ(TvxComp::OwnerForm(onMain), nullptr);
  EXPECT_EQ(TvxComp::OwnerForm(onDialog), &dialog) << "the outermost form below the main form";
  EXPECT_EQ(TvxComp::OwnerForm(&lone), nullptr);
  EXPECT_EQ(TvxComp::OwnerForm(&lone, true), &lone);
  EXPECT_EQ(TvxComp::OwnerForm(&main, true), &main);
  EXPECT_EQ(TvxComp::OwnerForm(nullptr), nullptr);
}

// Caption comes first, then tooltip, then object name; a group box title counts as a caption.
TEST_F(Comp, CaptionsHintsAndNames) {
  QPushButton ok(QStringLiteral("OK"));
  EXPECT_EQ(comp.CaptionHintName(&ok, false), QStringLiteral("OK"));
  QPushButton save;
  save.setToolTip(QStringLiteral("Save"));
  save.setObjectName(QStringLiteral("bSave"));
  EXPECT_EQ(comp.CaptionHintName(&save, false), QStringLiteral("Save"));
  save.setToolTip(QString());
  EXPECT_EQ(comp.CaptionHintName(&save, false), QStringLiteral("bSave"));
  QGroupBox box(QStringLiteral("Logon"));
  EXPECT_EQ(comp.CaptionHintName(&box, false), QStringLiteral("Logon"));

  // A grid column of another pack: caption and binding as Qt properties.
  QObject column, binding;
  column.setProperty("Caption", QStringLiteral("Name"));
  binding.setProperty("FieldName", QStringLiteral("acName"));
  column.setProperty("DataBinding", QVariant::fromValue<QObject*>(&binding));
  EXPECT_EQ(comp.CaptionHintName(&column, true), QStringLiteral("Name (acName)"));
  EXPECT_EQ(comp.CaptionHintName(&column, false), QStringLiteral("Name"));

  TStringField field;
  field.SetFieldName(QStringLiteral("acUserID"));
  QString text;
  EXPECT_TRUE(TvxComp::FindFieldName(&field, text));
  EXPECT_EQ(text, QStringLiteral("acUserID"));
  // Property names match in any letter case, and a failed lookup leaves the text empty.
  EXPECT_TRUE(TvxComp::FindStrPropertyValue(&field, QStringLiteral("FIELDNAME"), text)) << "any letter case";
  EXPECT_FALSE(TvxComp::FindStrPropertyValue(&field, QStringLiteral("NoSuchProperty"), text));
  EXPECT_TRUE(text.isEmpty());
  EXPECT_FALSE(TvxComp::FindFieldName(&ok, text));
}

// The component name wins, then the Qt object name, then the class name; null gives "Nil".
TEST_F(Comp, NameOrClassName) {
  QLabel label;
  EXPECT_EQ(TvxComp::NameOrClassName(&label), QStringLiteral("QLabel"));
  TComponent plain;
  EXPECT_EQ(TvxComp::NameOrClassName(&plain), QStringLiteral("TComponent"));
  plain.SetName(QStringLiteral("Plain1"));
  EXPECT_EQ(TvxComp::NameOrClassName(&plain), QStringLiteral("Plain1"));
  EXPECT_EQ(TvxComp::NameOrClassName(nullptr), QStringLiteral("Nil"));
  TForm form;
  form.setObjectName(QStringLiteral("qtName"));
  EXPECT_EQ(TvxComp::NameOrClassName(&form), QStringLiteral("qtName")) << "a component without a name";
  form.SetName(QStringLiteral("MainForm"));
  EXPECT_EQ(TvxComp::NameOrClassName(&form), QStringLiteral("MainForm"));
}

TEST_F(Comp, DatasetBehindAControlAndTheActiveControl) {
  TForm form;
  TDataSet users(&form);
  users.FieldDefs().Add(QStringLiteral("acUserID"), TFieldType::ftString, 20);
  users.Open();
  TDataSource source;
  source.SetDataSet(&users);
  auto* grid = new TDBGrid(&form);
  grid->SetDataSource(&source);
  auto* edit = new QLineEdit(&form);

  TDataSet* found = nullptr;
  // A grid leads to its data source's dataset, and a data source is accepted directly. A control
  // with no data source returns false and resets found to null.
  EXPECT_TRUE(comp.FindDataset(grid, found));
  EXPECT_EQ(found, &users);
  EXPECT_TRUE(comp.FindDataset(&source, found));
  EXPECT_EQ(found, &users);
  EXPECT_FALSE(comp.FindDataset(edit, found));
  EXPECT_EQ(found, nullptr);

  // The form must be shown and active for focus to land. The focused viewport is resolved to its
  // grid before the dataset is looked up; with the plain edit focused the lookup fails.
  form.show();
  QApplication::setActiveWindow(&form);
  grid->viewport()->setFocus();
  QWidget* outer = nullptr;
  EXPECT_TRUE(comp.ControlFromInnerControl(grid->viewport(), outer));
  EXPECT_EQ(outer, grid) << "the grid's cells are its viewport";
  EXPECT_TRUE(comp.FindActiveControlDataset(found));
  EXPECT_EQ(found, &users);
  edit->setFocus();
  EXPECT_FALSE(comp.FindActiveControlDataset(found));
}

TEST_F(Comp, InnerControlsLeadToTheirOuterControl) {
  QWidget form;
  auto* spin = new QSpinBox(&form);
  auto* edit = spin->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  QWidget* outer = nullptr;
  EXPECT_TRUE(comp.ControlFromInnerControl(edit, outer));
  EXPECT_EQ(outer, spin);
  // The spin box is not an inner control, so the call returns false and leaves outer as the
  // previous call set it.
  EXPECT_FALSE(comp.ControlFromInnerControl(spin, outer));
  EXPECT_EQ(outer, spin);
}

TEST_F(Comp, ParentsAndVisibility) {
  QWidget form;
  form.setObjectName(QStringLiteral("Form1"));
  auto* panel = new QWidget(&form);
  panel->setObjectName(QStringLiteral("Panel1"));
  auto* unnamed = new QWidget(panel);
  auto* edit = new QLineEdit(unnamed);
  edit->setObjectName(QStringLiteral("Edit1"));
  // Parents without an object name are skipped in the path.
  EXPECT_EQ(comp.ParentPath(edit, u'.'), QStringLiteral("Form1.Panel1.Edit1"));

  auto* hidden = new QWidget(&form);
  hidden->hide();
  // Before the form is shown, the panel still counts; only the explicitly hidden child is left
  // out.
  EXPECT_EQ(TvxComp::VisibleControlCount(&form), 1);
  EXPECT_FALSE(TvxComp::IsVisible(edit)) << "the form is not shown yet";
  form.show();
  form.resize(200, 100);
  panel->resize(50, 50);
  unnamed->resize(50, 50);
  edit->resize(40, 20);
  // Each ancestor must be visible and have a non-zero width.
  EXPECT_TRUE(TvxComp::IsVisible(edit));
  unnamed->resize(0, 50);
  EXPECT_FALSE(TvxComp::IsVisible(edit)) << "a parent without width";
  unnamed->resize(50, 50);
  panel->hide();
  EXPECT_FALSE(TvxComp::IsVisible(edit));
  TvxComp::UnparentWinControls(&form);
  EXPECT_EQ(TvxComp::VisibleControlCount(&form), 0);
  // Dashes and spaces become the given character; underscores and digits stay.
  EXPECT_EQ(TvxComp::ValidateName(QStringLiteral("a-b c_1"), u'_'), QStringLiteral("a_b_c_1"));
}

TEST_F(Comp, ComponentListsAreSearchedAndFreedSafely) {
  int freed = 0;
  TComponent owner;
  auto* a = new TCounted(&owner, QStringLiteral("a"), freed);
  auto* b = new TCounted(a, QStringLiteral("b"), freed);   // owned by a, which is freed first
  auto* c = new TCounted(&owner, QStringLiteral("c"), freed);
  auto* loose = new TCounted(nullptr, QStringLiteral("loose"), freed);

  QList<TComponent*> owned;
  // Owned components come back in reverse order, and b is absent because a owns it.
  TvxComp::CopyOwnedToList(&owner, owned);
  EXPECT_EQ(owned, (QList<TComponent*>{c, a}));
  TComponent* found = nullptr;
  EXPECT_TRUE(TvxComp::ListFindComponent(owned, QStringLiteral("A"), found));
  EXPECT_EQ(found, a);
  // Both c and a are TCounted; searching from the last entry finds a first.
  EXPECT_TRUE(TvxComp::ListFindClassComponent(owned, QStringLiteral("tcounted"), found));
  EXPECT_EQ(found, a) << "searched from the last entry";
  EXPECT_TRUE(TvxComp::ComponentFindClassComponent(&owner, QStringLiteral("TCOUNTED"), found));
  EXPECT_EQ(found, a) << "owned components from the first";
  EXPECT_FALSE(TvxComp::ListFindComponent(owned, QStringLiteral("zz"), found));

  QList<TComponent*> list{b, nullptr, loose, a, c};
  // Only entries with an owner are freed. b goes with a and is counted once, null and freed
  // entries are removed, and loose stays.
  TvxComp::FreeObjectsInList(list, true);   // only those that have an owner
  EXPECT_EQ(freed, 3) << "a, b (freed once, with a) and c";
  EXPECT_EQ(list, QList<TComponent*>{loose});
  EXPECT_EQ(owner.ComponentCount(), 0);
  TvxComp::FreeObjectsInList(list, false);
  EXPECT_EQ(freed, 4);
  EXPECT_TRUE(list.isEmpty());

  // For a list of other pointer types, entries are freed and set to null, not removed.
  QList<TCounted*> plain{new TCounted(nullptr, QString(), freed), nullptr};
  TvxComp::FreeObjectsInList(plain);
  EXPECT_EQ(freed, 5);
  EXPECT_EQ(plain, (QList<TCounted*>{nullptr, nullptr}));
}

TEST_F(Comp, AlignControlsHorizontally) {
  QWidget parent;
  parent.resize(300, 80);
  auto* only = new QWidget(&parent);
  TvxComp::AlignControlsHorizontally(&parent);
  parent.show();
  // A single child fills the whole parent.
  EXPECT_EQ(only->geometry(), parent.rect()) << "one child fills the parent";

  auto* left = new QWidget(&parent);
  left->resize(60, 10);
  delete only;
  auto* rest = new QWidget(&parent);
  TvxComp::AlignControlsHorizontally(&parent);
  parent.resize(400, 90);
  QTest::qWait(20);
  // The earlier child keeps its width of 60 at full height and the last fills the rest. The qWait
  // lets the new arrangement follow the resize to 400 by 90.
  EXPECT_EQ(left->geometry(), QRect(0, 0, 60, 90));
  EXPECT_EQ(rest->geometry(), QRect(60, 0, 340, 90)) << "the last one fills the rest, also after a resize";
}

TEST_F(Comp, WindowsAreCentredAndLoseAndRegainTheirTitleBar) {
  QWidget form;
  form.resize(300, 200);
  TvxComp::FormPositionToCenter(&form);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // For example, a 1920 by 1080 primary screen at the origin puts the 300 by 200 form at (810,
  // 440).
  EXPECT_EQ(form.pos(), QPoint(screen.left() + (screen.width() - 300) / 2, screen.top() + (screen.height() - 200) / 2));

  form.show();
  TvxComp::FormTitleBarHide(&form);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowTitleHint);
  EXPECT_TRUE(form.windowFlags() & Qt::CustomizeWindowHint);
  EXPECT_TRUE(form.isVisible()) << "still shown";
  EXPECT_EQ(form.size(), QSize(300, 200)) << "the client area keeps its size";
  TvxComp::FormTitleBarShow(&form);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowTitleHint);

  QWidget frameless(nullptr, Qt::FramelessWindowHint);
  TvxComp::FormTitleBarHide(&frameless);
  // A frameless window keeps exactly its flags.
  EXPECT_EQ(frameless.windowFlags(), Qt::Window | Qt::FramelessWindowHint) << "left alone";
}

TEST_F(Comp, ControlsFollowTheMouseWhenDragged) {
  QWidget form;
  form.resize(300, 200);
  auto* box = new QWidget(&form);
  box->setGeometry(10, 10, 50, 50);
  form.show();
  // The button is pressed before DragControlWithMouse is called; the move then carries a global
  // point 20 right and 10 down of the press.
  QTest::mousePress(box, Qt::LeftButton, {}, QPoint(5, 5));
  TvxComp::DragControlWithMouse(box);
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), box->mapToGlobal(QPointF(25, 15)), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(box, &move);
  QTest::mouseRelease(box, Qt::LeftButton);
  EXPECT_NE(box->pos(), QPoint(10, 10));
}

TEST_F(Comp, HostsAddPropertiesOfTheirOwnClasses) {
  // This Caption reader, registered for TCounted, is what CaptionHintName uses for the object
  // below.
  TvxPublishedProperties::AddText<TCounted>(QStringLiteral("Caption"), [](TCounted* c, QString& v) {
    v = QStringLiteral("Counted ") + c->Name();
    return true;
  });
  int freed = 0;
  TCounted counted(nullptr, QStringLiteral("x"), freed);
  EXPECT_EQ(comp.CaptionHintName(&counted, false), QStringLiteral("Counted x"));
  TvxObject target;
  TComponent other;
  TvxPublishedProperties::AddObject<TCounted>(QStringLiteral("Partner"), [&other](TCounted*, TvxObject& v) {
    v = &other;
    return true;
  });
  // The registered "Partner" property is found in another letter case and yields the component set
  // in the reader.
  EXPECT_TRUE(TvxComp::FindPropertyObject(&counted, QStringLiteral("partner"), target));
  EXPECT_EQ(target.Component(), &other);
}

}  // namespace
