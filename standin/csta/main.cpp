// csta-peer HOST [PORT]: the stand-in CSTA server. Commands on standard input, one a line,
// words separated by blanks ("-" for an empty field):
//   result STATION CODE            answer the next monitors of STATION with CODE ("ok")
//   fire EVENT STATION [FIELD...]  send an event (DELIVERED, QUEUED, CLEARED, FAILED, ...)
//   calls | monitors               print the calls asked for / the stations monitored
//   drop                           close every connection ("ok")
//   quit
// Without standard input it serves until it is stopped. Each command a client sends is logged
// on standard error ("csta-peer: MAKECALL 201 0556123456").
#include <csignal>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "standin/csta/csta_peer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: csta-peer HOST [PORT]\n";
    return 2;
  }
  standin::CstaPeer peer;
  // Every command a client sends, on standard error, so a person can watch a dial arrive.
  peer.OnCommand = [](const std::string& text) { std::cerr << "csta-peer: " << text << std::endl; };
  const int port = argc > 2 ? std::stoi(argv[2]) : standin::kCstaDefaultPort;
  if (!peer.Start(argv[1], port)) {
    std::cerr << "csta-peer: " << peer.Error() << "\n";
    return 1;
  }
  std::cout << "listening " << argv[1] << ":" << peer.Port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s == "-" ? "" : s);
    if (w.empty()) continue;
    if (w[0] == "quit") return 0;
    if (w[0] == "result" && w.size() == 3) {
      peer.SetMonitorResult(w[1], std::stoi(w[2]));
      std::cout << "ok" << std::endl;
    } else if (w[0] == "fire" && w.size() >= 3) {
      const int n = peer.Fire(w[1], w[2], std::vector<std::string>(w.begin() + 3, w.end()));
      std::cout << "sent " << n << std::endl;
    } else if (w[0] == "calls") {
      for (const auto& c : peer.CallRequests()) std::cout << "call " << c.station << " " << c.number << "\n";
      std::cout << std::flush;
    } else if (w[0] == "monitors") {
      for (const auto& m : peer.Monitors()) std::cout << "monitor " << m << "\n";
      std::cout << std::flush;
    } else if (w[0] == "drop") {
      peer.DropConnections();
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  // Standard input closed: serve until a signal ends the program.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
