/*
 * Records a timeline of operation steps. Each step becomes a shared TMeasureTimeData entry, and
 * AddEntry appends that same entry to every live TMeasureTime measurer. Before appending,
 * StopPrevious ends the newest earlier entry of the same thread in each measurer, so every step
 * lasts until the next step on its thread. Start and Finish replace the current operation
 * identifier, which each new entry copies when it is created. Idle opens a zero-length idle entry,
 * or stops it on the next call. gLock is recursive because Idle and MeasureDuration call AddEntry
 * and StopPrevious while they already hold it.
 */
#include "component/log/vxMeasureTime.h"

#include <QUuid>
#include <atomic>

#include "component/log/vxMeasureTimeFunct.h"
#include "platform/Exceptions.h"

QString SMeasureApplicationIdle = QStringLiteral("Application Idle");
QString SMeasureDurationFinish = QStringLiteral("Duration measure (Finish)");
QString SMeasureFrame = QStringLiteral("Okvir");

namespace {

// Guards the measurers, their lists, the idle entry, the exclusion and identifier lists.
std::recursive_mutex gLock;
// A copy of the measurer count that can be read without the lock. The recording calls use it for a
// quick exit, then check again under gLock.
std::atomic<int> gMeasurerCount{0};
std::unique_ptr<QList<TMeasureTime*>> gMeasurers;
// The sequence number source: the first entry gets 1.
std::atomic<int> gIdentity{0};
// Per-thread numbers are handed out on first use: the first thread that records gets 1, the next
// 2.
std::atomic<uint32_t> gNextThreadId{0};
// Set during static initialisation. It is replaced at each Start and Finish.
QString gCurrentOperationGUID = NewGUIDText();
// The open idle entry. AddEntry clears it, so the next Idle call opens a new idle entry.
TMeasureTimeDataPtr gIdleEntry;
// Only counted, through MeasureGUIDCount.
QList<TMeasureGUID*> gGUIDComponents;

// The components whose entries are not recorded; each drops out when destroyed.
class TMeasureExcludedList : public TComponent {
public:
  ~TMeasureExcludedList() override {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    // Unregisters from every component it still watches, so no destroyed list receives
    // notifications.
    for (TComponent* c : FItems) RemoveFreeNotification(c);
    FItems.clear();
  }
  void Add(TComponent* c) {
    // Null and duplicate components are ignored, so each component is registered only once.
    if (!c || FItems.contains(c)) return;
    FItems.append(c);
    FreeNotification(c);
  }
  void Remove(TComponent* c) {
    if (FItems.removeAll(c)) RemoveFreeNotification(c);
  }
  void Clear() {
    for (TComponent* c : FItems) RemoveFreeNotification(c);
    FItems.clear();
  }
  bool Contains(TComponent* c) const { return c && FItems.contains(c); }

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // opRemove arrives when a watched component is being destroyed, and the component's pointer is
    // dropped so it can never match again.
    if (Operation != TOperation::opRemove) return;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    FItems.removeAll(AComponent);
  }

private:
  QList<TComponent*> FItems;
};

TMeasureExcludedList gMeasureExcluded;

uint32_t CurrentThreadId() {
  // Initialised once per thread, on that thread's first call.
  thread_local const uint32_t id = ++gNextThreadId;
  return id;
}

// Compared by class name.
bool IsApplicationObject(TComponent* c) { return c->ClassName() == QLatin1String("TApplication"); }

bool IsForm(TComponent* c) {
  auto* form = dynamic_cast<IMeasureForm*>(c);
  return form && !form->IsMeasureFrame();
}

bool IsMainForm(TComponent* c) {
  auto* form = dynamic_cast<IMeasureForm*>(c);
  return form && form->IsMeasureMainForm();
}

// The outermost form in the owner chain, AControl included, before the main form.
TComponent* OwnerForm(TComponent* AControl) {
  // For example, a button owned by a frame, which is owned by a form, which is owned by the main
  // form. The button and the frame are not forms, the form becomes the result, and the walk stops
  // at the main form. A main form passed in directly is still returned.
  TComponent* result = nullptr;
  for (TComponent* c = AControl; c;) {
    if (IsForm(c)) result = c;
    c = c->Owner();
    if (!c || IsMainForm(c) || IsApplicationObject(c)) break;
  }
  return result;
}

}  // namespace

QString NewGUIDText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// ---- TMeasureTimeData ----

TMeasureTimeData::TMeasureTimeData() {
  // Start and end ticks are both read at creation, so a new entry has a duration close to 0 until
  // StopEntry or Assign sets its end.
  FTickStart = TickCountMs();
  FTimeCreated = FTimeStopped = DateTime::Now();
  {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    FOperationGUID = gCurrentOperationGUID;
  }
  FTickEnd = TickCountMs();
  FThreadId = CurrentThreadId();
  FMeassureIdentity = ++gIdentity;
}

int TMeasureTimeData::DurationMS() const {
  // Steps without an ID and idle entries always report 0, whatever their ticks hold.
  if (FMeasureID == mtiNone || FMeasureID == mtiIdle) return 0;
  return static_cast<int>(FTickEnd - FTickStart);
}

