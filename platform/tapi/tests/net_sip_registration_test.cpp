// A SIP line registered at a real registrar (kamailio with digest authentication): the line is out
// of service while no account is registered and says why, comes back by itself once the
// registrar takes it, and its agent's control port takes commands from the service alone.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/tapi/tapi.h"
#include "platform/tapi/tapi_sim.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/tapi/tests/sip_peer.h"
#include "testsupport/process.h"
#include "testsupport/registrar.h"

using namespace platform;
using siptest::SipPeer;
using testsupport::Registrar;
namespace sim = platform::tapisim;

namespace {

constexpr const char* kNumber = "0556990001";

class SipRegistration : public ::testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
  void TearDown() override {
    if (app) lineShutdown(app);
    sim::Reset();
  }

  // The line with one account at the registrar, opened for its device states.
  void AddLine(const Registrar& r, const std::string& password) {
    // The README's example: a long re-registration period.
    std::string report;
    ASSERT_TRUE(siptest::AddSipLineWith({"<" + r.Aor(kNumber) + ">;auth_pass=" + password + ";regint=600"}, where,
                                        device, report))
        << report;
    ASSERT_TRUE(siptest::OpenLine(&app, &line_, device, LINECALLPRIVILEGE_OWNER, 0x77));
    ASSERT_EQ(lineSetStatusMessages(line_, LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE, 0), 0);
  }

  // The next device state the line reports within ms (0: none), skipping other messages.
  DWORD NextLineState(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      LINEMESSAGE m{};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (lineGetMessage(app, &m, static_cast<DWORD>(std::max<long>(1, left.count()))) != 0) continue;
      if (m.dwMessageID == LINE_LINEDEVSTATE) return static_cast<DWORD>(m.dwParam1);
      if (m.dwMessageID == LINE_APPNEWCALL) lastCall = static_cast<HCALL>(m.dwParam2);
    }
    return 0;
  }

  sim::SipAccountStatus Account() { return sim::SipLineState(device)->accounts.at(0); }

  // A call from the peer through the registrar reaches the line within ms.
  bool CallPops(SipPeer& peer, const Registrar& r, int ms) {
    lastCall = 0;
    if (!peer.Command("uafind", peer.aor) || !peer.Command("dial", r.Aor(kNumber))) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!lastCall && std::chrono::steady_clock::now() < end) {
      LINEMESSAGE m{};
      if (lineGetMessage(app, &m, 200) == 0 && m.dwMessageID == LINE_APPNEWCALL) lastCall = static_cast<HCALL>(m.dwParam2);
    }
    peer.Command("hangup");
    return lastCall != 0;
  }

  std::string where;
  DWORD device = 0;
  HLINEAPP app = 0;
  HLINE line_ = 0;
  HCALL lastCall = 0;
};

TEST_F(SipRegistration, AWrongPasswordPutsTheLineOutOfServiceWithTheRegistrarsRefusal) {
  Registrar r({.users = {{kNumber, "secret"}}});
  ASSERT_TRUE(r.Start()) << r.Error();
  AddLine(r, "wrong");
  EXPECT_EQ(NextLineState(10000), DWORD(LINEDEVSTATE_OUTOFSERVICE));
  const sim::SipAccountStatus a = Account();
  EXPECT_FALSE(a.registered);
  EXPECT_TRUE(a.failed);
  EXPECT_TRUE(a.code == 401 || a.code == 403) << a.code << " " << a.reason;
  EXPECT_FALSE(sim::SipLineState(device)->inService);
  // Refused again and again, it stays out of service and says so once.
  EXPECT_EQ(NextLineState(5000), DWORD(0));
  EXPECT_FALSE(r.IsRegistered(kNumber));
}

TEST_F(SipRegistration, ARegistrarDownAtStartIsServerUnreachableThenTheLineComesBack) {
  Registrar r({.users = {{kNumber, "secret"}}});
  ASSERT_TRUE(r.Start()) << r.Error();
  r.Stop();  // its port is known, nothing answers there
  AddLine(r, "secret");
  EXPECT_EQ(NextLineState(15000), DWORD(LINEDEVSTATE_OUTOFSERVICE));
  const sim::SipAccountStatus a = Account();
  EXPECT_TRUE(a.failed);
  EXPECT_EQ(a.code, 0) << a.reason;

  ASSERT_TRUE(r.Start()) << r.Error();
  EXPECT_EQ(NextLineState(30000), DWORD(LINEDEVSTATE_INSERVICE)) << r.Log();
  EXPECT_TRUE(Account().registered);
  EXPECT_TRUE(r.IsRegistered(kNumber));
}

TEST_F(SipRegistration, ARestartedRegistrarHasTheLineBackWithinAMinuteWhateverItsPeriod) {
  Registrar r({.users = {{kNumber, "secret"}}});
  ASSERT_TRUE(r.Start()) << r.Error();
  SipPeer peer;
  ASSERT_TRUE(peer.Start());
  AddLine(r, "secret");
  ASSERT_TRUE(r.WaitRegistered(kNumber, 10000)) << r.Log();
  ASSERT_TRUE(CallPops(peer, r, 10000)) << r.Log();

  ASSERT_TRUE(r.Restart()) << r.Error();
  ASSERT_FALSE(r.IsRegistered(kNumber));
  EXPECT_TRUE(r.WaitRegistered(kNumber, 60000)) << "regint=600 must not leave the line unreachable";
  EXPECT_TRUE(CallPops(peer, r, 10000)) << r.Log();
  EXPECT_TRUE(sim::SipLineState(device)->inService);
}

