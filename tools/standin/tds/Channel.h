#pragma once
// The byte stream of one client connection: its socket, and TLS over it once the
// client and the server have agreed on encryption.
//
// Reads block (the connection's reader thread). Replies are queued and sent as far as
// the socket takes them without waiting (the worker thread, possibly inside an engine
// call that holds the engine's lock); flush() then waits for the rest, bounded by the
// socket's send timeout. A client that does not read therefore costs memory up to the
// backlog limit, never another session's time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "tools/standin/tds/Tls.h"

namespace standin::tds {

// A failed or timed-out receive: the connection ends.
struct SocketError : std::runtime_error {
  explicit SocketError(const std::string& what, int error = 0) : std::runtime_error(what), osError(error) {}
  int osError;   // errno of a failed receive
};

class Channel {
public:
  // Takes the socket; onDead is called once, on the writing thread, when a write fails.
  Channel(int fd, size_t backlogLimit, std::function<void(const char* why)> onDead);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Up to n bytes from the client (decrypted when TLS is on); 0 at the end of the
  // stream. Throws SocketError on a failed or timed-out receive, ProtocolError on a
  // TLS record that does not decrypt.
  size_t read(uint8_t* buf, size_t n);
  // The socket's own bytes, whatever TLS does (PRELOGIN and the TLS handshake).
  size_t readRaw(uint8_t* buf, size_t n);

  // Queues bytes for the client and sends what the socket takes now. Returns false when
  // the channel is dead or more than the backlog limit waits for the client.
  bool queue(const std::string& bytes);
  // Sends everything queued. Returns false when the channel is dead.
  bool flush();

  // From now on everything goes through tls (its handshake has run).
  void startTls(std::unique_ptr<TlsSession> tls);
  // Back to plain bytes: login-only encryption ends after the LOGIN7 message.
  void stopTls();

  // Any thread: makes every blocked read and write return.
  void shutdown();
  bool dead() const { return dead_.load(); }
  int fd() const { return fd_; }

private:
  void send(bool wait);
  void fail(const char* why);

  const int fd_;
  const size_t backlogLimit_;
  std::function<void(const char*)> onDead_;
  std::atomic<bool> dead_{false};
  std::mutex shutdownMutex_;   // guards shut_
  bool shut_ = false;
  // Set before the connection's reader and worker threads start, constant afterwards.
  std::unique_ptr<TlsSession> tls_;
  // Written by the worker thread only (the handshake before it).
  std::string backlog_;
  size_t sent_ = 0;   // bytes of backlog_ already on the socket
};

}  // namespace standin::tds
