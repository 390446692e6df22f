// The control socket as another process uses it: connect, send command lines, read replies.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/tapi/tapi.h"
#include "platform/tapi/tapi_sim.h"
#include "platform/text/tests/control_family.h"

using namespace platform;
namespace sim = platform::tapisim;

namespace {

// Connects as another process would over a Unix stream socket; a failed connect is only recorded,
// for the tests to check through Connected().
class Client {
 public:
  explicit Client(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path and always ends it with a terminator.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool Connected() const { return connected_; }
  // Sends one command and reads reply lines up to "END" (multi-line) or the first line.
  std::vector<std::string> Ask(const std::string& command, bool multiLine = false) {
    std::string line = command + "\n";
    EXPECT_EQ(::send(fd_, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    std::vector<std::string> out;
    // An empty line ends the loop only once the connection has closed, so an empty reply from a
    // live server is still kept.
    for (;;) {
      std::string l = ReadLine();
      if (l.empty() && closed_) break;
      out.push_back(l);
      // An ERR line ends even a multi-line reply, since an error is a single line.
      if (!multiLine || l == "END" || l.rfind("ERR", 0) == 0) break;
    }
    return out;
  }
  // recv returning 0 means the server closed the connection; this blocks until a byte or the close
  // arrives, and a byte gives false.
  bool ClosedByPeer() {
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  // Bytes past the first newline stay in buffer_ for the next call, since one recv may bring
  // several lines, such as a CALL line and END together.
  std::string ReadLine() {
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      char buf[512];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // An error or a close gives an empty line and sets closed_, which Ask checks.
      if (n <= 0) {
        closed_ = true;
        return {};
      }
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
};

class ControlSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    // The process id keeps test processes that run at the same time off one socket path.
    path = "/tmp/ostrel-tapi-test-" + std::to_string(::getpid()) + ".sock";
    sim::LineDeviceConfig line;
    line.name = "Accueil";
    // This becomes device 0, named "Accueil" as DEVICES lists it.
    sim::AddLineDevice(line);
    std::string error;
    ASSERT_TRUE(sim::StartControlServer(path, &error)) << error;
  }
  void TearDown() override {
    if (app) lineShutdown(app);
    sim::Reset();  // stops the server
    // The socket file must be gone once Reset has stopped the server.
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "socket file removed";
  }
  // The application with line 0 open, so that a rung call reaches it.
  void OpenLine(HLINE& line) {
    params = {};
    params.dwTotalSize = sizeof params;
    params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
    DWORD n = 0, api = TAPI_VERSION2_1;
    ASSERT_EQ(lineInitializeExA(&app, nullptr, nullptr, "ostrel", &n, &api, &params), 0);
    // The callback instance 42 comes back in each message's dwCallbackInstance.
    ASSERT_EQ(lineOpenA(app, 0, &line, TAPI_VERSION2_1, 0, 42, 6, 4, nullptr), 0);
  }
  // The call last offered to the application, and its call information in buf.
  void OfferedCall(HCALL& call, std::vector<std::uint32_t>& buf) {
    call = 0;
    // Keeps the handle from the last LINE_APPNEWCALL in the queue, so earlier offers are skipped.
    for (LINEMESSAGE msg; lineGetMessage(app, &msg, 0) == 0;)
      if (msg.dwMessageID == LINE_APPNEWCALL) call = msg.dwParam2;
    ASSERT_NE(call, 0u);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    // The size is given in bytes: 256 32-bit words make 1024. Words rather than bytes keep the
    // structure aligned.
    info->dwTotalSize = static_cast<DWORD>(buf.size() * sizeof buf[0]);
    ASSERT_EQ(lineGetCallInfoA(call, info), 0);
  }
  std::string path;
  HLINEAPP app = 0;
  LINEINITIALIZEEXPARAMS params{};
};

TEST_F(ControlSocket, SecondConnectionRingsACallAndListsIt) {
  // The application has the line open, so the rung call reaches it.
  HLINE line = 0;
  ASSERT_NO_FATAL_FAILURE(OpenLine(line));

  Client first(path), second(path);
  ASSERT_TRUE(first.Connected());
  ASSERT_TRUE(second.Connected());
  auto reply = second.Ask("RING 0 0612345678 0140000001");
  ASSERT_EQ(reply.size(), 1u);
  ASSERT_EQ(reply[0].rfind("OK ", 0), 0u) << reply[0];
  // The call id follows "OK ".
  const std::string id = reply[0].substr(3);

  auto list = second.Ask("LIST", true);
  ASSERT_EQ(list.size(), 2u);
  // A LIST line reads CALL, id, device, state, caller, called.
  EXPECT_EQ(list[0], "CALL " + id + " 0 OFFERING 0612345678 0140000001");
  EXPECT_EQ(list[1], "END");
  EXPECT_EQ(first.Ask("LIST", true), list) << "every connection sees the same calls";

  // The event chosen at initialization is set as soon as the rung call queues a message.
  EXPECT_TRUE(params.Handles.hEvent->IsSet());
  LINEMESSAGE m;
  ASSERT_EQ(lineGetMessage(app, &m, 0), 0);
  EXPECT_EQ(m.dwMessageID, LINE_APPNEWCALL);
  EXPECT_EQ(m.dwCallbackInstance, 42u);

  EXPECT_EQ(first.Ask("HANGUP " + id), std::vector<std::string>{"OK"});
  list = first.Ask("LIST", true);
  // A hung-up call stays listed as DISCONNECTED, which is why a second HANGUP fails.
  EXPECT_EQ(list[0], "CALL " + id + " 0 DISCONNECTED 0612345678 0140000001");
  EXPECT_EQ(first.Ask("HANGUP " + id)[0].rfind("ERR", 0), 0u) << "already hung up";
}

struct CommandCase {
  const char* command;
  // The start the reply must have; several errors are checked in full.
  const char* replyStart;
};

TEST_F(ControlSocket, CommandsAndTheirErrors) {
  // Command words are matched in any case. Only the first two RING lines succeed: a blocked caller
  // or one "-" out of area gives an empty caller, so exactly two calls exist afterwards.
  const CommandCase cases[] = {
      {"RING 0 - 0140000001 blocked", "OK "},
      {"ring 0 0612 - outofarea name=Dupont", "OK "},
      {"RING 7 0612 0140", "ERR no line device 7"},
      {"RING zero 0612 0140", "ERR bad device id"},
      {"RING 0 0612", "ERR usage"},
      {"RING 0 0612 0140 loud", "ERR unknown option loud"},
      {"ANSWER 999", "ERR no such call"},
      {"ANSWER", "ERR usage"},
      {"DANCE", "ERR unknown command DANCE"},
      {"", "ERR empty command"},
  };
  Client c(path);
  ASSERT_TRUE(c.Connected());
  for (const auto& k : cases) {
    auto reply = c.Ask(k.command);
    ASSERT_EQ(reply.size(), 1u) << k.command;
    EXPECT_EQ(reply[0].rfind(k.replyStart, 0), 0u) << k.command << " -> " << reply[0];
  }
  auto calls = sim::Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].caller, "") << "a blocked number is not shown";
  EXPECT_EQ(calls[1].caller, "");
  auto devices = c.Ask("DEVICES", true);
  EXPECT_EQ(devices, (std::vector<std::string>{"LINE 0 Accueil", "END"}));
  // QUIT answers OK and then the server closes the connection.
  EXPECT_EQ(c.Ask("QUIT"), std::vector<std::string>{"OK"});
  EXPECT_TRUE(c.ClosedByPeer());
}

// phone-sim's numbers and names are a peer's too: whatever control they carry, the application
// and the list are given the same text without it.
TEST_F(ControlSocket, RungNumbersAndNamesLoseEveryControl) {
  HLINE line = 0;
  ASSERT_NO_FATAL_FAILURE(OpenLine(line));
  // The size counts the terminating null, hence size-1 characters; a size of 0 gives an empty
  // string.
  const auto text = [](const LINECALLINFO* info, DWORD size, DWORD offset) {
    return size ? std::string(reinterpret_cast<const char*>(info) + offset, size - 1) : std::string();
  };
  Client c(path);
  ASSERT_TRUE(c.Connected());
  for (const auto& m : texttest::ControlMembers()) {
    // A command is one line of words: what splits it cannot be inside a word.
    if (m.bytes.find_first_of(std::string(" \t\n\r\v\f\0", 7)) != std::string::npos) continue;
    SCOPED_TRACE(m.name);
    // Each control is put inside both numbers and the name, and the expected texts show it
    // removed: "87654" and "32160" join as "8765432160".
    const auto reply = c.Ask("RING 0 87654" + m.bytes + "32160 01400" + m.bytes + "00001 name=Du" + m.bytes + "pont");
    ASSERT_EQ(reply.size(), 1u);
    ASSERT_EQ(reply[0].rfind("OK ", 0), 0u) << reply[0];
    const std::string id = reply[0].substr(3);
    const auto list = c.Ask("LIST", true);
    // Searched rather than indexed, because calls of earlier members stay listed as DISCONNECTED.
    EXPECT_NE(std::find(list.begin(), list.end(), "CALL " + id + " 0 OFFERING 8765432160 0140000001"), list.end());

    HCALL call = 0;
    std::vector<std::uint32_t> buf(256, 0);
    ASSERT_NO_FATAL_FAILURE(OfferedCall(call, buf));
    const auto* info = reinterpret_cast<const LINECALLINFO*>(buf.data());
    EXPECT_EQ(text(info, info->dwCallerIDSize, info->dwCallerIDOffset), "8765432160");
    EXPECT_EQ(text(info, info->dwCalledIDSize, info->dwCalledIDOffset), "0140000001");
    EXPECT_EQ(text(info, info->dwCallerIDNameSize, info->dwCallerIDNameOffset), "Dupont");
    EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME);
    EXPECT_EQ(c.Ask("HANGUP " + id), std::vector<std::string>{"OK"});
    // Frees each handle so they do not pile up over the loop.
    lineDeallocateCall(call);
  }
  // Nothing but a control is no number and no name.
  const auto reply = c.Ask("RING 0 \xe2\x80\xae \xe2\x80\x8b name=\xc2\x9b");
  ASSERT_EQ(reply[0].rfind("OK ", 0), 0u) << reply[0];
  // Such a call is accepted and the list still ends properly.
  EXPECT_EQ(c.Ask("LIST", true).back(), "END");
  const auto calls = sim::Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().caller, "");
  EXPECT_EQ(calls.back().called, "");
  HCALL call = 0;
  std::vector<std::uint32_t> buf(256, 0);
  ASSERT_NO_FATAL_FAILURE(OfferedCall(call, buf));
  const auto* info = reinterpret_cast<const LINECALLINFO*>(buf.data());
  // With nothing left of the number, the flags say unknown.
  EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_UNKNOWN);
  EXPECT_EQ(info->dwCalledIDFlags, LINECALLPARTYID_UNKNOWN);
}

