// The control socket: a Unix-domain stream socket through which another process (the phone
// simulator) rings and hangs up calls and lists them. One thread serves every connection.
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/tapi/tapi_provider.h"
#include "platform/tapi/tapi_sim.h"

namespace platform::tapisim {

// Maps a state to the name LIST prints. 0 gives NONE, and anything that is not exactly one listed
// state, such as two flags together, gives UNKNOWN.
const char* CallStateName(DWORD state) {
  switch (state) {
    case 0: return "NONE";
    case LINECALLSTATE_IDLE: return "IDLE";
    case LINECALLSTATE_OFFERING: return "OFFERING";
    case LINECALLSTATE_ACCEPTED: return "ACCEPTED";
    case LINECALLSTATE_DIALTONE: return "DIALTONE";
    case LINECALLSTATE_DIALING: return "DIALING";
    case LINECALLSTATE_RINGBACK: return "RINGBACK";
    case LINECALLSTATE_BUSY: return "BUSY";
    case LINECALLSTATE_SPECIALINFO: return "SPECIALINFO";
    case LINECALLSTATE_CONNECTED: return "CONNECTED";
    case LINECALLSTATE_PROCEEDING: return "PROCEEDING";
    case LINECALLSTATE_ONHOLD: return "ONHOLD";
    case LINECALLSTATE_CONFERENCED: return "CONFERENCED";
    case LINECALLSTATE_ONHOLDPENDCONF: return "ONHOLDPENDCONF";
    case LINECALLSTATE_ONHOLDPENDTRANSFER: return "ONHOLDPENDTRANSFER";
    case LINECALLSTATE_DISCONNECTED: return "DISCONNECTED";
    default: return "UNKNOWN";
  }
}

namespace {

// Only 1 to 10 decimal digits reach stoul, so no sign, space or hex is accepted. The range check
// then turns away ten-digit values above the DWORD range: 4294967296 fails, 4294967295 passes.
bool ParseId(const std::string& s, DWORD& out) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  unsigned long v = std::stoul(s);
  if (v > 0xFFFFFFFFul) return false;
  out = static_cast<DWORD>(v);
  return true;
}

// Writes an empty field as "-", the same marker RING accepts, so each LIST field stays one word.
std::string Dash(const std::string& s) { return s.empty() ? "-" : s; }

}  // namespace

// Splits the line on whitespace and returns the reply lines. The command word is matched without
// regard to case, but options such as blocked or name= must be lower case. Single-line replies
// start with OK or ERR; LIST and DEVICES send one line per entry and close with END.
std::vector<std::string> ExecuteControlCommand(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return {"ERR empty command"};
  std::string cmd = words[0];
  for (char& c : cmd) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (cmd == "RING") {
    if (words.size() < 4) return {"ERR usage: RING <device> <caller|-> <called|-> [blocked] [outofarea] [name=...]"};
    RingSpec spec;
    if (!ParseId(words[1], spec.device)) return {"ERR bad device id"};
    // A "-" stands for an absent number. Because words split on whitespace, a name= value cannot
    // contain a space.
    spec.caller = words[2] == "-" ? "" : words[2];
    spec.called = words[3] == "-" ? "" : words[3];
    for (size_t i = 4; i < words.size(); ++i) {
      if (words[i] == "blocked") spec.blocked = true;
      else if (words[i] == "outofarea") spec.outOfArea = true;
      else if (words[i].rfind("name=", 0) == 0) spec.callerName = words[i].substr(5);
      else return {"ERR unknown option " + words[i]};
    }
    std::string error;
    DWORD id = Ring(spec, &error);
    // Ring reports failure by returning call id 0, with the reason in error.
    if (!id) return {"ERR " + error};
    return {"OK " + std::to_string(id)};
  }
  if (cmd == "ANSWER" || cmd == "HANGUP") {
    DWORD id;
    if (words.size() != 2 || !ParseId(words[1], id)) return {"ERR usage: " + cmd + " <call id>"};
    bool ok = cmd == "ANSWER" ? FarAnswer(id) : FarHangUp(id);
    return {ok ? "OK" : "ERR no such call in a suitable state"};
  }
  if (cmd == "DIGITS") {
    DWORD id;
    // DIGITS takes three words, or four when the fourth is exactly pulse. Any other fourth word is
    // a usage error.
    const bool pulse = words.size() == 4 && words[3] == "pulse";
    if ((words.size() != 3 && !pulse) || !ParseId(words[1], id)) return {"ERR usage: DIGITS <call id> <digits> [pulse]"};
    bool ok = PressDigits(id, words[2], pulse ? LINEDIGITMODE_PULSE : LINEDIGITMODE_DTMF);
    return {ok ? "OK" : "ERR no connected call or digits that cannot be keyed"};
  }
  if (cmd == "LIST") {
    std::vector<std::string> out;
    // One line per call: id, device, state name, caller and called, e.g. "CALL 7 0 OFFERING 100
    // -".
    for (const auto& c : Calls())
      out.push_back("CALL " + std::to_string(c.id) + " " + std::to_string(c.device) + " " + CallStateName(c.state) +
                    " " + Dash(c.caller) + " " + Dash(c.called));
    out.push_back("END");
    return out;
  }
  if (cmd == "DEVICES") {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lk(P().mu);
    // The printed number is the index in the device list, so removed devices leave gaps rather
    // than shifting later ids.
    for (size_t i = 0; i < P().lines.size(); ++i)
      if (!P().lines[i].removed) out.push_back("LINE " + std::to_string(i) + " " + P().lines[i].cfg.name);
    for (size_t i = 0; i < P().phones.size(); ++i)
      if (!P().phones[i].removed) out.push_back("PHONE " + std::to_string(i) + " " + P().phones[i].cfg.name);
    out.push_back("END");
    return out;
  }
  // QUIT is only answered here; Serve closes the connection after writing this reply.
  if (cmd == "QUIT") return {"OK"};
  return {"ERR unknown command " + words[0]};
}

