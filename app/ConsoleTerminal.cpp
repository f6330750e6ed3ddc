#include "app/ConsoleTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>

namespace ConsoleTerminal {

namespace {

constexpr int kPollMs = 100;
// Main thread only (the command line's front end runs there).
bool gInterrupted = false;

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

// Takes a pending Ctrl-C without waiting.
bool TakeInterrupt() { return Interrupted(0); }

// Reads one line from fd byte by byte (nothing beyond the line is consumed), watching for
// Ctrl-C between polls.
std::optional<QString> ReadLine(int fd) {
  gInterrupted = false;
  QByteArray line;
  for (;;) {
    if (TakeInterrupt()) {
      gInterrupted = true;
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(line));
    if (c == '\n') break;
    line.append(c);
  }
  if (line.endsWith('\r')) line.chop(1);
  return QString::fromUtf8(line);
}

// Turns the terminal's echo off for its lifetime.
class TEchoOff {
public:
  explicit TEchoOff(int fd) : FFd(fd) {
    if (::tcgetattr(fd, &FSaved) != 0) return;
    termios quiet = FSaved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    FActive = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  ~TEchoOff() {
    if (FActive) ::tcsetattr(FFd, TCSAFLUSH, &FSaved);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

private:
  int FFd;
  termios FSaved{};
  bool FActive = false;
};

}  // namespace

void Install() {
  const sigset_t set = InterruptSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool Interrupted(int milliseconds) {
  const sigset_t set = InterruptSet();
  const timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  return ::sigtimedwait(&set, nullptr, &wait) == SIGINT;
}

bool HasTerminal() {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<QString> Ask(const QString& prompt, bool secret) {
  gInterrupted = false;
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<QString> answer;
  {
    // Echo goes off before the prompt shows: nothing typed after it is ever echoed.
    std::optional<TEchoOff> quiet;
    if (secret) quiet.emplace(fd);
    const QByteArray text = prompt.toUtf8();
    if (::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size()) answer = ReadLine(fd);
  }
  if (!answer && gInterrupted && ::write(fd, "\n", 1) < 0) {
    // the line break after ^C is cosmetic
  }
  ::close(fd);
  return answer;
}

std::optional<QString> ReadStandardInputLine() { return ReadLine(STDIN_FILENO); }

bool WasInterrupted() { return gInterrupted; }

}  // namespace ConsoleTerminal
