// The phone-sim program, run as a separate process against the telephony stand-in's control
// socket served in this process (or, for a misbehaving service, a socket the test answers itself).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tapi/tapi.h"
#include "platform/tapi/tapi_service.h"
#include "platform/tapi/tapi_sim.h"
#include "platform/text/tests/control_family.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/process.h"

// The test process's own environment, which Program copies into each child after dropping the two
// socket variables.
extern char** environ;

using namespace platform;
namespace sim = platform::tapisim;

using testsupport::ScopedEnv;

namespace {

// An exit code of -1 remains when the program never started; out and err hold everything the child
// wrote to stdout and stderr.
struct Result {
  int exitCode = -1;
  std::string out, err;
};

// Returns the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The pid and a per-process counter keep names apart across parallel test processes and repeated
// runs: pid 4242 on its third call gives "/tmp/phone-sim-test-4242-3".
std::string TempBase() {
  static int counter = 0;
  return "/tmp/phone-sim-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// phone-sim started with its output in files; the environment has no socket settings but those given.
class Program {
 public:
  // The child sees OSTREL_TAPI_SOCKET or XDG_RUNTIME_DIR only when env supplies them, so phone-sim
  // finds a socket only through --socket or what the test passes. stdin is /dev/null and stdout
  // and stderr go to base_.out and base_.err, which Wait reads.
  explicit Program(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    base_ = TempBase();
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      // The key is everything before the first '='; an entry without '=' is all key.
      std::string key = kv.substr(0, kv.find('='));
      if (key != "OSTREL_TAPI_SOCKET" && key != "XDG_RUNTIME_DIR") envText.push_back(kv);
    }
    // The given variables come after the filtered copy, so this is the only way either socket
    // variable reaches the child.
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    // argv[0] is the program path itself, the same path posix_spawn runs.
    args.insert(args.begin(), PHONE_SIM_PROGRAM);
    std::vector<char*> argv, envp;
    // These pointers point into args and envText, which stay alive until posix_spawn has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // stdin comes from /dev/null so the tool can never block reading the test's terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (base_ + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (base_ + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn returns an error number instead of setting errno; on failure pid_ becomes -1, so
    // Wait returns exitCode -1 and the destructor kills nothing.
    int rc = posix_spawn(&pid_, PHONE_SIM_PROGRAM, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << "cannot start " << PHONE_SIM_PROGRAM;
    if (rc != 0) pid_ = -1;
  }
  ~Program() {
    // A test that stopped early must not wait for a program still waiting for its reply.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Blocks until the child ends, then reads both output files and deletes them. Clearing pid_
  // keeps the destructor from killing a process id that has already been reaped.
  Result Wait() {
    Result r;
    if (pid_ <= 0) return r;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A death by signal is reported the way a shell reports it: SIGKILL, which is 9, gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFile(base_ + ".out");
    r.err = ReadFile(base_ + ".err");
    ::unlink((base_ + ".out").c_str());
    ::unlink((base_ + ".err").c_str());
    return r;
  }

 private:
  // Prefix shared by the .out and .err files of this run.
  std::string base_;
  // -1 whenever there is no child left to wait for or kill.
  pid_t pid_ = -1;
};

// Runs the program to its end. Tests that must act while the tool waits for a reply use Program
// directly.
Result PhoneSimRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  return Program(args, env).Wait();
}

// Splits on '\n' and drops the separators, so a trailing newline adds no empty line: "a\nb\n"
// gives {"a","b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Whitespace-separated words, so the column widths "list" uses do not affect comparisons.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Brackets make empty arguments and embedded spaces visible in traces: {"answer",""} gives
// "[answer][]".
std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& a : v) s += "[" + a + "]";
  return s;
}

