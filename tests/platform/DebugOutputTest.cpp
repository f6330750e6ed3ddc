/*
 * Checks that OutputDebugString writes each line, followed by a newline, to standard error only
 * when an argument is the windbg switch with a '-' or '/' prefix, in any case, and that an
 * installed sink takes the lines instead. The switch state lives in DebugOutput, so each test
 * resets the arguments to none.
 */
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lines written while the program runs with the given arguments and no sink.
std::string StandardErrorOf(const QStringList& arguments, const QString& line) {
  DebugOutput::SetArguments(arguments);
  testing::internal::CaptureStderr();
  OutputDebugString(line);
  const std::string written = testing::internal::GetCapturedStderr();
  // Clearing the arguments turns the switch off again, so one case cannot enable the next.
  DebugOutput::SetArguments({});
  return written;
}

TEST(DebugOutput, TheSwitchSendsLinesToStandardErrorWhenNoSinkIsInstalled) {
  EXPECT_EQ(StandardErrorOf({"-WINDBG"}, "  Reused connection(7) Count: 1. "), "  Reused connection(7) Count: 1. \n");
  EXPECT_EQ(StandardErrorOf({"/windbg"}, "Log flush failed: disk full"), "Log flush failed: disk full\n");
  EXPECT_EQ(StandardErrorOf({}, "nowhere"), "");
  EXPECT_EQ(StandardErrorOf({"WINDBG"}, "nowhere"), "");
}

TEST(DebugOutput, AnInstalledSinkTakesTheLinesAndAnEmptyOnePutsTheDefaultBack) {
  DebugOutput::SetArguments({"-windbg"});
  QStringList lines;
  DebugOutput::SetSink([&](const QString& line) { lines << line; });
  EXPECT_TRUE(DebugOutput::Enabled());
  testing::internal::CaptureStderr();
  OutputDebugString("to the sink");
  // A null sink puts back the writing to standard error.
  DebugOutput::SetSink(nullptr);
  OutputDebugString("to standard error");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to standard error\n");
  EXPECT_EQ(lines, QStringList{"to the sink"});
  DebugOutput::SetArguments({});
  EXPECT_FALSE(DebugOutput::Enabled());
}

}  // namespace
