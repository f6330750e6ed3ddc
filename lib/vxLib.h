#pragma once
// TvxLib: the library instance, one per process, holding the helper objects. It is
// created on first use of vxLib() (before any window in practice: the library's
// units touch it at start) and freed at process exit, its helpers in reverse order of
// creation. The desktop helpers (Shell, Comp, Dialogs, Graphics, Icons, DateUtils,
// Exprt) join it as they are built; their slots sit between Vrn and SQL and after SQL.

#include <QString>
#include <memory>

#include "lib/vxLibConvert.h"
#include "lib/vxLibSQL.h"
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
  TvxSQL& SQL() const { return *FSQL; }

  static QString EmptyStr() { return QString(); }
  QString ClassName() const override { return QStringLiteral("TvxLib"); }

private:
  // Created in this order, freed in reverse.
  std::unique_ptr<TvxConvert> FConvert;
  std::unique_ptr<TvxStr> FStr;
  std::unique_ptr<TvxVrn> FVrn;
  std::unique_ptr<TvxSQL> FSQL;
};

// The process's library instance.
TvxLib& vxLib();