// Each test begins with the simulator reset, line device "Accueil", phone "Poste" and a control
// server on a fresh socket path.
class PhoneSim : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    sim::LineDeviceConfig line;
    line.name = "Accueil";
    sim::AddLineDevice(line);
    sim::PhoneDeviceConfig phone;
    phone.name = "Poste";
    sim::AddPhoneDevice(phone);
    path = TempBase() + ".sock";
    std::string error;
    // An ASSERT failure in SetUp skips the test body, so no test runs without a server.
    ASSERT_TRUE(sim::StartControlServer(path, &error)) << error;
  }
  void TearDown() override {
    // app is nonzero only after OpenLine has run.
    if (app) lineShutdown(app);
    sim::Reset();
  }
  // Opens line 0 as the navigator does, so that rung calls reach an application.
  void OpenLine() {
    // The event option lets messages be fetched with lineGetMessage, which NewCall depends on.
    LINEINITIALIZEEXPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
    // n receives the number of line devices; api is the requested version in and the granted
    // version out.
    DWORD n = 0, api = TAPI_VERSION2_1;
    ASSERT_EQ(lineInitializeExA(&app, nullptr, nullptr, "ostrel", &n, &api, &params), 0);
    ASSERT_EQ(lineOpenA(app, 0, &hline, TAPI_VERSION2_1, 0, 42,
                        LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE, nullptr),
              0);
  }
  // The new call the application was told of, or 0.
  HCALL NewCall() {
    // A timeout of 0 drains the queue without waiting and skips other messages. The first
    // LINE_APPNEWCALL carries the call handle in dwParam2; an empty queue gives 0.
    LINEMESSAGE m;
    while (lineGetMessage(app, &m, 0) == 0)
      if (m.dwMessageID == LINE_APPNEWCALL) return static_cast<HCALL>(m.dwParam2);
    return 0;
  }
  // Puts --socket and the fixture's path in front of the command, aiming the tool at this test's
  // server.
  std::vector<std::string> With(std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", path});
    return args;
  }
  // Socket path served by this fixture's control server.
  std::string path;
  HLINEAPP app = 0;
  HLINE hline = 0;
};

// Caller-ID flags plus the number and name read back from LINECALLINFO.
struct CallerId {
  DWORD flags = 0;
  std::string number, name;
};

// The 4096-byte buffer, with its size written into dwTotalSize, leaves room for the
// variable-length strings after the fixed struct; their offsets count from the buffer's start.
CallerId CallerOf(HCALL call) {
  std::vector<std::byte> buf(4096);
  auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
  info->dwTotalSize = static_cast<DWORD>(buf.size());
  CallerId id;
  EXPECT_EQ(lineGetCallInfoA(call, info), 0);
  id.flags = info->dwCallerIDFlags;
  auto text = [&](DWORD size, DWORD offset) {
    // A size of zero means the field is absent, which reads as an empty string.
    if (!size) return std::string();
    // Reads from the offset up to the NUL, then cuts to size; the size includes the terminator, so
    // "0612" with size 5 stays "0612".
    return std::string(reinterpret_cast<const char*>(buf.data()) + offset).substr(0, size);
  };
  id.number = text(info->dwCallerIDSize, info->dwCallerIDOffset);
  id.name = text(info->dwCallerIDNameSize, info->dwCallerIDNameOffset);
  return id;
}

// args follow "ring"; listedCaller and listedCalled are the CALLER and CALLED columns of "list";
// seen is what CallerOf should return.
struct RingCase {
  std::vector<std::string> args;  // after "ring"
  const char* listedCaller;       // as "list" shows it
  const char* listedCalled;
  CallerId seen;                  // what the navigator reads
};

