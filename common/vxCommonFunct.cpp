#include "common/vxCommonFunct.h"

#include <memory>

// ---- TvxReportGenerateTreeData ----

void TvxReportGenerateTreeData::InitReportData() {
  FormNamesDelimiter = QLatin1Char(';');
  ReportIsTreeFormName = true;
  DeleteAddedReportMenuItems = true;
  ObjectId.clear();
  Language.clear();
  DocType.clear();
  FormNamesCommaText.clear();
  OnClickEvent = nullptr;
}

QString TvxReportGenerateTreeData::FormNamesText(QChar ADelimiter) const {
  QString result = FormNamesCommaText;
  result.replace(QLatin1Char(','), ADelimiter);
  return result;
}

QString TvxReportGenerateTreeData::IvraFormNamesText(QChar ADelimiter) const {
  QStringList items = FormNamesIVRACommaText.toLower().split(QLatin1Char(','));
  for (const QString& drop : {QStringLiteral("Budget"), QStringLiteral("TBudget")})
    items.removeIf([&](const QString& item) { return item.compare(drop, Qt::CaseInsensitive) == 0; });
  QString result = items.join(QLatin1Char(','));
  result.replace(QLatin1Char(','), ADelimiter);
  return result;
}

// ---- TRedirectedFunctions ----

TRedirectedFunctions::~TRedirectedFunctions() {
  // The last response registered stays alive: whoever created it decides its end.
  std::lock_guard<std::mutex> lock(FLock);
  if (FDialogResponse) RemoveFreeNotification(FDialogResponse);
  FDialogResponse = nullptr;
}

void TRedirectedFunctions::WriteIniReadString(TIniReadString v) { Put(FIniReadString, std::move(v)); }
void TRedirectedFunctions::WriteGetKeyfromKeyView(TKeyTranslate v) { Put(FGetKeyFromKeyView, std::move(v)); }
void TRedirectedFunctions::WriteGetKeyViewFromKey(TKeyTranslate v) { Put(FGetKeyViewFromKey, std::move(v)); }
void TRedirectedFunctions::WriteFilterSave(TFilterStore v) { Put(FFilterSave, std::move(v)); }
void TRedirectedFunctions::WriteFilterGet(TFilterStore v) { Put(FFilterGet, std::move(v)); }
void TRedirectedFunctions::WriteIsNavigatorDocTypeForm(TControlQuery v) { Put(FIsNavigatorDocTypeForm, std::move(v)); }
void TRedirectedFunctions::WriteIsNavigatorInternalDS(TControlQuery v) { Put(FIsNavigatorInternalDS, std::move(v)); }
void TRedirectedFunctions::WriteIsNavigatorDescendingOrder(TControlQuery v) {
  Put(FIsNavigatorDescendingOrder, std::move(v));
}
void TRedirectedFunctions::WriteIsLookupMatchAnyWord(TBoolQuery v) { Put(FIsLookupMatchAnyWord, std::move(v)); }
void TRedirectedFunctions::WriteIsAutotest(TBoolQuery v) { Put(FIsAutotest, std::move(v)); }
void TRedirectedFunctions::WriteGDPRAuthPersData(TBoolQuery v) { Put(FGDPRAuthPersData, std::move(v)); }
void TRedirectedFunctions::WriteGDPRAddLookup(TGDPRAddLookup v) { Put(FGDPRAddLookup, std::move(v)); }
void TRedirectedFunctions::WriteNotifyActiveControlChanged(TNotifyEvent v) {
  Put(FNotifyActiveControlChanged, std::move(v));
}
void TRedirectedFunctions::WriteReportTreeQuery(TReportQuery v) { Put(FReportTreeQuery, std::move(v)); }
void TRedirectedFunctions::WriteReportListQuery(TReportQuery v) { Put(FReportListQuery, std::move(v)); }
void TRedirectedFunctions::WriteAutotestLogSQL(TAutotestLogSQL v) { Put(FAutotestLogSQL, std::move(v)); }
void TRedirectedFunctions::WriteFindAndRunWorkflowForComponent(TWorkflowForComponent v) {
  Put(FFindAndRunWorkflowForComponent, std::move(v));
}
void TRedirectedFunctions::WriteOpenHelpWebUrl(TOpenHelpWebUrl v) { Put(FOpenHelpWebUrl, std::move(v)); }
void TRedirectedFunctions::WriteCurrencyYearsInTheFuture(TIntQuery v) { Put(FCurrencyYearsInTheFuture, std::move(v)); }
void TRedirectedFunctions::WriteNavigatorSearchDelay(TIntQuery v) { Put(FNavigatorSearchDelay, std::move(v)); }

