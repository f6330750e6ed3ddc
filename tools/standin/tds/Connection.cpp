/*
 * Serves one client connection. run() sets socket timeouts and performs the handshake: an optional
 * PRELOGIN with TLS negotiation, then LOGIN7 and the login reply. It then splits into a reader
 * thread, which turns incoming messages into queued items, and a worker thread, which executes
 * them in order. The two share queue_ under qMutex_ and session_->cancelRequested. Attention, end
 * of stream, a failed write or a failing request raise that flag to stop the running request.
 * Replies are framed into packets of packetSize_ and written through channel_.
 */
#include "tools/standin/tds/Connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tools/standin/tds/Requests.h"
#include "tools/standin/tds/Server.h"
#include "tools/standin/tds/Text.h"
#include "tools/standin/tds/Tokens.h"
#include "tools/standin/tds/Types.h"

namespace standin::tds {

namespace {

u16 ascii(const char* s) { return u16(s, s + std::strlen(s)); }

// The address and port of one end of a TCP socket (getpeername / getsockname).
void endPoint(int fd, bool peer, u16& address, uint16_t& port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  // On failure, address and port keep whatever values the caller passed in.
  if ((peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len)) != 0)
    return;
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  // An unknown address family leaves text empty, so address becomes empty too.
  address = ascii(text);
}

Message makeError(int number, int severity, const std::string& text, int state = 1) {
  Message m;
  m.number = number;
  m.severity = severity;
  m.state = state;
  m.text = utf8ToUtf16(text);
  return m;
}

}  // namespace

Connection::Connection(Server& server, int fd, uint64_t id)
    : server_(server), id_(id), channel_(fd, server.options_.replyBacklogLimit, [this](const char* why) {
        // A dead or stalled client: stop the running request; the reader then closes.
        log("send failed: %s", why);
        // session_ is still null while handshake replies are written, hence the check.
        if (session_) session_->cancelRequested = true;
      }) {}

Connection::~Connection() = default;

void Connection::log(const char* fmt, ...) {
  if (!server_.options_.verbose) return;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "sqlstandin[conn %llu spid %u] %s\n", (unsigned long long)id_, unsigned(spid_), buf);
}

void Connection::sendMessage(uint8_t type, const std::string& payload) {
  // Each one-shot message numbers its packets from 1 and marks its last packet as the end of the
  // message.
  uint8_t id = 1;
  channel_.queue(framePackets(type, spid_, payload, packetSize_, true, id));
  channel_.flush();
}

void Connection::beginReply(TokenWriter& w) {
  // The packet id restarts for every reply. The writer streams packets of packetSize_ minus the
  // 8-byte TDS header as the reply grows. The result of queue() tells it when the channel is dead
  // or the backlog is over its limit. The writer also watches the session's cancel flag.
  packetId_ = 1;
  w.stream(
      packetSize_ - 8,
      [this](std::string&& packets) {
        return channel_.queue(framePackets(PKT_REPLY, spid_, packets, packetSize_, false, packetId_));
      },
      &session_->cancelRequested);
}

void Connection::endReply(TokenWriter& w) {
  // The final packet continues the ids of the streamed packets and carries the end-of-message
  // status.
  channel_.queue(framePackets(PKT_REPLY, spid_, w.finish(), packetSize_, true, packetId_));
  channel_.flush();
}

void Connection::push(Item item) {
  {
    std::lock_guard<std::mutex> lock(qMutex_);
    // Raised with the attention's arrival in the queue, so that the worker sees the
    // two together: it stops the running request, or the queued one before it starts.
    if (item.kind == Item::Attention) session_->cancelRequested = true;
    queue_.push_back(std::move(item));
  }
  qCv_.notify_one();
}

bool Connection::handshake() {
  // Before encryption is agreed, bytes are read straight from the socket.
  MessageReader plain([this](uint8_t* b, size_t n) { return channel_.readRaw(b, n); }, 1u << 20);
  ClientMessage msg;
  if (!plain.next(msg)) return false;
  bool encrypted = false;
  if (msg.type == PKT_PRELOGIN) {
    if (!negotiateEncryption(plain, msg, encrypted)) return false;
  } else if (server_.options_.tls == TlsMode::Require) {
    throw ProtocolError("a login without PRELOGIN while encryption is required");
  }
  // After negotiateEncryption, msg holds the message that followed PRELOGIN.
  if (msg.type != PKT_LOGIN7) throw ProtocolError("expected LOGIN7");
  return login(msg, encrypted);
}

