#pragma once
// TvxDataset: the library's SQL query dataset. The platform's query dataset with the
// library's policies over it:
// - it binds to a database component (SetDatabase takes the calling thread's
//   connection) and forgets it when that component is destroyed;
// - opening runs the SQL-wait cursor, optional tracing (TraceSQL, OperationTraceHook)
//   and failure reporting (OperationErrorHook); a failed open is written to the log
//   and dropped, leaving the dataset closed, unless DontHandleException is set;
// - before opening the SQL text goes through the Unicode rewrite and the database
//   component's fetch-all policy applies; after opening number fields get the number
//   entry handler and every field becomes writable and not required;
// - Post can run inside its own named transaction (AutoTransactOnPost);
// - Execute runs a batch that returns no rows;
// - RebuildFieldsBeforeOpen creates the data fields anew from the statement's columns
//   before every open, keeping each field's formats, label and handlers;
// - blob, memo and graphic fields are read through the decompressing blob stream
//   (TCBlobStream), so compressed and plain stored values both read as their content;
//   with CompressBlobs (or per field through OnGetCompressionOptions) they are written
//   compressed. Memo fields cannot take compressed data (their column holds text) and
//   refuse to be written with compression on.
//
// The tool's road: create without owner, SetDatabase, SQL().SetText(...), then Open and
// First / Eof / FieldByName / Next / Close, or Execute; free it before the database.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/vxCBlob.h"
#include "component/log/vxlog.h"
#include "component/vxdatabase/vxFieldServices.h"
#include "component/vxdatabase/vxMSQuery.h"
#include "component/vxdatabase/vxViewUpdate.h"
#include "platform/StringList.h"
#include "platform/Variant.h"

class TvxDatabase;
class TvxDataset;

using TAfterPostExEvent = std::function<void(TDataSet* DataSet, bool AFromError)>;
using TGetCompressionOptionsEvent =
    std::function<void(TField* Field, bool& ACompressBlobs, TvxCompressionAlgorithm& ACompressionAlg,
                       TvxCompressionLevel& ACompressionLevel)>;

// ---- Unit-level hooks a host program may assign (all unset in the tool) ----

// When true, SQL steps write operation entries to the application log.
extern bool TraceSQL;
using TOperationTraceHook = std::function<void(TComponent* Sender, const QString& Operation, const QString& Text,
                                               int64_t ElapsedMs, uint32_t StartTick)>;
using TOperationErrorHook = std::function<void(const Exception& E, TComponent* Sender, const QString& Text,
                                               int64_t ElapsedMs, uint32_t StartTick, const QString& Caption)>;
using TBeforeEditHook = std::function<void(TDataSet* DataSet)>;
// A failing delete (see vxViewUpdate.h): the host sets Action (0 raise, 1 abort silently,
// other values drop the error); the last two arguments are always 0.
using TUpdateErrorHook = std::function<void(TDataSet* DataSet, const Exception& E, uint8_t& Action, int, int)>;
// Receives every traced step with its duration.
extern TOperationTraceHook OperationTraceHook;
// Receives each failure of opening a dataset before it is handled.
extern TOperationErrorHook OperationErrorHook;
// Called before a dataset enters edit state.
extern TBeforeEditHook BeforeEditHook;
extern TUpdateErrorHook UpdateErrorHook;
// While true, UpdateErrorHook is not called.
extern bool UpdateErrorHookOff;

// Call the two report hooks when they are assigned.
void CallOperationTraceHook(TComponent* Sender, const QString& Operation, const QString& Text, int64_t ElapsedMs,
                            uint32_t StartTick);
void CallOperationErrorHook(const Exception& E, TComponent* Sender, const QString& Text, int64_t ElapsedMs,
                            uint32_t StartTick, const QString& Caption);
// The system tick count in milliseconds, 32 bits (wraps after 49 days).
uint32_t SystemTickCount32();


class TvxDataset : public TvxDatasetBase, public IvxLogSender {
public:
  explicit TvxDataset(TComponent* AOwner = nullptr);
  ~TvxDataset() override;

  // --- binding ---
  TvxDatabase* Database() const { return FDatabase; }
  // Binds to Value and takes its connection for the calling thread; nothing keeps
  // the connection as it is.
  void SetDatabase(TvxDatabase* Value);

  // --- opening, executing, posting ---
  void SetActive(bool Value) override;
  void Execute() override;
  void Post() override;
  void UnPrepare() override;
  void SetFetchAll(bool Value) override;

