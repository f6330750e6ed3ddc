#include "tools/standin/tds/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <thread>

#include "tools/standin/tds/Packets.h"
#include "tools/standin/tds/Requests.h"
#include "tools/standin/tds/Text.h"
#include "tools/standin/tds/Tokens.h"
#include "tools/standin/tds/Types.h"
#include "tools/standin/tds/Wire.h"

namespace standin::tds {

namespace {

struct SocketClosed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

u16 ascii(const char* s) { return u16(s, s + std::strlen(s)); }

Message makeError(int number, int severity, const std::string& text, int state = 1) {
  Message m;
  m.number = number;
  m.severity = severity;
  m.state = state;
  m.text = utf8ToUtf16(text);
  return m;
}

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
public:
  Connection(Server& server, int fd, uint64_t id) : server_(server), fd_(fd), id_(id) {}
  ~Connection() {
    std::lock_guard<std::mutex> lock(fdMutex_);
    if (fd_ >= 0) ::close(fd_);
  }

  void run();
  // Safe from any thread: makes every blocked read and write on the socket return.
  void shutdownSocket() {
    std::lock_guard<std::mutex> lock(fdMutex_);
    if (fd_ >= 0 && !shut_) {
      ::shutdown(fd_, SHUT_RDWR);
      shut_ = true;
    }
  }

private:
  struct Item {
    enum Kind { Request, Attention, Closed } kind = Request;
    ClientMessage msg;
  };

  void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  size_t readSome(uint8_t* buf, size_t n);
  void sendAll(const std::string& bytes);
  void sendMessage(const std::string& payload);   // one whole reply message
  bool handshake();
  void readerLoop();
  void workerLoop();
  void push(Item item);
  void handleRequest(ClientMessage& msg);
  void sendAttentionAck();
  TokenWriter makeWriter();

  Server& server_;
  int fd_;
  uint64_t id_;
  std::mutex fdMutex_;
  bool shut_ = false;
  std::atomic<bool> dead_{false};       // a write failed: replies are dropped from now on

  std::unique_ptr<Session> session_;
  uint16_t spid_ = 0;
  size_t packetSize_ = 4096;
  uint32_t tdsVersion_ = 0x74000004;
  uint8_t packetId_ = 1;

  std::mutex qMutex_;
  std::condition_variable qCv_;
  std::deque<Item> queue_;
};

void Connection::log(const char* fmt, ...) {
  if (!server_.options_.verbose) return;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "sqlstandin[conn %llu spid %u] %s\n", (unsigned long long)id_, unsigned(spid_), buf);
}

size_t Connection::readSome(uint8_t* buf, size_t n) {
  for (;;) {
    ssize_t k = ::recv(fd_, buf, n, 0);
    if (k > 0) return size_t(k);
    if (k == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) throw SocketClosed("receive timeout");
    throw SocketClosed(std::string("receive failed: ") + std::strerror(errno));
  }
}

void Connection::sendAll(const std::string& bytes) {
  if (dead_) return;
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t k = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (k > 0) { off += size_t(k); continue; }
    if (k < 0 && errno == EINTR) continue;
    // Dead or stalled client: drop the rest, stop the running request, close.
    log("send failed: %s", k < 0 ? std::strerror(errno) : "closed");
    dead_ = true;
    if (session_) session_->cancelRequested = true;
    shutdownSocket();
    return;
  }
}

void Connection::sendMessage(const std::string& payload) {
  sendAll(framePackets(PKT_REPLY, spid_, payload, packetSize_, true, packetId_));
  packetId_ = 1;
}

TokenWriter Connection::makeWriter() {
  return TokenWriter(server_.engine_.serverName(), [this]() { session_->cancelRequested = true; });
}

void Connection::push(Item item) {
  {
    std::lock_guard<std::mutex> lock(qMutex_);
    queue_.push_back(std::move(item));
  }
  qCv_.notify_one();
}

