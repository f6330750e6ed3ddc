#pragma once
// The connectivity ring buffer (sys.dm_os_ring_buffers, ring_buffer_type
// RING_BUFFER_CONNECTIVITY) as SQL Server keeps it: one record for each connection the
// server closed or saw fail, never for a client that disconnected normally; the newest
// 1000 records. A record is the XML text SQL Server writes (Record / ConnectivityTraceRecord
// with its end points, times, buffer information and disconnect flags).
#include "tools/standin/engine/EngineApi.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace standin::eng {

// Why a session's connection closed, as a ConnectionClose record tells it.
enum class CloseCause { Killed, ReadError, BadInput };

// What a record says about the connection.
struct ConnectionFacts {
  uint16_t spid = 0;
  Guid connectionId{};
  u16 remoteHost, localHost;
  uint16_t remotePort = 0, localPort = 0;
};

class ConnectivityRingBuffer {
public:
  struct Entry {
    int64_t timestamp;   // milliseconds since the machine started (sys.dm_os_sys_info.ms_ticks)
    u16 record;
  };
  static constexpr size_t kCapacity = 1000;

  void connectionClosed(const ConnectionFacts& c, CloseCause cause, int osError);
  std::vector<Entry> entries() const;   // oldest first

private:
  mutable std::mutex mu_;   // guards entries_ and nextId_; a leaf: nothing is taken while it is held
  std::deque<Entry> entries_;
  int64_t nextId_ = 1;
};

// Milliseconds since the machine started.
int64_t msTicks();

}  // namespace standin::eng
