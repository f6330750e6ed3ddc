#pragma once
// TvxScript: runs a block of SQL text (typically statements that return no rows) on a
// database component, as one batch through an inner platform query, with the
// library's tracing, the SQL-wait cursor and the Unicode rewrite of the text. It has
// no failure policy of its own: every server error reaches the caller.
//
//   std::unique_ptr<TvxScript> s(db->CreateScript());
//   s->SQL()->SetText("update t set a = 1 where b = 2; delete from u where c = 3");
//   s->Execute();
//   int64_t n = s->RowsAffected();
//
// A script made by CreateScript of a component whose connection type is not ctSDAC has
// no inner query: SQL() is null, Execute runs nothing, RowsAffected is -1.
// The script does not watch its database component: it must not be used after the
// component is gone.

#include <QString>
#include <optional>

#include "component/vxdatabase/vxDatabase.h"
#include "platform/Component.h"
#include "platform/StringList.h"
#include "platform/odbc/MSDataSet.h"

namespace vxScriptDetail {
// Set by TvxDatabase::CreateScript on the calling thread while it constructs a script:
// the component's connection type.
extern thread_local std::optional<TvxconnType> CreatingFor;
}  // namespace vxScriptDetail

class TvxScript : public TComponent {
public:
  explicit TvxScript(TComponent* AOwner = nullptr);

  // The inner query's text; null without inner query.
  TStringList* SQL() { return FScript ? &FScript->SQL() : nullptr; }
  void SetSQL(const TStrings& ALines);
  TMacros* Macros() { return FScript ? &FScript->Macros() : nullptr; }
  TMacro* FindMacro(const QString& AName) { return FScript ? FScript->FindMacro(AName) : nullptr; }
  TMacro* MacroByName(const QString& AName) { return FScript ? &FScript->MacroByName(AName) : nullptr; }
  bool Debug() const { return FScript && FScript->Debug(); }
  void SetDebug(bool v) {
    if (FScript) FScript->SetDebug(v);
  }
  TvxDatabase* Database() const { return FDatabase; }
  // Binds and gives the inner query the component's connection for the calling thread.
  void SetDatabase(TvxDatabase* Value);
  bool ORACompatibility() const { return FORACompatibility; }
  void SetORACompatibility(bool v) { FORACompatibility = v; }
  bool VisualActive() const { return FVisualActive; }
  void SetVisualActive(bool v) { FVisualActive = v; }
  // The inner query's dataset (null without one), for its messages and row counts.
  TMSQuery* Query() const { return FScript; }

  void Execute();
  // Rows the last Execute affected (the server's count); -1 without inner query.
  int64_t RowsAffected() const { return FScript ? FScript->RowsAffected() : -1; }
  int ErrorOffset() const { return 0; }

  QString ClassName() const override { return QStringLiteral("TvxScript"); }

private:
  TvxDatabase* FDatabase = nullptr;
  TMSQuery* FScript = nullptr;   // owned as a component of this one
  bool FORACompatibility = false;
  bool FVisualActive = true;
};