TEST_F(PhoneSim, RingReachesTheLineAndListShowsTheCall) {
  OpenLine();
  // "-" means no number. --blocked and --out-of-area hide the caller, which list then shows as
  // "-". "--" ends options, so "-1" becomes a number. --name=value also works, and a name may hold
  // '=' or non-ASCII letters.
  const RingCase cases[] = {
      {{"0", "0612345678", "0140000001"}, "0612345678", "0140000001",
       {LINECALLPARTYID_ADDRESS, "0612345678", ""}},
      {{"0", "+33612345678", "-", "--name", "Dupont"}, "+33612345678", "-",
       {LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, "+33612345678", "Dupont"}},
      {{"--name=Zoé_Müller", "0", "0612", "0140"}, "0612", "0140",
       {LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, "0612", "Zoé_Müller"}},
      {{"0", "0612", "0140", "--name", "a=b"}, "0612", "0140",
       {LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, "0612", "a=b"}},
      {{"0", "-", "0140"}, "-", "0140", {LINECALLPARTYID_UNKNOWN, "", ""}},
      {{"0", "0612", "0140", "--blocked"}, "-", "0140", {LINECALLPARTYID_BLOCKED, "", ""}},
      {{"0", "0612", "0140", "--out-of-area"}, "-", "0140", {LINECALLPARTYID_OUTOFAREA, "", ""}},
      {{"0", "--", "-1", "0140"}, "-1", "0140", {LINECALLPARTYID_ADDRESS, "-1", ""}},
  };
  // The line stays open across cases, so calls pile up: the newest is calls.back() and the last
  // row that list prints.
  for (const auto& k : cases) {
    SCOPED_TRACE(Joined(k.args));
    std::vector<std::string> args{"ring"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    Result r = PhoneSimRun(With(args));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto calls = sim::Calls();
    ASSERT_FALSE(calls.empty());
    // The id the service gave the call that was just rung, as phone-sim is expected to print it.
    const std::string id = std::to_string(calls.back().id);
    EXPECT_EQ(r.out, "call " + id + " is ringing on line 0\n");

    HCALL call = NewCall();
    ASSERT_NE(call, 0u) << "the application hears of the call";
    CallerId seen = CallerOf(call);
    EXPECT_EQ(seen.flags, k.seen.flags);
    EXPECT_EQ(seen.number, k.seen.number);
    EXPECT_EQ(seen.name, k.seen.name);

    r = PhoneSimRun(With({"list"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = Lines(r.out);
    // One header line plus one row per call, since every earlier case's call is still ringing.
    ASSERT_EQ(lines.size(), calls.size() + 1) << r.out;
    EXPECT_EQ(Words(lines[0]), (std::vector<std::string>{"ID", "LINE", "STATE", "CALLER", "CALLED"}));
    EXPECT_EQ(Words(lines.back()), (std::vector<std::string>{id, "0", "OFFERING", k.listedCaller, k.listedCalled}));
  }
}

// The fixture rings nothing, so list prints only its empty message.
TEST_F(PhoneSim, ListWithoutCallsSaysSo) {
  Result r = PhoneSimRun(With({"list"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "no calls\n");
}

// The application places an outgoing call, and phone-sim plays the far end that answers and hangs
// up. A positive return from lineMakeCallA is the asynchronous request id.
TEST_F(PhoneSim, FarEndAnswersAndHangsUpAnOutgoingCall) {
  OpenLine();
  HCALL call = 0;
  ASSERT_GT(lineMakeCallA(hline, &call, "0140000001", 0, nullptr), 0);
  auto calls = sim::Calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string id = std::to_string(calls[0].id);

  Result r = PhoneSimRun(With({"answer", id}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "call " + id + " answered\n");
  EXPECT_EQ(sim::Calls()[0].state, LINECALLSTATE_CONNECTED);

  // A second answer fails with exit 1 because the call is already connected.
  r = PhoneSimRun(With({"answer", id}));
  EXPECT_EQ(r.exitCode, 1) << "a connected call cannot be answered again";
  EXPECT_EQ(r.err, "phone-sim: ERR no such call in a suitable state\n");

  r = PhoneSimRun(With({"hangup", id}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "call " + id + " hung up\n");
  EXPECT_EQ(sim::Calls()[0].state, LINECALLSTATE_DISCONNECTED);
}

struct RefusedCase {
  std::vector<std::string> args;
  const char* err;
};

// An incoming call is rung through the simulator with no application attached. Unknown call ids,
// answering that call, and line devices 7 and 4294967295 are all refused by the service, not by
// the command line, and the call stays untouched.
TEST_F(PhoneSim, RefusalsOfTheServiceArePrintedWithExitCode1) {
  sim::RingSpec ring;
  ring.caller = "0612";
  const DWORD incoming = sim::Ring(ring);
  ASSERT_NE(incoming, 0u);
  const RefusedCase cases[] = {
      {{"hangup", "999"}, "phone-sim: ERR no such call in a suitable state\n"},
      {{"answer", "999"}, "phone-sim: ERR no such call in a suitable state\n"},
      {{"answer", std::to_string(incoming)}, "phone-sim: ERR no such call in a suitable state\n"},
      {{"ring", "7", "0612", "0140"}, "phone-sim: ERR no line device 7\n"},
      {{"ring", "4294967295", "0612", "0140"}, "phone-sim: ERR no line device 4294967295\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(Joined(k.args));
    Result r = PhoneSimRun(With(k.args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(r.out, "");
  }
  auto calls = sim::Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].state, LINECALLSTATE_OFFERING) << "the ringing call is untouched";
}

// Lines are printed in order and then phones. A line without a name shows "(no name)", and names
// with spaces or parentheses appear unchanged.
TEST_F(PhoneSim, DevicesListsLinesAndPhones) {
  sim::LineDeviceConfig second;
  second.name = "Ligne 2 (nuit)";
  sim::AddLineDevice(second);
  sim::AddLineDevice(sim::LineDeviceConfig{});
  Result r = PhoneSimRun(With({"devices"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "line 0: Accueil\nline 1: Ligne 2 (nuit)\nline 2: (no name)\nphone 0: Poste\n");
}

// Without --socket the tool uses OSTREL_TAPI_SOCKET, an unreachable path is named in the error,
// and --socket takes precedence over the variable.
TEST_F(PhoneSim, DefaultSocketComesFromTheEnvironment) {
  Result r = PhoneSimRun({"ring", "0", "0612", "0140"}, {{"OSTREL_TAPI_SOCKET", path}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(sim::Calls().size(), 1u);
  // XDG_RUNTIME_DIR also points nowhere, so the error has to name the environment's path.
  r = PhoneSimRun({"list"}, {{"OSTREL_TAPI_SOCKET", "/nonexistent/elsewhere.sock"}, {"XDG_RUNTIME_DIR", "/nonexistent"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "phone-sim: no telephony service at /nonexistent/elsewhere.sock (is ostrel running?)\n");
  r = PhoneSimRun({"--socket", path, "list"}, {{"OSTREL_TAPI_SOCKET", "/nonexistent/elsewhere.sock"}});
  EXPECT_EQ(r.exitCode, 0) << "--socket wins over the environment: " << r.err;
}

// Each case fails to connect: a missing file, a stale socket, the environment's path, and the
// default name under XDG_RUNTIME_DIR, ostrel-tapi-<uid>.sock; every error names the path it tried.
TEST(PhoneSimWithoutService, SaysNoTelephonyServiceAndWhere) {
  const std::string base = TempBase();
  // A socket file left behind by a program that is gone.
  const std::string stale = base + "-stale.sock";
  {
    // bind creates the socket file; closing without listen leaves a file that refuses connections.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts the path to fit sun_path, leaving a terminating NUL.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // The default socket name carries the numeric user id.
  const std::string uid = std::to_string(::getuid());
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string where;
  } cases[] = {
      {{"--socket", base + "-missing.sock", "list"}, {}, base + "-missing.sock"},
      {{"--socket", stale, "ring", "0", "1", "2"}, {}, stale},
      {{"devices"}, {{"OSTREL_TAPI_SOCKET", base + "-env.sock"}}, base + "-env.sock"},
      {{"list"}, {{"XDG_RUNTIME_DIR", "/nonexistent/run"}}, "/nonexistent/run/ostrel-tapi-" + uid + ".sock"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(Joined(k.args));
    Result r = PhoneSimRun(k.args, k.env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "phone-sim: no telephony service at " + k.where + " (is ostrel running?)\n");
    EXPECT_EQ(r.out, "");
  }
  ::unlink(stale.c_str());
}

// Every case must exit 2, begin stderr with "phone-sim: ", show the usage and print nothing to
// stdout. Cases cover missing or extra arguments, non-numeric or out-of-range ids (4294967296 is
// 2^32, one past the DWORD range), unknown or valueless options, values of 1001 characters, a
// command in the wrong case, options on commands that take none, and empty or overlong socket
// paths.
TEST_F(PhoneSim, BadCommandLinesGiveUsageAndExitCode2) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"ring"},
      {"ring", "0", "0612"},
      {"ring", "0", "0612", "0140", "0150"},
      {"ring", "zero", "0612", "0140"},
      {"ring", "-1", "0612", "0140"},
      {"ring", "4294967296", "0612", "0140"},
      {"ring", "0", "0612", "0140", "--loud"},
      {"ring", "0", "0612", "0140", "--name"},
      {"ring", "0", std::string(1001, '1'), "0140"},
      {"ring", "0", "0612", "0140", "--name", std::string(1001, 'x')},
      {"RING", "0", "0612", "0140"},
      {"dance"},
      {"answer"},
      {"answer", "abc"},
      {"answer", ""},
      {"hangup", "1", "2"},
      {"hangup", "99999999999"},
      {"list", "extra"},
      {"list", "--blocked"},
      {"devices", "--name", "x"},
      {"hangup", "1", "--out-of-area"},
      {"--socket"},
      {"--socket", "", "list"},
      {"--socket", "/tmp/" + std::string(120, 's') + ".sock", "list"},
  };
  // A call rings before the loop, so the check afterwards proves no case hung it up or added
  // another.
  sim::RingSpec ring;
  ring.caller = "0612";
  ASSERT_NE(sim::Ring(ring), 0u);
  for (const auto& args : cases) {
    SCOPED_TRACE(Joined(args));
    Result r = PhoneSimRun(With(args));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.rfind("phone-sim: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nusage: phone-sim"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  auto calls = sim::Calls();
  ASSERT_EQ(calls.size(), 1u) << "nothing reached the service";
  EXPECT_EQ(calls[0].state, LINECALLSTATE_OFFERING);

  // --help writes the usage to stdout and exits 0, unlike a bad command line.
  Result help = PhoneSimRun({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: phone-sim", 0), 0u) << help.out;
}

// Newlines, CR, spaces, tabs, vertical tabs and DEL would end a protocol line or split its words,
// so every value holding one must be refused.
TEST_F(PhoneSim, SpacesAndNewlinesCannotInjectACommand) {
  sim::RingSpec ring;
  ring.caller = "0612";
  const DWORD first = sim::Ring(ring);
  ASSERT_NE(first, 0u);
  // The protocol line that would hang up the first call if it reached the socket.
  const std::string hangup = "HANGUP " + std::to_string(first);
  // Each would hang up the ringing call, or ring another, if it reached the socket as typed.
  const std::vector<std::vector<std::string>> cases = {
      {"ring", "0", "0612\n" + hangup, "0140"},
      {"ring", "0", "0612", "0140\r\n" + hangup},
      {"ring", "0", "0612 0140 blocked", "0140"},
      {"ring", "0", "0612\t0140", "0140"},
      {"ring", "0", "0612", "0140", "--name", "Jean\n" + hangup},
      {"ring", "0", "0612", "0140", "--name", "Jean Dupont"},
      {"ring", "0", "0612", "0140", "--name=x\vRING 0 1 2"},
      {"ring", "0", "0612", "0140", "--name", "x\x7f"},
      {"hangup", std::to_string(first) + "\nRING 0 1 2"},
      {"answer", "1 2"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(Joined(args));
    Result r = PhoneSimRun(With(args));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.rfind("phone-sim: ", 0), 0u) << r.err;
    // The usage must be the second line of stderr, so the refused value, with its newline escaped,
    // stays on the first line.
    EXPECT_EQ(Lines(r.err).size() > 1 ? Lines(r.err)[1] : "", "usage: phone-sim [--socket PATH] <command>")
        << "the refused value is shown on one line: " << r.err;
  }
  auto calls = sim::Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].state, LINECALLSTATE_OFFERING);
}

// Only printable ASCII and line breaks: what phone-sim prints of a peer's text.
bool PlainOnTerminal(const std::string& text) {
  // Only bytes 0x20 through 0x7E and '\n' pass, so tab, CR, DEL and every byte of 0x80 or above
  // fail, UTF-8 text included.
  for (unsigned char c : text)
    if (c != '\n' && (c < 0x20 || c >= 0x7F)) return false;
  return true;
}

// A number or name holding a control in any encoding is refused before it reaches the service,
// and the refusal shows it escaped.
TEST_F(PhoneSim, ControlsInAnyEncodingAreRefusedAndShownEscaped) {
  // Each control member is placed inside the caller, the called number and the name; each
  // placement must exit 2 with the refusal message and only plain bytes on stderr.
  for (const auto& m : texttest::ControlMembers()) {
    // An argv string ends at its first NUL, so a member containing one cannot be passed whole.
    if (m.bytes.find('\0') != std::string::npos) continue;  // no argument can hold it
    SCOPED_TRACE(m.name);
    for (const auto& args : std::vector<std::vector<std::string>>{{"ring", "0", "06" + m.bytes + "12", "0140"},
                                                                  {"ring", "0", "0612", "01" + m.bytes + "40"},
                                                                  {"ring", "0", "0612", "0140", "--name", "Du" + m.bytes}}) {
      Result r = PhoneSimRun(With(args));
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_NE(r.err.find("must not contain spaces or control characters"), std::string::npos) << r.err;
      EXPECT_TRUE(PlainOnTerminal(r.err)) << r.err;
    }
  }
  // The fixture rings nothing, so any call at all would mean a value got through.
  EXPECT_TRUE(sim::Calls().empty()) << "nothing reached the service";
}

// A service that answers with what the test gives it, then closes.
struct OddReplyCase {
  // expectedCommand is the exact line, newline included, the tool must send. reply is sent before
  // closing, and empty means closing with no reply. errStart is a prefix of stderr; outHolds must
  // appear in stdout, and an empty one always matches.
  std::vector<std::string> args;
  std::string expectedCommand;
  std::string reply;
  std::string errStart;
  int exitCode = 1;
  std::string outHolds;
};


// The test's own listening socket stands in for the service: each case starts the tool, accepts
// it, reads one request line, sends the reply and closes.
TEST(PhoneSimWithOddService, BrokenRepliesAreReportedAsFailures) {
  const std::string path = TempBase() + "-odd.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // One connection arrives per case, so a backlog of 4 is ample.
  ASSERT_EQ(::listen(listener, 4), 0);
  // Cases include a close with no reply, a CALL row with no END (also reported as no reply), a
  // short CALL row, an unknown device kind, an "OK" too short or with garbage after it, an unknown
  // word, and an ERR passed on with exit 1. Bytes of 0x80 and above print as \xNN, while list and
  // devices still succeed. The RING case shows option order: blocked, then outofarea, then name=.
  const OddReplyCase cases[] = {
      {{"list"}, "LIST\n", "", "phone-sim: the telephony service at " + path + " closed the connection without a reply", 1, ""},
      {{"list"}, "LIST\n", "CALL 1 0 OFFERING 0612 0140\n",
       "phone-sim: the telephony service at " + path + " closed the connection without a reply", 1, ""},
      {{"list"}, "LIST\n", "CALL 1 0\nEND\n", "phone-sim: unexpected reply from the telephony service: \"CALL 1 0\"", 1, ""},
      {{"devices"}, "DEVICES\n", "MODEM 1 x\nEND\n", "phone-sim: unexpected reply", 1, ""},
      {{"ring", "0", "0612", "-"}, "RING 0 0612 -\n", "OK\n", "phone-sim: unexpected reply", 1, ""},
      {{"ring", "0", "-", "0140", "--blocked", "--out-of-area", "--name", "X"},
       "RING 0 - 0140 blocked outofarea name=X\n", "OK banana\n", "phone-sim: unexpected reply", 1, ""},
      {{"hangup", "3"}, "HANGUP 3\n", "MAYBE\n", "phone-sim: unexpected reply from the telephony service: \"MAYBE\"", 1, ""},
      {{"answer", "3"}, "ANSWER 3\n", "ERR busy elsewhere\n", "phone-sim: ERR busy elsewhere", 1, ""},
      // The service's words reach the terminal with their controls, in any encoding, escaped.
      {{"answer", "3"}, "ANSWER 3\n", "ERR \xc2\x9b" "2J\xe2\x80\xae\x9b" "x\n",
       "phone-sim: ERR \\xc2\\x9b2J\\xe2\\x80\\xae\\x9bx\n", 1, ""},
      {{"hangup", "3"}, "HANGUP 3\n", "\xe2\x80\xaeOK\n",
       "phone-sim: unexpected reply from the telephony service: \"\\xe2\\x80\\xaeOK\"", 1, ""},
      {{"list"}, "LIST\n", "CALL 1 0 OFFERING \xe2\x80\xae" "0612 \x9b\xc2\x85" "0140\nEND\n", "", 0,
       "\\xe2\\x80\\xae0612  \\x9b\\xc2\\x850140\n"},
      {{"devices"}, "DEVICES\n", "LINE 0 Ligne\xe2\x80\xa8" "2\nEND\n", "", 0, "line 0: Ligne\\xe2\\x80\\xa82\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(Joined(k.args));
    std::vector<std::string> args{"--socket", path};
    args.insert(args.end(), k.args.begin(), k.args.end());
    // The child starts before accept, which blocks until the tool connects.
    Program program(args);
    int conn = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    std::string received;
    char c;
    while (received.find('\n') == std::string::npos && ::recv(conn, &c, 1, 0) == 1) received += c;
    EXPECT_EQ(received, k.expectedCommand);
    if (!k.reply.empty()) {
      // MSG_NOSIGNAL turns a write to a tool that has already exited into an error instead of a
      // SIGPIPE that would kill the test.
      ASSERT_EQ(::send(conn, k.reply.data(), k.reply.size(), MSG_NOSIGNAL), static_cast<ssize_t>(k.reply.size()));
    }
    ::close(conn);
    Result r = program.Wait();
    EXPECT_EQ(r.exitCode, k.exitCode);
    EXPECT_EQ(r.err.rfind(k.errStart, 0), 0u) << r.err;
    EXPECT_NE(r.out.find(k.outHolds), std::string::npos) << r.out;
    // Whatever the service sent, everything the tool printed must be plain printable text.
    EXPECT_TRUE(PlainOnTerminal(r.out + r.err)) << r.out << r.err;
  }
  ::close(listener);
  ::unlink(path.c_str());
}

}  // namespace

namespace {

// One case: a shell script run before the lines load, which may place something at the socket
// folder's path, and whether the service still serves there afterwards.
struct PathAttack {
  const char* name;
  const char* script;  // run as the test user, with $P the folder the socket goes in, $T the shared folder
  bool byTestUser;     // else by the operator's own user
  bool served;         // the service still makes its socket there
};

// Without a runtime folder the socket goes into a folder of the user's own in the shared
// temporary folder. Whatever another user puts at that path first, the operator's lines load
// and ring; phone-sim reaches them whenever that folder is the user's own and private, and
// otherwise says so rather than talk to whatever listens there.
TEST(PhoneSimWithoutRuntimeFolder, APathMadeFirstByAnotherUserNeverStopsTheLines) {
  // Running a script as another user needs root and a test user; without them the test is skipped,
  // except under CI where it fails.
  testsupport::TestUser other;
  std::string why;
  if (::getuid() != 0 || !testsupport::EnsureTestUser(other, why)) {
    if (testsupport::UnderCi()) FAIL() << "no test user: " << why;
    GTEST_SKIP() << "no test user: " << why;
  }
  // Only the first two cases are served: an empty path, or a file at the old socket name in the
  // shared folder. Anything another user puts at $P, or the user's own folder left at mode 755,
  // makes the service decline that path.
  const PathAttack attacks[] = {
      {"nothing there", "true", true, true},
      {"the former socket name taken", "touch \"$T/ostrel-tapi-$U.sock\"", true, true},
      {"an empty file", "touch \"$P\"", true, false},
      {"a socket", "/usr/bin/python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \"$P\"", true,
       false},
      {"a link to a folder of its own", "mkdir -m 777 \"$P.d\" && ln -s \"$P.d\" \"$P\"", true, false},
      {"a folder of its own open to all", "mkdir -m 777 \"$P\"", true, false},
      {"a folder of its own, private", "mkdir -m 700 \"$P\"", true, false},
      {"the user's own folder left open", "mkdir -m 755 \"$P\" && chmod 755 \"$P\"", false, false},
  };
  const std::string uid = std::to_string(::getuid());
  for (const PathAttack& a : attacks) {
    SCOPED_TRACE(a.name);
    // 01777 makes a sticky, world-writable folder like /tmp; files holds the devices list and the
    // script's output.
    testsupport::Folder shared(01777), files;
    // Default folder for this user's socket: <shared>/ostrel-tapi-<uid>.
    const std::string folder = shared / ("ostrel-tapi-" + uid);
    testsupport::StartOptions o;
    // A null user runs the script as the current user, which the "left open" case needs.
    o.as = a.byTestUser ? &other : nullptr;
    o.env = {{"P", folder}, {"T", shared.Path()}, {"U", uid}};
    o.output = files / "attack.txt";
    const pid_t attacker = testsupport::Start({"/bin/sh", "-c", a.script}, o);
    // The script must finish with exit 0, within a limit of 20000, so the path exists before the
    // lines load.
    ASSERT_EQ(testsupport::WaitEnd(attacker, 20000), 0) << testsupport::FileText(files / "attack.txt");

    // One line named Accueil, which is why n must come back as 1.
    testsupport::WriteFile(files / "tapi-devices.txt", "line Accueil\n");
    // TMPDIR points at the shared folder, and both socket variables are unset, so the default path
    // lands in the folder prepared above.
    ScopedEnv tmp("TMPDIR", shared.Path().c_str()), runtime("XDG_RUNTIME_DIR", nullptr),
        socket("OSTREL_TAPI_SOCKET", nullptr), devices("OSTREL_TAPI_DEVICES", (files / "tapi-devices.txt").c_str());
    sim::Reset();
    // With auto setup, lineInitializeExA itself loads the devices file and tries to start the
    // control server, as when the navigator starts TAPI.
    sim::SetAutoSetup(true);
    LINEINITIALIZEEXPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
    HLINEAPP app = 0;
    HLINE line = 0;
    DWORD n = 0, api = TAPI_VERSION2_1;
    ASSERT_EQ(lineInitializeExA(&app, nullptr, nullptr, "ostrel", &n, &api, &params), 0) << "the lines load";
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(lineOpenA(app, 0, &line, TAPI_VERSION2_1, 0, 42, LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR,
                        LINEMEDIAMODE_INTERACTIVEVOICE, nullptr),
              0);
    // The tool inherits TMPDIR, so it works out the same default folder the service used.
    Result r = PhoneSimRun({"ring", "0", "0612345678", "0140000001"});
    std::string path;
    // When served, the socket is <folder>/control.sock and the folder is a directory of this uid
    // with mode exactly 0700.
    if (a.served) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(sim::ControlServerPath(), folder + "/control.sock");
      EXPECT_EQ(sim::LastServiceFailure(), sim::ServiceFailure::None);
      struct stat st{};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      // lstat does not follow links, so a symlink to a directory fails S_ISDIR.
      EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 07777) == 0700) << std::oct << st.st_mode;
    } else {
      // When refused, the tool exits 1 and names the folder, no server runs, the failure is
      // recorded as Other with that folder, and no control.sock was created there.
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err.rfind("phone-sim: no telephony service of this user: " + folder + ": ", 0), 0u) << r.err;
      EXPECT_FALSE(sim::ControlServerRunning());
      EXPECT_EQ(sim::LastServiceFailure(&path), sim::ServiceFailure::Other);
      EXPECT_EQ(path, folder);
      struct stat st{};
      EXPECT_NE(::lstat((folder + "/control.sock").c_str(), &st), 0) << "nothing of the user's put there";
      // The line still rings, as a call the simulated provider is given.
      sim::RingSpec spec;
      // Ringing straight through the simulator shows that the line works even without a control
      // server.
      spec.caller = "0612345678";
      ASSERT_NE(sim::Ring(spec), 0u);
    }
    // Waits up to 5000 for each message, skipping everything until LINE_APPNEWCALL.
    LINEMESSAGE m{};
    bool rang = false;
    while (!rang && lineGetMessage(app, &m, 5000) == 0) rang = m.dwMessageID == LINE_APPNEWCALL;
    EXPECT_TRUE(rang) << "a call rings on the operator's line";
    // Reset between cases so the next case starts with no devices and no server.
    EXPECT_EQ(lineShutdown(app), 0);
    sim::Reset();
  }
}

}  // namespace
