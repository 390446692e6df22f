#pragma once
// phone-sim: rings, answers and hangs up simulated calls through the telephony stand-in's control
// socket, and lists its calls and devices. The navigator opens that socket when it starts TAPI.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// What the command line asks for, already checked so that it fits the socket's line protocol.
struct PhoneRequest {
  enum class Kind { Help, Ring, Answer, HangUp, List, Devices };
  Kind kind = Kind::Help;
  std::string socketPath;  // empty: the stand-in's default path
  std::string line;        // ring: line device id
  std::string callId;      // answer, hangup
  std::string caller;      // ring: empty means no number
  std::string called;
  std::string name;        // ring: caller name, empty means none
  bool blocked = false;
  bool outOfArea = false;
};

// Usage text shown by --help and after a bad command line.
const std::string& PhoneUsage();

// Parses the arguments (without the program name); on a bad command line returns nothing and
// says why in *error.
std::optional<PhoneRequest> ParsePhoneArgs(const std::vector<std::string>& args, std::string* error);

// The protocol line (without its newline) that carries a request.
std::string ControlLine(const PhoneRequest& request);

// Runs the tool: exit code 0 done, 1 the service refused or could not be reached, 2 bad command line.
int RunPhoneSim(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace standin
