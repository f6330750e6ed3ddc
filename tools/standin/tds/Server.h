#pragma once
// The TDS listener: binds a loopback port, accepts connections and runs each
// session on its own threads (a reader that notices attention packets at once,
// and a worker that runs requests on the engine), so a slow or dead client
// holds up nobody else.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "tools/standin/engine/EngineApi.h"
#include "tools/standin/tds/Requests.h"
#include "tools/standin/tds/Tls.h"

namespace standin::tds {

class Connection;

struct ServerOptions {
  std::string bindAddress = "127.0.0.1";
  uint16_t port = 0;             // 0: a free port chosen by the system
  bool verbose = false;          // log connections and requests to stderr
  int loginTimeoutSeconds = 30;  // PRELOGIN + LOGIN7 must arrive within this time
  int sendTimeoutSeconds = 60;   // a client that reads nothing for this long is dropped
  size_t maxSessions = 1000;     // connections beyond this are closed at once
  TlsMode tls = TlsMode::On;     // encryption offered in PRELOGIN
  size_t replyBacklogLimit = size_t(1) << 30;   // unsent reply bytes before a request is stopped
};

class Server {
public:
  Server(Engine& engine, ServerOptions options);
  ~Server();

  // Makes the TLS certificate (unless TLS is off), binds and listens; returns the
  // port. Throws std::runtime_error on failure.
  uint16_t listen();
  // Accepts connections until stop() is called.
  void run();
  // Async-signal-safe: wakes run() so that it returns.
  void stop();
  // Shuts every open session's socket down and waits up to waitMs for their threads.
  // Returns the number of sessions still running.
  size_t closeAll(int waitMs);

  size_t activeConnections() const { return active_.load(); }

private:
  friend class Connection;
  void forget(Connection* c);

  Engine& engine_;
  ServerOptions options_;
  std::unique_ptr<TlsContext> tls_;   // null when TLS is off
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::atomic<size_t> active_{0};
  std::mutex mutex_;
  std::set<std::shared_ptr<Connection>> connections_;
  uint64_t nextConnectionId_ = 1;
};

}  // namespace standin::tds
