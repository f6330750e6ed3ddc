#pragma once
// TvxComp: helpers for components, controls and forms.
//
// Controls are Qt widgets and forms are windows (a QWidget that isWindow()); a form
// of the tool is a QWidget and a TComponent at once. The helpers take any object as a
// TvxObject and read published properties through TvxPublishedProperties (Qt's
// meta-object system, and a small bridge for components that are not Qt objects; see
// vxLibProperties.h). The owner chain is a component's owner, or for a Qt object its
// parent object; the parent chain of a control is its parent widget chain; the
// application's main form is the window given to SetMainForm.
//
// How the framework's window operations map onto Qt:
//  - An inner control is the part of a composite widget that takes the keyboard
//    focus for it: a widget whose parent widget is its focus proxy or names it as its
//    focus proxy, or the viewport of a scroll area (a grid's cells). The outer control
//    is that parent.
//  - AlignControlsHorizontally gives the parent a horizontal layout: every child but
//    the last keeps its width at the left, the last fills the rest; it holds on resize.
//  - FormPositionToCenter moves the window: centred on the primary screen when there
//    is one screen, else in the work area of the screen under the mouse cursor.
//  - FormTitleBarHide/Show switch the window's title bar off and on through its
//    window flags (frameless windows are left alone). Qt sizes a window by its client
//    area, so the client area keeps its height without the caption-height adjustment.
//  - DragControlWithMouse lets the window manager move a window with the mouse; a
//    control inside a window follows the mouse until its button is released.
//  - The unbound tree list's nodes of the grid pack have no counterpart; CaptionHintName
//    falls back to the name for every object without caption or hint.

#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

#include "lib/vxLibBase.h"
#include "lib/vxLibProperties.h"
#include "platform/Component.h"
#include "platform/StringList.h"

class TvxStr;
class TDataSet;

class TvxComp : public TvxLibBase {
public:
  TvxComp();
  ~TvxComp() override;

  static void SetMainForm(QWidget* AForm);
  static QWidget* MainForm();

  // ---- Lookups ----
  static bool CanAccess(const TvxObject& AComponent);
  // The outermost form on the owner chain below the main form (see OwnerForm's notes
  // in the cpp); AComponent itself only with AAcceptSelfOwner.
  static QWidget* OwnerForm(const TvxObject& AComponent, bool AAcceptSelfOwner = false);
  static bool FindStrPropertyValue(const TvxObject& ASender, const QString& AFind, QString& AValue);
  static bool FindPropertyObject(const TvxObject& ASender, const QString& APropertyName, TvxObject& APropertyObj);
  static bool FindCaption(const TvxObject& ASender, QString& ACaption);
  static bool FindHint(const TvxObject& ASender, QString& AHint);
  static bool FindName(const TvxObject& ASender, QString& AName);
  QString CaptionHintName(const TvxObject& ASender, bool AAddFieldName) const;
  static bool FindFieldName(const TvxObject& AObject, QString& AFieldName);
  virtual bool FindDataset(const TvxObject& ASender, TDataSet*& ADataset);
  bool FindActiveControlDataset(TDataSet*& ADataset);
  virtual bool ControlFromInnerControl(QWidget* AControl, QWidget*& AControlFound);
  static QString NameOrClassName(const TvxObject& AComponent);
  QString ParentPath(QWidget* AControl, QChar APathDelimiter) const;
  static int VisibleControlCount(QWidget* AWinControl);
  static bool IsVisible(QWidget* AControl);
  static QString ValidateName(const QString& AName, QChar ACharReplace);

  // ---- Lists ----
  static void CopyOwnedToList(TComponent* AComponent, QList<TComponent*>& AList);
  static bool ListFindClassComponent(const QList<TComponent*>& AList, const QString& AClassName, TComponent*& AComponent);
  static bool ListFindComponent(const QList<TComponent*>& AList, const QString& AName, TComponent*& AComponent);
  static bool ComponentFindClassComponent(TComponent* AComponent, const QString& AClassName, TComponent*& AComponentOut);
  // Frees every object of the list, emptying each entry first.
  template <class T>
  static void FreeObjectsInList(QList<T*>& AList) {
    for (T*& entry : AList) {
      T* obj = entry;
      entry = nullptr;
      delete obj;
    }
  }
  // Frees the objects attached to the lines, which must be of class T.
  template <class T>
  static void FreeObjectsInList(TStrings& AList) {
    for (int i = 0; i < AList.Count(); ++i) {
      T* obj = static_cast<T*>(AList.Objects(i));
      AList.SetObjects(i, nullptr);
      delete obj;
    }
  }
  // Frees the listed components that CanAccess allows (with AKeepOwned, only those
  // that have an owner), the last listed first. A component freed meanwhile by its
  // owner is not freed again; the list keeps neither freed nor empty entries.
  static void FreeObjectsInList(QList<TComponent*>& AList, bool AKeepOwned);

  // ---- Forms and controls ----
  static void AlignControlsHorizontally(QWidget* AParent);
  static void UnparentWinControl(QWidget* AControl);
  static void UnparentWinControls(QWidget* AControl);
  static void FormPositionToCenter(QWidget* AForm);
  static void FormTitleBarHide(QWidget* AForm);
  static void FormTitleBarShow(QWidget* AForm);
  static void DragControlWithMouse(QWidget* AWinControl);

protected:
  void DoInit() override;
  void DoUnInit() override;

private:
  std::unique_ptr<TvxStr> FStr;
};
