// A SIP line of the provider against real user agents on loopback: the line's own agent (started
// by the provider) and a caller's agent driven by the test. Calls in and out, answered and hung
// up from either side, a withheld caller, and the line's agent killed in the middle of a call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/tapi/tapi.h"
#include "platform/tapi/tapi_sim.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/tapi/tests/sip_peer.h"
#include "platform/text/tests/control_family.h"

using namespace platform;
using siptest::SipPeer;
namespace sim = platform::tapisim;

namespace {

// One line message as the tests compare it: the message id and its two parameters; Next returns id
// 0 when no message came within its wait.
struct Msg {
  DWORD id;
  DWORD p1, p2;
};

// Each test gets a reset provider, a running caller's agent, and a SIP line of two accounts (the
// second with a password) opened as owner and monitor; call and address follow the latest offered
// call through Next and RingFrom.
class SipLine : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    ASSERT_TRUE(peer.Start()) << "the caller's agent did not start";
    std::string report;
    ASSERT_TRUE(siptest::AddSipLine({"0556990001", "0556990002;auth_pass=s3cret"}, where, device, report)) << report;
    ASSERT_TRUE(siptest::OpenLine(&app, &line_, device, LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, 0x77));
    // Only in-service and out-of-service changes come as LINE_LINEDEVSTATE messages, so the
    // agent-killed test can wait for them while other device states stay out of the exact
    // sequences the tests compare.
    ASSERT_EQ(lineSetStatusMessages(line_, LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE, 0), 0);
  }

  // The line is shut down only if SetUp got as far as opening it; Reset then removes the line and
  // its agent, so the next test starts with none.
  void TearDown() override {
    if (app) lineShutdown(app);
    sim::Reset();
  }

  // The next message of the line (10 s at most).
  Msg Next() {
    // A failed wait yields {0, 0, 0}, which Until treats as the end.
    LINEMESSAGE m{};
    if (lineGetMessage(app, &m, 10000) != 0) return {0, 0, 0};
    // For LINE_APPNEWCALL, dwParam2 is the new call's handle, kept so the helpers act on the
    // newest offered call; dwParam1 is its address ID.
    if (m.dwMessageID == LINE_APPNEWCALL) call = m.dwParam2;
    return {m.dwMessageID, static_cast<DWORD>(m.dwParam1), static_cast<DWORD>(m.dwParam2)};
  }
  // Messages until one with that id and first parameter; the ids of those before it.
  std::vector<std::pair<DWORD, DWORD>> Until(DWORD id, DWORD p1) {
    // Each pair keeps the id and first parameter only: for a LINE_REPLY that is the request id,
    // and the result in the second parameter is not compared.
    std::vector<std::pair<DWORD, DWORD>> seen;
    // At most 20 messages; the list ends with the match only when it came, so a timeout shows as a
    // last pair {0, 0}. Example: after lineDrop, Until(LINE_CALLSTATE, IDLE) gives {{LINE_REPLY,
    // drop}, {LINE_CALLSTATE, IDLE}}.
    for (int i = 0; i < 20; ++i) {
      Msg m = Next();
      seen.push_back({m.id, m.p1});
      if (m.id == 0 || (m.id == id && m.p1 == p1)) break;
    }
    return seen;
  }
  // The pair Until records for a call state message, to write expected sequences briefly.
  static std::pair<DWORD, DWORD> State(DWORD s) { return {LINE_CALLSTATE, s}; }

  // The caller dials an account of the line; the line sees the call offered.
  void RingFrom(const std::string& callerAor, const std::string& number) {
    // uafind picks which of the caller agent's accounts dials, so the same peer can call as its
    // named or its withheld account.
    ASSERT_TRUE(peer.Command("uafind", callerAor));
    ASSERT_TRUE(peer.Command("dial", "sip:" + number + "@" + where));
    // An offer is exactly three messages in this order: the new call, its state, then its info;
    // address keeps the ID of the called account (0 for 0556990001, 1 for 0556990002).
    Msg m = Next();
    ASSERT_EQ(m.id, DWORD(LINE_APPNEWCALL));
    address = m.p1;
    EXPECT_EQ(Next().id, DWORD(LINE_CALLSTATE));
    EXPECT_EQ(Next().id, DWORD(LINE_CALLINFO));
  }

  // The parts of a call's info and status that the tests check, copied out of the provider's
  // variable-size structures.
  struct Info {
    std::string caller, callerName, called;
    DWORD callerFlags = 0, address = 0, origin = 0, state = 0;
  };
  // The 4096 bytes with dwTotalSize set give the provider room for the variable fields, which it
  // places at offsets inside the same buffer.
  Info CallInfo() {
    std::vector<std::uint8_t> buf(4096);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    info->dwTotalSize = static_cast<DWORD>(buf.size());
    EXPECT_EQ(lineGetCallInfoA(call, info), 0);
    // A string is read from its offset up to its NUL; a size of 0 means the field is absent and
    // gives an empty string.
    auto str = [&](DWORD size, DWORD offset) {
      return size ? std::string(reinterpret_cast<const char*>(buf.data()) + offset) : std::string();
    };
    Info i;
    i.caller = str(info->dwCallerIDSize, info->dwCallerIDOffset);
    i.callerName = str(info->dwCallerIDNameSize, info->dwCallerIDNameOffset);
    i.called = str(info->dwCalledIDSize, info->dwCalledIDOffset);
    i.callerFlags = info->dwCallerIDFlags;
    i.address = info->dwAddressID;
    i.origin = info->dwOrigin;
    // The call state comes from a separate call status request on the same handle.
    std::vector<std::uint8_t> sb(1024);
    auto* st = reinterpret_cast<LINECALLSTATUS*>(sb.data());
    st->dwTotalSize = static_cast<DWORD>(sb.size());
    EXPECT_EQ(lineGetCallStatus(call, st), 0);
    i.state = st->dwCallState;
    return i;
  }

  SipPeer peer;
  std::string where;
  DWORD device = 0;
  HLINEAPP app = 0;
  HLINE line_ = 0;
  HCALL call = 0;
  DWORD address = 0;
};

