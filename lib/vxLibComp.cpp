#include "lib/vxLibComp.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include "lib/vxLibStr.h"
#include "platform/Dataset.h"

namespace {
QPointer<QWidget> gMainForm;

bool IsForm(const TvxObject& o) {
  auto* w = qobject_cast<QWidget*>(o.QtObject());
  return w && w->isWindow();
}

// Watches components while a list of them is freed: one destroyed by its owner meanwhile
// leaves the pending list and is remembered as gone.
class TFreeWatch : public TComponent {
public:
  QList<TComponent*> Pending;
  QList<TComponent*> Gone;
  void Watch(TComponent* c) { FreeNotification(c); }
  void Forget(TComponent* c) { RemoveFreeNotification(c); }

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (Operation != TOperation::opRemove) return;
    Pending.removeAll(AComponent);
    Gone.append(AComponent);
  }
};

// Moves a control inside its window with the mouse until the button is released.
class TControlDragger : public QObject {
public:
  explicit TControlDragger(QWidget* w) : QObject(w), FControl(w), FLast(QCursor::pos()) {
    w->installEventFilter(this);
    w->grabMouse();
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseMove) {
      const QPoint now = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
      FControl->move(FControl->pos() + now - FLast);
      FLast = now;
      return true;
    }
    if (e->type() == QEvent::MouseButtonRelease) {
      FControl->releaseMouse();
      deleteLater();
      return true;
    }
    return false;
  }

private:
  QWidget* FControl;
  QPoint FLast;
};
}  // namespace

TvxComp::TvxComp() { DoInit(); }
TvxComp::~TvxComp() { DoUnInit(); }
void TvxComp::DoInit() { FStr = std::make_unique<TvxStr>(); }
void TvxComp::DoUnInit() { FStr.reset(); }

void TvxComp::SetMainForm(QWidget* AForm) { gMainForm = AForm; }
QWidget* TvxComp::MainForm() { return gMainForm.data(); }

// ---- Lookups ----

bool TvxComp::CanAccess(const TvxObject& AComponent) {
  if (!AComponent) return false;
  const TComponent* c = AComponent.Component();
  return !c || (!c->IsLoading() && !c->IsDestroying());
}

// The outermost form on the owner chain, stopping at the main form or the application
// object: a component owned directly by the main form gives nothing, the main form
// itself only for itself with AAcceptSelfOwner.
QWidget* TvxComp::OwnerForm(const TvxObject& AComponent, bool AAcceptSelfOwner) {
  TvxObject result;
  for (TvxObject c = AComponent; c;) {
    if (IsForm(c)) result = c;
    c = c.Owner();
    if (c.QtObject() && (c.QtObject() == MainForm() || c.QtObject() == QCoreApplication::instance())) break;
  }
  if (result == AComponent && !AAcceptSelfOwner) return nullptr;
  return qobject_cast<QWidget*>(result.QtObject());
}

bool TvxComp::FindStrPropertyValue(const TvxObject& ASender, const QString& AFind, QString& AValue) {
  return TvxPublishedProperties::ReadText(ASender, AFind, AValue);
}

bool TvxComp::FindPropertyObject(const TvxObject& ASender, const QString& APropertyName, TvxObject& APropertyObj) {
  return TvxPublishedProperties::ReadObject(ASender, APropertyName, APropertyObj) && APropertyObj;
}

bool TvxComp::FindCaption(const TvxObject& ASender, QString& ACaption) {
  return FindStrPropertyValue(ASender, QStringLiteral("Caption"), ACaption) ||
         FindStrPropertyValue(ASender, QStringLiteral("HeaderCaption"), ACaption);
}

bool TvxComp::FindHint(const TvxObject& ASender, QString& AHint) {
  return FindStrPropertyValue(ASender, QStringLiteral("Hint"), AHint);
}

bool TvxComp::FindName(const TvxObject& ASender, QString& AName) {
  return FindStrPropertyValue(ASender, QStringLiteral("Name"), AName);
}

QString TvxComp::CaptionHintName(const TvxObject& ASender, bool AAddFieldName) const {
  QString text;
  if (!(FindCaption(ASender, text) && !TvxStr::IsEmpty(text)) && !(FindHint(ASender, text) && !TvxStr::IsEmpty(text)))
    FindName(ASender, text);
  QString field;
  if (AAddFieldName && FindFieldName(ASender, field)) text += QStringLiteral(" (") + field + u')';
  return text;
}

