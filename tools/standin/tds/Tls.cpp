/*
 * Runs the server side of TLS 1.2 for the TDS front end entirely over in-memory buffers.
 * TlsContext makes a fresh EC P-256 key and a certificate signed by that same key, then builds one
 * SSL_CTX that every TlsSession from newSession shares. A session never touches a socket. Client
 * ciphertext is written into the in_ memory BIO, and whatever OpenSSL produces is drained from
 * out_ by takeOutput, while the caller's callbacks move the bytes. read treats any outgoing
 * handshake bytes as renegotiation, so accept has to complete before read and encrypt are used.
 * Every SSL call runs under the session mutex so a reading thread and a writing thread can share
 * one session.
 */
#include "tools/standin/tds/Tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "tools/standin/tds/Wire.h"

namespace standin::tds {

namespace {

// Prefixes the caller's label to the oldest queued OpenSSL error, or to "no detail" when the queue
// is empty. It then clears the whole queue so that a later failure does not report a stale entry.
std::string opensslError(const char* what) {
  char text[256] = "no detail";
  if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return std::string(what) + ": " + text;
}

// Deleters for unique_ptr, so every early throw below frees the OpenSSL objects already made.
struct FreeKey { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct FreeCert { void operator()(X509* p) const { X509_free(p); } };
struct FreeCtx { void operator()(SSL_CTX* p) const { SSL_CTX_free(p); } };

// A certificate for key, issued by itself to commonName, valid from a day ago for a year.
std::unique_ptr<X509, FreeCert> selfSigned(EVP_PKEY* key, const std::string& commonName) {
  std::unique_ptr<X509, FreeCert> cert(X509_new());
  // Filled with 64 random bits; the shift on the serial line drops one bit so the value stays
  // below 2^63.
  uint64_t serial = 0;
  if (!cert || RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1)
    throw std::runtime_error(opensslError("certificate allocation failed"));
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Each step runs only if the previous one succeeded. Setting the issuer name to the subject name
  // makes the certificate self-issued, and signing with the certified key makes it self-signed.
  // notBefore is moved back one day, so a client whose clock runs up to a day behind still sees it
  // as valid.
  bool ok = X509_set_version(cert.get(), 2) == 1 &&   // v3
            ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600) != nullptr &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
            X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key) == 1 &&
            X509_sign(cert.get(), key, EVP_sha256()) > 0;
  if (!ok) throw std::runtime_error(opensslError("certificate signing failed"));
  return cert;
}

}  // namespace

// The key and certificate are freed by their unique_ptrs when the constructor ends; from then on
// only the context refers to them.
TlsContext::TlsContext(const std::string& commonName) {
  std::unique_ptr<EVP_PKEY, FreeKey> key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error(opensslError("key generation failed"));
  auto cert = selfSigned(key.get(), commonName);
  std::unique_ptr<SSL_CTX, FreeCtx> ctx(SSL_CTX_new(TLS_server_method()));
  // Setting both the minimum and the maximum to TLS 1.2 allows only that version.
  // check_private_key confirms that the key matches the certificate before any session uses them.
  bool ok = ctx && SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION) == 1 &&
            SSL_CTX_use_certificate(ctx.get(), cert.get()) == 1 && SSL_CTX_use_PrivateKey(ctx.get(), key.get()) == 1 &&
            SSL_CTX_check_private_key(ctx.get()) == 1;
  if (!ok) throw std::runtime_error(opensslError("TLS set-up failed"));
  // Turning off renegotiation, tickets and the session cache means every connection performs a
  // full handshake and can never start a second one.
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  // Ownership passes to ctx_ only after every check has passed, so a throw above frees the context
  // through FreeCtx and the destructor never sees a half-built one.
  ctx_ = ctx.release();
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

// Every session is made from the same context, so all share the certificate, key and protocol
// settings.
std::unique_ptr<TlsSession> TlsContext::newSession() const { return std::make_unique<TlsSession>(ctx_); }