// Calling the second account gives address 1; the caller's number and name both come from the
// peer's account, so both party-ID flags are set.
TEST_F(SipLine, ACallToADirectDialAccountOffersTheCallerAndTheCalledNumber) {
  RingFrom(peer.aor, "0556990002");
  EXPECT_EQ(address, 1u) << "the account that was called";
  Info i = CallInfo();
  EXPECT_EQ(i.caller, "0612345678");
  EXPECT_EQ(i.callerName, "Jean Dupont");
  EXPECT_EQ(i.callerFlags, DWORD(LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME));
  EXPECT_EQ(i.called, "0556990002");
  EXPECT_EQ(i.address, 1u);
  EXPECT_EQ(i.origin, DWORD(LINECALLORIGIN_INBOUND));
  EXPECT_EQ(i.state, DWORD(LINECALLSTATE_OFFERING));
  EXPECT_TRUE(peer.Await("CALL_RINGING"));

  // The caller gives up before anyone answers.
  ASSERT_TRUE(peer.Command("hangup"));
  // A call the caller ends stays DISCONNECTED until the application drops it; only the drop takes
  // it to IDLE, after its reply.
  EXPECT_EQ(Until(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED).back(), State(LINECALLSTATE_DISCONNECTED));
  const LONG drop = lineDrop(call, nullptr, 0);
  ASSERT_GT(drop, 0);
  EXPECT_EQ(Until(LINE_CALLSTATE, LINECALLSTATE_IDLE),
            (std::vector<std::pair<DWORD, DWORD>>{{LINE_REPLY, DWORD(drop)}, State(LINECALLSTATE_IDLE)}));
  EXPECT_EQ(lineDeallocateCall(call), 0);
}

