#pragma once
// The registry of host hooks. The library runs inside larger host programs and asks
// them, through this registry, for the few answers only a host can give
// (configuration values, key translations, filter storage, report queries,
// navigator preferences, test-automation logging, the SQL Server provider, Unicode
// mode). The host fills the write slots; the library calls the queries, each of
// which has a fixed answer while its slot is empty. One registry serves the process:
// RedirectedFunctions().

#include <QChar>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <mutex>

#include "platform/Component.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

class QWidget;
class TDataSet;

// The SQL Server client providers a connection can be opened through.
enum TMSProvider { prAuto, prSQL, prNativeClient, prCompact, prDirect, prMSOLEDB };

// The kinds of message dialog a host's dialog function is asked for.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

using TNotifyEvent = std::function<void(TComponent* Sender)>;

// Answers the host gives to a dialog before it is shown (test automation, scripted
// runs). The registry owns the response written into it.
class TvxDialogResponse : public TComponent {
public:
  explicit TvxDialogResponse(TComponent* AOwner = nullptr) : TComponent(AOwner) {}

  const QString& Caption() const { return FCaption; }
  void SetCaption(const QString& v) { FCaption = v; }
  const Variant& Value() const { return FValue; }
  void SetValue(const Variant& v) { FValue = v; }
  bool Functional() const { return FFunctional; }
  void SetFunctional(bool v) { FFunctional = v; }
  QWidget* Parent() const { return FParent; }
  void SetParent(QWidget* v) { FParent = v; }

  QString ClassName() const override { return QStringLiteral("TvxDialogResponse"); }

private:
  QString FCaption;
  Variant FValue;
  bool FFunctional = false;
  QWidget* FParent = nullptr;
};

// What the report hooks receive: which object, language and document type the
// report menu is built for, and the forms it applies to.
struct TvxReportGenerateTreeData {
  QString ObjectId;
  QString Language;
  QString DocType;
  TNotifyEvent OnClickEvent;
  bool ReportIsTreeFormName = false;
  bool DeleteAddedReportMenuItems = false;
  QString FormNamesCommaText;
  QString FormNamesIVRACommaText;
  QChar FormNamesDelimiter;

  // Sets the defaults; FormNamesIVRACommaText keeps its value.
  void InitReportData();
  // FormNamesCommaText with every "," replaced by ADelimiter.
  QString FormNamesText(QChar ADelimiter) const;
  // FormNamesIVRACommaText lower-cased, without the items Budget and TBudget, joined by ADelimiter.
  QString IvraFormNamesText(QChar ADelimiter) const;
};

// Answers of the two integer queries while the host has not supplied them.
constexpr int DefaultCurrencyYearsInTheFuture = 0;
constexpr int DefaultNavigatorSearchDelay = 500;

class TRedirectedFunctions : public TComponent {
public:
  using TIniReadString = std::function<QString(const QString& AListName, const QString& AKey, const QString& ADefault)>;
  using TKeyTranslate = std::function<QString(const QString& AKey)>;
  using TFilterStore = std::function<void(TComponent* aParentComponent, QString& aFilterStorage, bool& aSuccess)>;
  using TControlQuery = std::function<bool(QWidget* AControl)>;
  using TBoolQuery = std::function<bool()>;
  using TIntQuery = std::function<int()>;
  using TGDPRAddLookup = std::function<void(TComponent* AOwner, TDataSet* ADataset, const QString& AKey)>;
  using TReportQuery = std::function<TDataSet*(TvxReportGenerateTreeData& AData)>;
  using TAutotestLogSQL = std::function<void(const QString& ASQL, const QString& AParams, const QString& AGroup,
                                             const QString& ADatasetName, const QString& ACaption,
                                             const QString& AOwnerName, const QString& AOwnerClassName,
                                             TDateTime ADuration, TDateTime ADurationTotal, int AnGroup,
                                             const QString& AGUID)>;
  using TWorkflowForComponent = std::function<int(TComponent* AComponent)>;
  using TOpenHelpWebUrl = std::function<void(int AHelpContext)>;
  using TShowSQLDesigntimeEditor = std::function<bool(const QString& ACaption, QString& ASQL)>;
  using TShowWideStringDesigntimeEditor = std::function<bool(QString& AString)>;
  using TDialogReturn = std::function<int(const QString& ATitle, const QString& AMessage, const QString& AExt,
                                          TMsgDlgType DlgType, const QStringList& Buttons)>;
  using TQUORDialogReturn = std::function<int(int HlpCtx, const QString& sPars, int AType, int AButtons,
                                              const QString& Msg)>;

