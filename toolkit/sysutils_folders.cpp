// The program folder and the application-data folder.
#include "toolkit/sysutils.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace toolkit {

static std::mutex g_folderMutex;
// Only SetProgramFolder sets this. While it is empty, ProgramFolder reads the executable's path
// again on each call.
static std::string g_programFolder;

std::string ProgramFolder() {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  if (!g_programFolder.empty()) return g_programFolder;
  std::string buf(4096, '\0');
  // readlink adds no terminator, so buf is cut to the n bytes returned. The folder of the running
  // executable is then returned with its trailing delimiter.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // Gives "./" when the link cannot be read.
  if (n <= 0) return "./";
  buf.resize(static_cast<size_t>(n));
  return ExtractFilePath(buf);
}

void SetProgramFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  g_programFolder = folder.empty() ? std::string() : IncludeTrailingPathDelimiter(folder);
}

std::string AppDataFolder() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME is used only when it is an absolute path. Otherwise the result is
  // $HOME/.config/, or "/.config/" when HOME is unset or empty.
  if (x && *x == '/') return IncludeTrailingPathDelimiter(x);
  const char* home = std::getenv("HOME");
  return IncludeTrailingPathDelimiter(std::string(home && *home ? home : "") + "/.config");
}

}  // namespace toolkit
