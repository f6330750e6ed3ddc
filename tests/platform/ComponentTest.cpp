/*
 * Tests of TComponent ownership and notification: an owner frees the components it owns when it is
 * deleted, an owned component that is deleted leaves its owner's list, FreeNotification tells each
 * registered observer once when a subject goes, an observer deleted first is not called back, and
 * Loaded runs once when loading ends.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "platform/Component.h"

namespace {

// Collects the name of each Probe as its destructor runs; it is shared by every test, so the tests
// that compare it clear it first.
QStringList gDestroyed;

class Probe : public TComponent {
public:
  explicit Probe(TComponent* owner, const QString& name) : TComponent(owner) { SetName(name); }
  // This body runs before TComponent's destructor, so a Probe is logged before the components it
  // owns are freed.
  ~Probe() override { gDestroyed << Name(); }
  TComponent* watched = nullptr;
  int removals = 0;

protected:
  // The base handler runs first; then a removal notice for the watched component clears the
  // pointer and is counted, so a test can tell how many notices arrived.
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == TOperation::opRemove && c == watched) {
      watched = nullptr;
      ++removals;
    }
  }
};

TEST(Component, OwnerFreesOwnedInReverseOrderOfCreation) {
  gDestroyed.clear();
  auto* owner = new Probe(nullptr, QStringLiteral("owner"));
  new Probe(owner, QStringLiteral("a"));
  new Probe(owner, QStringLiteral("b"));
  auto* c = new Probe(owner, QStringLiteral("c"));
  new Probe(c, QStringLiteral("c1"));
  EXPECT_EQ(owner->ComponentCount(), 3);
  // FindComponent ignores case: "B" finds the component named "b", second in the list at index 1.
  EXPECT_EQ(owner->FindComponent(QStringLiteral("B")), owner->Components(1));
  delete owner;
  // The owner logs itself, then frees its owned components last-created first; c logs itself
  // before freeing its own c1, so c1 comes ahead of b and a.
  EXPECT_EQ(gDestroyed, (QStringList{"owner", "c", "c1", "b", "a"}));
}

TEST(Component, DeletingAnOwnedComponentLeavesTheOwnersList) {
  gDestroyed.clear();
  Probe owner(nullptr, QStringLiteral("owner"));
  auto* a = new Probe(&owner, QStringLiteral("a"));
  new Probe(&owner, QStringLiteral("b"));
  delete a;
  ASSERT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0)->Name(), QStringLiteral("b"));
}

TEST(Component, FreeNotificationTellsObserversOnce) {
  Probe observer(nullptr, QStringLiteral("observer"));
  auto* subject = new Probe(nullptr, QStringLiteral("subject"));
  observer.watched = subject;
  observer.FreeNotification(subject);
  observer.FreeNotification(subject);   // asking twice registers once
  delete subject;
  EXPECT_EQ(observer.watched, nullptr);
  EXPECT_EQ(observer.removals, 1);
}

TEST(Component, ObserverDestroyedFirstIsForgotten) {
  gDestroyed.clear();
  auto* observer = new Probe(nullptr, QStringLiteral("observer"));
  auto* subject = new Probe(nullptr, QStringLiteral("subject"));
  auto* other = new Probe(nullptr, QStringLiteral("other"));
  observer->FreeNotification(subject);
  other->FreeNotification(subject);
  other->watched = subject;
  delete observer;   // the subject must not call back into it later
  delete subject;
  EXPECT_EQ(other->removals, 1);
  delete other;
  // Each component logs only when it is itself deleted, so the order is the order of the three
  // delete calls.
  EXPECT_EQ(gDestroyed, (QStringList{"observer", "subject", "other"}));
}

TEST(Component, LoadedRunsOnceWhenLoadingEnds) {
  struct Loader : TComponent {
    int loaded = 0;
    void Loaded() override { ++loaded; }
  } c;
  c.EndLoading();   // not loading: nothing to end
  c.BeginLoading();
  EXPECT_TRUE(c.IsLoading());
  c.EndLoading();
  // A second EndLoading after the balanced one changes nothing, so Loaded stays at one call.
  c.EndLoading();
  EXPECT_FALSE(c.IsLoading());
  EXPECT_EQ(c.loaded, 1);
}

}  // namespace
