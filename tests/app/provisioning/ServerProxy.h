#pragma once
// A TCP proxy on loopback between the tool and the stand-in, to give the tool the
// network faults of real life: a session cut right after a request reached the server
// (the answer is lost), a session cut while a request is on its way (the server gets part
// of a packet, then the end of the stream), a server that goes away for good, a request held back (a server
// that does not answer yet), and a port that accepts connections but never answers.
// Requests are recognised by a text they carry (SQL batches travel as UTF-16).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

class TServerProxy {
public:
  // Forwards to 127.0.0.1:targetPort; targetPort 0: a port that never answers.
  explicit TServerProxy(int targetPort) : FTarget(targetPort) {
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListener, 16) != 0)
      throw std::runtime_error("the test proxy cannot listen on a loopback port");
    socklen_t len = sizeof a;
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FAccepter = std::thread([this] { AcceptLoop(); });
  }
  ~TServerProxy() {
    FStop = true;
    Release();
    FAccepter.join();
    std::lock_guard<std::mutex> l(FLock);
    for (std::thread& t : FPumps) t.join();
  }

  QString Server() const { return QStringLiteral("127.0.0.1,%1").arg(FPort); }
  // The next request carrying marker reaches the server; its session is then cut before
  // the answer gets back. With refuseAfter the proxy takes no connection after that.
  void CutAfterRequestWith(const QString& marker, bool refuseAfter = false) {
    std::lock_guard<std::mutex> l(FLock);
    FCutMarker = Utf16(marker);
    FRefuseAfterCut = refuseAfter;
  }
  // The next request carrying marker reaches the server only in part (half of the bytes
  // that carry it); its session is then cut.
  void CutInsideRequestWith(const QString& marker) {
    std::lock_guard<std::mutex> l(FLock);
    FCutInsideMarker = Utf16(marker);
  }
  // The next request carrying marker, and everything after it on its session, waits
  // until Release.
  void HoldRequestWith(const QString& marker) {
    std::lock_guard<std::mutex> l(FLock);
    FHoldMarker = Utf16(marker);
  }
  void Release() {
    std::lock_guard<std::mutex> l(FLock);
    FReleased = true;
    FChanged.notify_all();
  }
  // Whether a marked request has arrived (and been cut or held).
  bool Triggered() const { return FTriggered.load(); }

private:
  static std::string Utf16(const QString& s) {
    return std::string(reinterpret_cast<const char*>(s.utf16()), static_cast<size_t>(s.size()) * 2);
  }
  // Waits up to 50 ms for data on fd; false when there is none yet.
  static bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
  }

  void AcceptLoop() {
    while (!FStop) {
      if (!Readable(FListener)) continue;
      const int client = ::accept(FListener, nullptr, nullptr);
      if (client < 0) continue;
      if (FRefusing) {
        ::close(client);
        continue;
      }
      int server = -1;
      if (FTarget != 0) {
        server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(FTarget));
        // A target that refuses leaves the session's server side unconnected: the client
        // sees its connection end, as with a server that is gone.
        (void)::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
      }
      auto session = std::make_shared<TSession>(client, server);
      std::lock_guard<std::mutex> l(FLock);
      FPumps.emplace_back([this, session] { PumpToServer(*session); });
      if (server >= 0) FPumps.emplace_back([this, session] { PumpToClient(*session); });
    }
    ::close(FListener);
  }

  struct TSession {
    TSession(int c, int s) : Client(c), Server(s) {}
    ~TSession() {
      ::close(Client);
      if (Server >= 0) ::close(Server);
    }
    void Cut() {
      Closed = true;
      ::shutdown(Client, SHUT_RDWR);
      if (Server >= 0) ::shutdown(Server, SHUT_RDWR);
    }
    int Client, Server;
    std::atomic<bool> CutPending{false}, Closed{false};
  };

  // Whether data (with the tail of the previous read) carries marker; a match disarms it.
  bool Matches(std::string& marker, const std::string& data) {
    if (marker.empty() || data.find(marker) == std::string::npos) return false;
    marker.clear();
    FTriggered = true;
    return true;
  }

  void PumpToServer(TSession& s) {
    std::string tail;
    bool held = false;
    bool cutInside = false;
    char buf[8192];
    while (!FStop && !s.Closed) {
      if (!Readable(s.Client)) continue;
      const ssize_t n = ::recv(s.Client, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (s.Server < 0) continue;   // a port that never answers
      const std::string seen = tail + std::string(buf, static_cast<size_t>(n));
      tail = seen.substr(seen.size() > 256 ? seen.size() - 256 : 0);
      {
        std::unique_lock<std::mutex> l(FLock);
        if (Matches(FCutMarker, seen)) {
          s.CutPending = true;
          if (FRefuseAfterCut) FRefusing = true;
        }
        cutInside = Matches(FCutInsideMarker, seen);
        if (Matches(FHoldMarker, seen)) {
          held = true;
          FReleased = false;
        }
        if (held) FChanged.wait(l, [this] { return FReleased || FStop.load(); });
      }
      if (cutInside) {
        ::send(s.Server, buf, static_cast<size_t>(n) / 2, MSG_NOSIGNAL);
        break;
      }
      if (::send(s.Server, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    s.Cut();
  }

  void PumpToClient(TSession& s) {
    char buf[8192];
    while (!FStop && !s.Closed) {
      if (!Readable(s.Server)) continue;
      const ssize_t n = ::recv(s.Server, buf, sizeof buf, 0);
      if (n <= 0 || s.CutPending) break;   // the answer to a cut request is lost
      if (::send(s.Client, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    s.Cut();
  }

  const int FTarget;
  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false}, FRefusing{false}, FTriggered{false};
  std::thread FAccepter;
  std::mutex FLock;   // guards the markers, FReleased, FRefuseAfterCut and FPumps
  std::condition_variable FChanged;
  std::string FCutMarker, FCutInsideMarker, FHoldMarker;
  bool FRefuseAfterCut = false;
  bool FReleased = false;
  std::list<std::thread> FPumps;
};
