/*
 * Carries a connection's bytes. Reads block on recv and pass through the TLS session when one is
 * set. Writes are appended to a backlog, already encrypted, which send() drains: without waiting
 * from queue(), and waiting up to the socket's send timeout from flush(). The first failed write
 * marks the channel dead, reports once through onDead and shuts the socket, so a reader blocked on
 * the other thread wakes as well.
 */
#include "tools/standin/tds/Channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "tools/standin/tds/Wire.h"

namespace standin::tds {

Channel::Channel(int fd, size_t backlogLimit, std::function<void(const char* why)> onDead)
    : fd_(fd), backlogLimit_(backlogLimit), onDead_(std::move(onDead)) {}

Channel::~Channel() { ::close(fd_); }

size_t Channel::readRaw(uint8_t* buf, size_t n) {
  for (;;) {
    ssize_t k = ::recv(fd_, buf, n, 0);
    if (k >= 0) return size_t(k);
    if (errno == EINTR) continue;
    // EAGAIN from a blocking socket means the SO_RCVTIMEO set by the connection has run out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) throw SocketError("receive timeout");
    throw SocketError("receive failed: " + std::generic_category().message(errno), errno);
  }
}

size_t Channel::read(uint8_t* buf, size_t n) {
  if (!tls_) return readRaw(buf, n);
  return tls_->read(buf, n, [this](uint8_t* b, size_t k) { return readRaw(b, k); });
}

bool Channel::queue(const std::string& bytes) {
  if (dead_) return false;
  try {
    // Encrypting at queue time keeps the backlog in wire order. A TLS failure kills the channel
    // instead of throwing into the caller.
    backlog_ += tls_ ? tls_->encrypt(bytes) : bytes;
  } catch (const std::exception&) {
    fail("TLS write failed");
    return false;
  }
  send(false);
  // An over-limit backlog stays queued; false only tells the caller to stop producing.
  return !dead_ && backlog_.size() - sent_ <= backlogLimit_;
}

bool Channel::flush() {
  send(true);
  return !dead_;
}

void Channel::send(bool wait) {
  while (!dead_ && sent_ < backlog_.size()) {
    ssize_t k = ::send(fd_, backlog_.data() + sent_, backlog_.size() - sent_, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
    if (k > 0) {
      sent_ += size_t(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) break;   // the socket is full for now
    // Closed, failed, or no progress within the send timeout: a dead or stalled client.
    // (strerror shares one buffer between the connections' threads; the category does not)
    fail(k < 0 ? std::generic_category().message(errno).c_str() : "closed");
  }
  // A fully sent or dead backlog is emptied. A partly sent one drops its sent prefix only once it
  // reaches 1 MiB, so the string is not shifted after every send.
  if (sent_ == backlog_.size() || dead_) {
    backlog_.clear();
    sent_ = 0;
  } else if (sent_ >= (size_t(1) << 20)) {
    backlog_.erase(0, sent_);
    sent_ = 0;
  }
}

void Channel::fail(const char* why) {
  // exchange lets only the first failing caller run onDead and the shutdown.
  if (dead_.exchange(true)) return;
  if (onDead_) onDead_(why);
  shutdown();
}

void Channel::startTls(std::unique_ptr<TlsSession> tls) { tls_ = std::move(tls); }

void Channel::stopTls() { tls_.reset(); }

void Channel::shutdown() {
  std::lock_guard<std::mutex> lock(shutdownMutex_);
  if (!shut_) {
    ::shutdown(fd_, SHUT_RDWR);
    shut_ = true;
  }
}

}  // namespace standin::tds
