#pragma once
// The debug-output channel: where the library writes its diagnostic lines (the
// connection pool's reuse notes, the Unicode rewrite's report, the log mirror, log
// flush failures). A host or a test installs a sink to read it. Without one, the
// channel writes to standard error when the program was started with the debugger
// switch (-WINDBG or /WINDBG, any letter case), and stays silent otherwise.

#include <QString>
#include <QStringList>
#include <functional>

namespace DebugOutput {
using Sink = std::function<void(const QString&)>;

// Installs the sink and returns the previous one. An empty sink puts the default back
// (standard error while the switch is on, silence otherwise).
Sink SetSink(Sink sink);
// Writes one line to the sink (or the default), if any. Safe from any thread; lines
// never interleave.
void Write(const QString& line);
// True when a line would go somewhere, so callers can skip building costly lines.
bool Enabled();

// True when an argument, after a leading "-" or "/", is WINDBG in any letter case.
bool HasSwitch(const QStringList& Arguments);
// True when the program's arguments hold the switch. They are read once: the
// application object's when it exists, else the process's command line.
bool SwitchOn();
// Replaces the arguments (without the program name) the switch is looked for in.
void SetArguments(const QStringList& Arguments);
}  // namespace DebugOutput

// The library's name for writing to the channel.
inline void OutputDebugString(const QString& line) { DebugOutput::Write(line); }