  // --- properties of the library ---
  const QString& UpdatingTable() const { return FUpdatingTable; }
  void SetUpdatingTable(const QString& v);
  const QString& KeyFields() const { return FKeyFields; }
  void SetKeyFields(const QString& v) { FKeyFields = v; }
  TStringList& PrimaryColNames() { return FPrimaryColNames; }
  void SetPrimaryColNames(const TStrings& v) { FPrimaryColNames.Assign(v); }
  bool Cached() const { return FCached; }
  void SetCached(bool v) { FCached = v; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool v) { FRequestLive = v; }
  bool LocateInsert() const { return FLocateInsert; }
  void SetLocateInsert(bool v) { FLocateInsert = v; }
  bool AddRowidToSQL() const { return FAddRowidToSQL; }
  void SetAddRowidToSQL(bool v) { FAddRowidToSQL = v; }
  TStringList& slTag() { return FSlTag; }
  void SetslTag(const TStrings& v) { FSlTag.Assign(v); }
  bool ORACompatibility() const { return FORACompatibility; }
  void SetORACompatibility(bool v) { FORACompatibility = v; }
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool v) { FAutoCalcFields = v; }
  const QString& RITable() const { return FRITable; }
  void SetRITable(const QString& v) { FRITable = v; }
  bool DontHandleException() const { return FDontHandleException; }
  void SetDontHandleException(bool v) { FDontHandleException = v; }
  const QString& LastError() const { return FLastError; }
  void SetLastError(const QString& v) { FLastError = v; }
  bool RebuildFieldsBeforeOpen() const { return FRebuildFields; }
  void SetRebuildFieldsBeforeOpen(bool v) { FRebuildFields = v; }
  bool FieldNamesToUpperCase() const { return FFieldNamesToUpperCase; }
  void SetFieldNamesToUpperCase(bool v) { FFieldNamesToUpperCase = v; }
  TStatementTypes IgnoreSQL() const { return FIgnoreSQL; }
  void SetIgnoreSQL(TStatementTypes v);
  bool FloatFormatFix() const { return FFloatFormatFix; }
  void SetFloatFormatFix(bool v) { FFloatFormatFix = v; }
  bool AutoTransactOnPost() const { return FAutoTransactOnPost; }
  void SetAutoTransactOnPost(bool v) { FAutoTransactOnPost = v; }
  int TransactionCount() const { return FTransactionCount; }
  void SetTransactionCount(int v) { FTransactionCount = v; }
  TStringList* slFieldsChangePKey() const { return FFieldsChangePKey.get(); }
  void SetslFieldsChangePKey(TStringList* v) { FFieldsChangePKey.reset(v); }
  TStringList& SQLLock() { return *FSQLLock; }
  void SetSQLLock(TStringList* v) { if (v) FSQLLock.reset(v); }
  TvxDatasetViewUpdate* ViewUpdate() const { return FViewUpdate; }
  void SetViewUpdate(TvxDatasetViewUpdate* v);
  bool CompressBlobs() const { return FCompressBlobs; }
  void SetCompressBlobs(bool v) { FCompressBlobs = v; }
  TvxCompressionAlgorithm CompressionAlg() const { return FCompressionAlg; }
  // Algorithms that are not built are refused ("BZIP compression not defined", ...).
  void SetCompressionAlg(TvxCompressionAlgorithm v);
  TvxCompressionLevel CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(TvxCompressionLevel v) { FCompressionLevel = v; }
  bool VisualActive() const { return FVisualActive; }
  void SetVisualActive(bool v) { FVisualActive = v; }
  bool ExecuteAs_RLS_ALL() const { return FExecuteAs_RLS_ALL; }
  void SetExecuteAs_RLS_ALL(bool v) { FExecuteAs_RLS_ALL = v; }
  bool Editable() const { return !ReadOnly(); }
  void SetEditable(bool v) { SetReadOnly(!v); }
  bool AbortPostFlag() const { return FAbortPost; }
  bool AbortDeleteFlag() const { return FAbortDelete; }
  void AbortPost() { FAbortPost = true; }
  void AbortDelete() { FAbortDelete = true; }
  // Number entry helpers while open.
  const TSetTextHelperList& HelperList() const { return FHelperList; }

  // --- platform options as the library exposes them ---
  bool NonBlocking() const { return Options().NonBlocking; }
  void SetNonBlocking(bool v) { Options().NonBlocking = v; }
  bool DetailDelay() const { return Options().DetailDelay; }
  void SetDetailDelay(bool v) { Options().DetailDelay = v; }
  bool LocalMasterDetail() const { return Options().LocalMasterDetail; }
  void SetLocalMasterDetail(bool v) { Options().LocalMasterDetail = v; }
  bool StrictUpdate() const { return Options().StrictUpdate; }
  void SetStrictUpdate(bool v) { Options().StrictUpdate = v; }
  bool QueryRecCount() const { return Options().QueryRecCount; }
  // Always stays false.
  void SetQueryRecCount(bool) { Options().QueryRecCount = false; }
  bool TrimFixedChar() const { return Options().TrimFixedChar; }
  // Always stays true.
  void SetTrimFixedChar(bool) { Options().TrimFixedChar = true; }
  bool TrimVarChar() const { return Options().TrimVarChar; }
  // Always stays true.
  void SetTrimVarChar(bool) { Options().TrimVarChar = true; }

  // --- operations ---
  void SetParam(const QString& AParamName, const QString& AParamValue);
  void SetParam(const QString& AParamName, int AParamValue);
  void OraLobOptions(bool) {}
  int GetIdentity(const QString& ATable = QString());

  // --- key change procedures (vxKeyChange.cpp) ---
  // The value of the Tag bit that marks a changed key (on the dataset and the field).
  static constexpr intptr_t KeyChangedTag = 32;
  // Reads the changeable keys of RITable and their procedures once (see the file).
  void LoadKeyChangeMap();
  // Marks the changed key fields before a post.
  void DetectKeyChange();
  // Runs the procedures of the changed keys after the update ran.
  void RunKeyChangeProcedures();
  // True without a map, or when a key without procedure changed.
  bool AllowRIUpdate() const;
  void SwitchExecuteAsRLS(bool On);
  // Copies the library's settings (not the binding: the copy binds to DefaultDatabase).
  void AssignTo(TvxDataset* Dest) const;
  // Drops the data fields and creates them from the statement's columns as the server
  // describes them (without running the statement), with their saved settings.
  virtual void RebuildFields();
  virtual void DoAfterPostEx(TDataSet* Sender, bool AFromError);
  // Blob, memo and graphic fields.
  bool CanCompressField(const TField* Field) const { return IsCompressibleField(Field); }
  // The field's stored value through the compressed blob stream (see the top).
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;

  TAfterPostExEvent AfterPostEx;
  TGetCompressionOptionsEvent OnGetCompressionOptions;

  // IvxLogSender
  QString LogUpdatingTable() const override { return FUpdatingTable; }
  QStringList LogSQLLines() const override { return SQL().ToStringList(); }

  QString ClassName() const override { return QStringLiteral("TvxDataset"); }