// Answers the client's PRELOGIN and, when the two agree on TLS, runs its handshake
// inside PRELOGIN packets; then reads the LOGIN7 into msg (through TLS when it is on).
bool Connection::negotiateEncryption(MessageReader& plain, ClientMessage& msg, bool& encrypted) {
  Prelogin p = parsePrelogin(msg.payload);
  EncryptionChoice choice = chooseEncryption(server_.options_.tls, p);
  log("PRELOGIN encryption=%d, answered %d", p.hasEncryption ? int(p.encryption) : -1, int(choice.reply));
  sendMessage(PKT_REPLY, buildPreloginReply(choice.reply));
  // The refusal is still sent first, so the client sees the answer before the connection closes.
  if (choice.wire == EncryptionChoice::Refuse) return false;
  if (choice.wire != EncryptionChoice::None) {
    std::unique_ptr<TlsSession> tls = server_.tls_->newSession();
    // TLS records travel inside PRELOGIN packets in both directions during the handshake. An end
    // of stream there ends the connection.
    tls->accept(
        [&plain] {
          ClientMessage m;
          if (!plain.next(m)) throw SocketError("closed during the TLS handshake");
          if (m.type != PKT_PRELOGIN) throw ProtocolError("expected TLS records in a PRELOGIN packet");
          return std::move(m.payload);
        },
        [this](const std::string& records) { sendMessage(PKT_PRELOGIN, records); });
    channel_.startTls(std::move(tls));
    log("TLS for %s", choice.wire == EncryptionChoice::Full ? "the whole connection" : "the login");
  }
  // A new reader over channel_.read, so the LOGIN7 is decrypted when TLS is on.
  MessageReader reader([this](uint8_t* b, size_t n) { return channel_.read(b, n); }, 1u << 20);
  if (!reader.next(msg)) return false;
  // Login-only encryption covers just this LOGIN7; later traffic is plain.
  if (choice.wire == EncryptionChoice::LoginOnly) channel_.stopTls();
  encrypted = choice.wire == EncryptionChoice::Full;
  return true;
}

bool Connection::login(ClientMessage& loginMsg, bool encrypted) {
  Login7 login = parseLogin7(loginMsg.payload);
  if (login.tdsVersion < 0x71000000) throw ProtocolError("TDS version before 7.1 is not supported");
  // For example, a client sending 0x74000004 or higher gets 0x74000004, while one sending
  // 0x72090002 keeps its own version.
  tdsVersion_ = login.tdsVersion >= 0x74000004 ? 0x74000004 : login.tdsVersion;
  // For example, 4096 is taken as is and 40000 becomes 32767. Anything under 512, 0 included,
  // leaves packetSize_ unchanged.
  if (login.packetSize >= 512 && login.packetSize <= 32767) packetSize_ = login.packetSize;
  else if (login.packetSize > 32767) packetSize_ = 32767;
  login.request.encrypted = encrypted;
  endPoint(channel_.fd(), true, login.request.clientAddress, login.request.clientPort);
  endPoint(channel_.fd(), false, login.request.serverAddress, login.request.serverPort);
  log("LOGIN7 user=%s database=%s app=%s packet=%zu", utf16ToUtf8(login.request.user).c_str(),
      utf16ToUtf8(login.request.database).c_str(), utf16ToUtf8(login.request.appName).c_str(), packetSize_);

  Message error;
  // A weak pointer, so the KILL callback neither keeps the connection alive nor touches it after
  // it is destroyed.
  std::weak_ptr<Connection> weak = shared_from_this();
  // KILL from another session: shut the socket; the reader then sees the end of the
  // stream, stops the running request and closes the session.
  session_ = server_.engine_.login(login.request, error, [weak]() {
    if (auto c = weak.lock()) c->shutdownSocket();
  });
  if (!session_) {
    // An engine refusal without a number becomes login error 18456. A severity of 10 or less,
    // which clients would take as information, is raised to 14.
    if (error.number == 0) error = makeError(18456, 14, "Login failed for user '" + utf16ToUtf8(login.request.user) + "'.");
    if (error.severity <= 10) error.severity = 14;
    log("login failed: %d", error.number);
    TokenWriter w(server_.engine_.serverName());
    w.message(error);
    w.doneRaw(TOK_DONE, DONE_ERROR, 0, 0);
    sendMessage(PKT_REPLY, w.finish());
    return false;
  }
  spid_ = session_->spid();

  TokenWriter w(server_.engine_.serverName());
  u16 db = session_->currentDatabase();
  // The login reply runs: database change, message 5701, collation, language change, 5703,
  // LOGINACK, packet size, then the final DONE.
  w.envChangeText(ENV_DATABASE, db, u"master");
  Message m;
  m.number = 5701; m.state = 2; m.severity = 0;
  m.text = u"Changed database context to '" + db + u"'.";
  w.message(m);
  w.envChangeBytes(ENV_COLLATION, std::string(reinterpret_cast<const char*>(kCollation), 5), {});
  u16 language = session_->language();
  w.envChangeText(ENV_LANGUAGE, language, u"");
  m.number = 5703; m.state = 1;
  m.text = u"Changed language setting to " + language + u".";
  w.message(m);
  w.loginAck(tdsVersion_, u"Microsoft SQL Server", 16, 0, 0x1000);
  w.envChangeText(ENV_PACKETSIZE, ascii(std::to_string(packetSize_).c_str()), u"4096");
  w.doneRaw(TOK_DONE, DONE_FINAL, 0, 0);
  sendMessage(PKT_REPLY, w.finish());
  log("logged in%s", encrypted ? " (encrypted)" : "");
  // A login whose reply could not be written counts as failed.
  return !channel_.dead();
}

