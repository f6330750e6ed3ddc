#pragma once
// What the engine benchmarks share: a result sink that counts rows and errors, and a
// login as sa to an engine made in the process (no network between them).
#include "tools/standin/engine/EngineApi.h"
#include "tools/standin/engine/Text.h"

#include <cstdlib>
#include <memory>

inline const char16_t* kBenchSaPassword = u"Bench_Sa_Pw1";

class CountingSink : public standin::ResultSink {
public:
  size_t rows = 0, errors = 0;
  void columns(const std::vector<standin::Column>&) override {}
  void row(const std::vector<standin::Value>&) override { ++rows; }
  void message(const standin::Message& m) override { if (m.severity > 10) ++errors; }
  void done(standin::DoneKind, bool, uint64_t, bool, uint16_t) override {}
  void databaseChanged(const standin::u16&, const standin::u16&) override {}
  void transactionBegun(uint64_t) override {}
  void transactionCommitted(uint64_t) override {}
  void transactionRolledBack(uint64_t) override {}
  void returnStatus(int32_t) override {}
  void returnValue(int, const standin::u16&, const standin::TypeInfo&, const standin::Value&) override {}
};

inline std::unique_ptr<standin::Session> loginSa(standin::Engine& engine) {
  standin::LoginRequest r;
  r.user = u"sa"; r.password = kBenchSaPassword;
  standin::Message err;
  auto s = engine.login(r, err, [] {});
  if (!s) std::abort();
  return s;
}