TEST_F(ControlSocket, SecondServerOnTheSamePathIsRefused) {
  std::string error;
  // Refused while the first server keeps running on the same path.
  EXPECT_FALSE(sim::StartControlServer(path, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(sim::ControlServerRunning());
  EXPECT_EQ(sim::ControlServerPath(), path);
}

TEST(ControlSocketPath, EnvironmentOverridesTheDefault) {
  ::setenv("OSTREL_TAPI_SOCKET", "/tmp/x.sock", 1);
  // OSTREL_TAPI_SOCKET wins; without it XDG_RUNTIME_DIR gives a per-user socket name in that
  // folder.
  EXPECT_EQ(sim::DefaultControlSocketPath(), "/tmp/x.sock");
  ::unsetenv("OSTREL_TAPI_SOCKET");
  ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  EXPECT_EQ(sim::DefaultControlSocketPath(), "/run/user/7/ostrel-tapi-" + std::to_string(::getuid()) + ".sock");
  // Without a runtime folder: a private folder of the user's own in the temporary folder, made
  // by the service only.
  ::unsetenv("XDG_RUNTIME_DIR");
  char shared[] = "/tmp/ostrel-tapi-path-XXXXXX";
  // A fresh folder used as TMPDIR ensures the per-user folder does not exist yet.
  ASSERT_NE(::mkdtemp(shared), nullptr);
  ::setenv("TMPDIR", shared, 1);
  const std::string folder = std::string(shared) + "/ostrel-tapi-" + std::to_string(::getuid());
  std::string why;
  // Without the second argument nothing is made: the result is empty and the reason starts with
  // the folder's path.
  EXPECT_EQ(sim::DefaultControlSocketPath(&why), "") << "not made by a client";
  EXPECT_EQ(why.rfind(folder + ": ", 0), 0u) << why;
  const mode_t saved = ::umask(0277);  // whatever the umask, the folder is 0700
  EXPECT_EQ(sim::DefaultControlSocketPath(&why, true), folder + "/control.sock") << why;
  ::umask(saved);
  struct stat st{};
  // lstat looks at the entry itself rather than a link's target, and masking with 07777 drops the
  // file type bits.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Once the folder exists, a plain lookup finds the socket in it.
  EXPECT_EQ(sim::DefaultControlSocketPath(), folder + "/control.sock") << "found by a client once made";
  ::unsetenv("TMPDIR");
  ::rmdir(folder.c_str());
  ::rmdir(shared);
}

}  // namespace
