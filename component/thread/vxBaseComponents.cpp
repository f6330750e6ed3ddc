/*
 * Implements the component list: each method takes the one process-wide recursive lock from
 * ListLock around its work on FItems and registers or drops a free notification, so that a
 * destroyed member reaches Notification and has its slot nulled. Members are freed only by an
 * owning list, only after the lock is released, and never when they are already being destroyed.
 */
#include "component/thread/vxBaseComponents.h"

#include <mutex>

namespace {
// A function-local static, so the lock is built on first use whatever order globals are
// initialised in; being recursive, a thread that already holds it can lock it again.
std::recursive_mutex& ListLock() {
  static std::recursive_mutex m;
  return m;
}
}  // namespace

TvxComponentList::TvxComponentList(bool AOwnsObjects) : TComponent(nullptr), FOwnsObjects(AOwnsObjects) {}

TvxComponentList::~TvxComponentList() {
  Clear();
}

// A null component gives -1; one already listed returns its present index, so adding A to [A, B]
// returns 0 and registers no second free notification.
int TvxComponentList::Add(TComponent* AComponent) {
  if (!AComponent) return -1;
  std::lock_guard<std::recursive_mutex> lock(ListLock());
  const int i = FItems.indexOf(AComponent);
  if (i >= 0) return i;
  FItems.append(AComponent);
  FreeNotification(AComponent);
  return FItems.size() - 1;
}

void TvxComponentList::Insert(int AIndex, TComponent* AComponent) {
  if (!AComponent) return;
  std::lock_guard<std::recursive_mutex> lock(ListLock());
  if (FItems.contains(AComponent)) return;
  // The index is clamped: on a three-item list Insert(-5, X) puts X first and Insert(10, X)
  // appends it at index 3.
  FItems.insert(qBound(0, AIndex, int(FItems.size())), AComponent);
  FreeNotification(AComponent);
}

int TvxComponentList::IndexOf(TComponent* AComponent) const {
  std::lock_guard<std::recursive_mutex> lock(ListLock());
  return AComponent ? int(FItems.indexOf(AComponent)) : -1;
}

int TvxComponentList::Count() const {
  std::lock_guard<std::recursive_mutex> lock(ListLock());
  return FItems.size();
}

TComponent* TvxComponentList::Items(int AIndex) const {
  std::lock_guard<std::recursive_mutex> lock(ListLock());
  return AIndex >= 0 && AIndex < FItems.size() ? FItems[AIndex] : nullptr;
}

QVector<TComponent*> TvxComponentList::ToVector() const {
  std::lock_guard<std::recursive_mutex> lock(ListLock());
  return FItems;
}

void TvxComponentList::SetItem(int AIndex, TComponent* AComponent) {
  TComponent* old = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    if (AIndex < 0 || AIndex >= FItems.size()) return;
    old = FItems[AIndex];
    if (old == AComponent) return;
    FItems[AIndex] = AComponent;
    // SetItem does not check for duplicates, so the old component may still sit in another slot;
    // its free notification is kept while any slot holds it.
    if (old && !FItems.contains(old)) RemoveFreeNotification(old);
    if (AComponent) FreeNotification(AComponent);
  }
  // Freed outside the lock, and skipped when the old member is already being destroyed.
  if (old && FOwnsObjects && !old->IsDestroying()) delete old;
}

int TvxComponentList::Remove(TComponent* AComponent) {
  int i = -1;
  {
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    i = AComponent ? int(FItems.indexOf(AComponent)) : -1;
    if (i < 0) return -1;
    FItems.removeAt(i);
    RemoveFreeNotification(AComponent);
  }
  // An owning list frees the member only after the lock is released and only when it is not
  // already being destroyed.
  if (FOwnsObjects && !AComponent->IsDestroying()) delete AComponent;
  return i;
}

// A slot emptied by a destroyed member has nothing to free, so it is just removed from the vector.
void TvxComponentList::Delete(int AIndex) {
  TComponent* c = Items(AIndex);
  if (c) {
    Remove(c);
  } else {
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    if (AIndex >= 0 && AIndex < FItems.size()) FItems.removeAt(AIndex);
  }
}

// The entry leaves the list and its free notification is dropped; the caller now decides the
// component's lifetime.
TComponent* TvxComponentList::Extract(TComponent* AComponent) {
  std::lock_guard<std::recursive_mutex> lock(ListLock());
  const int i = AComponent ? int(FItems.indexOf(AComponent)) : -1;
  if (i < 0) return nullptr;
  FItems.removeAt(i);
  RemoveFreeNotification(AComponent);
  return AComponent;
}

void TvxComponentList::Pack() {
  std::lock_guard<std::recursive_mutex> lock(ListLock());
  FItems.removeAll(nullptr);
}

// Swapping under the lock leaves the list empty before any member is freed, so a member whose
// destruction reaches Notification finds nothing to null.
void TvxComponentList::Clear() {
  QVector<TComponent*> items;
  {
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    items.swap(FItems);
    for (TComponent* c : items)
      if (c) RemoveFreeNotification(c);
  }
  if (!FOwnsObjects) return;
  // Walks backwards, so an owning list frees its last member first.
  for (int i = items.size() - 1; i >= 0; --i)
    if (items[i] && !items[i]->IsDestroying()) delete items[i];
}

// A destroyed member's slot becomes nullptr instead of being removed, so the other members keep
// their indices until Pack.
void TvxComponentList::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove) return;
  std::lock_guard<std::recursive_mutex> lock(ListLock());
  for (TComponent*& c : FItems)
    if (c == AComponent) c = nullptr;
}
