// The connectivity ring buffer's records.
#include "tools/standin/engine/RingBuffer.h"

#include "tools/standin/engine/Text.h"
#include "tools/standin/engine/Values.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace standin::eng {

using text::num;
using text::w;

namespace {

// SQL Server writes the record's time in UTC as M/D/YYYY H:M:S.mmm, without leading zeros.
u16 recordTime() {
  // Splits the milliseconds since the epoch into whole days, turned into a calendar date through
  // the day-number helpers, and the milliseconds within that day; for example dayMs 45296789 gives
  // 45296789/3600000 = 12 hours, 754 % 60 = 34 minutes, 45296 % 60 = 56 seconds and 789 ms,
  // written as 12:34:56.789.
  auto now = std::chrono::system_clock::now();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  int64_t y;
  unsigned m, d;
  civilFromDays(daysFromCivil(1970, 1, 1) + ms / 86400000, y, m, d);
  int64_t dayMs = ms % 86400000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u/%u/%lld %lld:%lld:%lld.%03lld", m, d, static_cast<long long>(y),
                static_cast<long long>(dayMs / 3600000), static_cast<long long>(dayMs / 60000 % 60),
                static_cast<long long>(dayMs / 1000 % 60), static_cast<long long>(dayMs % 1000));
  return w(buf);
}

// An empty value gives a self-closing tag; otherwise <, & and > are escaped, so "a<b" under the
// name X becomes <X>a&lt;b</X>. Quotes are left as they are because the value is only ever element
// text, never an attribute.
u16 element(const char* name, const u16& value) {
  u16 n = w(name);
  if (value.empty()) return u"<" + n + u" />";
  u16 escaped;
  for (char16_t c : value) {
    if (c == '<') escaped += u"&lt;";
    else if (c == '&') escaped += u"&amp;";
    else if (c == '>') escaped += u"&gt;";
    else escaped += c;
  }
  return u"<" + n + u">" + escaped + u"</" + n + u">";
}
// Numbers go through their text form and the same escaping path as text values.
u16 element(const char* name, int64_t value) { return element(name, num(value)); }

}  // namespace

// CLOCK_BOOTTIME keeps counting while the machine is suspended; nanoseconds are truncated to whole
// milliseconds.
int64_t msTicks() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void ConnectivityRingBuffer::connectionClosed(const ConnectionFacts& c, CloseCause cause, int osError) {
  // The time is read before the mutex is taken, so when threads race, ids follow the order the
  // lock was won while the time attributes may be slightly out of order.
  const int64_t ticks = msTicks();
  std::lock_guard<std::mutex> lock(mu_);
  // Ids start at 1 and grow by one per record under the lock, so they are unique and increase in
  // buffer order.
  const int64_t id = nextId_++;
  u16 r = u"<Record id=\"" + num(id) + u"\" type=\"RING_BUFFER_CONNECTIVITY\" time=\"" + num(ticks) + u"\">";
  r += u"<ConnectivityTraceRecord>";
  r += element("RecordType", w("ConnectionClose"));
  r += element("RecordSource", w("Tds"));
  r += element("Spid", c.spid);
  r += element("SniConnectionId", guidText(c.connectionId));
  r += element("ClientConnectionId", guidText(Guid{}));
  r += element("SniProvider", 7);   // TCP
  r += element("OSError", osError);
  r += element("SniConsumerError", 0);
  r += element("State", 0);
  r += element("RemoteHost", c.remoteHost);
  r += element("RemotePort", c.remotePort);
  r += element("LocalHost", c.localHost);
  r += element("LocalPort", c.localPort);
  r += element("RecordTime", recordTime());
  r += u"<TdsBuffersInformation>";
  // Each cause sets its own flags: BadInput sets TdsInputBufferError and
  // NetworkErrorFoundInInputStream, ReadError sets DisconnectDueToReadError and Killed sets
  // SessionIsKilled; every other flag is written as 0.
  r += element("TdsInputBufferError", cause == CloseCause::BadInput ? 1 : 0);
  r += element("TdsOutputBufferError", 0);
  r += element("TdsInputBufferBytes", 0);
  r += u"</TdsBuffersInformation><TdsDisconnectFlags>";
  r += element("PhysicalConnectionIsKilled", 0);
  r += element("DisconnectDueToReadError", cause == CloseCause::ReadError ? 1 : 0);
  r += element("NetworkErrorFoundInInputStream", cause == CloseCause::BadInput ? 1 : 0);
  r += element("ErrorFoundBeforeLogin", 0);
  r += element("SessionIsKilled", cause == CloseCause::Killed ? 1 : 0);
  r += element("RoutingCompleted", 0);
  r += element("NormalDisconnect", 0);
  r += element("NormalLogout", 0);
  r += u"</TdsDisconnectFlags></ConnectivityTraceRecord></Record>";
  entries_.push_back(Entry{ticks, std::move(r)});
  // Appending first and then trimming keeps at most kCapacity records; the 1001st record pushes
  // out the oldest one.
  if (entries_.size() > kCapacity) entries_.pop_front();
}

std::vector<ConnectivityRingBuffer::Entry> ConnectivityRingBuffer::entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Copies the records while holding the lock, so callers can read them without blocking writers.
  return {entries_.begin(), entries_.end()};
}

}  // namespace standin::eng