TlsSession::TlsSession(ssl_ctx_st* ctx) {
  ssl_ = SSL_new(ctx);
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  // Any of the three may have been allocated before another failed; each free call accepts a null
  // pointer, so one cleanup covers every combination.
  if (!ssl_ || !in_ || !out_) {
    BIO_free(in_);
    BIO_free(out_);
    SSL_free(ssl_);
    throw std::runtime_error(opensslError("TLS session allocation failed"));
  }
  BIO_set_mem_eof_return(in_, -1);   // no bytes yet means "wait for more", not the end
  SSL_set_bio(ssl_, in_, out_);      // ssl_ owns both from here
  // Puts the SSL object in the server role, so SSL_do_handshake waits for a ClientHello instead of
  // sending one.
  SSL_set_accept_state(ssl_);
}

// Also frees in_ and out_, because SSL_set_bio handed both to ssl_.
TlsSession::~TlsSession() { SSL_free(ssl_); }

// Sizes the string to exactly the bytes pending in out_ and reads them in one call. The result is
// empty when OpenSSL has produced nothing.
std::string TlsSession::takeOutput() {
  std::string out(BIO_ctrl_pending(out_), '\0');
  if (!out.empty()) BIO_read(out_, out.data(), int(out.size()));
  return out;
}

void TlsSession::accept(const std::function<std::string()>& readMessage,
                        const std::function<void(const std::string&)>& writeMessage) {
  // Each round advances the handshake as far as the buffered input allows, then sends any flight
  // it produced. It returns on success, throws on anything other than a need for more input, and
  // otherwise feeds the next PRELOGIN payload into in_. Both callbacks run with the mutex
  // released.
  for (;;) {
    int result = 0, error = 0;
    std::string out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Clearing first makes opensslError report this call's failure and not one left from
      // earlier.
      ERR_clear_error();
      result = SSL_do_handshake(ssl_);
      error = SSL_get_error(ssl_, result);
      out = takeOutput();
    }
    // The output is sent before the result is checked, so a failing handshake still delivers its
    // alert.
    if (!out.empty()) writeMessage(out);   // a flight, or the alert of a failed handshake
    if (result == 1) return;
    if (error != SSL_ERROR_WANT_READ) throw ProtocolError(opensslError("TLS handshake failed"));
    std::string in = readMessage();
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty payload adds nothing, and the next round asks for more input again.
    if (!in.empty() && BIO_write(in_, in.data(), int(in.size())) != int(in.size()))
      throw ProtocolError("TLS input buffer failed");
  }
}

size_t TlsSession::read(uint8_t* buf, size_t n, const std::function<size_t(uint8_t*, size_t)>& rawRead) {
  uint8_t raw[16 * 1024 + 512];   // one TLS record
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ERR_clear_error();
      // SSL_read takes an int, so a request larger than INT_MAX is capped; the caller simply gets
      // fewer bytes.
      int k = SSL_read(ssl_, buf, int(std::min(n, size_t(INT_MAX))));
      int error = SSL_get_error(ssl_, k);
      // After the handshake, a read must never make OpenSSL queue bytes for the client. Any such
      // bytes, such as a reply to a handshake message, end the connection instead of being sent.
      if (BIO_ctrl_pending(out_) > 0) throw ProtocolError("the client asked for a TLS renegotiation");
      if (k > 0) return size_t(k);
      // A close_notify from the client reads as end of stream, the same as the transport closing.
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      if (error != SSL_ERROR_WANT_READ) throw ProtocolError(opensslError("TLS record rejected"));
    }
    // The raw read runs outside the lock so a worker thread can keep encrypting while this thread
    // waits for the socket.
    size_t got = rawRead(raw, sizeof raw);
    if (got == 0) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (BIO_write(in_, raw, int(got)) != int(got)) throw ProtocolError("TLS input buffer failed");
  }
}

std::string TlsSession::encrypt(std::string_view bytes) {
  // The lock is held for the whole loop so that records from concurrent calls cannot interleave in
  // out_.
  std::lock_guard<std::mutex> lock(mutex_);
  size_t off = 0;
  while (off < bytes.size()) {
    ERR_clear_error();
    // Writes at most 1 GiB per call because SSL_write takes an int, and advances by what each call
    // accepted. An empty input writes nothing and returns only bytes already pending.
    int k = SSL_write(ssl_, bytes.data() + off, int(std::min(bytes.size() - off, size_t(1) << 30)));
    if (k <= 0) throw ProtocolError(opensslError("TLS write failed"));
    off += size_t(k);
  }
  return takeOutput();
}

}  // namespace standin::tds
