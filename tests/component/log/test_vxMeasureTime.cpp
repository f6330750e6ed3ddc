#include "component/log/vxMeasureTime.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/vxCommonFunct.h"
#include "component/log/vxMeasureTimeFunct.h"
#include "platform/Exceptions.h"

namespace {

// A component standing for a form or a frame.
class TTestForm : public TComponent, public IMeasureForm {
public:
  TTestForm(TComponent* owner, QString name, QString caption, bool frame = false, bool mainForm = false)
      : TComponent(owner), FCaption(std::move(caption)), FFrame(frame), FMain(mainForm) {
    SetName(name);
  }
  QString ClassName() const override { return FFrame ? "TTestFrame" : "TTestForm"; }
  QString MeasureCaption() const override {
    if (FailCaption) throw Exception("no caption");
    return FCaption;
  }
  bool IsMeasureFrame() const override { return FFrame; }
  bool IsMeasureMainForm() const override { return FMain; }
  bool FailCaption = false;

private:
  QString FCaption;
  bool FFrame, FMain;
};

class TNamed : public TComponent {
public:
  TNamed(TComponent* owner, QString name) : TComponent(owner) { SetName(name); }
  QString ClassName() const override { return "TNamed"; }
};

class MeasureTest : public ::testing::Test {
protected:
  void SetUp() override { FMeasurer = std::make_unique<TMeasureTime>(mtkMeasure); }
  void TearDown() override {
    FMeasurer.reset();
    MeasureExcludedClear();
  }
  QList<TMeasureTimeDataPtr> Entries() const { return FMeasurer->ListData(); }

