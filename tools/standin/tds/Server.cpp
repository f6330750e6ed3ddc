/*
 * Accepts TCP connections on a loopback address and gives each one its own detached thread.
 * listen() must run before run(). run() polls the listening socket together with a self-pipe that
 * stop() writes to, so a signal handler can end the loop. Each connection stays in connections_
 * and is counted in active_ until its thread removes it; closeAll() shuts those sockets down and
 * waits for the count to fall.
 */
#include "tools/standin/tds/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <stdexcept>
#include <thread>

#include "tools/standin/tds/Connection.h"
#include "tools/standin/tds/Text.h"

namespace standin::tds {

Server::Server(Engine& engine, ServerOptions options) : engine_(engine), options_(std::move(options)) {}

Server::~Server() {
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakePipe_[0] >= 0) { ::close(wakePipe_[0]); ::close(wakePipe_[1]); }
}

uint16_t Server::listen() {
  if (options_.tls != TlsMode::Off) tls_ = std::make_unique<TlsContext>(utf16ToUtf8(engine_.serverName()));
  // The pipe is non-blocking, so stop() never blocks on a full pipe.
  if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.port);
  if (::inet_pton(AF_INET, options_.bindAddress.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("bad bind address " + options_.bindAddress);
  if ((ntohl(addr.sin_addr.s_addr) >> 24) != 127)
    throw std::runtime_error("the stand-in binds loopback addresses only");
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("bind failed: " + std::generic_category().message(errno));
  if (::listen(listenFd_, 128) != 0) throw std::runtime_error("listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

void Server::stop() {
  char c = 1;
  if (wakePipe_[1] >= 0) {
    ssize_t ignored = ::write(wakePipe_[1], &c, 1);
    (void)ignored;
  }
}

void Server::run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any activity on the wake pipe, an error included, ends the loop before a further accept.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (active_.load() >= options_.maxSessions) {
      if (options_.verbose) std::fprintf(stderr, "sqlstandin: too many connections; one refused\n");
      ::close(fd);
      continue;
    }
    std::shared_ptr<Connection> conn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Ids are drawn under the same lock as the insert into the set.
      conn = std::make_shared<Connection>(*this, fd, nextConnectionId_++);
      connections_.insert(conn);
    }
    ++active_;
    try {
      // The thread holds its own shared_ptr, so the Connection outlives its removal from
      // connections_. Releasing it before decrementing active_ means closeAll sees zero only after
      // each thread has let go of its Connection.
      std::thread([this, conn]() mutable {
        conn->run();
        forget(conn.get());
        conn.reset();
        --active_;
      }).detach();
    } catch (const std::exception&) {
      forget(conn.get());
      --active_;
    }
  }
}

void Server::forget(Connection* c) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A linear scan that compares raw pointers.
  for (auto it = connections_.begin(); it != connections_.end(); ++it)
    if (it->get() == c) { connections_.erase(it); break; }
}

size_t Server::closeAll(int waitMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sockets are shut down under the lock, so a finishing thread cannot erase from the set in
    // the meantime.
    for (auto& c : connections_) c->shutdownSocket();
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // Polls every 10 ms; a waitMs of 0 or less returns at once.
  while (active_.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return active_.load();
}

}  // namespace standin::tds