void TRedirectedFunctions::WriteDialogResponse(TvxDialogResponse* AResponse) {
  TvxDialogResponse* previous;
  {
    std::lock_guard<std::mutex> lock(FLock);
    previous = FDialogResponse;
    if (previous == AResponse) return;
    if (previous) RemoveFreeNotification(previous);
    FDialogResponse = nullptr;
  }
  if (previous) {
    previous->SetFunctional(false);
    delete previous;   // NOLINT(cppcoreguidelines-owning-memory): the component owns the response it was given
  }
  std::lock_guard<std::mutex> lock(FLock);
  FDialogResponse = AResponse;
  if (AResponse) FreeNotification(AResponse);
}

void TRedirectedFunctions::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove) return;
  std::lock_guard<std::mutex> lock(FLock);
  if (AComponent == FDialogResponse) FDialogResponse = nullptr;
}

bool TRedirectedFunctions::DialogResponse(TvxDialogResponse*& AResponse) const {
  std::lock_guard<std::mutex> lock(FLock);
  AResponse = nullptr;
  if (!FDialogResponse || FDialogResponse->IsLoading() || FDialogResponse->IsDestroying()) return false;
  AResponse = FDialogResponse;
  return true;
}

QString TRedirectedFunctions::RIniReadString(const QString& AListName, const QString& AKey,
                                             const QString& ADefault) const {
  auto hook = Get(FIniReadString);
  return hook ? hook(AListName, AKey, ADefault) : ADefault;
}

QString TRedirectedFunctions::GetKeyFromKeyView(const QString& AKey) const {
  auto hook = Get(FGetKeyFromKeyView);
  return hook ? hook(AKey) : AKey;
}

QString TRedirectedFunctions::GetKeyViewFromKey(const QString& AKey) const {
  auto hook = Get(FGetKeyViewFromKey);
  return hook ? hook(AKey) : AKey;
}

void TRedirectedFunctions::FilterSave(TComponent* aParentComponent, QString& aFilterStorage, bool& aSuccess) const {
  if (auto hook = Get(FFilterSave)) hook(aParentComponent, aFilterStorage, aSuccess);
}

void TRedirectedFunctions::FilterGet(TComponent* aParentComponent, QString& aFilterStorage, bool& aSuccess) const {
  if (auto hook = Get(FFilterGet)) hook(aParentComponent, aFilterStorage, aSuccess);
}

bool TRedirectedFunctions::IsNavigatorDocTypeForm(QWidget* AControl) const {
  auto hook = Get(FIsNavigatorDocTypeForm);
  return hook ? hook(AControl) : false;
}

bool TRedirectedFunctions::IsNavigatorInternalDS(QWidget* AControl) const {
  auto hook = Get(FIsNavigatorInternalDS);
  return hook ? hook(AControl) : false;
}

bool TRedirectedFunctions::IsNavigatorDescendingOrder(QWidget* AControl) const {
  auto hook = Get(FIsNavigatorDescendingOrder);
  return hook ? hook(AControl) : false;
}

bool TRedirectedFunctions::IsNavigatorYearOrder() const {
  return RIniReadString(QStringLiteral("ProgramC"), QStringLiteral("NoNavigatorYearOrder"), QStringLiteral("F")) ==
         QLatin1String("0");
}

bool TRedirectedFunctions::IsLookupMatchAnyWord() const {
  auto hook = Get(FIsLookupMatchAnyWord);
  return hook ? hook() : false;
}

bool TRedirectedFunctions::IsAutotest() const {
  auto hook = Get(FIsAutotest);
  return hook ? hook() : false;
}