  std::unique_ptr<TMeasureTime> FMeasurer;
};

const QRegularExpression kGuidPattern("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");

TEST(MeasureNoMeasurerTest, RecordsNothingButRenewsOperation) {
  ASSERT_EQ(MeasurerCount(), 0);
  TNamed c(nullptr, "c");
  const TMeasureTimeDataPtr idleBefore = IdleEntry();
  const int guidsBefore = MeasureGUIDCount();
  struct Step {
    const char* name;
    std::function<void()> call;
    bool renewsOperation;
  };
  const Step steps[] = {
      {"Start", [&] { TMeasureTime::Start(&c, "go"); }, true},
      {"Add", [&] { EXPECT_EQ(TMeasureTime::Add(&c, "x", mtiDataset), nullptr); }, false},
      {"Add with detail", [&] { EXPECT_EQ(TMeasureTime::Add(&c, "x", "d", mtiDataset), nullptr); }, false},
      {"Idle", [] { TMeasureTime::Idle(); }, false},
      {"MeasureDuration", [&] { TMeasureTime::MeasureDuration(&c); }, false},
      {"Finish", [&] { TMeasureTime::Finish(&c); }, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const QString before = CurrentOperationGUID();
    s.call();
    EXPECT_EQ(CurrentOperationGUID() != before, s.renewsOperation);
    EXPECT_EQ(IdleEntry(), idleBefore);
  }
  EXPECT_EQ(MeasureGUIDCount(), guidsBefore);  // no identifier was made for c
  EXPECT_TRUE(kGuidPattern.match(CurrentOperationGUID()).hasMatch());
}

TEST_F(MeasureTest, EntryRecordsStepAndSender) {
  TTestForm form(nullptr, "frmUsers", "Users");
  TNamed panel(&form, "pnl");
  TNamed ds(&panel, "qryUsers");
  auto e = TMeasureTime::Add(&ds, "BeforeOpen", "select 1", mtiDataset, false);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(Entries(), QList<TMeasureTimeDataPtr>{e});
  EXPECT_EQ(e->MessageStr(), "BeforeOpen");
  EXPECT_EQ(e->MessageDetail(), "select 1");
  EXPECT_EQ(e->MeasureID(), mtiDataset);
  EXPECT_FALSE(e->IsVisible());
  EXPECT_FALSE(e->IsStopped());
  EXPECT_EQ(e->SenderName(), "qryUsers");
  EXPECT_EQ(e->SenderClassName(), "TNamed");
  EXPECT_EQ(e->SenderGUID(), TMeasureTime::ReturnGUID(&ds, false));
  EXPECT_EQ(e->OwnerName(), "frmUsers");
  EXPECT_EQ(e->OwnerClassName(), "TTestForm");
  EXPECT_EQ(e->OwnerCaption(), "Users");
  EXPECT_EQ(e->OperationGUID(), CurrentOperationGUID());
  EXPECT_GE(e->TickInnerDelay(), 0);
  EXPECT_LE(e->TickStart(), e->TickEnd());
}

TEST_F(MeasureTest, OwnerFormCases) {
  struct Case {
    const char* name;
    std::function<TComponent*(std::vector<std::unique_ptr<TComponent>>&)> build;
    const char* ownerName;
    const char* ownerClass;
    const char* caption;
  };
  auto keep = [](std::vector<std::unique_ptr<TComponent>>& all, TComponent* c) {
    all.emplace_back(c);
    return c;
  };
  const Case cases[] = {
      {"outermost form below the main form",
       [&](auto& all) {
         auto* main = keep(all, new TTestForm(nullptr, "frmMain", "Main", false, true));
         auto* outer = new TTestForm(main, "frmOuter", "Outer");
         auto* inner = new TTestForm(outer, "frmInner", "Inner");
         return new TNamed(inner, "c");
       },
       "frmOuter", "TTestForm", "Outer"},
      {"no form: the owner is named", [&](auto& all) { return new TNamed(keep(all, new TNamed(nullptr, "dm")), "c"); },
       "dm", "TNamed", ""},
      {"no owner at all", [&](auto& all) { return keep(all, new TNamed(nullptr, "c")); }, "", "", ""},
      {"frame inside a form",
       [&](auto& all) { return new TTestForm(keep(all, new TTestForm(nullptr, "frm", "Form")), "fra", "", true); },
       "frm", "TTestForm", "Okvir(Form)"},
      {"caption fails",
       [&](auto& all) {
         auto* form = new TTestForm(nullptr, "frm", "Form");
         form->FailCaption = true;
         return new TNamed(keep(all, form), "c");
       },
       "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<TComponent>> all;
    TComponent* control = c.build(all);
    auto e = TMeasureTime::Add(control, "step", mtiDataset);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->OwnerName(), c.ownerName);
    EXPECT_EQ(e->OwnerClassName(), c.ownerClass);
    EXPECT_EQ(e->OwnerCaption(), c.caption);
    EXPECT_EQ(e->SenderName(), control->Name());
  }
}

TEST_F(MeasureTest, NextEntryOnSameThreadStopsThePrevious) {
  auto first = TMeasureTime::Add(nullptr, "one", mtiDataset);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto second = TMeasureTime::Add(nullptr, "two", mtiDataset);
  EXPECT_TRUE(first->IsStopped());
  EXPECT_FALSE(second->IsStopped());
  EXPECT_GE(first->TimeStopped(), first->TimeCreated());
  EXPECT_LE(first->TimeStopped(), second->TimeCreated());
  EXPECT_GE(first->DurationMS(), 19);
  EXPECT_EQ(second->Identity(), first->Identity() + 1);
}

TEST_F(MeasureTest, DurationByKind) {
  struct Case {
    TMeasureTimeAddId id;
    bool counts;
  };
  for (const Case& c : {Case{mtiNone, false}, Case{mtiIdle, false}, Case{mtiDataset, true}, Case{mtiLogin, true}}) {
    SCOPED_TRACE(int(c.id));
    auto e = TMeasureTime::Add(nullptr, "x", c.id);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    e->StopEntry(DateTime::Now());
    if (c.counts) EXPECT_GE(e->DurationMS(), 14);
    else EXPECT_EQ(e->DurationMS(), 0);
  }
  TMeasureTime::Start(nullptr, "go");
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  TMeasureTime::Add(nullptr, "next", mtiDataset);
  auto entries = Entries();
  auto start = entries.at(entries.size() - 2);
  EXPECT_EQ(start->MessageDetail(), "START");
  EXPECT_TRUE(start->IsStopped());
  EXPECT_EQ(start->DurationMS(), 0);
}

TEST_F(MeasureTest, IdleSequence) {
  TMeasureTime::Idle();
  TMeasureTimeDataPtr idle = IdleEntry();
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->MeasureID(), mtiIdle);
  EXPECT_EQ(idle->MessageStr(), "Application Idle");
  EXPECT_FALSE(idle->IsStopped());

  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  TMeasureTime::Idle();  // stops it, with zero length
  EXPECT_EQ(IdleEntry(), idle);
  EXPECT_TRUE(idle->IsStopped());
  EXPECT_EQ(idle->TickEnd(), idle->TickStart());
  EXPECT_EQ(idle->TimeStopped(), idle->TimeCreated());
  EXPECT_EQ(Entries().size(), 1);

  TMeasureTime::Idle();  // again: no change
  EXPECT_EQ(Entries().size(), 1);
  EXPECT_EQ(idle->TickEnd(), idle->TickStart());

  TMeasureTime::Add(nullptr, "work", mtiDataset);
  EXPECT_EQ(IdleEntry(), nullptr);
  TMeasureTime::Idle();
  ASSERT_NE(IdleEntry(), nullptr);
  EXPECT_NE(IdleEntry(), idle);
  EXPECT_TRUE(Entries().at(1)->IsStopped());  // the idle entry ended the work step
}

TEST_F(MeasureTest, StartAndFinishFrameAnOperation) {
  TMeasureTime::Start(nullptr, "op");
  const QString op = CurrentOperationGUID();
  TMeasureTime::Add(nullptr, "a", mtiDataset);
  TMeasureTime::Finish(nullptr);
  EXPECT_NE(CurrentOperationGUID(), op);
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 3);  // START, a, idle
  for (const auto& e : entries) EXPECT_EQ(e->OperationGUID(), op);
  EXPECT_EQ(entries.last()->MeasureID(), mtiIdle);
}

