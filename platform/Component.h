#pragma once
// The component model: a component may have an owner that frees it, owns the
// components created with it as owner and frees them in reverse order of creation,
// has a name and a Tag, and tells observers that asked for it when it is destroyed.

#include <QString>
#include <QVector>
#include <cstdint>

enum class TOperation { opInsert, opRemove };

enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,
  csDestroying = 1u << 1,
  csDesigning = 1u << 2,
};

class TComponent {
public:
  explicit TComponent(TComponent* AOwner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return FComponents.size(); }
  TComponent* Components(int i) const { return FComponents.at(i); }
  TComponent* FindComponent(const QString& name) const;   // case-insensitive, owned components only

  const QString& Name() const { return FName; }
  void SetName(const QString& name) { FName = name; }
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t tag) { FTag = tag; }

  unsigned ComponentState() const { return FState; }
  bool IsLoading() const { return FState & csLoading; }
  bool IsDestroying() const { return FState & csDestroying; }
  // Loading: a form marks its components while it sets them up; Loaded() ends it.
  void BeginLoading() { FState |= csLoading; }
  void EndLoading();

  // Asks to be told (Notification with opRemove) when AComponent is destroyed, and the reverse.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, the last created first.
  void DestroyComponents();

  virtual QString ClassName() const { return QStringLiteral("TComponent"); }

protected:
  // Called on the owner when a component is inserted or removed, and on every observer
  // when a component it watches is destroyed.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Called once loading has ended.
  virtual void Loaded() {}
  // First step of destruction, while the whole object is still alive: a subclass that
  // must let go of things before its members die calls this from its own destructor.
  void Destroying();

private:
  void NotifyObserversOfDestruction();

  TComponent* FOwner = nullptr;
  QVector<TComponent*> FComponents;
  QVector<TComponent*> FFreeNotifies;
  QString FName;
  intptr_t FTag = 0;
  unsigned FState = 0;
  bool FNotified = false;
};

// A component that only holds other components (the framework's data module): a place
// where non-visual components live and hosts handle their events.
class TDataModule : public TComponent {
public:
  using TComponent::TComponent;
  QString ClassName() const override { return QStringLiteral("TDataModule"); }
};