bool TRedirectedFunctions::GDPRAuthPersData() const {
  auto hook = Get(FGDPRAuthPersData);
  return hook ? hook() : true;
}

void TRedirectedFunctions::GDPRAddLookup(TComponent* AOwner, TDataSet* ADataset, const QString& AKey) const {
  if (auto hook = Get(FGDPRAddLookup)) hook(AOwner, ADataset, AKey);
}

void TRedirectedFunctions::NotifyActiveControlChanged(TComponent* ASender) const {
  if (auto hook = Get(FNotifyActiveControlChanged)) hook(ASender);
}

TDataSet* TRedirectedFunctions::ReportTreeQuery(TvxReportGenerateTreeData& AData) const {
  auto hook = Get(FReportTreeQuery);
  return hook ? hook(AData) : nullptr;
}

TDataSet* TRedirectedFunctions::ReportListQuery(TvxReportGenerateTreeData& AData) const {
  auto hook = Get(FReportListQuery);
  return hook ? hook(AData) : nullptr;
}

void TRedirectedFunctions::AutotestLogSQL(const QString& ASQL, const QString& AParams, const QString& AGroup,
                                          const QString& ADatasetName, const QString& ACaption,
                                          const QString& AOwnerName, const QString& AOwnerClassName,
                                          TDateTime ADuration, TDateTime ADurationTotal, int AnGroup,
                                          const QString& AGUID) const {
  if (auto hook = Get(FAutotestLogSQL))
    hook(ASQL, AParams, AGroup, ADatasetName, ACaption, AOwnerName, AOwnerClassName, ADuration, ADurationTotal,
         AnGroup, AGUID);
}

int TRedirectedFunctions::FindAndRunWorkflowForComponent(TComponent* AComponent) const {
  auto hook = Get(FFindAndRunWorkflowForComponent);
  return hook ? hook(AComponent) : 0;
}

void TRedirectedFunctions::vxOpenHelpWebUrl(int AHelpContext) const {
  if (auto hook = Get(FOpenHelpWebUrl)) hook(AHelpContext);
}

int TRedirectedFunctions::CurrencyYearsInTheFuture() const {
  auto hook = Get(FCurrencyYearsInTheFuture);
  return hook ? hook() : DefaultCurrencyYearsInTheFuture;
}

int TRedirectedFunctions::NavigatorSearchDelay() const {
  auto hook = Get(FNavigatorSearchDelay);
  return hook ? hook() : DefaultNavigatorSearchDelay;
}

TRedirectedFunctions::TShowSQLDesigntimeEditor TRedirectedFunctions::ShowSQLDesigntimeEditor() const {
  return Get(FShowSQLDesigntimeEditor);
}
void TRedirectedFunctions::SetShowSQLDesigntimeEditor(TShowSQLDesigntimeEditor v) {
  Put(FShowSQLDesigntimeEditor, std::move(v));
}
TRedirectedFunctions::TShowWideStringDesigntimeEditor TRedirectedFunctions::ShowWideStringDesigntimeEditor() const {
  return Get(FShowWideStringDesigntimeEditor);
}
void TRedirectedFunctions::SetShowWideStringDesigntimeEditor(TShowWideStringDesigntimeEditor v) {
  Put(FShowWideStringDesigntimeEditor, std::move(v));
}
TRedirectedFunctions::TDialogReturn TRedirectedFunctions::DialogReturn() const { return Get(FDialogReturn); }
void TRedirectedFunctions::SetDialogReturn(TDialogReturn v) { Put(FDialogReturn, std::move(v)); }
TRedirectedFunctions::TQUORDialogReturn TRedirectedFunctions::QUORDialogReturn() const {
  return Get(FQUORDialogReturn);
}
void TRedirectedFunctions::SetQUORDialogReturn(TQUORDialogReturn v) { Put(FQUORDialogReturn, std::move(v)); }

TRedirectedFunctions* RedirectedFunctions() {
  static std::unique_ptr<TRedirectedFunctions> instance = std::make_unique<TRedirectedFunctions>();
  return instance.get();
}