TEST_F(MeasureTest, MeasureDurationStopsFinishAndLeavesBareEntryOpen) {
  TNamed c(nullptr, "c");
  auto work = TMeasureTime::Add(&c, "work", mtiDataset);
  TMeasureTime::MeasureDuration(&c);
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_TRUE(work->IsStopped());
  EXPECT_EQ(entries[1]->MessageStr(), "Duration measure (Finish)");
  EXPECT_TRUE(entries[1]->IsStopped());
  EXPECT_TRUE(entries[2]->MessageStr().isEmpty());
  EXPECT_FALSE(entries[2]->IsStopped());
  EXPECT_EQ(entries[2]->SenderGUID(), TMeasureTime::ReturnGUID(&c, false));
  EXPECT_TRUE(entries[2]->SenderName().isEmpty());
}

TEST_F(MeasureTest, ReturnGUIDCases) {
  const int before = MeasureGUIDCount();
  auto form = std::make_unique<TTestForm>(nullptr, "frm", "Form");
  auto* child = new TNamed(form.get(), "child");
  const QString g1 = TMeasureTime::ReturnGUID(child, false);
  EXPECT_TRUE(kGuidPattern.match(g1).hasMatch()) << g1.toStdString();
  EXPECT_EQ(TMeasureTime::ReturnGUID(child, false), g1);
  EXPECT_EQ(TMeasureTime::ReturnGUID(child, true), TMeasureTime::ReturnGUID(form.get(), false));
  EXPECT_NE(TMeasureTime::ReturnGUID(form.get(), false), g1);
  EXPECT_EQ(MeasureGUIDCount(), before + 2);
  const QString n1 = TMeasureTime::ReturnGUID(nullptr, false);
  EXPECT_NE(TMeasureTime::ReturnGUID(nullptr, false), n1);
  EXPECT_EQ(MeasureGUIDCount(), before + 2);
  delete child;
  EXPECT_EQ(MeasureGUIDCount(), before + 1);
  form.reset();
  EXPECT_EQ(MeasureGUIDCount(), before);
}