bool TvxComp::FindFieldName(const TvxObject& AObject, QString& AFieldName) {
  AFieldName.clear();
  if (const TField* f = AObject.As<TField>()) {
    AFieldName = f->FieldName();
  } else {
    TvxObject binding;
    if (FindPropertyObject(AObject, QStringLiteral("DataBinding"), binding) &&
        !FindStrPropertyValue(binding, QStringLiteral("DataField"), AFieldName))
      FindStrPropertyValue(binding, QStringLiteral("FieldName"), AFieldName);
  }
  return !TvxStr::IsEmpty(AFieldName);
}

bool TvxComp::FindDataset(const TvxObject& ASender, TDataSet*& ADataset) {
  ADataset = nullptr;
  if (!ASender) return false;
  for (const char* name : {"DataBinding", "DataController", "Datasource"}) {
    TvxObject inner;
    if (FindPropertyObject(ASender, QString::fromLatin1(name), inner) && FindDataset(inner, ADataset)) return true;
  }
  TvxObject ds;
  if (FindPropertyObject(ASender, QStringLiteral("Dataset"), ds)) ADataset = ds.As<TDataSet>();
  return ADataset != nullptr;
}

bool TvxComp::FindActiveControlDataset(TDataSet*& ADataset) {
  ADataset = nullptr;
  QWidget* control = nullptr;
  ControlFromInnerControl(QApplication::focusWidget(), control);
  return FindDataset(control, ADataset);
}

bool TvxComp::ControlFromInnerControl(QWidget* AControl, QWidget*& AControlFound) {
  AControlFound = AControl;
  bool stepped = false;
  while (AControlFound) {
    QWidget* outer = AControlFound->parentWidget();
    if (!outer || AControlFound->isWindow()) break;
    auto* area = qobject_cast<QAbstractScrollArea*>(outer);
    const bool inner = outer->focusProxy() == AControlFound || AControlFound->focusProxy() == outer ||
                       (area && area->viewport() == AControlFound);
    if (!inner) break;
    AControlFound = outer;
    stepped = true;
  }
  return stepped;
}

QString TvxComp::NameOrClassName(const TvxObject& AComponent) {
  if (!AComponent) return QStringLiteral("Nil");
  const QString name = AComponent.Name();
  return TvxStr::IsEmpty(name) ? AComponent.ClassName() : name;
}

QString TvxComp::ParentPath(QWidget* AControl, QChar APathDelimiter) const {
  QString path;
  for (QWidget* w = AControl; w; w = w->parentWidget())
    path = FStr->AddToText(TvxObject(w).Name(), path, QString(APathDelimiter), true);
  return path;
}

int TvxComp::VisibleControlCount(QWidget* AWinControl) {
  int n = 0;
  if (AWinControl)
    for (QWidget* w : AWinControl->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!w->isWindow() && !w->isHidden()) ++n;
  return n;
}

bool TvxComp::IsVisible(QWidget* AControl) {
  if (!AControl) return false;
  for (QWidget* w = AControl; w; w = w->parentWidget())
    if (w->isHidden() || w->width() <= 0 || w->height() <= 0) return false;
  return true;
}

QString TvxComp::ValidateName(const QString& AName, QChar ACharReplace) {
  QString result = AName;
  for (QChar& c : result)
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_')) c = ACharReplace;
  return result;
}

// ---- Lists ----

void TvxComp::CopyOwnedToList(TComponent* AComponent, QList<TComponent*>& AList) {
  if (!AComponent) return;
  for (int i = AComponent->ComponentCount() - 1; i >= 0; --i) AList.append(AComponent->Components(i));
}

namespace {
// From the last entry to the first, the first component whose text (class name or
// name) equals AText, locale-aware and ignoring case.
bool FindFromLast(const QList<TComponent*>& AList, const QString& AText, QString (*AKey)(const TComponent*),
                  TComponent*& AComponent) {
  const QString wanted = AText.toLower();
  for (auto it = AList.crbegin(); it != AList.crend(); ++it)
    if (*it && QString::localeAwareCompare(AKey(*it).toLower(), wanted) == 0) {
      AComponent = *it;
      return true;
    }
  AComponent = nullptr;
  return false;
}
}  // namespace

bool TvxComp::ListFindClassComponent(const QList<TComponent*>& AList, const QString& AClassName, TComponent*& AComponent) {
  return FindFromLast(AList, AClassName, [](const TComponent* c) { return c->ClassName(); }, AComponent);
}

