#pragma once
// A test double of the stand-in's engine, for the TDS front end's own tests only
// (never linked into sqlstandin). It knows a handful of statements that the client
// tests send (a loop of SELECTs streams one-row results until cancelled) and a few
// commands: "types" returns a row of every type, "notnull" NOT NULL columns of the
// fixed-length types, "stream" a row a millisecond until cancelled. RPCs echo their
// parameters back, so the tests check the front end's codecs end to end.

#include <memory>

#include "tools/standin/engine/EngineApi.h"

namespace standin::fake {

std::unique_ptr<Engine> createFakeEngine(const u16& saPassword);

}  // namespace standin::fake