void TMeasureTimeData::StopEntry(TDateTime t) {
  FIsStopped = true;
  if (FMeasureID == mtiIdle) {
    // Idle entries keep their creation time and start tick, so they always have zero length.
    FTimeStopped = FTimeCreated;
    FTickEnd = FTickStart;
  } else {
    FTimeStopped = t;
    FTickEnd = TickCountMs();
  }
}

void TMeasureTimeData::Assign(const TMeasureTimeData& Source) {
  // Assigning an entry to itself changes nothing.
  if (&Source == this) return;
  FMeasureID = Source.FMeasureID;
  FTickStart = Source.FTickStart;
  FMessage = Source.FMessage;
  FMessageDetail = Source.FMessageDetail;
  FMessageAdd = Source.FMessageAdd;
  FIsVisible = Source.FIsVisible;
  FSenderName = Source.FSenderName;
  FSenderClassName = Source.FSenderClassName;
  FSenderGUID = Source.FSenderGUID;
  FOperationGUID = Source.FOperationGUID;
  FOwnerClassName = Source.FOwnerClassName;
  FOwnerName = Source.FOwnerName;
  FDelayMainMs = Source.FDelayMainMs;
  FTimeCreated = Source.FTimeCreated;
  FTimeStopped = Source.FTimeCreated;
  FTickEnd = TickCountMs();
}

void TMeasureTimeData::FillSender(TComponent* AControl) {
  if (!AControl) return;
  // Each control gets its own identifier, not the one of its form.
  FSenderGUID = TMeasureTime::ReturnGUID(AControl, false);
  FSenderName = AControl->Name();
  FSenderClassName = AControl->ClassName();
  try {
    if (TComponent* form = OwnerForm(AControl)) {
      FOwnerCaption = dynamic_cast<IMeasureForm*>(form)->MeasureCaption();
      FOwnerName = form->Name();
      FOwnerClassName = form->ClassName();
    } else if (AControl->Owner()) {
      FOwnerName = AControl->Owner()->Name();
      FOwnerClassName = AControl->Owner()->ClassName();
    }
    auto* frame = dynamic_cast<IMeasureForm*>(AControl);
    if (frame && frame->IsMeasureFrame())
      FOwnerCaption = SMeasureFrame + QLatin1Char('(') + FOwnerCaption + QLatin1Char(')');
  } catch (const Exception&) {
    // A failure while reading the owner only empties the caption. The names already filled in
    // stay.
    FOwnerCaption.clear();
  }
}

// ---- TMeasureGUID ----

TMeasureGUID::TMeasureGUID(TComponent* AOwner) : TComponent(AOwner) {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  gGUIDComponents.append(this);
}

TMeasureGUID::~TMeasureGUID() {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  gGUIDComponents.removeAll(this);
}

// ---- TMeasureTime ----

TMeasureTime::TMeasureTime(TMeasureTimeKind AMeasureTimeKind) : FMeasureTimeKind(AMeasureTimeKind) {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  // The list exists only while at least one measurer does. The destructor releases it when the
  // last measurer goes.
  if (!gMeasurers) gMeasurers = std::make_unique<QList<TMeasureTime*>>();
  gMeasurers->append(this);
  gMeasurerCount = gMeasurers->size();
}

TMeasureTime::~TMeasureTime() {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  FListData.clear();
  if (gMeasurers) {
    gMeasurers->removeAll(this);
    gMeasurerCount = gMeasurers->size();
    if (gMeasurers->isEmpty()) gMeasurers.reset();
  }
}

void TMeasureTime::Clear() {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  FListData.clear();
}

QList<TMeasureTimeDataPtr> TMeasureTime::ListData() const {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  return FListData;
}

void TMeasureTime::Start(TComponent* AControl, const QString& AMessage, bool AIsVisible) {
  {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    // The new identifier is set before the entry is created, so the START entry already carries
    // it.
    gCurrentOperationGUID = NewGUIDText();
  }
  AddEntry(AControl, AMessage, QStringLiteral("START"), mtiNone, AIsVisible);
}

void TMeasureTime::Finish(TComponent* /*AControl*/) {
  // Idle runs first, so the idle entry still belongs to the operation that is ending.
  Idle();
  std::lock_guard<std::recursive_mutex> lock(gLock);
  gCurrentOperationGUID = NewGUIDText();
}

TMeasureTimeDataPtr TMeasureTime::Add(TComponent* AControl, const QString& AMessage, TMeasureTimeAddId AMeasueID,
                                      bool AIsVisible) {
  return AddEntry(AControl, AMessage, QString(), AMeasueID, AIsVisible);
}

TMeasureTimeDataPtr TMeasureTime::Add(TComponent* AControl, const QString& AMessage, const QString& AMessageDet,
                                      TMeasureTimeAddId AMeasueID, bool AIsVisible) {
  return AddEntry(AControl, AMessage, AMessageDet, AMeasueID, AIsVisible);
}

