/*
 * Turns phone-sim arguments into one line of the telephony control protocol, sends it over a Unix
 * stream socket and prints the reply in readable form. ParsePhoneArgs checks the words and options
 * and builds a PhoneRequest, and ControlLine renders it. RunPhoneSim finds the socket path,
 * connects through Connection, and reads either one reply line or, for list and devices, the lines
 * up to END. It returns 2 for bad arguments, 1 when the service cannot be reached or refuses or
 * garbles a reply, and 0 otherwise.
 */
#include "standin/phone/phone_sim.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "platform/tapi/tapi_sim.h"
#include "platform/text/control_characters.h"
#include "platform/text/printable.h"

namespace standin {

namespace {

// The service splits a command into words at white space and ends it at a newline, so no
// field may hold either; a line far longer than any number makes it drop the connection.
constexpr size_t kMaxField = 1000;

// A value as it can be shown on one line of an error message: every control, in any encoding,
// and every byte that is no UTF-8 escaped.
std::string Shown(const std::string& s) { return "\"" + platform::Printable(s) + "\""; }

// Accepts 1 to 10 decimal digits with a value up to 4294967295, so "4294967296" is refused.
// Leading zeros pass, e.g. "007". The length check comes first so that stoull is never given a
// number too large for it.
bool IsId(const std::string& s) {
  if (s.empty() || s.size() > 10) return false;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoull(s) <= 0xFFFFFFFFull;
}

// One word of the protocol: no white space, no control characters in any encoding.
bool IsWord(const std::string& s) {
  return platform::HasNoControls(s) && s.find(' ') == std::string::npos;
}

// "-" or an empty value means no number. out is cleared, and ControlLine sends "-" again. The
// length is checked before IsWord so that an oversized value is never echoed in full in the error.
bool CheckNumber(const std::string& value, const char* what, std::string* out, std::string* error) {
  if (value == "-" || value.empty()) {
    out->clear();
    return true;
  }
  if (value.size() > kMaxField) {
    *error = std::string("the ") + what + " is too long";
    return false;
  }
  if (!IsWord(value)) {
    *error = std::string("the ") + what + " " + Shown(value) + " must not contain spaces or control characters";
    return false;
  }
  *out = value;
  return true;
}

// Takes "--opt=value" or "--opt value". In the second form, i is advanced past the value so the
// caller's loop skips it, and the next argument is taken even when it starts with '-'. "--socket="
// yields an empty value, which is refused later.
bool ParseOptionValue(const std::vector<std::string>& args, size_t& i, const std::string& option,
                      std::string* value, std::string* error) {
  const std::string& a = args[i];
  if (a.size() > option.size() && a.compare(0, option.size() + 1, option + "=") == 0) {
    *value = a.substr(option.size() + 1);
    return true;
  }
  if (i + 1 >= args.size()) {
    *error = option + " needs a value";
    return false;
  }
  *value = args[++i];
  return true;
}

// Requires an exact match or a following '=', so an argument such as "--sockets" is not read as
// --socket.
bool IsOption(const std::string& a, const std::string& option) {
  return a == option || a.rfind(option + "=", 0) == 0;
}

}  // namespace

const std::string& PhoneUsage() {
  static const std::string usage =
      "usage: phone-sim [--socket PATH] <command>\n"
      "  ring <line> <caller> <called> [--blocked] [--out-of-area] [--name NAME]\n"
      "                      an incoming call rings on line device <line>; \"-\" means no number\n"
      "  answer <call-id>    the far end answers an outgoing call\n"
      "  hangup <call-id>    the far end hangs up\n"
      "  list                the calls: id, line, state, caller, called\n"
      "  devices             the line and phone devices\n"
      "Numbers and the name are single words (no spaces). The socket is $OSTREL_TAPI_SOCKET, else\n"
      "$XDG_RUNTIME_DIR/ostrel-tapi-<uid>.sock, else ${TMPDIR:-/tmp}/ostrel-tapi-<uid>/control.sock.\n";
  return usage;
}

std::optional<PhoneRequest> ParsePhoneArgs(const std::vector<std::string>& args, std::string* error) {
  PhoneRequest r;
  std::vector<std::string> words;
  bool help = false, optionsDone = false, socketGiven = false, nameGiven = false;
  std::string name;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is shorter than two characters, so it stays a word and can mean "no number".
    // After "--", every argument is a word.
    if (optionsDone || a.size() < 2 || a[0] != '-') {
      words.push_back(a);
    } else if (a == "--") {
      optionsDone = true;
    } else if (a == "-h" || a == "--help") {
      help = true;
    } else if (IsOption(a, "--socket")) {
      if (!ParseOptionValue(args, i, "--socket", &r.socketPath, error)) return std::nullopt;
      socketGiven = true;
    } else if (IsOption(a, "--name")) {
      if (!ParseOptionValue(args, i, "--name", &name, error)) return std::nullopt;
      nameGiven = true;
    } else if (a == "--blocked") {
      r.blocked = true;
    } else if (a == "--out-of-area") {
      r.outOfArea = true;
    } else {
      *error = "unknown option " + Shown(a);
      return std::nullopt;
    }
  }
  // Help returns before any command is required, so "--help" with any other words still prints
  // usage.
  if (help) return r;
  if (socketGiven) {
    if (r.socketPath.empty()) {
      *error = "--socket needs a path";
      return std::nullopt;
    }
    // sun_path must also hold the terminating NUL, so the path has to be strictly shorter than it.
    if (r.socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
      *error = "socket path too long: " + r.socketPath;
      return std::nullopt;
    }
  }
  if (words.empty()) {
    *error = "no command given";
    return std::nullopt;
  }
  const std::string cmd = words[0];
  const size_t operands = words.size() - 1;
  if (cmd == "ring") {
    r.kind = PhoneRequest::Kind::Ring;
    if (operands != 3) {
      *error = "ring needs <line> <caller> <called>";
      return std::nullopt;
    }
    if (!IsId(words[1])) {
      *error = "bad line " + Shown(words[1]) + ": give a line device number (see phone-sim devices)";
      return std::nullopt;
    }
    r.line = words[1];
    if (!CheckNumber(words[2], "caller number", &r.caller, error)) return std::nullopt;
    if (!CheckNumber(words[3], "called number", &r.called, error)) return std::nullopt;
    // The name is checked only for ring. It stays empty when --name was not given.
    if (name.size() > kMaxField) {
      *error = "the caller name is too long";
      return std::nullopt;
    }
    if (!IsWord(name)) {
      *error = "the caller name " + Shown(name) + " must not contain spaces or control characters";
      return std::nullopt;
    }
    r.name = name;
    return r;
  }
  // The message names the first ring-only option that was given, checking in the order --blocked,
  // --out-of-area, --name.
  if (r.blocked || r.outOfArea || nameGiven) {
    *error = std::string(r.blocked ? "--blocked" : r.outOfArea ? "--out-of-area" : "--name") + " goes only with ring";
    return std::nullopt;
  }
  if (cmd == "answer" || cmd == "hangup") {
    r.kind = cmd == "answer" ? PhoneRequest::Kind::Answer : PhoneRequest::Kind::HangUp;
    if (operands != 1) {
      *error = cmd + " needs <call-id>";
      return std::nullopt;
    }
    if (!IsId(words[1])) {
      *error = "bad call id " + Shown(words[1]) + " (see phone-sim list)";
      return std::nullopt;
    }
    r.callId = words[1];
    return r;
  }
  if (cmd == "list" || cmd == "devices") {
    r.kind = cmd == "list" ? PhoneRequest::Kind::List : PhoneRequest::Kind::Devices;
    if (operands != 0) {
      *error = cmd + " takes no arguments";
      return std::nullopt;
    }
    return r;
  }
  *error = "unknown command " + Shown(cmd);
  return std::nullopt;
}

