#pragma once
// The debug-output channel: where the library writes its diagnostic lines (the
// connection pool's reuse notes, the Unicode rewrite's report, the log mirror).
// Silent by default; a host or a test installs a sink to read it.

#include <QString>
#include <functional>

namespace DebugOutput {
using Sink = std::function<void(const QString&)>;

// Installs the sink and returns the previous one. An empty sink silences the channel.
Sink SetSink(Sink sink);
// Writes one line to the sink, if any. Safe from any thread; lines never interleave.
void Write(const QString& line);
// True when a sink is installed, so callers can skip building costly lines.
bool Enabled();
}  // namespace DebugOutput

// The library's name for writing to the channel.
inline void OutputDebugString(const QString& line) { DebugOutput::Write(line); }
