#pragma once
// The tool without its window: `addusers fill|create|orphans` run the window's commands
// (TProvisioningCommands) with the command line as their front end (TConsoleFrontEnd),
// for scripts and schedulers. Only a QCoreApplication exists in this mode: no display is
// needed and no window opens. The usage is in Help() and the README.

namespace CommandLine {
// Whether the arguments ask for the command line (a command, or --help) rather than the window.
bool Wanted(int argc, char** argv);
// Runs it; returns the process's exit status (ConsoleFrontEnd.h).
int Run(int argc, char** argv);
}  // namespace CommandLine
