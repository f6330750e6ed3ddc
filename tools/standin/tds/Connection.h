#pragma once
// One client connection of the TDS listener: the login (PRELOGIN, TLS, LOGIN7), then
// two threads: a reader that notices attention packets at once, and a worker that runs
// the requests on the engine and streams their replies.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "tools/standin/engine/EngineApi.h"
#include "tools/standin/tds/Channel.h"
#include "tools/standin/tds/Packets.h"

namespace standin::tds {

class Server;
class TokenWriter;

class Connection : public std::enable_shared_from_this<Connection> {
public:
  Connection(Server& server, int fd, uint64_t id);
  ~Connection();

  void run();
  // Safe from any thread: makes every blocked read and write on the socket return.
  void shutdownSocket() { channel_.shutdown(); }

private:
  struct Item {
    enum Kind { Request, Attention, Closed } kind = Request;
    ClientMessage msg;
  };

  void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  bool handshake();
  bool negotiateEncryption(MessageReader& plain, ClientMessage& msg, bool& encrypted);
  bool login(ClientMessage& loginMsg, bool encrypted);
  void readerLoop();
  void workerLoop();
  void push(Item item);
  void handleRequest(ClientMessage& msg);
  void runRequest(ClientMessage& msg, TokenWriter& w);
  // Sends a whole message of the front end's own (login reply, attention acknowledgment).
  void sendMessage(uint8_t type, const std::string& payload);
  // Streams the reply of a request through w, then ends it with EOM.
  void beginReply(TokenWriter& w);
  void endReply(TokenWriter& w);

  Server& server_;
  uint64_t id_;
  Channel channel_;

  std::unique_ptr<Session> session_;
  uint16_t spid_ = 0;
  size_t packetSize_ = 4096;
  uint32_t tdsVersion_ = 0x74000004;
  uint8_t packetId_ = 1;   // worker thread (the login before it)

  std::mutex qMutex_;      // guards queue_
  std::condition_variable qCv_;
  std::deque<Item> queue_;
};

}  // namespace standin::tds
