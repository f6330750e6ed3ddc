#pragma once
// The operation timeline. Each step a component reports becomes an entry with its
// start; the next entry recorded on the same thread ends it. Entries are collected by
// measurers (TMeasureTime instances) a program creates when it wants to watch timings;
// the recording calls are class-level and cost one check while no measurer exists.
// Recording is serialised between threads.

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Component.h"
#include "platform/DateTime.h"

enum TMeasureTimeKind { mtkMonitor, mtkMeasure };

enum TMeasureTimeAddId {
  mtiNone = 0, mtiDataExchg = 1, mtiFormInherited = 2, mtiFormDoInit = 3, mtiFormDoIntegration = 4,
  mtiFormCreateEnd = 5, mtiFormActivate = 6, mtiFormShow = 7, mtiIVRAIntegrate = 8, mtiFactoryInit = 9,
  mtiFactoryCreate = 10, mtiFactoryShow = 11, mtiFactoryDTNavigate = 12, mtiFactoryDTShow = 13,
  mtiFrameDoInit = 14, mtiFrameDoIntegration = 15, mtiFormReportPopUp = 16, mtiCompDialogs = 17, mtiLogin = 18,
  mtiFormSendExchg = 19, mtiDataset = 20, mtiSQLLog = 21, mtiCommonLog = 22, mtiIdle = 23
};

// Localisable texts of the timeline.
extern QString SMeasureApplicationIdle;     // "Application Idle"
extern QString SMeasureDurationFinish;      // "Duration measure (Finish)"
extern QString SMeasureFrame;               // "Okvir"

// Implemented by components that stand for a form or a frame, so the timeline can tell
// in which form a step ran. The walk for the owner form stops before the main form.
class IMeasureForm {
public:
  virtual ~IMeasureForm() = default;
  virtual QString MeasureCaption() const = 0;
  virtual bool IsMeasureFrame() const { return false; }
  virtual bool IsMeasureMainForm() const { return false; }
};

// One timeline entry.
class TMeasureTimeData {
public:
  // A fresh entry: open, started and ended now, by the calling thread, with the next
  // sequence number and the current operation's identifier.
  TMeasureTimeData();
  virtual ~TMeasureTimeData() = default;

  TDateTime TimeStopped() const { return FTimeStopped; }
  int64_t TickStart() const { return FTickStart; }
  int64_t TickEnd() const { return FTickEnd; }
  TDateTime TimeCreated() const { return FTimeCreated; }
  int TickInnerDelay() const { return FDelayMainMs; }
  int Identity() const { return FMeassureIdentity; }
  bool IsStopped() const { return FIsStopped; }
  TMeasureTimeAddId MeasureID() const { return FMeasureID; }
  const QString& MessageStr() const { return FMessage; }
  const QString& MessageDetail() const { return FMessageDetail; }
  const QString& OwnerClassName() const { return FOwnerClassName; }
  const QString& OwnerName() const { return FOwnerName; }
  const QString& OwnerCaption() const { return FOwnerCaption; }
  const QString& SenderName() const { return FSenderName; }
  const QString& SenderClassName() const { return FSenderClassName; }
  const QString& SenderGUID() const { return FSenderGUID; }
  const QString& OperationGUID() const { return FOperationGUID; }
  bool IsVisible() const { return FIsVisible; }
  uint32_t ThreadId() const { return FThreadId; }

  // 0 for mtiNone and mtiIdle entries, otherwise end minus start in milliseconds.
  int DurationMS() const;
  void AddDelayMainMs(int AMiliseconds) { FDelayMainMs += AMiliseconds; }
  // Marks the entry ended at t (idle entries keep zero length).
  void StopEntry(TDateTime t);
  // Copies the recorded step of Source onto this entry (not its caption, thread,
  // sequence number or stopped state); its times become Source's start, its end tick now.
  void Assign(const TMeasureTimeData& Source);

private:
  friend class TMeasureTime;
  void FillSender(TComponent* AControl);

