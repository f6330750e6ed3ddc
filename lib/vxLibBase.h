#pragma once
// Base of the library's helper objects (Convert, Str, Vrn, SQL, ...).
//
// A helper sets itself up in DoInit and releases what it holds in DoUnInit. C++ does
// not dispatch virtual calls to a derived class while the base is being constructed or
// destroyed, so every concrete helper calls DoInit() at the end of its own constructor
// and DoUnInit() at the start of its own destructor; both are then the overrides of
// that class. A class derived from a concrete helper that overrides them chains to the
// inherited version in its override and calls it in the same places.

class TvxLibBase {
public:
  TvxLibBase() = default;
  virtual ~TvxLibBase() = default;
  TvxLibBase(const TvxLibBase&) = delete;
  TvxLibBase& operator=(const TvxLibBase&) = delete;

protected:
  virtual void DoInit() {}
  virtual void DoUnInit() {}
};
