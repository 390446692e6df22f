// The telephony service's start, and the stale SIP agent folders it removes.
#include "platform/tapi/tapi_service.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/tapi/tapi_provider.h"
#include "platform/tapi/tapi_sim.h"
#include "platform/tapi/tapi_sip_agent.h"

namespace platform::tapisim {

namespace {

std::mutex g_failureMutex;
ServiceFailure g_failure = ServiceFailure::None;
std::string g_failurePath;

void SetFailure(ServiceFailure f, const std::string& path) {
  std::lock_guard<std::mutex> lk(g_failureMutex);
  g_failure = f;
  g_failurePath = path;
}

// The process's start time in clock ticks since boot ("" when it has gone): with its id, it
// names one process, even once the id is used again.
std::string StartTimeOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) return field;
  return "";
}

// True when the folder's name says which program made it and that program has ended. A name
// that says no owner is left alone: nothing tells that its program has ended.
bool OwnerEnded(const std::string& name, const std::string& prefix) {
  const std::string owner = name.substr(prefix.size());  // "<pid>.<start>-XXXXXX"
  const auto dot = owner.find('.'), dash = owner.rfind('-');
  if (dot == std::string::npos || dash == std::string::npos || dash < dot) return false;
  const std::string pid = owner.substr(0, dot), start = owner.substr(dot + 1, dash - dot - 1);
  const auto digits = [](const std::string& t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(pid) || !digits(start)) return false;
  return StartTimeOf(pid) != start;
}

void RemoveStaleIn(const std::string& base) {
  const std::string prefix = "ostrel-sip-";
  DIR* d = ::opendir(base.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    struct stat st;
    const std::string path = base + "/" + name;
    // Only real folders of this user: never a link, never someone else's.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (OwnerEnded(name, prefix)) stale.push_back(path);
  }
  ::closedir(d);
  for (const std::string& path : stale) RemoveFolder(path);
}

bool IsFolder(const char* path) {
  struct stat st;
  return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string AgentFolderPrefix() {
  const std::string pid = std::to_string(::getpid());
  return "ostrel-sip-" + pid + "." + StartTimeOf(pid) + "-";
}

void RemoveStaleAgentFolders() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsFolder(runtime)) RemoveStaleIn(runtime);
  RemoveStaleIn("/tmp");
}

bool StartService() {
  bool autoSetup;
  {
    std::lock_guard<std::mutex> lk(P().mu);
    autoSetup = P().autoSetup;
  }
  if (!autoSetup) {
    SetFailure(ServiceFailure::None, "");
    return true;
  }
  if (!ControlServerRunning()) {
    std::string why;
    const std::string path = DefaultControlSocketPath(&why, true);
    if (path.empty() || !StartControlServer(path, &why)) {
      // Served by a program of this user (another navigator): one service per user.
      struct stat st;
      const bool ours = !path.empty() && ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::getuid();
      if (ours && ControlSocketServed(path)) {
        SetFailure(ServiceFailure::Held, path);
        return false;
      }
      // Not ours to serve (a path another user made first, say): the lines load all the same,
      // only the control socket is missing. Said once, not at every initialisation.
      const std::string where = path.empty() ? why.substr(0, why.find(": ")) : path;
      if (LastServiceFailure() != ServiceFailure::Other)
        std::fprintf(stderr, "telephony service without its control socket: %s\n", why.c_str());
      SetFailure(ServiceFailure::Other, where);
    } else {
      SetFailure(ServiceFailure::None, "");
    }
  } else {
    SetFailure(ServiceFailure::None, "");
  }
  bool first;
  {
    std::lock_guard<std::mutex> lk(P().mu);
    first = P().NeedsSetup();
  }
  if (first) {
    RemoveStaleAgentFolders();
    LoadConfiguredDevices();
  } else {
    StartStoppedSipLines();  // their agents stopped with the last application
  }
  return true;
}

ServiceFailure LastServiceFailure(std::string* socketPath) {
  std::lock_guard<std::mutex> lk(g_failureMutex);
  if (socketPath) *socketPath = g_failurePath;
  return g_failure;
}

}  // namespace platform::tapisim
