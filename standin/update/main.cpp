// update-standin: serves a folder prepared by prepare-update as the maker's update server.
//   update-standin --root DIR [--host 127.0.0.2] [--port 80]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "standin/update/update_server.h"

// Arguments are read in key-value pairs. A trailing key without a value is ignored, and any
// unknown key prints the usage and exits with 2.
int main(int argc, char** argv) {
  std::string root = ".", host = "127.0.0.2";
  int port = 80;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--root") root = argv[i + 1];
    else if (key == "--host") host = argv[i + 1];
    else if (key == "--port") port = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: update-standin --root DIR [--host H] [--port P]\n");
      return 2;
    }
  }
  // atoi gives 0 for text that is not a number, and port 0 makes Start pick a free port; that is
  // why the banner prints server.Port().
  standin::UpdateServer server(root);
  if (server.Start(host, port) < 0) {
    std::fprintf(stderr, "update-standin: cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  std::printf("update-standin: serving %s on http://%s:%d/\n", root.c_str(), host.c_str(), server.Port());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  // Waits until SIGINT or SIGTERM is pending, then Stop ends listening and joins the server thread
  // before exit.
  sigwait(&set, &sig);
  server.Stop();
  return 0;
}