TEST_F(MeasureTest, ExcludedComponentsRecordNothing) {
  TNamed quiet(nullptr, "quiet"), loud(nullptr, "loud");
  MeasureExcludedAdd(&quiet);
  EXPECT_EQ(TMeasureTime::Add(&quiet, "x", mtiDataset), nullptr);
  EXPECT_NE(TMeasureTime::Add(&loud, "y", mtiDataset), nullptr);
  EXPECT_EQ(Entries().size(), 1);
  MeasureExcludedRemove(&quiet);
  EXPECT_NE(TMeasureTime::Add(&quiet, "x", mtiDataset), nullptr);
  // A destroyed component drops out of the list by itself.
  auto gone = std::make_unique<TNamed>(nullptr, "gone");
  MeasureExcludedAdd(gone.get());
  gone.reset();
  EXPECT_NE(TMeasureTime::Add(&loud, "z", mtiDataset), nullptr);
}

TEST_F(MeasureTest, EntriesAreSharedBetweenMeasurers) {
  auto second = std::make_unique<TMeasureTime>(mtkMonitor);
  EXPECT_EQ(MeasurerCount(), 2);
  EXPECT_EQ(second->MeasureTimeKind(), mtkMonitor);
  auto e = TMeasureTime::Add(nullptr, "both", mtiDataset);
  ASSERT_EQ(second->ListData().size(), 1);
  EXPECT_EQ(second->ListData().first(), e);
  EXPECT_EQ(Entries().first(), e);
  std::weak_ptr<TMeasureTimeData> weak = e;
  e.reset();
  FMeasurer.reset();
  EXPECT_FALSE(weak.expired());
  second->Clear();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(second->ListData().isEmpty());
}

TEST_F(MeasureTest, AssignCopiesTheStepButNotIdentity) {
  TTestForm form(nullptr, "frm", "Caption");
  TNamed c(&form, "c");
  auto source = TMeasureTime::Add(&c, "msg", "det", mtiLogin, false);
  source->AddDelayMainMs(7);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  TMeasureTimeData target;
  const int identity = target.Identity();
  target.Assign(*source);
  EXPECT_EQ(target.MeasureID(), mtiLogin);
  EXPECT_EQ(target.TickStart(), source->TickStart());
  EXPECT_EQ(target.MessageStr(), "msg");
  EXPECT_EQ(target.MessageDetail(), "det");
  EXPECT_FALSE(target.IsVisible());
  EXPECT_EQ(target.SenderName(), "c");
  EXPECT_EQ(target.SenderGUID(), source->SenderGUID());
  EXPECT_EQ(target.OwnerName(), "frm");
  EXPECT_EQ(target.TickInnerDelay(), source->TickInnerDelay());
  EXPECT_EQ(target.TimeCreated(), source->TimeCreated());
  EXPECT_EQ(target.TimeStopped(), source->TimeCreated());
  EXPECT_GE(target.TickEnd(), source->TickStart() + 4);
  EXPECT_TRUE(target.OwnerCaption().isEmpty());
  EXPECT_EQ(target.Identity(), identity);
  EXPECT_FALSE(target.IsStopped());
}

TEST_F(MeasureTest, TwoThreadsAlternating) {
  std::atomic<int> turn{0};
  const int rounds = 4;
  std::atomic<bool> ok{true};
  TMeasureTimeDataPtr latest[2];
  auto run = [&](int me) {
    for (int r = 0; r < rounds; ++r) {
      while (turn.load() != 2 * r + me) std::this_thread::yield();
      TMeasureTimeDataPtr mine = latest[me];
      TMeasureTimeDataPtr other = latest[1 - me];
      latest[me] = TMeasureTime::Add(nullptr, QString("t%1-%2").arg(me).arg(r), mtiDataset);
      // My previous step is ended by my new entry; the other thread's step stays open.
      if (mine && !mine->IsStopped()) ok = false;
      if (other && other->IsStopped()) ok = false;
      turn.fetch_add(1);
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_TRUE(ok);
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 2 * rounds);
  for (int i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]->MessageStr(), QString("t%1-%2").arg(i % 2).arg(i / 2));
    EXPECT_EQ(entries[i]->IsStopped(), i < entries.size() - 2) << i;
  }
  EXPECT_NE(entries[0]->ThreadId(), entries[1]->ThreadId());
}