// Both rounds run on one line, so each ends with the call deallocated and no call left at the
// provider before the next RingFrom.
TEST_F(SipLine, AcceptKeepsItRingingAnswerConnectsAndEitherSideHangsUp) {
  struct Case {
    const char* name;
    bool lineHangsUp;
  };
  for (const Case c : {Case{"the line hangs up", true}, Case{"the caller hangs up", false}}) {
    SCOPED_TRACE(c.name);
    RingFrom(peer.aor, "0556990001");
    EXPECT_EQ(address, 0u);
    ASSERT_TRUE(peer.Await("CALL_RINGING"));
    const LONG accept = lineAccept(call, nullptr, 0);
    ASSERT_GT(accept, 0);
    EXPECT_EQ(Until(LINE_CALLSTATE, LINECALLSTATE_ACCEPTED),
              (std::vector<std::pair<DWORD, DWORD>>{{LINE_REPLY, DWORD(accept)}, State(LINECALLSTATE_ACCEPTED)}));
    std::string calls;
    ASSERT_TRUE(peer.Command("listcalls", "", &calls));
    // After accepting, the caller's agent lists no established call: the call is still ringing at
    // its side.
    EXPECT_EQ(calls.find("ESTABLISHED"), std::string::npos) << "accepting does not pick the call up: " << calls;

    const LONG answer = lineAnswer(call, nullptr, 0);
    ASSERT_GT(answer, 0);
    EXPECT_EQ(Until(LINE_CALLSTATE, LINECALLSTATE_CONNECTED),
              (std::vector<std::pair<DWORD, DWORD>>{{LINE_REPLY, DWORD(answer)}, State(LINECALLSTATE_CONNECTED)}));
    EXPECT_TRUE(peer.Await("CALL_ESTABLISHED"));

    // The line's own drop goes straight to IDLE; a caller's hangup first leaves the call
    // DISCONNECTED, with no reply, and needs a drop after it.
    if (c.lineHangsUp) {
      const LONG drop = lineDrop(call, nullptr, 0);
      ASSERT_GT(drop, 0);
      EXPECT_EQ(Until(LINE_CALLSTATE, LINECALLSTATE_IDLE),
                (std::vector<std::pair<DWORD, DWORD>>{{LINE_REPLY, DWORD(drop)}, State(LINECALLSTATE_IDLE)}));
      EXPECT_TRUE(peer.Await("CALL_CLOSED"));
    } else {
      ASSERT_TRUE(peer.Command("hangup"));
      EXPECT_EQ(Until(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED),
                (std::vector<std::pair<DWORD, DWORD>>{State(LINECALLSTATE_DISCONNECTED)}));
      const LONG drop = lineDrop(call, nullptr, 0);
      EXPECT_EQ(Until(LINE_CALLSTATE, LINECALLSTATE_IDLE),
                (std::vector<std::pair<DWORD, DWORD>>{{LINE_REPLY, DWORD(drop)}, State(LINECALLSTATE_IDLE)}));
    }
    EXPECT_EQ(lineDeallocateCall(call), 0);
    EXPECT_TRUE(sim::Calls().empty());
  }
}

// Two calls ring on one account: neither can be answered and the older cannot be dropped, each
// refused with LINEERR_OPERATIONUNAVAIL in its reply.
TEST_F(SipLine, OfTwoCallsToOneAccountOnlyTheAgentsCurrentOneIsActedOn) {
  RingFrom(peer.aor, "0556990001");
  const HCALL first = call;
  ASSERT_TRUE(peer.Command("dial", "sip:0556990001@" + where));
  ASSERT_EQ(Next().id, DWORD(LINE_APPNEWCALL));
  const HCALL second = call;
  // Reads the rest of the second offer so the next message is the reply to the first request.
  Until(LINE_CALLINFO, LINECALLINFOSTATE_CALLERID | LINECALLINFOSTATE_CALLEDID);
  struct Case {
    const char* name;
    // lineAnswer and lineDrop share this signature, so one table drives both kinds of request.
    LONG (*request)(HCALL, const char*, DWORD);
    HCALL call;
  };
  for (const Case& c : {Case{"answer one of two", lineAnswer, first}, Case{"answer the other", lineAnswer, second},
                        Case{"drop the older", lineDrop, first}}) {
    SCOPED_TRACE(c.name);
    const LONG id = c.request(c.call, nullptr, 0);
    ASSERT_GT(id, 0);
    Msg reply = Next();
    EXPECT_EQ(reply.id, DWORD(LINE_REPLY));
    EXPECT_EQ(reply.p1, DWORD(id));
    // The error is negative but carried as a DWORD parameter; the cast gives it back its sign.
    EXPECT_EQ(static_cast<LONG>(reply.p2), LINEERR_OPERATIONUNAVAIL);
  }
  // The newer one can be dropped; then the older is the only one and can be answered.
  const LONG drop = lineDrop(second, nullptr, 0);
  EXPECT_EQ(Until(LINE_CALLSTATE, LINECALLSTATE_IDLE),
            (std::vector<std::pair<DWORD, DWORD>>{{LINE_REPLY, DWORD(drop)}, State(LINECALLSTATE_IDLE)}));
  EXPECT_TRUE(peer.Await("CALL_CLOSED"));
  const LONG answer = lineAnswer(first, nullptr, 0);
  EXPECT_EQ(Until(LINE_CALLSTATE, LINECALLSTATE_CONNECTED),
            (std::vector<std::pair<DWORD, DWORD>>{{LINE_REPLY, DWORD(answer)}, State(LINECALLSTATE_CONNECTED)}));
  EXPECT_TRUE(peer.Await("CALL_ESTABLISHED"));
}

