#pragma once
// TvxComponentList: a list of components without duplicates that drops a component
// by itself when that component is destroyed (its slot becomes empty until Pack).
// An owning list frees its members when they are removed, when it is cleared and
// when it is freed. The bookkeeping of all lists shares one process-wide lock, so
// lists may be filled and emptied from several threads; the lock is never held
// while a member is freed.

#include <QVector>
#include <functional>

#include "platform/Component.h"

class TvxComponentList : public TComponent {
public:
  TvxComponentList() : TvxComponentList(true) {}
  explicit TvxComponentList(bool AOwnsObjects);
  ~TvxComponentList() override;

  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool v) { FOwnsObjects = v; }

  // Index of the component; an existing entry is not added twice.
  int Add(TComponent* AComponent);
  // Does nothing when the component is already listed.
  void Insert(int AIndex, TComponent* AComponent);
  int IndexOf(TComponent* AComponent) const;
  bool Contains(TComponent* AComponent) const { return IndexOf(AComponent) >= 0; }
  int Count() const;
  TComponent* Items(int AIndex) const;
  void SetItem(int AIndex, TComponent* AComponent);   // nullptr empties the slot (freeing an owned member)
  QVector<TComponent*> ToVector() const;
  // Removes the entry; an owning list frees the component. Returns its former index or -1.
  int Remove(TComponent* AComponent);
  void Delete(int AIndex);
  // Removes the entry without freeing it.
  TComponent* Extract(TComponent* AComponent);
  // Drops empty slots.
  void Pack();
  // Empties the list; an owning list frees its members, the last first.
  void Clear();

  QString ClassName() const override { return QStringLiteral("TvxComponentList"); }

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  QVector<TComponent*> FItems;
  bool FOwnsObjects = true;
};
