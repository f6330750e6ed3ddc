#include "lib/vxLib.h"

TvxLib::TvxLib(TComponent* AOwner) : TComponent(AOwner) {
  FConvert = std::make_unique<TvxConvert>();
  FStr = std::make_unique<TvxStr>();
  FVrn = std::make_unique<TvxVrn>();
  FShell = std::make_unique<TvxShell>();
  FComp = std::make_unique<TvxComp>();
  FDialogs = std::make_unique<TvxDialogs>();
  FSQL = std::make_unique<TvxSQL>();
  FExprt = std::make_unique<TvxExprt>();
}

TvxLib::~TvxLib() {
  FExprt.reset();
  FSQL.reset();
  FDialogs.reset();
  FComp.reset();
  FShell.reset();
  FVrn.reset();
  FStr.reset();
  FConvert.reset();
}

TvxLib& vxLib() {
  static TvxLib instance;
  return instance;
}
