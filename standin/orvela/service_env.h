#pragma once
// Where the private services of scripts/services are: the same environment variables and
// defaults as that script, so tests and benchmarks find the running peers. Header only, so
// programs that must not link the client library can use it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <system_error>
#include <string>

#include "platform/text/environment_number.h"

namespace standin {

namespace env_detail {
inline std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}
// A port from the environment; a value that is none is an error naming the variable.
inline int Port(const char* name, int fallback) {
  const platform::EnvironmentNumber n = platform::ReadEnvironmentNumber(name, fallback, 1, 65535);
  if (!n.ok) throw std::runtime_error(n.error);
  return static_cast<int>(n.value);
}
}  // namespace env_detail

// $OSTREL_RUN_DIR, else $OSTREL_BINARY_DIR/run, else the run folder of the build that holds
// this program (build/tests/x or build/bench/x gives build/run), else build/run.
inline std::string RunDir() {
  if (const char* v = std::getenv("OSTREL_RUN_DIR"); v && *v) return v;
  if (const char* b = std::getenv("OSTREL_BINARY_DIR"); b && *b) return std::string(b) + "/run";
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path() && exe.parent_path().has_parent_path())
    return (exe.parent_path().parent_path() / "run").string();
  return "build/run";
}
// $OSTREL_DB_HOST, default 127.0.0.2.
inline std::string DbHost() { return env_detail::Env("OSTREL_DB_HOST", "127.0.0.2"); }
// $OSTREL_DB_PORT, default 3306.
inline unsigned DbPort() { return static_cast<unsigned>(env_detail::Port("OSTREL_DB_PORT", 3306)); }
// $OSTREL_STANDIN_HOST, default DbHost().
inline std::string StandinHost() { return env_detail::Env("OSTREL_STANDIN_HOST", DbHost()); }
// $OSTREL_STANDIN_PORT, default 80.
inline int StandinPort() { return env_detail::Port("OSTREL_STANDIN_PORT", 80); }
// $OSTREL_STANDIN_LOG, default RunDir()/standin/requests.log.
inline std::string StandinLog() { return env_detail::Env("OSTREL_STANDIN_LOG", RunDir() + "/standin/requests.log"); }

// The server address as the navigator's address box holds it: host, and ":port" unless 80.
inline std::string StandinAddress() {
  const int port = StandinPort();
  return StandinHost() + (port == 80 ? "" : ":" + std::to_string(port));
}

// True when something accepts connections at the stand-in server's address.
inline bool StandinAnswers() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(StandinPort()));
  ::inet_pton(AF_INET, StandinHost().c_str(), &a.sin_addr);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

}  // namespace standin