TMeasureTimeDataPtr TMeasureTime::AddEntry(TComponent* AControl, const QString& AMessage, const QString& ADetail,
                                           TMeasureTimeAddId AMeasureID, bool AIsVisible) {
  // A relaxed read is enough here, because the decision is made again under the lock.
  if (gMeasurerCount.load(std::memory_order_relaxed) == 0) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(gLock);
  if (!gMeasurers || gMeasurers->isEmpty() || gMeasureExcluded.Contains(AControl)) return nullptr;
  const TDateTime t = DateTime::Now();
  // Any recorded step ends the idle period as far as Idle is concerned.
  gIdleEntry.reset();
  const int64_t k0 = TickCountMs();
  auto entry = std::make_shared<TMeasureTimeData>();
  entry->FillSender(AControl);
  entry->FMessage = AMessage;
  entry->FMessageDetail = ADetail;
  entry->FIsVisible = AIsVisible;
  entry->FMeasureID = AMeasureID;
  // FDelayMainMs collects the time spent inside this call, first on filling the entry and then on
  // stopping the previous entries and distributing this one. It shows how much the measuring
  // itself cost.
  entry->AddDelayMainMs(static_cast<int>(TickCountMs() - k0));
  const int64_t k1 = TickCountMs();
  // Runs before the append, so the newest entry of the thread is still the previous step.
  StopPrevious(entry, t);
  for (TMeasureTime* m : *gMeasurers) m->FListData.append(entry);
  entry->AddDelayMainMs(static_cast<int>(TickCountMs() - k1));
  return entry;
}

void TMeasureTime::StopPrevious(const TMeasureTimeDataPtr& Entry, TDateTime t) {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  if (!gMeasurers || !Entry) return;
  try {
    for (TMeasureTime* m : *gMeasurers) {
      for (qsizetype i = m->FListData.size() - 1; i >= 0; --i) {
        const TMeasureTimeDataPtr& previous = m->FListData.at(i);
        // Searches from the newest entry back. Entries of other threads are skipped, and only the
        // first entry of the same thread is handled. For example, with [A of thread 1, B of thread
        // 2] and a new entry from thread 1, B is skipped, A is stopped, and the search ends.
        if (previous == Entry || previous->FThreadId != Entry->FThreadId) continue;
        if (!previous->FIsStopped) previous->StopEntry(t);
        break;
      }
    }
  } catch (const Exception&) {
  }
}

void TMeasureTime::Idle() {
  if (gMeasurerCount.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::recursive_mutex> lock(gLock);
  if (!gMeasurers || gMeasurers->isEmpty()) return;
  if (gIdleEntry) {
    gIdleEntry->StopEntry(DateTime::Now());
  } else {
    // AddEntry clears gIdleEntry, so the new entry has to be stored after the call.
    TMeasureTimeDataPtr entry = AddEntry(nullptr, SMeasureApplicationIdle, QString(), mtiIdle, true);
    gIdleEntry = entry;
  }
}

void TMeasureTime::MeasureDuration(TComponent* AControl) {
  if (gMeasurerCount.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::recursive_mutex> lock(gLock);
  if (!gMeasurers || gMeasurers->isEmpty()) return;
  const TDateTime t = DateTime::Now();
  // The finish entry ends the running step. The bare entry then stops the finish entry, since that
  // is the newest entry of this thread. The bare entry carries only the sender's identifier and
  // stays open until the next step on the thread.
  Add(AControl, SMeasureDurationFinish, mtiNone, true);
  auto bare = std::make_shared<TMeasureTimeData>();
  bare->FSenderGUID = ReturnGUID(AControl, false);
  StopPrevious(bare, t);
  for (TMeasureTime* m : *gMeasurers) m->FListData.append(bare);
}

QString TMeasureTime::ReturnGUID(TComponent* AObject, bool AFindOwnerForm) {
  // Without a component, every call returns a different identifier, and none is kept.
  if (!AObject) return NewGUIDText();
  std::lock_guard<std::recursive_mutex> lock(gLock);
  TComponent* key = AObject;
  if (AFindOwnerForm)
    if (TComponent* form = OwnerForm(AObject)) key = form;
  for (int i = 0; i < key->ComponentCount(); ++i)
    if (auto* id = dynamic_cast<TMeasureGUID*>(key->Components(i))) return id->GUID();
  auto* id = new TMeasureGUID(key);
  id->SetGUID(NewGUIDText());
  return id->GUID();
}

// ---- Unit-level state ----

int MeasurerCount() { return gMeasurerCount.load(); }

QString CurrentOperationGUID() {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  return gCurrentOperationGUID;
}

TMeasureTimeDataPtr IdleEntry() {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  return gIdleEntry;
}

void MeasureExcludedAdd(TComponent* AComponent) {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  gMeasureExcluded.Add(AComponent);
}

void MeasureExcludedRemove(TComponent* AComponent) {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  gMeasureExcluded.Remove(AComponent);
}

void MeasureExcludedClear() {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  gMeasureExcluded.Clear();
}

int MeasureGUIDCount() {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  return gGUIDComponents.size();
}