// A caller from the withheld account is flagged blocked only, with neither number nor name.
TEST_F(SipLine, AWithheldCallerIsBlocked) {
  RingFrom(peer.anonymousAor, "0556990001");
  Info i = CallInfo();
  EXPECT_EQ(i.callerFlags, DWORD(LINECALLPARTYID_BLOCKED));
  EXPECT_EQ(i.caller, "");
  EXPECT_EQ(i.callerName, "");
  EXPECT_EQ(i.called, "0556990001");
}

// A caller whose From header hides controls in its user part (percent-encoded) and in its display
// name (as they are) is offered with its digits and its name alone.
TEST_F(SipLine, ControlsInTheFromHeaderReachNeitherNumberNorName) {
  std::vector<std::string> users, names;
  std::vector<const texttest::ControlMember*> members;
  for (const auto& m : texttest::ControlMembers()) {
    members.push_back(&m);
    // Each member's bytes sit between the digits 87654 and 32160, so a number of exactly
    // 8765432160 shows they were all left out.
    users.push_back("87654" + texttest::PercentEncoded(m.bytes) + "32160");
    // An account line holds no line break nor NUL, and a quote would end the name.
    names.push_back(m.bytes.find_first_of(std::string("\r\n\0", 3)) == std::string::npos ? "Du" + m.bytes + "pont"
                                                                                          : "");
  }
  SipPeer hostile;
  // One agent holds a caller account for each member, picked in turn by uafind.
  ASSERT_TRUE(hostile.Start(users, names)) << "the hostile caller's agent did not start";
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(members[i]->name);
    ASSERT_TRUE(hostile.Command("uafind", hostile.Aor(users[i])));
    ASSERT_TRUE(hostile.Command("dial", "sip:0556990001@" + where));
    // Waits for the info message that reports both caller and called IDs, so CallInfo reads them
    // complete.
    ASSERT_EQ(Until(LINE_CALLINFO, LINECALLINFOSTATE_CALLERID | LINECALLINFOSTATE_CALLEDID).back(),
              (std::pair<DWORD, DWORD>{LINE_CALLINFO, LINECALLINFOSTATE_CALLERID | LINECALLINFOSTATE_CALLEDID}));
    const Info info = CallInfo();
    EXPECT_EQ(info.caller, "8765432160");
    if (!names[i].empty()) {
      EXPECT_EQ(info.callerName, "Dupont");
    }
    EXPECT_EQ(info.called, "0556990001");
    // Each member's call is hung up, dropped and deallocated, so the next round's offer is the
    // only call.
    ASSERT_TRUE(hostile.Command("hangup"));
    Until(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED);
    const LONG drop = lineDrop(call, nullptr, 0);
    ASSERT_GT(drop, 0);
    Until(LINE_CALLSTATE, LINECALLSTATE_IDLE);
    EXPECT_EQ(lineDeallocateCall(call), 0);
  }
}