void Connection::run() {
  int fd = channel_.fd();
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  // The send timeout bounds how long flush() can wait on a stalled client. The receive timeout
  // bounds the whole handshake.
  timeval tv{server_.options_.sendTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  timeval rtv{server_.options_.loginTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rtv, sizeof rtv);

  bool ok = false;
  try {
    ok = handshake();
  } catch (const std::exception& e) {
    log("handshake ended: %s", e.what());
  }
  // No worker has started yet, so only the socket and session need releasing.
  if (!ok) {
    channel_.shutdown();
    session_.reset();
    return;
  }
  // The receive timeout is removed after login, so a client idle between requests is not dropped.
  timeval none{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);

  // Requests run on the worker while this thread keeps reading, so an attention can arrive during
  // a request.
  std::thread worker([this]() { workerLoop(); });
  readerLoop();
  // The reader pushes Closed before returning, which ends the worker loop this join waits for.
  worker.join();
  channel_.shutdown();
  session_.reset();
  log("closed");
}

void Connection::readerLoop() {
  MessageReader reader([this](uint8_t* b, size_t n) { return channel_.read(b, n); });
  ConnectionEnd how = ConnectionEnd::Normal;
  int osError = 0;
  try {
    for (;;) {
      Item item;
      if (!reader.next(item.msg)) break;
      if (item.msg.type == PKT_ATTENTION) {
        log("attention");
        item.kind = Item::Attention;
      }
      push(std::move(item));
    }
  } catch (const SocketError& e) {
    log("reader ended: %s", e.what());
    // Socket failures and cut streams count as read errors; any other exception means the client
    // sent bad input.
    how = ConnectionEnd::ReadError;
    osError = e.osError;
  } catch (const StreamCut& e) {
    log("reader ended: %s", e.what());
    how = ConnectionEnd::ReadError;
  } catch (const std::exception& e) {
    log("reader ended: %s", e.what());
    how = ConnectionEnd::BadInput;
  }
  session_->connectionEnded(how, osError);
  // End of stream or malformed input: stop the running request and close the session.
  session_->cancelRequested = true;
  channel_.shutdown();
  Item closed;
  closed.kind = Item::Closed;
  // Closed is queued last, so the worker handles everything received before it and then returns.
  push(std::move(closed));
}

void Connection::workerLoop() {
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lock(qMutex_);
      // The predicate guards against spurious wakeups and notifications that arrive before the
      // wait.
      qCv_.wait(lock, [this] { return !queue_.empty(); });
      item = std::move(queue_.front());
      queue_.pop_front();
      // A request starts uncancelled unless an attention came in behind it (MS-TDS: the
      // client may send one before the request has started); a flag left raised by
      // anything else (a reply the client did not take) is dropped here.
      const bool attentionQueued = std::any_of(queue_.begin(), queue_.end(),
                                               [](const Item& i) { return i.kind == Item::Attention; });
      if (item.kind == Item::Request && !attentionQueued) session_->cancelRequested = false;
    }
    if (item.kind == Item::Closed) return;
    // Once writes have failed, items are skipped until Closed arrives.
    if (channel_.dead()) continue;
    try {
      if (item.kind == Item::Attention) {
        // A message of its own, after the reply to the cancelled request (tedious needs this).
        session_->cancelRequested = false;
        TokenWriter w(server_.engine_.serverName());
        beginReply(w);
        w.doneRaw(TOK_DONE, DONE_ATTN, 0, 0);
        endReply(w);
      } else {
        handleRequest(item.msg);
      }
    } catch (const std::exception& e) {
      log("request ended the session: %s", e.what());
      // Any exception ends the session. Shutting the socket makes the reader see the end of the
      // stream and queue Closed.
      session_->cancelRequested = true;
      channel_.shutdown();
    }
  }
}

