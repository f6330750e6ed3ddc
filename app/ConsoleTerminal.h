#pragma once
// What the command line needs of its terminal and of Ctrl-C.
//
// Ctrl-C: Install blocks SIGINT in the calling thread before any other thread exists, so
// every thread the process starts later inherits the block and no driver call is ever
// interrupted by it; the main thread takes the signal when it asks (Interrupted), between
// polls of a running command or while it waits for a typed line.
//
// Passwords and questions go to the controlling terminal (/dev/tty), as database clients
// do it, so that standard input and output stay free for data; a password is read with
// echo off.

#include <QString>
#include <optional>

namespace ConsoleTerminal {

// Blocks SIGINT for the process's threads (see above); call first thing in main.
void Install();
// Waits up to milliseconds for a Ctrl-C; true when one came (and takes it).
bool Interrupted(int milliseconds);

// Whether the process has a controlling terminal to ask on.
bool HasTerminal();
// Whether standard error is a terminal (progress as a bar rather than lines).
bool StandardErrorIsTerminal();

// Asks on the terminal and reads the answer, with echo off when secret. Nothing: no
// terminal, the end of input or Ctrl-C (WasInterrupted tells).
std::optional<QString> Ask(const QString& prompt, bool secret);
// Reads one line of standard input, without its line break; nothing at the end of
// input or on Ctrl-C.
std::optional<QString> ReadStandardInputLine();
// Whether the last Ask or ReadStandardInputLine ended on Ctrl-C.
bool WasInterrupted();

}  // namespace ConsoleTerminal