TEST_F(SipLine, TheLineDialsTheCallerWhoAnswersAndAWrongNumberEnds) {
  HCALL out = 0;
  LINECALLPARAMS params{};
  params.dwTotalSize = sizeof params;
  // Address 1 makes the call go out from the second account, checked through the From user the
  // peer sees.
  params.dwAddressID = 1;
  const LONG make = lineMakeCallA(line_, &out, peer.aor.c_str(), 0, &params);
  ASSERT_GT(make, 0);
  EXPECT_EQ(Until(LINE_CALLSTATE, LINECALLSTATE_RINGBACK),
            (std::vector<std::pair<DWORD, DWORD>>{
                {LINE_REPLY, DWORD(make)}, State(LINECALLSTATE_DIALING), State(LINECALLSTATE_RINGBACK)}));
  sim::SipMessage incoming;
  ASSERT_TRUE(peer.Await("CALL_INCOMING", &incoming));
  EXPECT_EQ(sim::SipUser(incoming.peerUri), "0556990002") << "dialled from the chosen address's account";
  ASSERT_TRUE(peer.Command("accept"));
  // The peer's accept gives CONNECTED, then the info message with the connected party's ID.
  EXPECT_EQ(Until(LINE_CALLINFO, LINECALLINFOSTATE_CONNECTEDID),
            (std::vector<std::pair<DWORD, DWORD>>{State(LINECALLSTATE_CONNECTED),
                                                  {LINE_CALLINFO, LINECALLINFOSTATE_CONNECTEDID}}));
  const LONG drop = lineDrop(out, nullptr, 0);
  EXPECT_EQ(Until(LINE_CALLSTATE, LINECALLSTATE_IDLE),
            (std::vector<std::pair<DWORD, DWORD>>{{LINE_REPLY, DWORD(drop)}, State(LINECALLSTATE_IDLE)}));
  EXPECT_TRUE(peer.Await("CALL_CLOSED"));
  EXPECT_EQ(lineDeallocateCall(out), 0);

  // Nobody answers at that number: the call is refused at once.
  HCALL wrong = 0;
  // A user unknown at the peer's own host and port; only the first reply and the final
  // DISCONNECTED are checked, not what comes between.
  const std::string nobody = "sip:0999999999@" + peer.host + ":" + std::to_string(peer.port);
  const LONG again = lineMakeCallA(line_, &wrong, nobody.c_str(), 0, nullptr);
  ASSERT_GT(again, 0);
  auto seen = Until(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED);
  EXPECT_EQ(seen.front(), (std::pair<DWORD, DWORD>{LINE_REPLY, DWORD(again)}));
  EXPECT_EQ(seen.back(), State(LINECALLSTATE_DISCONNECTED));

  // Nothing dialable: refused in the reply, and no call.
  HCALL none = 0;
  // No address can be made of this text: the request fails in its reply with LINEERR_INVALADDRESS
  // and none stays 0, the value it was given.
  const LONG bad = lineMakeCallA(line_, &none, "06;12", 0, nullptr);
  ASSERT_GT(bad, 0);
  Msg reply = Next();
  EXPECT_EQ(reply.id, DWORD(LINE_REPLY));
  EXPECT_EQ(reply.p1, DWORD(bad));
  EXPECT_EQ(static_cast<LONG>(reply.p2), LINEERR_INVALADDRESS);
  EXPECT_EQ(none, 0u);
}

TEST_F(SipLine, AnAgentKilledMidCallIsReportedAndRestarted) {
  RingFrom(peer.aor, "0556990001");
  const LONG answer = lineAnswer(call, nullptr, 0);
  ASSERT_GT(answer, 0);
  ASSERT_EQ(Until(LINE_CALLSTATE, LINECALLSTATE_CONNECTED).back(), State(LINECALLSTATE_CONNECTED));
  const auto before = sim::SipLineState(device);
  ASSERT_TRUE(before && before->pid > 0);
  // SIGKILL leaves the agent no chance to end its call or its registration.
  ASSERT_EQ(::kill(before->pid, SIGKILL), 0);

  // The lost call is disconnected first, then the line goes out of service; after drop and
  // deallocation it comes back in service with a new agent.
  EXPECT_EQ(Until(LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE),
            (std::vector<std::pair<DWORD, DWORD>>{State(LINECALLSTATE_DISCONNECTED),
                                                  {LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE}}));
  const LONG drop = lineDrop(call, nullptr, 0);
  EXPECT_EQ(Until(LINE_CALLSTATE, LINECALLSTATE_IDLE),
            (std::vector<std::pair<DWORD, DWORD>>{{LINE_REPLY, DWORD(drop)}, State(LINECALLSTATE_IDLE)}));
  EXPECT_EQ(lineDeallocateCall(call), 0);
  EXPECT_EQ(Until(LINE_LINEDEVSTATE, LINEDEVSTATE_INSERVICE).back(),
            (std::pair<DWORD, DWORD>{LINE_LINEDEVSTATE, LINEDEVSTATE_INSERVICE}));
  const auto after = sim::SipLineState(device);
  ASSERT_TRUE(after);
  // One restart, a new process, and the report names the killing signal.
  EXPECT_EQ(after->restarts, 1);
  EXPECT_NE(after->pid, before->pid);
  EXPECT_NE(after->lastReport.find("signal 9"), std::string::npos) << after->lastReport;
  // The line's side is gone, so the caller's call is ended here before the next ring.
  ASSERT_TRUE(peer.Command("hangup"));  // the caller's side of the lost call

  RingFrom(peer.aor, "0556990001");
  EXPECT_EQ(CallInfo().caller, "0612345678") << "the restarted agent takes calls again";
}