  explicit TRedirectedFunctions(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
  ~TRedirectedFunctions() override;

  QString ClassName() const override { return QStringLiteral("TRedirectedFunctions"); }

  // Host side: each call replaces what an earlier one supplied; an empty hook clears the slot.
  void WriteIniReadString(TIniReadString v);
  void WriteGetKeyfromKeyView(TKeyTranslate v);
  void WriteGetKeyViewFromKey(TKeyTranslate v);
  void WriteFilterSave(TFilterStore v);
  void WriteFilterGet(TFilterStore v);
  void WriteIsNavigatorDocTypeForm(TControlQuery v);
  void WriteIsNavigatorInternalDS(TControlQuery v);
  void WriteIsNavigatorDescendingOrder(TControlQuery v);
  void WriteIsLookupMatchAnyWord(TBoolQuery v);
  void WriteIsAutotest(TBoolQuery v);
  void WriteGDPRAuthPersData(TBoolQuery v);
  void WriteGDPRAddLookup(TGDPRAddLookup v);
  void WriteNotifyActiveControlChanged(TNotifyEvent v);
  void WriteReportTreeQuery(TReportQuery v);
  void WriteReportListQuery(TReportQuery v);
  void WriteAutotestLogSQL(TAutotestLogSQL v);
  void WriteFindAndRunWorkflowForComponent(TWorkflowForComponent v);
  void WriteOpenHelpWebUrl(TOpenHelpWebUrl v);
  void WriteCurrencyYearsInTheFuture(TIntQuery v);
  void WriteNavigatorSearchDelay(TIntQuery v);
  void WriteIsUnicode(bool v) { FIsUnicode = v; }
  void WriteTouchScreen(bool v) { FTouchScreen = v; }
  void WriteIsAutomationServer(bool v) { FIsAutomationServer = v; }
  void WriteSQLProvider(TMSProvider v) { FSQLProvider = v; }
  // Frees the response registered before (after switching its Functional off) and
  // registers AResponse, which may be null. The registry forgets a registered response
  // that is destroyed elsewhere.
  void WriteDialogResponse(TvxDialogResponse* AResponse);

  // Library side: every query is safe at any time and from any thread.
  QString RIniReadString(const QString& AListName, const QString& AKey, const QString& ADefault) const;
  QString GetKeyFromKeyView(const QString& AKey) const;
  QString GetKeyViewFromKey(const QString& AKey) const;
  void FilterSave(TComponent* aParentComponent, QString& aFilterStorage, bool& aSuccess) const;
  void FilterGet(TComponent* aParentComponent, QString& aFilterStorage, bool& aSuccess) const;
  bool IsNavigatorDocTypeForm(QWidget* AControl) const;
  bool IsNavigatorInternalDS(QWidget* AControl) const;
  bool IsNavigatorDescendingOrder(QWidget* AControl) const;
  bool IsNavigatorYearOrder() const;
  bool IsLookupMatchAnyWord() const;
  bool IsAutotest() const;
  bool GDPRAuthPersData() const;
  void GDPRAddLookup(TComponent* AOwner, TDataSet* ADataset, const QString& AKey) const;
  void NotifyActiveControlChanged(TComponent* ASender) const;
  TDataSet* ReportTreeQuery(TvxReportGenerateTreeData& AData) const;
  TDataSet* ReportListQuery(TvxReportGenerateTreeData& AData) const;
  void AutotestLogSQL(const QString& ASQL, const QString& AParams, const QString& AGroup, const QString& ADatasetName,
                      const QString& ACaption, const QString& AOwnerName, const QString& AOwnerClassName,
                      TDateTime ADuration, TDateTime ADurationTotal, int AnGroup, const QString& AGUID) const;
  int FindAndRunWorkflowForComponent(TComponent* AComponent) const;
  void vxOpenHelpWebUrl(int AHelpContext) const;
  int CurrencyYearsInTheFuture() const;
  int NavigatorSearchDelay() const;
  bool IsUnicode() const { return FIsUnicode; }
  bool IsTouchScreen() const { return FTouchScreen; }
  bool IsAutomationServer() const { return FIsAutomationServer; }
  TMSProvider SQLProvider() const { return FSQLProvider; }
  // True, with the registered response, only while one is registered that is neither
  // being loaded nor being destroyed; otherwise false and AResponse null.
  bool DialogResponse(TvxDialogResponse*& AResponse) const;

  // Stored for other code; the registry does not call them.
  TShowSQLDesigntimeEditor ShowSQLDesigntimeEditor() const;
  void SetShowSQLDesigntimeEditor(TShowSQLDesigntimeEditor v);
  TShowWideStringDesigntimeEditor ShowWideStringDesigntimeEditor() const;
  void SetShowWideStringDesigntimeEditor(TShowWideStringDesigntimeEditor v);
  TDialogReturn DialogReturn() const;
  void SetDialogReturn(TDialogReturn v);
  TQUORDialogReturn QUORDialogReturn() const;
  void SetQUORDialogReturn(TQUORDialogReturn v);

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  template <class T> T Get(const T& slot) const {
    std::lock_guard<std::mutex> lock(FLock);
    return slot;
  }
  template <class T> void Put(T& slot, T v) {
    std::lock_guard<std::mutex> lock(FLock);
    slot = std::move(v);
  }

  mutable std::mutex FLock;
  TIniReadString FIniReadString;
  TKeyTranslate FGetKeyFromKeyView;
  TKeyTranslate FGetKeyViewFromKey;
  TFilterStore FFilterSave;
  TFilterStore FFilterGet;
  TControlQuery FIsNavigatorDocTypeForm;
  TControlQuery FIsNavigatorInternalDS;
  TControlQuery FIsNavigatorDescendingOrder;
  TBoolQuery FIsLookupMatchAnyWord;
  TBoolQuery FIsAutotest;
  TBoolQuery FGDPRAuthPersData;
  TGDPRAddLookup FGDPRAddLookup;
  TNotifyEvent FNotifyActiveControlChanged;
  TReportQuery FReportTreeQuery;
  TReportQuery FReportListQuery;
  TAutotestLogSQL FAutotestLogSQL;
  TWorkflowForComponent FFindAndRunWorkflowForComponent;
  TOpenHelpWebUrl FOpenHelpWebUrl;
  TIntQuery FCurrencyYearsInTheFuture;
  TIntQuery FNavigatorSearchDelay;
  TShowSQLDesigntimeEditor FShowSQLDesigntimeEditor;
  TShowWideStringDesigntimeEditor FShowWideStringDesigntimeEditor;
  TDialogReturn FDialogReturn;
  TQUORDialogReturn FQUORDialogReturn;
  std::atomic<bool> FIsUnicode{false};
  std::atomic<bool> FTouchScreen{false};
  std::atomic<bool> FIsAutomationServer{false};
  std::atomic<TMSProvider> FSQLProvider{prAuto};
  TvxDialogResponse* FDialogResponse = nullptr;
};

// The process-wide registry, created on first call and freed at exit.
TRedirectedFunctions* RedirectedFunctions();
