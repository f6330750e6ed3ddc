/*
 * Reads named properties, as text or as a referenced object, from objects that may be Qt objects,
 * components, or both. TvxObject keeps a pointer to each side, filling the missing one by a cross
 * cast. ReadText and ReadObject first search Qt's meta-object data, then fall back to a
 * process-wide list of reader functions matched by name. That list is built on first use with the
 * built-in readers, and hosts can append more. Appends and lookups share one mutex.
 */
#include "lib/vxLibProperties.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMetaProperty>
#include <QMutex>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include "platform/Dataset.h"
#include "platform/gui/DBGrid.h"

// A QObject that is not a TComponent leaves FComponent null; the second constructor does the same
// for the Qt side.
TvxObject::TvxObject(QObject* AObject) : FQt(AObject), FComponent(dynamic_cast<TComponent*>(AObject)) {}
TvxObject::TvxObject(TComponent* AObject) : FQt(dynamic_cast<QObject*>(AObject)), FComponent(AObject) {}

QString TvxObject::ClassName() const {
  if (FComponent) return FComponent->ClassName();
  return FQt ? QString::fromLatin1(FQt->metaObject()->className()) : QString();
}

QString TvxObject::Name() const {
  // The component's name wins when it is not empty, or when there is no Qt side at all. A form
  // whose component Name is empty but whose objectName is "MainForm" gives "MainForm".
  if (FComponent && (!FComponent->Name().isEmpty() || !FQt)) return FComponent->Name();
  return FQt ? FQt->objectName() : QString();
}

TvxObject TvxObject::Owner() const {
  // The Qt parent goes through TvxObject(QObject*), so a parent that is also a component gets both
  // sides filled.
  if (FComponent && FComponent->Owner()) return FComponent->Owner();
  return FQt ? TvxObject(FQt->parent()) : TvxObject();
}

namespace {
template <class Reader>
struct TEntry {
  QString Name;
  Reader Read;
};

// The bridge's entries; guarded because a host may add entries while lookups run.
struct TBridge {
  QMutex Lock;   // guards the two lists
  QVector<TEntry<TvxPublishedProperties::TTextReader>> Texts;
  QVector<TEntry<TvxPublishedProperties::TObjectReader>> Objects;
};

// Declared ahead because Bridge calls it while building the list.
void AddBuiltIns(TBridge& b);

TBridge& Bridge() {
  // The pointer is set once, by the lambda, on first use, and the shown code never deletes it, so
  // the list stays usable in any later lookup. Built-ins go in before any host entry, so host
  // entries, appended later, are asked before them.
  static TBridge* bridge = [] {
    auto* b = new TBridge;
    AddBuiltIns(*b);
    return b;
  }();
  return *bridge;
}

template <class T>
void Text(TBridge& b, const char* name, std::function<bool(T*, QString&)> read) {
  b.Texts.append({QString::fromLatin1(name), TvxPublishedProperties::TextReader<T>(std::move(read))});
}

template <class T>
void Object(TBridge& b, const char* name, std::function<bool(T*, TvxObject&)> read) {
  b.Objects.append({QString::fromLatin1(name), TvxPublishedProperties::ObjectReader<T>(std::move(read))});
}

template <class T>
bool Set(T& out, const T& value) {
  out = value;
  return true;
}

// Entries are asked last to first, so for a QLabel, "Caption" reaches the QLabel reader before the
// QWidget window-title reader, which was added earlier.
void AddBuiltIns(TBridge& b) {
  // This entry has no type filter, so "Name" answers for every assigned object through
  // TvxObject::Name.
  b.Texts.append({QStringLiteral("Name"), [](const TvxObject& o, QString& v) { return Set(v, o.Name()); }});
  Text<TField>(b, "FieldName", [](TField* f, QString& v) { return Set(v, f->FieldName()); });
  Text<TField>(b, "DisplayLabel", [](TField* f, QString& v) { return Set(v, f->DisplayLabel()); });
  Object<TDataSource>(b, "DataSet", [](TDataSource* s, TvxObject& v) { return Set(v, TvxObject(s->DataSet())); });
  Object<TDBGrid>(b, "DataSource", [](TDBGrid* g, TvxObject& v) { return Set(v, TvxObject(g->DataSource())); });
  Text<QWidget>(b, "Hint", [](QWidget* w, QString& v) { return Set(v, w->toolTip()); });
  Text<QAction>(b, "Hint", [](QAction* a, QString& v) { return Set(v, a->toolTip()); });
  Text<QWidget>(b, "Caption", [](QWidget* w, QString& v) { return w->isWindow() && Set(v, w->windowTitle()); });
  Text<QGroupBox>(b, "Caption", [](QGroupBox* g, QString& v) { return Set(v, g->title()); });
  Text<QLabel>(b, "Caption", [](QLabel* l, QString& v) { return Set(v, l->text()); });
  Text<QAbstractButton>(b, "Caption", [](QAbstractButton* btn, QString& v) { return Set(v, btn->text()); });
  Text<QAction>(b, "Caption", [](QAction* a, QString& v) { return Set(v, a->text()); });
}

// The Qt property of that name (ignoring case): a declared one, then a dynamic one.
bool QtProperty(const QObject* o, const QString& name, QVariant& value) {
  if (!o) return false;
  const QMetaObject* mo = o->metaObject();
  // Declared properties, inherited ones included, are scanned in meta-object order; the first
  // readable name match wins, and an unreadable match is passed over.
  for (int i = 0; i < mo->propertyCount(); ++i) {
    const QMetaProperty p = mo->property(i);
    if (QString::fromLatin1(p.name()).compare(name, Qt::CaseInsensitive) == 0 && p.isReadable()) {
      value = p.read(o);
      return true;
    }
  }
  for (const QByteArray& dyn : o->dynamicPropertyNames())
    if (QString::fromUtf8(dyn).compare(name, Qt::CaseInsensitive) == 0) {
      value = o->property(dyn.constData());
      return true;
    }
  return false;
}

bool ObjectOf(const QVariant& v, TvxObject& out) {
  // A null object pointer still counts as an object value and gives an empty TvxObject with a true
  // result.
  if (v.metaType().flags() & QMetaType::PointerToQObject) {
    out = TvxObject(v.value<QObject*>());
    return true;
  }
  // This comparison works only because the header registers TComponent* as a metatype.
  if (v.metaType() == QMetaType::fromType<TComponent*>()) {
    out = TvxObject(v.value<TComponent*>());
    return true;
  }
  return false;
}

template <class Reader, class Value>
bool AskBridge(const QVector<TEntry<Reader>>& entries, const TvxObject& o, const QString& name, Value& value) {
  // A matching entry whose reader answers false does not end the search; older entries of the same
  // name are tried next.
  for (auto it = entries.crbegin(); it != entries.crend(); ++it)
    if (it->Name.compare(name, Qt::CaseInsensitive) == 0 && it->Read(o, value)) return true;
  return false;
}
}  // namespace

