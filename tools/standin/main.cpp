// sqlstandin: the SQL Server stand-in. A TDS 7.4 server on loopback in front of the
// stand-in's T-SQL engine, for tests and the demo.
//
//   sqlstandin [--port N] [--seed FILE] [--sa-password PW] [--bind 127.0.0.1] [--tls off|on|require] [--verbose]
//
// --port 0 (the default) picks a free port. --tls says what PRELOGIN offers (see usage). The sa password comes from --sa-password
// or the environment variable STANDIN_SA_PASSWORD. When the server is ready it prints
// one line to stdout:
//
//   sqlstandin ready on 127.0.0.1 port 40123
//
// and runs until SIGINT or SIGTERM.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/standin/engine/EngineApi.h"
#include "tools/standin/tds/Server.h"
#include "tools/standin/tds/Text.h"
#include "tools/standin/tds/Tokens.h"

namespace {

standin::tds::Server* g_server = nullptr;

void onSignal(int) {
  if (g_server) g_server->stop();
}

void usage(FILE* out) {
  std::fprintf(out,
               "usage: sqlstandin [--port N] [--seed FILE] [--sa-password PW] [--bind ADDRESS] [--tls MODE] [--verbose]\n"
               "  --port N          TCP port on loopback; 0 (default) picks a free one\n"
               "  --seed FILE       T-SQL script run as sa before the server accepts clients\n"
               "  --sa-password PW  password of the built-in sa login (or env STANDIN_SA_PASSWORD)\n"
               "  --bind ADDRESS    loopback address to bind (default 127.0.0.1)\n"
               "  --tls MODE        off: no encryption; on (default): the login packet encrypted, the\n"
               "                    rest when the client asks; require: the whole connection encrypted\n"
               "  --verbose         log sessions and requests to stderr\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace standin;
  tds::ServerOptions options;
  std::string seedFile;
  std::string saPassword;
  // The arguments and the environment are read before any thread starts.
  if (const char* env = std::getenv("STANDIN_SA_PASSWORD")) saPassword = env;  // NOLINT(concurrency-mt-unsafe)

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "sqlstandin: %s needs a value\n", name);
        std::exit(2);  // NOLINT(concurrency-mt-unsafe)
      }
      return argv[++i];
    };
    if (a == "--port") {
      std::string v = value("--port");
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (!end || *end || p < 0 || p > 65535) {
        std::fprintf(stderr, "sqlstandin: bad port '%s'\n", v.c_str());
        return 2;
      }
      options.port = uint16_t(p);
    } else if (a == "--seed") {
      seedFile = value("--seed");
    } else if (a == "--sa-password") {
      saPassword = value("--sa-password");
    } else if (a == "--bind") {
      options.bindAddress = value("--bind");
    } else if (a == "--tls") {
      std::string v = value("--tls");
      if (v == "off") options.tls = tds::TlsMode::Off;
      else if (v == "on") options.tls = tds::TlsMode::On;
      else if (v == "require") options.tls = tds::TlsMode::Require;
      else {
        std::fprintf(stderr, "sqlstandin: bad --tls '%s' (off, on or require)\n", v.c_str());
        return 2;
      }
    } else if (a == "--verbose" || a == "-v") {
      options.verbose = true;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "sqlstandin: unknown argument '%s'\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }
  if (saPassword.empty()) {
    std::fprintf(stderr, "sqlstandin: no sa password: pass --sa-password or set STANDIN_SA_PASSWORD\n");
    return 2;
  }

  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<Engine> engine = createEngine(tds::utf8ToUtf16(saPassword));

  if (!seedFile.empty()) {
    std::ifstream in(seedFile, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "sqlstandin: cannot read seed file %s\n", seedFile.c_str());
      return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    tds::TokenWriter sink(engine->serverName());
    engine->runScript(tds::utf8ToUtf16(text), sink);
    for (const Message& m : sink.messages)
      std::fprintf(stderr, "sqlstandin: seed: %s %d: %s\n", m.severity > 10 ? "error" : "info", m.number,
                   tds::utf16ToUtf8(m.text).c_str());
    if (sink.sawError()) {
      std::fprintf(stderr, "sqlstandin: the seed script %s failed\n", seedFile.c_str());
      return 3;
    }
  }

  tds::Server server(*engine, options);
  uint16_t port = 0;
  try {
    port = server.listen();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sqlstandin: %s\n", e.what());
    return 1;
  }
  g_server = &server;
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  std::printf("sqlstandin ready on %s port %u\n", options.bindAddress.c_str(), unsigned(port));
  std::fflush(stdout);

  server.run();
  g_server = nullptr;
  size_t left = server.closeAll(3000);
  if (left > 0) {
    // Sessions still inside the engine: do not destroy it under them.
    std::fflush(stderr);
    ::_exit(0);
  }
  return 0;
}