// Opens a second control connection and sends a hangup to show the agent neither runs it nor
// replaces the service's connection with it.
TEST_F(SipLine, AnotherClientOnTheControlPortIsTurnedAwayAndTheLineKeepsItsAgent) {
  // The agent serves one control connection, the service's: a newcomer is closed as it comes,
  // before it can send a command or take the connection over.
  const auto before = sim::SipLineState(device);
  ASSERT_TRUE(before && before->controlPort > 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(before->controlPort));
  ::inet_pton(AF_INET, siptest::HostA().c_str(), &a.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A length-prefixed frame: 52 is the byte count of the JSON between the colon and the trailing
  // comma.
  const std::string hangup = "52:{\"command\":\"hangup\",\"params\":\"\",\"token\":\"intruder1\"},";
  (void)!::send(fd, hangup.data(), hangup.size(), MSG_NOSIGNAL);
  char byte;
  // Zero or less means the connection was closed or failed with no byte sent back.
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << "turned away without a reply";
  ::close(fd);
  RingFrom(peer.aor, "0556990001");  // no state change came first: the line stayed in service
  EXPECT_EQ(CallInfo().called, "0556990001");
  // Same process, same port, no restart: the intruder cost the line nothing.
  const auto after = sim::SipLineState(device);
  EXPECT_EQ(after->pid, before->pid);
  EXPECT_EQ(after->controlPort, before->controlPort);
  EXPECT_EQ(after->restarts, 0) << after->lastReport;
}

TEST_F(SipLine, TheAgentsConfigurationIsPrivateAndGoesWithIt) {
  const auto state = sim::SipLineState(device);
  ASSERT_TRUE(state && !state->folder.empty());
  struct stat st{};
  ASSERT_EQ(::stat(state->folder.c_str(), &st), 0);
  // Only the owner may enter the folder; each of its files has no group or other permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* name : {"config", "accounts", "contacts"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::stat((state->folder + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "nobody else reads it";
  }
  std::ifstream accounts(state->folder + "/accounts");
  std::stringstream text;
  text << accounts.rdbuf();
  // The second account's password is written into the accounts file, which is why these modes are
  // checked.
  EXPECT_NE(text.str().find("auth_pass=s3cret"), std::string::npos);
  lineShutdown(app);
  app = 0;
  sim::Reset();
  // After the line is gone, its folder is removed and signal 0 finds no process with the agent's
  // pid.
  EXPECT_NE(::stat(state->folder.c_str(), &st), 0) << "removed with its agent";
  EXPECT_NE(::kill(state->pid, 0), 0) << "the agent is stopped";
}

TEST(SipDevicesFile, ASipLineOfTheFileTakesCalls) {
  sim::Reset();
  SipPeer peer;
  ASSERT_TRUE(peer.Start());
  // The SIP line takes a free port on the loopback host; regint=0 is passed to the account as
  // written.
  const std::string where = siptest::HostA() + ":" + std::to_string(sim::FreeSipPort(siptest::HostA()));
  std::string error;
  ASSERT_TRUE(sim::LoadDevicesFromText("line Poste accueil\n"
                                       "line Standard SIP\n"
                                       "sip " + where + "\n"
                                       "account <sip:0556990001@" + where + ">;regint=0\n",
                                       &error))
      << error;
  // The file's first line is a simulated one (device 0), the SIP line is device 1, and only it has
  // agent state.
  ASSERT_TRUE(sim::WaitSipLineReady(1, 10000)) << sim::SipLineState(1)->lastReport;
  EXPECT_FALSE(sim::SipLineState(0)) << "a simulated line runs no agent";
  HLINEAPP app = 0;
  HLINE line = 0;
  ASSERT_TRUE(siptest::OpenLine(&app, &line, 1, LINECALLPRIVILEGE_MONITOR, 0, 0));
  ASSERT_TRUE(peer.Command("uafind", peer.aor));
  ASSERT_TRUE(peer.Command("dial", "sip:0556990001@" + where));
  LINEMESSAGE m{};
  ASSERT_EQ(lineGetMessage(app, &m, 10000), 0);
  EXPECT_EQ(m.dwMessageID, DWORD(LINE_APPNEWCALL));
  // The snapshot is taken before shutdown, while the offered call is still held by the
  // application.
  std::vector<sim::CallSnapshot> calls = sim::Calls();
  lineShutdown(app);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].device, 1u);
  EXPECT_EQ(calls[0].caller, "0612345678");
  EXPECT_EQ(calls[0].called, "0556990001");
  sim::Reset();
}