namespace {

// True when path is a folder of this user's that nobody else can use (not a link, mode 0700);
// with make, it is created so when missing.
bool PrivateFolder(const std::string& path, bool make, std::string* why) {
  const auto fail = [&](const std::string& reason) {
    if (why) *why = path + ": " + reason;
    return false;
  };
  // An existing path is not an error. It goes through the same checks as a new folder, so a folder
  // left with wider modes is refused rather than changed.
  const bool made = make && ::mkdir(path.c_str(), 0700) == 0;
  if (make && !made && errno != EEXIST) return fail(std::string("cannot be created: ") + std::strerror(errno));
  // O_NOFOLLOW makes a symbolic link fail with ELOOP and O_DIRECTORY makes a file fail with
  // ENOTDIR. Checking through the open descriptor means the object checked is the one opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return fail("a link");
    if (errno == ENOTDIR) return fail("not a folder");
    return fail(std::strerror(errno));
  }
  if (made) ::fchmod(fd, 0700);  // whatever the umask left
  struct stat st{};
  const bool statted = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!statted) return fail(std::strerror(errno));
  if (st.st_uid != ::getuid()) return fail("another user's folder");
  // All mode bits are compared, including setuid, setgid and sticky. A mode of 0750 or 01700 fails
  // as surely as 0777.
  if ((st.st_mode & 07777) != 0700) return fail("open to other users");
  return true;
}

}  // namespace

// Returns the socket path, or an empty string with the reason in why when the private folder fails
// its checks. The environment override is used as given, and a runtime-folder path only gains the
// user id. Only in the last case is a folder checked or, with make, created.
std::string DefaultControlSocketPath(std::string* why, bool make) {
  if (const char* p = std::getenv("OSTREL_TAPI_SOCKET"); p && *p) return p;
  const std::string uid = std::to_string(::getuid());
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) return std::string(r) + "/ostrel-tapi-" + uid + ".sock";
  // Without a runtime folder, a predictable name in a shared folder could be taken by anyone
  // first: the socket goes into a folder of this user's own, checked before use.
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR counts only when it starts with '/'. For example, user id 1000 with no TMPDIR gets
  // control.sock inside a folder in /tmp whose name ends in -1000.
  const std::string folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/ostrel-tapi-" + uid;
  if (!PrivateFolder(folder, make, why)) return "";
  return folder + "/control.sock";
}

