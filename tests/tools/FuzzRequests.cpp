// libFuzzer target: every reader of client bytes in the stand-in's front end
// (packet reassembly, PRELOGIN, LOGIN7, SQL batch, RPC, transaction manager).
// Anything but ProtocolError escaping, a crash or a sanitizer report is a bug.
// Built and run for a bounded time by tests/tools/fuzz_requests.sh (clang).

#include <cstdint>
#include <cstring>
#include <string>

#include "tools/standin/tds/Packets.h"
#include "tools/standin/tds/Requests.h"
#include "tools/standin/tds/Wire.h"

using namespace standin::tds;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the decoder; the rest is its input.
  uint8_t which = data[0];
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (which % 7) {
      case 0: {
        size_t pos = 0;
        MessageReader r(
            [&](uint8_t* b, size_t n) {
              size_t k = std::min(n, input.size() - pos);
              std::memcpy(b, input.data() + pos, k);
              pos += k;
              return k;
            },
            1u << 20);
        ClientMessage m;
        while (r.next(m)) {}
        break;
      }
      case 1: parsePrelogin(input); break;
      case 2: parseLogin7(input); break;
      case 3: parseBatch(input, true); break;
      case 4: parseRpc(input, true); break;
      case 5: parseRpc(input, false); break;
      case 6: parseTm(input, true); break;
    }
  } catch (const ProtocolError&) {
  }
  return 0;
}