  TDateTime FTimeStopped = 0;
  int64_t FTickStart = 0;
  int64_t FTickEnd = 0;
  TDateTime FTimeCreated = 0;
  int FDelayMainMs = 0;
  int FMeassureIdentity = 0;
  bool FIsStopped = false;
  TMeasureTimeAddId FMeasureID = mtiNone;
  QString FMessage;
  QString FMessageDetail;
  QString FMessageAdd;
  QString FOwnerClassName, FOwnerName, FOwnerCaption;
  QString FSenderName, FSenderClassName, FSenderGUID;
  QString FOperationGUID;
  bool FIsVisible = true;
  uint32_t FThreadId = 0;
};

using TMeasureTimeDataPtr = std::shared_ptr<TMeasureTimeData>;

// The identifier of one component on the timeline; owned by that component.
class TMeasureGUID : public TComponent {
public:
  explicit TMeasureGUID(TComponent* AOwner);
  ~TMeasureGUID() override;
  const QString& GUID() const { return FGUID; }
  void SetGUID(const QString& v) { FGUID = v; }
  QString ClassName() const override { return QStringLiteral("TMeasureGUID"); }

private:
  QString FGUID;
};

// A measurer: collects every entry recorded while it exists.
class TMeasureTime {
public:
  explicit TMeasureTime(TMeasureTimeKind AMeasureTimeKind);
  virtual ~TMeasureTime();
  TMeasureTime(const TMeasureTime&) = delete;
  TMeasureTime& operator=(const TMeasureTime&) = delete;

  // Releases all entries of this measurer.
  virtual void Clear();
  // A copy of the entry list, oldest first.
  QList<TMeasureTimeDataPtr> ListData() const;
  TMeasureTimeKind MeasureTimeKind() const { return FMeasureTimeKind; }

  // Begins an operation: a new operation identifier, then a "START" entry.
  static void Start(TComponent* AControl, const QString& AMessage, bool AIsVisible = true);
  // Ends an operation: Idle, then a new operation identifier.
  static void Finish(TComponent* AControl);
  static TMeasureTimeDataPtr Add(TComponent* AControl, const QString& AMessage, TMeasureTimeAddId AMeasueID,
                                 bool AIsVisible = true);
  static TMeasureTimeDataPtr Add(TComponent* AControl, const QString& AMessage, const QString& AMessageDet,
                                 TMeasureTimeAddId AMeasueID, bool AIsVisible = true);
  // The application became idle: ends the running step with a zero-length idle entry,
  // or stops the idle entry opened by the previous call.
  static void Idle();
  // Ends the running step with a finish entry and leaves a bare open entry behind.
  static void MeasureDuration(TComponent* AControl);
  // The identifier of a component (or of its owner form), kept for its life; a new
  // identifier for no component.
  static QString ReturnGUID(TComponent* AObject, bool AFindOwnerForm);

  // Records an entry in every measurer; null when nothing is recorded.
  static TMeasureTimeDataPtr AddEntry(TComponent* AControl, const QString& AMessage, const QString& ADetail,
                                      TMeasureTimeAddId AMeasureID, bool AIsVisible);
  // Ends, in every measurer, the newest entry of the thread that created Entry.
  static void StopPrevious(const TMeasureTimeDataPtr& Entry, TDateTime t);

private:
  QList<TMeasureTimeDataPtr> FListData;
  TMeasureTimeKind FMeasureTimeKind;
};

// ---- Unit-level state ----

// Measurers that exist now.
int MeasurerCount();
// Identifier of the current operation.
QString CurrentOperationGUID();
// The idle entry opened by the last Idle, or null.
TMeasureTimeDataPtr IdleEntry();
// Components whose entries are not recorded; a destroyed component drops out.
void MeasureExcludedAdd(TComponent* AComponent);
void MeasureExcludedRemove(TComponent* AComponent);
void MeasureExcludedClear();
// Identifier components alive now.
int MeasureGUIDCount();
// A new identifier: 36 characters, 8-4-4-4-12 hexadecimal digits, no braces.
QString NewGUIDText();
