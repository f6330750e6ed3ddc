// Links tools/standin/main.cpp with the fake engine: the standin_fake_server test
// program, for the front end's client tests before and besides the real engine.
#include "tests/tools/FakeEngine.h"

namespace standin {
std::unique_ptr<Engine> createEngine(const u16& saPassword) { return fake::createFakeEngine(saPassword); }
}  // namespace standin
