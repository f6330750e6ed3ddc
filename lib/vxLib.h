#pragma once
// TvxLib: the library instance, one per process, holding the helper objects. It is
// created on first use of vxLib() (before any window in practice: the library's
// units touch it at start) and freed at process exit, its helpers in reverse order of
// creation. Of the desktop helpers, Shell, Comp and Dialogs sit between Vrn and SQL
// and Exprt after SQL; the bitmap, icon and date helpers (Graphics, Icons, DateUtils)
// are not built.

#include <QString>
#include <memory>

#include "lib/vxLibComp.h"
#include "lib/vxLibConvert.h"
#include "lib/vxLibDialogs.h"
#include "lib/vxLibExprt.h"
#include "lib/vxLibSQL.h"
#include "lib/vxLibShell.h"
#include "lib/vxLibStr.h"
#include "lib/vxLibVrn.h"
#include "platform/Component.h"

class TvxLib : public TComponent {
public:
  explicit TvxLib(TComponent* AOwner = nullptr);
  ~TvxLib() override;

  TvxConvert& Convert() const { return *FConvert; }
  TvxStr& Str() const { return *FStr; }
  TvxVrn& Vrn() const { return *FVrn; }
  TvxShell& Shell() const { return *FShell; }
  TvxComp& Comp() const { return *FComp; }
  TvxDialogs& Dialogs() const { return *FDialogs; }
  TvxSQL& SQL() const { return *FSQL; }
  TvxExprt& Exprt() const { return *FExprt; }

  static QString EmptyStr() { return QString(); }
  QString ClassName() const override { return QStringLiteral("TvxLib"); }

private:
  // Created in this order, freed in reverse.
  std::unique_ptr<TvxConvert> FConvert;
  std::unique_ptr<TvxStr> FStr;
  std::unique_ptr<TvxVrn> FVrn;
  std::unique_ptr<TvxShell> FShell;
  std::unique_ptr<TvxComp> FComp;
  std::unique_ptr<TvxDialogs> FDialogs;
  std::unique_ptr<TvxSQL> FSQL;
  std::unique_ptr<TvxExprt> FExprt;
};

// The process's library instance.
TvxLib& vxLib();