// A registrar that answers the first REGISTER at once, before the line's control connection to
// its agent exists. The line's clock is driven and never moved: what the line says, it learned by
// asking the agent, not by waiting; in service with the account registered, or out of service
// with the registrar's status and reason. Time passing after that changes nothing.
TEST_F(SipRegistration, AnAnswerAtOnceIsToldAsTheRegistrarGaveIt) {
  struct Case {
    int status;
    const char* reason;
  };
  const Case cases[] = {{200, ""}, {403, "Forbidden (compte suspendu)"}, {404, "Not Found"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Registrar r({.users = {}, .answerAtOnce = c.status, .reason = c.reason});
    ASSERT_TRUE(r.Start()) << r.Error();
    auto clock = std::make_unique<platform::DrivenClock>(100000);
    AddLine(r, "secret");
    ASSERT_EQ(lineSetStatusMessages(line_, LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE | LINEDEVSTATE_OTHER, 0),
              0);
    const bool takes = c.status == 200;
    // Known before the line was opened, or told since: the line's status says.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Account().registered && !Account().failed && std::chrono::steady_clock::now() < end) {
      LINEMESSAGE m{};
      lineGetMessage(app, &m, 100);
    }
    const sim::SipAccountStatus a = Account();
    EXPECT_EQ(clock->Now(), 100000u);
    EXPECT_EQ(a.registered, takes);
    EXPECT_EQ(a.failed, !takes);
    EXPECT_EQ(a.code, takes ? 0 : c.status);
    EXPECT_EQ(a.reason, takes ? "" : std::to_string(c.status) + " " + c.reason);
    EXPECT_EQ(sim::SipLineState(device)->inService, takes);
    EXPECT_EQ(r.IsRegistered(kNumber), takes);
    // Past the wait for a first answer and a new attempt: the same, and nothing more told.
    clock->Advance(6000);
    EXPECT_EQ(NextLineState(2000), DWORD(0));
    EXPECT_EQ(Account().registered, takes);
    EXPECT_EQ(Account().code, takes ? 0 : c.status);
    clock.reset();
    lineShutdown(app);
    app = 0;
    sim::Reset();
  }
}

// What another program sends to the agent's control port: a dial to the peer. It prints
// "REPLY" when the agent answers it.
std::vector<std::string> IntruderCommand(const std::string& host, int port, const std::string& target) {
  const std::string script =
      "import socket,sys,json,time\n"
      "s=socket.create_connection(('" + host + "'," + std::to_string(port) + "),timeout=3)\n"
      "d=json.dumps({'command':'dial','params':'" + target + "','token':'x'}).encode()\n"
      "try:\n"
      "  s.sendall(str(len(d)).encode()+b':'+d+b',')\n"
      "  r=s.recv(100)\n"
      "  print('REPLY' if r else 'CLOSED')\n"
      "except Exception as e:\n"
      "  print('CLOSED', e)\n";
  return {"/usr/bin/python3", "-c", script};
}

TEST_F(SipRegistration, NoOtherProcessNorUserCanMakeTheAgentDial) {
  SipPeer peer;
  ASSERT_TRUE(peer.Start());
  std::string report;
  ASSERT_TRUE(siptest::AddSipLine({kNumber}, where, device, report)) << report;
  const int port = sim::SipLineState(device)->controlPort;
  ASSERT_GT(port, 0);
  testsupport::TestUser other;
  std::string why;
  const bool otherUser = ::getuid() == 0 && testsupport::EnsureTestUser(other, why);
  testsupport::Folder folder;
  const std::vector<const testsupport::TestUser*> intruders = {nullptr, &other};
  for (const testsupport::TestUser* as : intruders) {
    if (as && !otherUser) continue;
    const std::string out = folder / (as ? "other.txt" : "same.txt");
    testsupport::StartOptions options;
    options.output = out;
    options.as = as;
    const pid_t pid = testsupport::Start(IntruderCommand(siptest::HostA(), port, peer.aor), options);
    ASSERT_GT(pid, 0);
    testsupport::WaitEnd(pid, 10000);
    std::string said;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
      char buf[256] = {};
      said = std::fgets(buf, sizeof buf, f) ? buf : "";
      std::fclose(f);
    }
    EXPECT_EQ(said.rfind("CLOSED", 0), 0u) << (as ? "another user: " : "another process: ") << said;
  }
  // No call reached the peer, and the service kept its connection: no restart.
  EXPECT_FALSE(peer.Await("CALL_INCOMING"));
  EXPECT_EQ(sim::SipLineState(device)->restarts, 0);
  EXPECT_TRUE(sim::SipLineState(device)->ready);
  if (!otherUser) std::fprintf(stderr, "checked as this user only: %s\n", why.c_str());
}

}  // namespace