void Connection::handleRequest(ClientMessage& msg) {
  TokenWriter w(server_.engine_.serverName(), [this]() { session_->cancelRequested = true; });
  beginReply(w);
  if (msg.status & ST_IGNORE) {
    // The client gave up on a message it had not finished sending. MS-TDS: no
    // attention acknowledgment, but a reply of a single DONE with the error flag.
    log("message with IGNORE");
    w.doneRaw(TOK_DONE, DONE_ERROR, 0, 0);
  } else {
    runRequest(msg, w);
  }
  endReply(w);
}

void Connection::runRequest(ClientMessage& msg, TokenWriter& w) {
  // The ALL_HEADERS block is present in batch, RPC and transaction manager payloads from TDS 7.2
  // on.
  bool allHeaders = tdsVersion_ >= 0x72000000;
  bool ok = true;
  // Engine exceptions become error 50000 and a server-error DONE inside the reply, so the session
  // continues. ProtocolError propagates and ends the session.
  auto guarded = [&](auto&& fn) {
    try {
      fn();
    } catch (const ProtocolError&) {
      throw;
    } catch (const std::exception& e) {
      w.message(makeError(50000, 16, std::string("Stand-in internal error: ") + e.what()));
      w.doneRaw(TOK_DONE, DONE_SRVERROR, 0, 0);
      ok = false;
    }
  };
  if ((msg.status & (ST_RESETCONNECTION | ST_RESETSKIPTRAN)) &&
      (msg.type == PKT_BATCH || msg.type == PKT_RPC || msg.type == PKT_TM)) {
    // A pooled connection handed to a new user: reset the session first, then
    // acknowledge (ENVCHANGE 18), which clients wait for.
    bool keepTransaction = (msg.status & ST_RESETSKIPTRAN) != 0;
    log("reset%s", keepTransaction ? ", transaction kept" : "");
    guarded([&] { ok = session_->reset(keepTransaction, w); });
    // The reply is completed here because the throw skips the endReply in handleRequest.
    // workerLoop then closes the session.
    if (!ok) {
      endReply(w);
      throw std::runtime_error("the session could not be reset");
    }
    w.envChangeBytes(ENV_RESETACK, {}, {});
  }
  switch (msg.type) {
    case PKT_BATCH: {
      BatchRequest b = parseBatch(msg.payload, allHeaders);
      log("batch: %.200s", utf16ToUtf8(b.sql).c_str());
      guarded([&] { session_->executeBatch(b.sql, w); });
      break;
    }
    case PKT_RPC: {
      RpcRequest r = parseRpc(msg.payload, allHeaders);
      // Calls run in order. A call that failed to parse is reported and ends the list, and a
      // cancellation also stops the remaining calls.
      for (RpcCall& c : r.calls) {
        log("rpc %s with %zu parameters", utf16ToUtf8(c.name).c_str(), c.params.size());
        if (c.error) {
          w.message(*c.error);
          w.done(DoneKind::DoneProc, false, 0, true, 0);
          break;
        }
        guarded([&] { session_->executeRpcWithOptions(c.name, c.params, c.options, w); });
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
        // The follow-up Begin runs only when the first transaction request wrote no error.
        if (t.beginAfter && !w.sawError()) session_->transactionManager(TmRequest::Begin, t.newName, w);
      });
      break;
    }
    case PKT_BULK:
      w.message(makeError(4866, 16, "Bulk load is not supported by the stand-in."));
      w.done(DoneKind::Done, false, 0, true, 0);
      break;
    default:
      // Thrown past guarded into workerLoop, which ends the session.
      throw ProtocolError("unexpected message type after login");
  }
}

}  // namespace standin::tds
