#pragma once
// Published properties of the objects the component helpers look at, read by name.
//
// An object is a Qt object, a component, or both at once (a form is a QWidget and a
// TComponent): TvxObject holds it either way and finds the other side by a cross cast.
// A property is found by name without regard to letter case:
//  1. through Qt's meta-object system: the object's declared properties, then its
//     dynamic properties; a text property is read as text, an object property (a
//     QObject* or TComponent* value) as the object it refers to;
//  2. through the property bridge, for what Qt does not declare: components that are
//     not Qt objects (TComponent "Name"; TField "FieldName", "DisplayLabel";
//     TDataSource "DataSet"), the data-aware grid ("DataSource"), and the framework's
//     names of Qt widgets' properties ("Caption": a button's, label's or action's
//     text, a group box's title, a window's title; "Hint": the tool tip; "Name": the
//     object name). A host adds its own classes with AddText and AddObject.

#include <QObject>
#include <QString>
#include <functional>
#include <type_traits>

#include "platform/Component.h"

Q_DECLARE_OPAQUE_POINTER(TComponent*)
Q_DECLARE_METATYPE(TComponent*)

class TvxObject {
public:
  TvxObject() = default;
  TvxObject(QObject* AObject);      // NOLINT: objects of either kind convert
  TvxObject(TComponent* AObject);   // NOLINT
  TvxObject(std::nullptr_t) {}      // NOLINT
  // An object of both kinds (a form), without going through either side.
  template <class T, std::enable_if_t<std::is_base_of_v<QObject, T> && std::is_base_of_v<TComponent, T>, int> = 0>
  TvxObject(T* AObject) : FQt(AObject), FComponent(AObject) {}   // NOLINT

  QObject* QtObject() const { return FQt; }
  TComponent* Component() const { return FComponent; }
  bool IsAssigned() const { return FQt || FComponent; }
  explicit operator bool() const { return IsAssigned(); }
  bool operator==(const TvxObject& o) const { return FQt == o.FQt && FComponent == o.FComponent; }
  // The component's class name, or the Qt class name.
  QString ClassName() const;
  // The component's name, or the Qt object's name when the component has none.
  QString Name() const;
  // The component's owner, or for a Qt object its parent object.
  TvxObject Owner() const;
  // Typed views: the object as a T when it is one.
  template <class T>
  T* As() const {
    if (FComponent)
      if (T* t = dynamic_cast<T*>(FComponent)) return t;
    if (FQt) return dynamic_cast<T*>(FQt);
    return nullptr;
  }

private:
  QObject* FQt = nullptr;
  TComponent* FComponent = nullptr;
};

class TvxPublishedProperties {
public:
  using TTextReader = std::function<bool(const TvxObject& AObject, QString& AValue)>;
  using TObjectReader = std::function<bool(const TvxObject& AObject, TvxObject& AValue)>;

  static bool ReadText(const TvxObject& AObject, const QString& AName, QString& AValue);
  static bool ReadObject(const TvxObject& AObject, const QString& AName, TvxObject& AValue);

  // Bridge entries for objects of class T; a reader returns false where the object
  // has no such property after all. Later entries are asked first.
  template <class T>
  static void AddText(const QString& AName, std::function<bool(T*, QString&)> ARead) {
    AddTextReader(AName, TextReader<T>(std::move(ARead)));
  }
  template <class T>
  static void AddObject(const QString& AName, std::function<bool(T*, TvxObject&)> ARead) {
    AddObjectReader(AName, ObjectReader<T>(std::move(ARead)));
  }
  template <class T>
  static TTextReader TextReader(std::function<bool(T*, QString&)> ARead) {
    return [ARead](const TvxObject& o, QString& v) {
      T* t = o.As<T>();
      return t && ARead(t, v);
    };
  }
  template <class T>
  static TObjectReader ObjectReader(std::function<bool(T*, TvxObject&)> ARead) {
    return [ARead](const TvxObject& o, TvxObject& v) {
      T* t = o.As<T>();
      return t && ARead(t, v);
    };
  }

private:
  static void AddTextReader(const QString& AName, TTextReader ARead);
  static void AddObjectReader(const QString& AName, TObjectReader ARead);
};
