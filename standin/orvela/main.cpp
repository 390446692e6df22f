// orvela-standin: the stand-in Orvela server.
//   orvela-standin [--host A] [--port N] [--db-host A] [--db-port N] [--log FILE] [--pid-file FILE]
// Runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "standin/orvela/orvela_server.h"

int main(int argc, char** argv) {
  standin::ServerConfig config;
  std::string pidFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      std::fprintf(stderr, "orvela-standin: %s needs a value\n", a.c_str());
      return 2;
    }
    if (a == "--host") config.host = v;
    else if (a == "--port") config.port = std::stoi(v);
    else if (a == "--db-host") config.dbHost = v;
    else if (a == "--db-port") config.dbPort = static_cast<unsigned>(std::stoul(v));
    else if (a == "--log") config.logPath = v;
    else if (a == "--pid-file") pidFile = v;
    else {
      std::fprintf(stderr, "orvela-standin: unknown option %s\n", a.c_str());
      return 2;
    }
    ++i;
  }
  // Signals are taken by sigwait below; the server's threads inherit the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  standin::OrvelaServer server(config);
  if (!server.Start()) {
    std::fprintf(stderr, "orvela-standin: %s\n", server.Error().c_str());
    return 1;
  }
  if (!pidFile.empty()) {
    if (std::FILE* f = std::fopen(pidFile.c_str(), "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }
  std::fprintf(stderr, "orvela-standin: listening on %s:%d\n", config.host.c_str(), server.Port());
  int sig = 0;
  sigwait(&set, &sig);
  server.Stop();
  return 0;
}
