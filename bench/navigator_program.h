#pragma once
// What the benchmarks that run the built navigator share: settings from the environment and
// the program put into a folder of its own.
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

}  // namespace benchsupport
