#pragma once
// Real peers for the HTTP and SOCKS tests: processes started in a private temp folder and
// stopped by their owner (microsocks, danted, tinyproxy, a scripted Python HTTP server).
#include <string>
#include <vector>

namespace nettest {

// A child process; killed (and reaped) by the destructor.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  // Starts argv[0] with argv; output goes to logFile. False when it could not start.
  bool Start(const std::vector<std::string>& argv, const std::string& logFile);
  void Stop();
  bool Running() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

// A private folder removed with its content by the destructor.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
  std::string Write(const std::string& name, const std::string& content) const;
};

// True once a TCP connection to 127.0.0.1:port succeeds (bounded wait, pumping messages).
bool WaitForPort(int port);
std::string ReadFile(const std::string& path);

// The test HTTP server's responses are chosen by path; see support_peers.cpp.
std::string HttpServerScript();
// The body /big/<n> returns: byte i is (i * 7 + i / 251) & 0xFF.
std::string BigBody(size_t n);

}  // namespace nettest
