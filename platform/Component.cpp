/*
 * Implements ownership, destruction notice and loading state for components. Inserting a child
 * makes this component its only owner. The owner gets opInsert and opRemove as children come and
 * go, and deletes whatever is still owned when it is destroyed, the last child first.
 * FreeNotification keeps a two-way list of observers, and each observer is told opRemove once,
 * when this component is destroyed. Destruction runs in a fixed order: mark the whole tree as
 * destroying, tell observers, free children, then leave the owner.
 */
#include "platform/Component.h"

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Marks this component and every descendant as destroying before any of them is freed or
  // notified, so handlers see IsDestroying() throughout.
  Destroying();
  NotifyObserversOfDestruction();
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::Destroying() {
  if (FState & csDestroying) return;
  FState |= csDestroying;
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::NotifyObserversOfDestruction() {
  if (FNotified) return;
  FNotified = true;
  // An observer may remove itself while being told; walk from the end of a copy.
  while (!FFreeNotifies.isEmpty()) {
    TComponent* observer = FFreeNotifies.takeLast();
    // The observer's link back is dropped before it is told, so nothing it does during
    // Notification can reach this component through that list.
    observer->FFreeNotifies.removeAll(this);
    observer->Notification(this, TOperation::opRemove);
  }
}

TComponent* TComponent::FindComponent(const QString& name) const {
  if (name.isEmpty()) return nullptr;
  for (TComponent* c : FComponents)
    if (c->FName.compare(name, Qt::CaseInsensitive) == 0) return c;
  return nullptr;
}

void TComponent::EndLoading() {
  if (!(FState & csLoading)) return;
  FState &= ~csLoading;
  Loaded();
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (!FFreeNotifies.contains(AComponent)) FFreeNotifies.append(AComponent);
  if (!AComponent->FFreeNotifies.contains(this)) AComponent->FFreeNotifies.append(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  FFreeNotifies.removeAll(AComponent);
  AComponent->FFreeNotifies.removeAll(this);
}

void TComponent::InsertComponent(TComponent* AComponent) {
  // A component has at most one owner: inserting it here first removes it from its old owner,
  // which gets opRemove.
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  FComponents.append(AComponent);
  AComponent->FOwner = this;
  Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent->FOwner != this) return;
  Notification(AComponent, TOperation::opRemove);
  FComponents.removeOne(AComponent);
  AComponent->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
  while (!FComponents.isEmpty()) {
    TComponent* last = FComponents.takeLast();
    // FOwner is cleared before delete, so the child's destructor does not call RemoveComponent on
    // this owner, whose list no longer holds it.
    last->FOwner = nullptr;
    Notification(last, TOperation::opRemove);
    delete last;
  }
}

void TComponent::Notification(TComponent*, TOperation) {}