std::string ControlLine(const PhoneRequest& r) {
  auto dash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  switch (r.kind) {
    case PhoneRequest::Kind::Ring: {
      std::string line = "RING " + r.line + " " + dash(r.caller) + " " + dash(r.called);
      if (r.blocked) line += " blocked";
      if (r.outOfArea) line += " outofarea";
      if (!r.name.empty()) line += " name=" + r.name;
      return line;
    }
    case PhoneRequest::Kind::Answer: return "ANSWER " + r.callId;
    case PhoneRequest::Kind::HangUp: return "HANGUP " + r.callId;
    case PhoneRequest::Kind::List: return "LIST";
    case PhoneRequest::Kind::Devices: return "DEVICES";
    case PhoneRequest::Kind::Help: break;
  }
  return {};
}

namespace {

// One connection to the control socket; closed when it goes.
class Connection {
 public:
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Errno of a failed connect, 0 when connected.
  int Open(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The length is checked before a socket exists, so fd_ stays -1. The memcpy copies the NUL
    // too.
    if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return errno;
    // On a failed connect, fd_ is left open for the destructor to close.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
    return 0;
  }
  bool Send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      // MSG_NOSIGNAL turns a peer that has gone into an error instead of a SIGPIPE that would end
      // the process. Partial sends loop until all the data is out, EINTR is retried, and 0 counts
      // as failure.
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // False when the peer closed (or failed) before a whole line came.
  bool ReadLine(std::string* line) {
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        *line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
      }
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// Splits at single spaces into at most maxWords words. With 6, "CALL 7 3 ringing - 0556123456"
// gives six words, and any further spaces stay in the last one. A line with fewer spaces gives
// fewer words, and an empty line gives one empty word.
std::vector<std::string> SplitWords(const std::string& s, size_t maxWords) {
  // The last word keeps the rest of the line (a device name may hold spaces).
  std::vector<std::string> words;
  size_t pos = 0;
  while (words.size() + 1 < maxWords) {
    size_t end = s.find(' ', pos);
    if (end == std::string::npos) break;
    words.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  words.push_back(s.substr(pos));
  return words;
}

}  // namespace

int RunPhoneSim(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string error;
  auto request = ParsePhoneArgs(args, &error);
  if (!request) {
    err << "phone-sim: " << error << "\n" << PhoneUsage();
    return 2;
  }
  if (request->kind == PhoneRequest::Kind::Help) {
    out << PhoneUsage();
    return 0;
  }
  std::string why;
  const std::string path =
      request->socketPath.empty() ? platform::tapisim::DefaultControlSocketPath(&why) : request->socketPath;
  // An empty path comes with a reason in why, which is printed.
  if (path.empty()) {
    // Not a folder of this user's own: whatever listens there is not this user's navigator.
    err << "phone-sim: no telephony service of this user: " << why << "\n";
    return 1;
  }
  Connection conn;
  if (int e = conn.Open(path)) {
    // These errors are read as no service listening at the path. Any other errno is reported with
    // its text.
    if (e == ENOENT || e == ECONNREFUSED || e == ENOTDIR)
      err << "phone-sim: no telephony service at " << path << " (is ostrel running?)\n";
    else
      err << "phone-sim: cannot reach the telephony service at " << path << ": " << std::strerror(e) << "\n";
    return 1;
  }
  // Replies to list and devices are lines ended by "END". Every other command gets exactly one
  // reply line.
  const bool multiLine = request->kind == PhoneRequest::Kind::List || request->kind == PhoneRequest::Kind::Devices;
  std::vector<std::string> reply;
  if (!conn.Send(ControlLine(*request) + "\n")) {
    err << "phone-sim: the telephony service at " << path << " closed the connection\n";
    return 1;
  }
  for (;;) {
    std::string line;
    if (!conn.ReadLine(&line)) {
      err << "phone-sim: the telephony service at " << path << " closed the connection without a reply\n";
      return 1;
    }
    // An "ERR" line ends the run at any point in the reply, and it is made printable before it
    // reaches the terminal.
    if (line.rfind("ERR", 0) == 0) {
      err << "phone-sim: " << platform::Printable(line) << "\n";  // the service's words reach a terminal
      return 1;
    }
    // END itself is never stored, so reply can be empty for list and devices. The single-line
    // kinds always store their one line, which makes reply[0] below valid.
    if (!multiLine || line == "END") {
      if (!multiLine) reply.push_back(line);
      break;
    }
    reply.push_back(line);
  }
  auto unexpected = [&](const std::string& line) {
    err << "phone-sim: unexpected reply from the telephony service: " << Shown(line) << "\n";
    return 1;
  };
  switch (request->kind) {
    case PhoneRequest::Kind::Ring: {
      const std::string& l = reply[0];
      if (l.rfind("OK ", 0) != 0 || !IsId(l.substr(3))) return unexpected(l);
      out << "call " << l.substr(3) << " is ringing on line " << request->line << "\n";
      return 0;
    }
    case PhoneRequest::Kind::Answer:
    case PhoneRequest::Kind::HangUp:
      if (reply[0] != "OK") return unexpected(reply[0]);
      out << "call " << request->callId
          << (request->kind == PhoneRequest::Kind::Answer ? " answered" : " hung up") << "\n";
      return 0;
    case PhoneRequest::Kind::List: {
      // Starts with a header row. Each CALL line must split into six words, and dropping "CALL"
      // leaves the five columns.
      std::vector<std::vector<std::string>> rows{{"ID", "LINE", "STATE", "CALLER", "CALLED"}};
      for (const auto& l : reply) {
        auto w = SplitWords(l, 6);
        if (w.size() != 6 || w[0] != "CALL") return unexpected(l);
        rows.emplace_back();
        for (auto it = w.begin() + 1; it != w.end(); ++it) rows.back().push_back(platform::Printable(*it));
      }
      if (rows.size() == 1) {
        out << "no calls\n";
        return 0;
      }
      // Each column is padded to its widest cell plus two spaces, and the last column is not
      // padded. The width is a maximum over every row, so the subtraction cannot underflow.
      std::vector<size_t> width(5, 0);
      for (const auto& row : rows)
        for (size_t i = 0; i < 5; ++i) width[i] = std::max(width[i], row[i].size());
      for (const auto& row : rows) {
        std::string text;
        for (size_t i = 0; i < 5; ++i) {
          text += row[i];
          if (i + 1 < 5) text += std::string(width[i] - row[i].size() + 2, ' ');
        }
        out << text << "\n";
      }
      return 0;
    }
    case PhoneRequest::Kind::Devices: {
      for (const auto& l : reply) {
        auto w = SplitWords(l, 3);
        if (w.size() < 2 || (w[0] != "LINE" && w[0] != "PHONE") || !IsId(w[1])) return unexpected(l);
        const std::string name = w.size() == 3 && !w[2].empty() ? platform::Printable(w[2]) : "(no name)";
        out << (w[0] == "LINE" ? "line " : "phone ") << w[1] << ": " << name << "\n";
      }
      if (reply.empty()) out << "no devices\n";
      return 0;
    }
    case PhoneRequest::Kind::Help: break;
  }
  return 0;
}

}  // namespace standin