TEST(SipAgent, AControlPortHeldByAnotherIsNoAgentReady) {
  // Whatever holds the port would otherwise be taken for the agent.
  const std::string host = siptest::HostA();
  // Binding to port 0 of the zeroed address lets the system choose a free port, which getsockname
  // then reads back.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  sim::SipAgent agent;
  sim::SipAgentSettings s;
  s.listen = host + ":" + std::to_string(sim::FreeSipPort(host));
  // The agent is told to use the port this socket already listens on.
  s.controlPort = ntohs(a.sin_port);
  ASSERT_TRUE(agent.Start(s));
  // The agent must not be taken as ready, and its output must mention ctrl_tcp.
  EXPECT_FALSE(agent.WaitReady()) << agent.Output();
  EXPECT_NE(agent.Output().find("ctrl_tcp"), std::string::npos);
  // The agent is stopped and waited for before the port is given back by closing the socket.
  agent.Signal(true);
  agent.WaitExit();
  ::close(fd);
}

}  // namespace

namespace {

// The service as the navigator runs it (device file, control socket): the SIP line's agent stops
// with the last application's shutdown, while the program runs, and starts again with the next.
TEST(SipLineLifetime, TheAgentStopsWithTheLastApplicationAndComesBackWithTheNext) {
  sim::Reset();
  // The pid in the path keeps the socket and devices file of concurrent runs apart; both are found
  // through the environment.
  const std::string base = "/tmp/ostrel-tapi-siplife-" + std::to_string(::getpid());
  ::setenv("OSTREL_TAPI_SOCKET", (base + ".sock").c_str(), 1);
  ::setenv("OSTREL_TAPI_DEVICES", (base + ".txt").c_str(), 1);
  const std::string where = siptest::HostA() + ":" + std::to_string(sim::FreeSipPort(siptest::HostA()));
  std::ofstream(base + ".txt") << "line Standard SIP\nsip " << where << "\naccount <sip:0556990001@" << where
                               << ">;regint=0\n";
  sim::SetAutoSetup(true);
  LINEINITIALIZEEXPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  // The file holds one line only, the SIP one, so it is device 0 here.
  DWORD api = TAPI_VERSION2_1, devices = 0;
  HLINEAPP a = 0, b = 0;
  ASSERT_EQ(lineInitializeExA(&a, nullptr, nullptr, "ostrel", &devices, &api, &params), 0);
  ASSERT_TRUE(sim::WaitSipLineReady(0, 10000));
  const int first = sim::SipLineState(0)->pid;
  ASSERT_GT(first, 0);
  EXPECT_EQ(lineShutdown(a), 0);
  // The state is gone as soon as the last application shuts down, while the program still runs.
  EXPECT_FALSE(sim::SipLineState(0)) << "stopped by the shutdown, not at the program's exit";
  // Signal 0 fails only once no process has that pid, so the agent has ended and been reaped, not
  // left as a zombie.
  EXPECT_NE(::kill(first, 0), 0) << "the agent has ended and been reaped";

  // A new application brings the agent back as a new process.
  ASSERT_EQ(lineInitializeExA(&b, nullptr, nullptr, "ostrel", &devices, &api, &params), 0);
  EXPECT_TRUE(sim::WaitSipLineReady(0, 10000));
  EXPECT_NE(sim::SipLineState(0)->pid, first);
  EXPECT_EQ(lineShutdown(b), 0);
  // The environment and the devices file are removed so later tests do not pick them up.
  sim::Reset();
  ::unsetenv("OSTREL_TAPI_SOCKET");
  ::unsetenv("OSTREL_TAPI_DEVICES");
  std::remove((base + ".txt").c_str());
}

}  // namespace