bool TvxComp::ListFindComponent(const QList<TComponent*>& AList, const QString& AName, TComponent*& AComponent) {
  return FindFromLast(AList, AName, [](const TComponent* c) { return c->Name(); }, AComponent);
}

bool TvxComp::ComponentFindClassComponent(TComponent* AComponent, const QString& AClassName, TComponent*& AComponentOut) {
  AComponentOut = nullptr;
  for (int i = 0; AComponent && i < AComponent->ComponentCount(); ++i)
    if (AComponent->Components(i)->ClassName().compare(AClassName, Qt::CaseInsensitive) == 0) {
      AComponentOut = AComponent->Components(i);
      return true;
    }
  return false;
}

void TvxComp::FreeObjectsInList(QList<TComponent*>& AList, bool AKeepOwned) {
  AList.removeAll(nullptr);
  TFreeWatch watch;
  for (auto it = AList.crbegin(); it != AList.crend(); ++it)
    if (CanAccess(*it) && (!AKeepOwned || (*it)->Owner()) && !watch.Pending.contains(*it)) {
      watch.Pending.append(*it);
      watch.Watch(*it);
    }
  while (!watch.Pending.isEmpty()) {
    TComponent* c = watch.Pending.takeFirst();
    watch.Forget(c);
    watch.Gone.append(c);
    delete c;   // components it owns that are listed leave Pending through the watch
  }
  AList.removeIf([&watch](TComponent* c) { return !c || watch.Gone.contains(c); });
}

// ---- Forms and controls ----

void TvxComp::AlignControlsHorizontally(QWidget* AParent) {
  if (!AParent) return;
  QList<QWidget*> children;
  for (QWidget* w : AParent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!w->isWindow()) children.append(w);
  if (children.isEmpty()) return;
  delete AParent->layout();
  auto* row = new QHBoxLayout(AParent);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (int i = 0; i < children.size(); ++i) {
    QWidget* w = children[i];
    const bool last = i == children.size() - 1;
    if (!last) {
      w->setFixedWidth(w->width());
      w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
      w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    row->addWidget(w, last ? 1 : 0);
  }
  row->activate();
}

void TvxComp::UnparentWinControl(QWidget* AControl) {
  if (CanAccess(AControl)) AControl->hide();
}

void TvxComp::UnparentWinControls(QWidget* AControl) {
  if (!AControl) return;
  const QList<QWidget*> children = AControl->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (auto it = children.crbegin(); it != children.crend(); ++it) UnparentWinControl(*it);
}

void TvxComp::FormPositionToCenter(QWidget* AForm) {
  if (!AForm) return;
  const QList<QScreen*> screens = QGuiApplication::screens();
  QScreen* screen = screens.size() < 2 ? QGuiApplication::primaryScreen() : QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screens.size() < 2 ? screen->geometry() : screen->availableGeometry();
  AForm->move(area.left() + (area.width() - AForm->width()) / 2, area.top() + (area.height() - AForm->height()) / 2);
}

namespace {
constexpr Qt::WindowFlags kCaptionFlags =
    Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

bool HasCaption(Qt::WindowFlags f) { return !(f & Qt::CustomizeWindowHint) || (f & Qt::WindowTitleHint); }

void SetFlags(QWidget* form, Qt::WindowFlags flags) {
  const bool shown = form->isVisible();
  form->setWindowFlags(flags);
  if (shown) form->show();   // new flags hide a window
}
}  // namespace

void TvxComp::FormTitleBarHide(QWidget* AForm) {
  if (!AForm || !AForm->isWindow() || (AForm->windowFlags() & Qt::FramelessWindowHint)) return;
  if (!HasCaption(AForm->windowFlags())) return;
  SetFlags(AForm, (AForm->windowFlags() | Qt::CustomizeWindowHint) & ~kCaptionFlags);
}

void TvxComp::FormTitleBarShow(QWidget* AForm) {
  if (!AForm || !AForm->isWindow() || (AForm->windowFlags() & Qt::FramelessWindowHint)) return;
  if (HasCaption(AForm->windowFlags())) return;
  SetFlags(AForm, AForm->windowFlags() | kCaptionFlags);
}

void TvxComp::DragControlWithMouse(QWidget* AWinControl) {
  if (!AWinControl) return;
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  if (AWinControl->isWindow()) {
    if (QWindow* w = AWinControl->windowHandle()) w->startSystemMove();
    return;
  }
  new TControlDragger(AWinControl);
}
