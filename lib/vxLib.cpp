#include "lib/vxLib.h"

TvxLib::TvxLib(TComponent* AOwner) : TComponent(AOwner) {
  FConvert = std::make_unique<TvxConvert>();
  FStr = std::make_unique<TvxStr>();
  FVrn = std::make_unique<TvxVrn>();
  FSQL = std::make_unique<TvxSQL>();
}

TvxLib::~TvxLib() {
  FSQL.reset();
  FVrn.reset();
  FStr.reset();
  FConvert.reset();
}

TvxLib& vxLib() {
  static TvxLib instance;
  return instance;
}