protected:
  void DoBeforeOpen() override;
  void OpenCursor() override;
  void DoAfterOpen() override;
  void DoBeforeClose() override;
  void DoBeforeEdit() override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoBeforeUpdateExecute(TStatementTypes StatementTypes, TParams& AParams) override;
  void DoAfterUpdateExecute(TStatementTypes StatementTypes, TParams& AParams) override;
  std::unique_ptr<TMSDataSetService> CreateDataSetService() override;
  void CreateFields() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  void SetActiveTraced(bool Value);
  // The database component the key change procedures run on (see vxKeyChange.cpp).
  TvxDatabase* KeyChangeDatabase() const;

  TvxDatasetViewUpdate* FViewUpdate = nullptr;
  QString FUpdatingTable;
  QString FKeyFields;
  TvxDatabase* FDatabase = nullptr;
  TStringList FPrimaryColNames;
  bool FCached = false;
  bool FRequestLive = false;
  bool FLocateInsert = false;
  bool FAddRowidToSQL = false;
  TStringList FSlTag;
  bool FORACompatibility = true;
  bool FAutoCalcFields = false;
  QString FRITable;
  bool FDontHandleException = false;
  QString FLastError;
  bool FRebuildFields = false;
  bool FFieldNamesToUpperCase = false;
  TStatementTypes FIgnoreSQL;
  bool FFloatFormatFix = true;
  TSetTextHelperList FHelperList;
  bool FAbortPost = false;
  bool FAbortDelete = false;
  bool FAutoTransactOnPost = false;
  int FTransactionCount = 0;
  std::unique_ptr<TStringList> FFieldsChangePKey;
  std::unique_ptr<TStringList> FSQLLock;
  TvxCompressionAlgorithm FCompressionAlg = caZLIB;
  TvxCompressionLevel FCompressionLevel = clNormal;
  bool FCompressBlobs = false;
  bool FVisualActive = true;
  bool FExecuteAs_RLS_ALL = false;
};
