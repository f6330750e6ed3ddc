#pragma once
// TLS of the TDS front end (OpenSSL).
//
// TlsContext holds the server's certificate: self-signed, made at start-up with a
// fresh EC P-256 key that lives only in memory (no key file exists anywhere). TLS 1.2
// is the highest version offered, as SQL Server does for TDS 7.x.
//
// TlsSession is one connection's TLS state over memory buffers, so the front end keeps
// its own socket handling. TDS 7.x runs the handshake inside PRELOGIN packets: accept()
// takes the client's handshake records out of PRELOGIN messages and answers with
// PRELOGIN messages; afterwards the records travel on the socket as they are.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

namespace standin::tds {

class TlsSession;

class TlsContext {
public:
  // Throws std::runtime_error when OpenSSL cannot make the key or the certificate.
  explicit TlsContext(const std::string& commonName);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  std::unique_ptr<TlsSession> newSession() const;

private:
  ssl_ctx_st* ctx_ = nullptr;
};

class TlsSession {
public:
  explicit TlsSession(ssl_ctx_st* ctx);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // The server side of the handshake. readMessage returns the payload of the client's
  // next PRELOGIN message (it throws at the end of the stream); writeMessage sends one
  // PRELOGIN message. Throws ProtocolError when the handshake fails.
  void accept(const std::function<std::string()>& readMessage,
              const std::function<void(const std::string&)>& writeMessage);

  // Up to n bytes of plaintext; reads records with rawRead (n bytes at most, 0 at the
  // end of the stream). Returns 0 at the end of the stream. Throws ProtocolError on a
  // record that does not decrypt and on renegotiation (which TDS clients never ask for).
  size_t read(uint8_t* buf, size_t n, const std::function<size_t(uint8_t*, size_t)>& rawRead);
  // The records that carry bytes.
  std::string encrypt(std::string_view bytes);

private:
  std::string takeOutput();   // mutex_ held

  std::mutex mutex_;   // guards the SSL object: the reader thread decrypts while the worker encrypts
  ssl_st* ssl_ = nullptr;
  bio_st* in_ = nullptr;    // ciphertext from the client (owned by ssl_)
  bio_st* out_ = nullptr;   // ciphertext for the client (owned by ssl_)
};

}  // namespace standin::tds
