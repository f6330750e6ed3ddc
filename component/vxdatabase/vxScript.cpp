/*
 * Runs a block of SQL through an inner platform query that exists only for an SDAC connection
 * type, or when no type was set by the creator. The constructor binds the script to
 * DefaultDatabase when one exists. Execute logs and hooks the text, applies the Unicode rewrite,
 * runs the batch, then logs the resulting text and hooks the record count with the elapsed
 * milliseconds.
 */
#include "component/vxdatabase/vxScript.h"

#include "component/log/vxMeasureTimeFunct.h"
#include "component/log/vxlog.h"
#include "component/vxdatabase/vxDataset.h"
#include "lib/vxLibSQL.h"

// One value per thread, so a script built on another thread at the same moment cannot see this
// thread's type; the constructor treats an empty value like ctSDAC.
thread_local std::optional<TvxconnType> vxScriptDetail::CreatingFor;

TvxScript::TvxScript(TComponent* AOwner) : TComponent(AOwner) {
  const std::optional<TvxconnType> creatingFor = vxScriptDetail::CreatingFor;
  if (!creatingFor || *creatingFor == ctSDAC) {
    FScript = new TMSQuery(this);
    FScript->Options().TrimFixedChar = true;
    FScript->Options().TrimVarChar = true;
  }
  // Without a DefaultDatabase the script stays unbound until SetDatabase is called.
  if (DefaultDatabase) SetDatabase(DefaultDatabase);
}

void TvxScript::SetSQL(const TStrings& ALines) {
  if (FScript) FScript->SQL().Assign(ALines);
}

void TvxScript::SetDatabase(TvxDatabase* Value) {
  FDatabase = Value;
  // Without an inner query only the pointer is kept.
  if (Value && FScript) FScript->SetConnection(Value->IntConnectionMS());
}

void TvxScript::Execute() {
  const QString text = FScript ? FScript->SQL().Text() : QString();
  if (TraceSQL) LogOperation(this, QStringLiteral("BeforeExecute"), QStringLiteral("SQL --> ") + text);
  const uint32_t startTick = SystemTickCount32();
  CallOperationTraceHook(this, QStringLiteral("Before Execute"), text, 0, startTick);
  const int64_t start = TickCountMs();
  TSQLWaitCursor cursor(FVisualActive);
  int count = 0;
  QString converted = text;
  // Only a positive result of NConvert writes the rewritten text back, so an unchanged batch is
  // not reassigned to the query.
  if (TvxSQL::NConvert(converted, QStringLiteral("TvxScript.Execute")) > 0 && FScript) FScript->SQL().SetText(converted);
  if (FScript) {
    FScript->Execute();
    // The count is used only by the after-trace.
    count = FScript->RecordCount();
  }
  // Read again after the run, so the after-log shows the rewritten batch.
  const QString after = FScript ? FScript->SQL().Text() : QString();
  if (TraceSQL) LogOperation(this, QStringLiteral("AfterExecute"), QStringLiteral("SQL --> ") + after);
  CallOperationTraceHook(this, QStringLiteral("After Execute"), QStringLiteral("Records: ") + QString::number(count),
                         TickCountMs() - start, startTick);
}