bool TvxPublishedProperties::ReadText(const TvxObject& AObject, const QString& AName, QString& AValue) {
  // Clearing first means a false result always leaves AValue empty.
  AValue.clear();
  if (!AObject) return false;
  QVariant v;
  if (QtProperty(AObject.QtObject(), AName, v)) {
    TvxObject ignored;
    // A Qt property holding an object, or a value not convertible to text, is not returned as
    // text; the lookup falls through to the list.
    if (!ObjectOf(v, ignored) && v.canConvert<QString>()) {
      AValue = v.toString();
      return true;
    }
  }
  TBridge& b = Bridge();
  // The lock is held while readers run, so a reader must not add entries, because QMutex is not
  // recursive.
  QMutexLocker lock(&b.Lock);
  return AskBridge(b.Texts, AObject, AName, AValue);
}

bool TvxPublishedProperties::ReadObject(const TvxObject& AObject, const QString& AName, TvxObject& AValue) {
  AValue = TvxObject();
  if (!AObject) return false;
  QVariant v;
  // A Qt property found under that name but not holding an object falls through to the list, as in
  // ReadText.
  if (QtProperty(AObject.QtObject(), AName, v) && ObjectOf(v, AValue)) return true;
  TBridge& b = Bridge();
  QMutexLocker lock(&b.Lock);
  return AskBridge(b.Objects, AObject, AName, AValue);
}

void TvxPublishedProperties::AddTextReader(const QString& AName, TTextReader ARead) {
  TBridge& b = Bridge();
  QMutexLocker lock(&b.Lock);
  // Appended entries are asked before all earlier ones, built-ins of the same name included.
  b.Texts.append({AName, std::move(ARead)});
}

void TvxPublishedProperties::AddObjectReader(const QString& AName, TObjectReader ARead) {
  TBridge& b = Bridge();
  QMutexLocker lock(&b.Lock);
  b.Objects.append({AName, std::move(ARead)});
}