namespace {

// State of the single serving thread, guarded by mu: the listening socket, the eventfd that tells
// Serve to stop, and the bound path that StopControlServer unlinks.
struct Server {
  std::mutex mu;
  std::thread thread;
  int listenFd = -1;
  int wakeFd = -1;
  std::string path;
  bool running = false;
};

Server& S() {
  // Allocated once and never destroyed, so it is still usable by calls made while static objects
  // are being torn down at exit.
  static Server* s = new Server();
  return *s;
}

// Loops until every byte is sent, since send may take only part. EINTR retries; any other error or
// a zero return gives up silently. MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE.
void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Runs until the wake descriptor becomes readable, or until poll fails with anything but EINTR.
// The poll set is rebuilt each pass: slot 0 is the wake descriptor, slot 1 the listener, and slots
// from 2 on the clients in map order. Each client keeps its unfinished input, so a command may
// arrive split across reads.
void Serve(int listenFd, int wakeFd) {
  std::map<int, std::string> clients;  // fd -> unfinished input
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wakeFd, POLLIN, 0});
    fds.push_back({listenFd, POLLIN, 0});
    for (auto& [fd, buf] : clients) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on the wake descriptor ends serving at once, before pending client input is read.
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      // Inserting the descriptor with an empty buffer puts it in the next pass's poll set.
      if (c >= 0) clients[c];
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // A zero read, meaning the peer closed, or an error closes this client.
      bool close = n <= 0;
      if (n > 0) {
        std::string& in = clients[fd];
        in.append(buf, static_cast<size_t>(n));
        size_t nl;
        // Every complete line in the buffer is answered in order, so one read carrying three
        // commands gets three replies.
        while ((nl = in.find('\n')) != std::string::npos) {
          std::string cmd = in.substr(0, nl);
          in.erase(0, nl + 1);
          if (!cmd.empty() && cmd.back() == '\r') cmd.pop_back();
          std::string reply;
          for (auto& l : ExecuteControlCommand(cmd)) reply += l + "\n";
          WriteAll(fd, reply);
          // The first word, up to the first space, is matched against QUIT without regard to case,
          // as ExecuteControlCommand does.
          std::string word = cmd.substr(0, cmd.find(' '));
          for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
          if (word == "QUIT") close = true;
        }
        // Input reaching 65536 bytes without a newline ends the connection, which bounds each
        // client's buffer.
        if (in.size() > 65536) close = true;  // no line is that long
      }
      if (close) {
        ::close(fd);
        clients.erase(fd);
      }
    }
  }
  for (auto& [fd, buf] : clients) ::close(fd);
}

}  // namespace

// Reports whether something accepts a connection at path. A path too long for sun_path, with its
// terminating NUL, counts as not served.
bool ControlSocketServed(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(probe);
  return live;
}

// Binds and listens at requested, or at the default path (creating its private folder) when
// requested is empty, then runs Serve on its own thread. On failure it returns false with the
// reason in error and leaves nothing running.
bool StartControlServer(const std::string& requested, std::string* error) {
  Server& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  if (s.running) {
    if (error) *error = "already serving at " + s.path;
    return false;
  }
  std::string path = requested.empty() ? DefaultControlSocketPath(error, true) : requested;
  if (path.empty()) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    if (error) *error = "socket path too long";
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A socket file left by a dead process is removed; a live server keeps its place.
  if (ControlSocketServed(path)) {
    if (error) *error = "another server is listening at " + path;
    return false;
  }
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // One test covers socket, bind and listen; errno still holds the failing call's error when the
  // message is built. The backlog is 16 pending connections.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    if (error) *error = std::string("cannot listen at ") + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::chmod(path.c_str(), 0600);
  // Serve can only be stopped through this eventfd, so if it cannot be made, the listener and its
  // socket file are undone.
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    ::close(fd);
    ::unlink(path.c_str());
    if (error) *error = "eventfd failed";
    return false;
  }
  s.listenFd = fd;
  s.wakeFd = wake;
  s.path = path;
  // running and path are set under s.mu before the thread starts, so a second start is refused at
  // once.
  s.running = true;
  s.thread = std::thread(Serve, fd, wake);
  return true;
}

// Writes 1 to the eventfd so Serve's poll returns and its loop ends. It joins before closing the
// descriptors, so the thread never polls a closed one, and unlinks the socket file last.
void StopControlServer() {
  Server& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  if (!s.running) return;
  std::uint64_t one = 1;
  (void)!::write(s.wakeFd, &one, sizeof one);
  s.thread.join();
  ::close(s.listenFd);
  ::close(s.wakeFd);
  ::unlink(s.path.c_str());
  s.running = false;
  s.path.clear();
}

bool ControlServerRunning() {
  std::lock_guard<std::mutex> lk(S().mu);
  return S().running;
}

std::string ControlServerPath() {
  std::lock_guard<std::mutex> lk(S().mu);
  return S().path;
}

}  // namespace platform::tapisim