bool Connection::handshake() {
  MessageReader reader([this](uint8_t* b, size_t n) { return readSome(b, n); }, 1u << 20);
  ClientMessage msg;
  bool sawPrelogin = false;
  for (;;) {
    if (!reader.next(msg)) return false;
    if (msg.type == PKT_PRELOGIN && !sawPrelogin) {
      Prelogin p = parsePrelogin(msg.payload);
      log("PRELOGIN encryption=%d", p.hasEncryption ? int(p.encryption) : -1);
      sawPrelogin = true;
      packetId_ = 1;
      sendMessage(buildPreloginReply());
      continue;
    }
    if (msg.type != PKT_LOGIN7) throw ProtocolError("expected LOGIN7");
    break;
  }
  Login7 login = parseLogin7(msg.payload);
  if (login.tdsVersion < 0x71000000) throw ProtocolError("TDS version before 7.1 is not supported");
  tdsVersion_ = login.tdsVersion >= 0x74000004 ? 0x74000004 : login.tdsVersion;
  if (login.packetSize >= 512 && login.packetSize <= 32767) packetSize_ = login.packetSize;
  else if (login.packetSize > 32767) packetSize_ = 32767;
  log("LOGIN7 user=%s database=%s app=%s packet=%zu", utf16ToUtf8(login.request.user).c_str(),
      utf16ToUtf8(login.request.database).c_str(), utf16ToUtf8(login.request.appName).c_str(), packetSize_);

  Message error;
  std::weak_ptr<Connection> weak = shared_from_this();
  // KILL from another session: shut the socket; the reader then sees the end of the
  // stream, stops the running request and closes the session.
  session_ = server_.engine_.login(login.request, error, [weak]() {
    if (auto c = weak.lock()) c->shutdownSocket();
  });
  if (!session_) {
    if (error.number == 0) error = makeError(18456, 14, "Login failed for user '" + utf16ToUtf8(login.request.user) + "'.");
    if (error.severity <= 10) error.severity = 14;
    log("login failed: %d", error.number);
    TokenWriter w(server_.engine_.serverName());
    w.message(error);
    w.doneRaw(TOK_DONE, DONE_ERROR, 0, 0);
    sendMessage(w.finish());
    return false;
  }
  spid_ = session_->spid();

  TokenWriter w(server_.engine_.serverName());
  u16 db = session_->currentDatabase();
  w.envChangeText(1, db, u"master");
  Message m;
  m.number = 5701; m.state = 2; m.severity = 0;
  m.text = u"Changed database context to '" + db + u"'.";
  w.message(m);
  w.envChangeBytes(7, std::string(reinterpret_cast<const char*>(kCollation), 5), {});
  w.envChangeText(2, u"us_english", u"");
  m.number = 5703; m.state = 1;
  m.text = u"Changed language setting to us_english.";
  w.message(m);
  w.loginAck(tdsVersion_, u"Microsoft SQL Server", 16, 0, 0x1000);
  w.envChangeText(4, ascii(std::to_string(packetSize_).c_str()), u"4096");
  w.doneRaw(TOK_DONE, DONE_FINAL, 0, 0);
  sendMessage(w.finish());
  log("logged in");
  return !dead_;
}

void Connection::run() {
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  timeval tv{server_.options_.sendTimeoutSeconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  timeval rtv{server_.options_.loginTimeoutSeconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &rtv, sizeof rtv);

  bool ok = false;
  try {
    ok = handshake();
  } catch (const std::exception& e) {
    log("handshake ended: %s", e.what());
  }
  if (!ok) {
    shutdownSocket();
    session_.reset();
    return;
  }
  timeval none{0, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);

  std::thread worker([this]() { workerLoop(); });
  readerLoop();
  worker.join();
  shutdownSocket();
  session_.reset();
  log("closed");
}

void Connection::readerLoop() {
  MessageReader reader([this](uint8_t* b, size_t n) { return readSome(b, n); });
  try {
    for (;;) {
      Item item;
      if (!reader.next(item.msg)) break;
      if (item.msg.type == PKT_ATTENTION) {
        log("attention");
        session_->cancelRequested = true;
        item.kind = Item::Attention;
      }
      push(std::move(item));
    }
  } catch (const std::exception& e) {
    log("reader ended: %s", e.what());
  }
  // End of stream or malformed input: stop the running request and close the session.
  session_->cancelRequested = true;
  shutdownSocket();
  Item closed;
  closed.kind = Item::Closed;
  push(std::move(closed));
}

void Connection::workerLoop() {
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lock(qMutex_);
      qCv_.wait(lock, [this] { return !queue_.empty(); });
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    if (item.kind == Item::Closed) return;
    if (dead_) continue;
    if (item.kind == Item::Attention) {
      sendAttentionAck();
      continue;
    }
    try {
      handleRequest(item.msg);
    } catch (const std::exception& e) {
      log("request ended the session: %s", e.what());
      dead_ = true;
      session_->cancelRequested = true;
      shutdownSocket();
    }
  }
}