TEST_F(MeasureTest, ConcurrentRecordingKeepsEveryEntry) {
  const int perThread = 500;
  auto run = [&] {
    for (int i = 0; i < perThread; ++i) TMeasureTime::Add(nullptr, "x", mtiDataset);
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 2 * perThread);
  QSet<int> identities;
  QHash<uint32_t, int> open;
  for (const auto& e : entries) {
    identities.insert(e->Identity());
    if (!e->IsStopped()) ++open[e->ThreadId()];
  }
  EXPECT_EQ(identities.size(), 2 * perThread);
  EXPECT_EQ(open.size(), 2);  // exactly the newest entry of each thread is open
  for (int n : open) EXPECT_EQ(n, 1);
}

TEST_F(MeasureTest, SleepMeasuredCallsHookAndRecords) {
  struct Call {
    QString group, caption, owner, ownerClass, guid;
    TDateTime duration;
    int nGroup;
  };
  QList<Call> calls;
  RedirectedFunctions()->WriteAutotestLogSQL(
      [&](const QString& sql, const QString& params, const QString& group, const QString& ds, const QString& caption,
          const QString& owner, const QString& ownerClass, TDateTime duration, TDateTime total, int nGroup,
          const QString& guid) {
        EXPECT_TRUE(sql.isEmpty() && params.isEmpty() && ds.isEmpty());
        EXPECT_EQ(total, 0);
        calls << Call{group, caption, owner, ownerClass, guid, duration, nGroup};
      });
  TNamed pool(nullptr, "pool");
  const int64_t t0 = TickCountMs();
  SleepMeasured(30, &pool);
  EXPECT_GE(TickCountMs() - t0, 30);
  RedirectedFunctions()->WriteAutotestLogSQL(nullptr);

  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0].group, "Before Sleep");
  EXPECT_EQ(calls[1].group, "After Sleep");
  for (const Call& c : calls) {
    EXPECT_EQ(c.caption, "Sleep(30)");
    EXPECT_EQ(c.owner, "pool");
    EXPECT_EQ(c.ownerClass, "TNamed");
    EXPECT_DOUBLE_EQ(c.duration, 30 / 86400000.0);
    EXPECT_EQ(c.nGroup, 22);
    EXPECT_EQ(c.guid, "{4FBDADD2-7B90-42AF-AE12-C5D10F4BF3D8}");
  }
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0]->MessageStr(), "Before Sleep(30)");
  EXPECT_EQ(entries[0]->MeasureID(), mtiCommonLog);
  EXPECT_GE(entries[0]->DurationMS(), 29);
  EXPECT_EQ(entries[1]->MessageStr(), "Duration measure (Finish)");
  EXPECT_FALSE(entries[2]->IsStopped());
}

TEST(SleepMeasuredTest, NegativePauseDoesNotWaitAndNoHookIsFine) {
  const int64_t t0 = TickCountMs();
  SleepMeasured(-5, nullptr);
  SleepMeasured(0, nullptr);
  EXPECT_LT(TickCountMs() - t0, 1000);
}

TEST(TickCountTest, MonotonicMilliseconds) {
  const int64_t a = TickCountMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int64_t b = TickCountMs();
  EXPECT_GE(a, 0);
  EXPECT_GE(b - a, 9);
  EXPECT_LT(b - a, 5000);
  const uint32_t low = TickCount32();
  EXPECT_LE(static_cast<uint32_t>(TickCountMs()) - low, 1u);
}

}  // namespace
