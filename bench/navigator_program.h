#pragma once
// What the benchmarks that run the built navigator share: settings from the environment, the
// program put into a folder of its own, and reading the lines it prints.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace benchsupport {

// The variable's value, or fallback when it is unset or empty.
inline std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// The program of this build: <build>/bin/ostrel beside <build>/bench/ ($OSTREL_PROGRAM overrides).
inline std::filesystem::path NavigatorProgram() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return Env("OSTREL_PROGRAM", (self.parent_path().parent_path() / "bin" / "ostrel").string());
}

// A fresh folder dir (created when missing) holding the program as "ostrel": a hard link where
// it can, else a copy. The folder is the program's folder ("serie.ini" and the rest go there).
inline void InstallNavigator(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  std::error_code ec;
  fs::remove(dir / "ostrel", ec);
  fs::create_hard_link(NavigatorProgram(), dir / "ostrel", ec);
  if (ec) fs::copy_file(NavigatorProgram(), dir / "ostrel", fs::copy_options::overwrite_existing);
}

inline long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One line from fd within ms; false at the end or on time-out.
inline bool ReadLine(int fd, std::string& buffered, std::string& line, int ms) {
  const long long deadline = NowNs() + ms * 1000000LL;
  for (;;) {
    const size_t nl = buffered.find('\n');
    if (nl != std::string::npos) {
      line = buffered.substr(0, nl);
      buffered.erase(0, nl + 1);
      return true;
    }
    const long long left = (deadline - NowNs()) / 1000000LL;
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) != 1) return false;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    buffered.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace benchsupport