void Connection::sendAttentionAck() {
  // A message of its own, after the reply to the cancelled request (tedious needs this).
  session_->cancelRequested = false;
  TokenWriter w(server_.engine_.serverName());
  w.doneRaw(TOK_DONE, DONE_ATTN, 0, 0);
  sendMessage(w.finish());
}

void Connection::handleRequest(ClientMessage& msg) {
  if (msg.status & ST_IGNORE) {
    log("message with IGNORE dropped");
    return;
  }
  bool allHeaders = tdsVersion_ >= 0x72000000;
  TokenWriter w = makeWriter();
  packetId_ = 1;
  auto guarded = [&](auto&& fn) {
    try {
      fn();
    } catch (const ProtocolError&) {
      throw;
    } catch (const std::exception& e) {
      w.message(makeError(50000, 16, std::string("Stand-in internal error: ") + e.what()));
      w.done(DoneKind::Done, false, 0, true, 0);
    }
  };
  switch (msg.type) {
    case PKT_BATCH: {
      BatchRequest b = parseBatch(msg.payload, allHeaders);
      log("batch: %.200s", utf16ToUtf8(b.sql).c_str());
      guarded([&] { session_->executeBatch(b.sql, w); });
      break;
    }
    case PKT_RPC: {
      RpcRequest r = parseRpc(msg.payload, allHeaders);
      for (RpcCall& c : r.calls) {
        log("rpc %s with %zu parameters", utf16ToUtf8(c.name).c_str(), c.params.size());
        guarded([&] { session_->executeRpc(c.name, c.params, w); });
        if (session_->cancelRequested) break;
      }
      break;
    }
    case PKT_TM: {
      TmCall t = parseTm(msg.payload, allHeaders);
      log("transaction manager request %u", unsigned(t.type));
      if (!t.supported) {
        w.message(makeError(8522, 16, "Distributed transactions are not supported by the stand-in."));
        w.done(DoneKind::Done, false, 0, true, 0);
        break;
      }
      guarded([&] {
        session_->transactionManager(t.request, t.name, w);
        if (t.beginAfter && !w.sawError()) session_->transactionManager(TmRequest::Begin, t.newName, w);
      });
      break;
    }
    case PKT_BULK:
      w.message(makeError(4866, 16, "Bulk load is not supported by the stand-in."));
      w.done(DoneKind::Done, false, 0, true, 0);
      break;
    default:
      throw ProtocolError("unexpected message type after login");
  }
  sendMessage(w.finish());
}

// ------------------------------------------------------------------- Server

Server::Server(Engine& engine, ServerOptions options) : engine_(engine), options_(std::move(options)) {}

Server::~Server() {
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakePipe_[0] >= 0) { ::close(wakePipe_[0]); ::close(wakePipe_[1]); }
}

uint16_t Server::listen() {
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
    throw std::runtime_error(std::string("bind failed: ") + std::strerror(errno));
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
      conn = std::make_shared<Connection>(*this, fd, nextConnectionId_++);
      connections_.insert(conn);
    }
    ++active_;
    try {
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
  for (auto it = connections_.begin(); it != connections_.end(); ++it)
    if (it->get() == c) { connections_.erase(it); break; }
}

size_t Server::closeAll(int waitMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : connections_) c->shutdownSocket();
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (active_.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return active_.load();
}

}  // namespace standin::tds
