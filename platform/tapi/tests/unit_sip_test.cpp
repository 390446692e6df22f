// The pieces of a SIP line that need no agent: netstring framing, the agent's messages, SIP
// addresses, close reasons, the device file's SIP settings and the agent's private files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/tapi/tapi.h"
#include "platform/tapi/tapi_sim.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/tapi/tapi_sip_agent.h"
#include "platform/tapi/tapi_sip_control.h"
#include "platform/text/tests/control_family.h"

using namespace platform;
namespace sim = platform::tapisim;

namespace {

// Every split point of the stream, from nothing in the first feed to everything, must give the
// same three frames. That includes the empty frame and the one holding ',', ':' and a NUL.
TEST(Netstring, FramesSplitAnywhereComeOutWhole) {
  const std::string stream = sim::NetstringEncode("{\"a\":1}") + sim::NetstringEncode("") +
                             sim::NetstringEncode(std::string("x,y:\0z", 6));
  // A frame is the payload length in decimal, a colon, the payload and a comma: a length of 7
  // here.
  EXPECT_EQ(sim::NetstringEncode("{\"a\":1}"), "7:{\"a\":1},");
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    sim::NetstringReader r;
    std::vector<std::string> got;
    // Frames are taken after each feed, so any complete frame in the first part comes out before
    // the rest arrives.
    r.Feed(stream.data(), cut);
    while (auto p = r.Next()) got.push_back(*p);
    r.Feed(stream.data() + cut, stream.size() - cut);
    while (auto p = r.Next()) got.push_back(*p);
    EXPECT_EQ(got, (std::vector<std::string>{"{\"a\":1}", "", std::string("x,y:\0z", 6)}));
    EXPECT_FALSE(r.Broken());
  }
}

TEST(Netstring, MalformedOrHugeFramesBreakTheStream) {
  // The cases cover a length that is no number and a payload not followed by a comma ("3:abcd" has
  // 'd' where ',' belongs). They also cover a missing or negative length, lengths too long to
  // accept, and a length that runs into letters.
  const char* cases[] = {"x:abc,", "3:abcd", ":abc,", "-1:a,", "123456789:", "99999999:", "12a"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    sim::NetstringReader r;
    r.Feed(c, std::strlen(c));
    EXPECT_FALSE(r.Next());
    EXPECT_TRUE(r.Broken());
    // The broken state is sticky: a well-formed frame fed afterwards is not returned.
    r.Feed("1:a,", 4);
    EXPECT_FALSE(r.Next()) << "nothing after a broken frame is trusted";
  }
}

TEST(SipAccounts, RegisteringAccountsReRegisterAtLeastEveryMaxRegint) {
  // One account row: the account line, whether it registers, and the line passed to the agent with
  // 45 as the maximum interval.
  struct Case {
    const char* line;
    bool registers;
    const char* forAgent;
  } cases[] = {
      {"<sip:1@pbx>;auth_pass=x;regint=600", true, "<sip:1@pbx>;auth_pass=x;regint=45"},
      {"<sip:1@pbx>;regint=600;auth_pass=x", true, "<sip:1@pbx>;regint=45;auth_pass=x"},
      {"<sip:1@pbx>;REGINT=3600", true, "<sip:1@pbx>;regint=45"},
      {"<sip:1@pbx>;auth_pass=x", true, "<sip:1@pbx>;auth_pass=x;regint=45"},  // the agent's default: 3600
      {"<sip:1@pbx>;regint=30", true, "<sip:1@pbx>;regint=30"},
      {"<sip:1@pbx>;regint=0", false, "<sip:1@pbx>;regint=0"},
      {"<sip:1@pbx;regint=600>;regint=0", false, "<sip:1@pbx;regint=600>;regint=0"},  // inside the address: not a setting
      {"\"A;regint=9\" <sip:1@pbx>;regint=0", false, "\"A;regint=9\" <sip:1@pbx>;regint=0"},
  };
  // A regint above 45 is lowered to 45 in place, whatever its case or position. A missing regint
  // is added as 45, because the agent's default is higher, while 30 stays as it is. regint=0 turns
  // registration off and is kept. A regint inside the angle brackets or the quoted name is not a
  // setting.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(sim::SipAccountRegisters(c.line), c.registers);
    EXPECT_EQ(sim::SipAccountForAgent(c.line, 45), c.forAgent);
  }
}

TEST(SipMessages, EventsRepliesAndCommands) {
  sim::SipMessage m;
  // Each JSON field lands in its member; for example accountaor goes to accountAor,
  // peerdisplayname to peerName, and id to callId.
  ASSERT_TRUE(sim::ParseSipMessage(
      R"({"event":true,"type":"CALL_INCOMING","class":"call","accountaor":"sip:0556990001@pbx","direction":"incoming","peeruri":"sip:0612345678@pbx","peerdisplayname":"Jean Dupont","id":"01f3","param":"x"})",
      m));
  EXPECT_TRUE(m.event);
  EXPECT_FALSE(m.response);
  EXPECT_EQ(m.type, "CALL_INCOMING");
  EXPECT_EQ(m.eventClass, "call");
  EXPECT_EQ(m.accountAor, "sip:0556990001@pbx");
  EXPECT_EQ(m.direction, "incoming");
  EXPECT_EQ(m.peerUri, "sip:0612345678@pbx");
  EXPECT_EQ(m.peerName, "Jean Dupont");
  EXPECT_EQ(m.callId, "01f3");
  // A response sets response, ok, data and token; the same SipMessage object is reused for it.
  ASSERT_TRUE(sim::ParseSipMessage(R"({"response":true,"ok":false,"data":"No such file","token":"c7"})", m));
  EXPECT_TRUE(m.response);
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(m.data, "No such file");
  EXPECT_EQ(m.token, "c7");
  // Only a JSON object parses; an array or cut-off text fails.
  EXPECT_FALSE(sim::ParseSipMessage("[1,2]", m));
  EXPECT_FALSE(sim::ParseSipMessage("{\"event\":", m));
  // Fields of the wrong JSON type parse without failing and leave their members false or empty.
  ASSERT_TRUE(sim::ParseSipMessage(R"({"event":"yes","type":5})", m)) << "odd types are no crash";
  EXPECT_FALSE(m.event);
  EXPECT_EQ(m.type, "");
  // Quotes in params are escaped in the JSON, and an empty params is left out.
  EXPECT_EQ(sim::SipCommand("dial", "sip:\"x\"@h", "c1"), R"({"command":"dial","params":"sip:\"x\"@h","token":"c1"})");
  EXPECT_EQ(sim::SipCommand("hangup", "", "c2"), R"({"command":"hangup","token":"c2"})");
}

// The agent copies a caller's bytes into its events as they came: the event stays readable, and
// with it the call, whatever the caller put in its name or address.
TEST(SipMessages, ACallersBytesThatAreNoUtf8LoseOnlyThemselves) {
  // Members holding a quote, backslash or NUL are skipped, because they would end or escape the
  // JSON string instead of sitting inside it.
  for (const auto& m : texttest::ControlMembers()) {
    if (m.bytes.find_first_of(std::string("\"\\\0", 3)) != std::string::npos) continue;
    SCOPED_TRACE(m.name);
    sim::SipMessage msg;
    // The member's bytes go into both peeruri and the display name, as the agent copies them.
    ASSERT_TRUE(sim::ParseSipMessage(R"({"event":true,"type":"CALL_INCOMING","class":"call","peeruri":"sip:06)" +
                                         m.bytes + R"(12@h","peerdisplayname":"Du)" + m.bytes + R"(pont","id":"c1"})",
                                     msg));
    EXPECT_EQ(msg.type, "CALL_INCOMING");
    EXPECT_EQ(msg.callId, "c1");
    // The control is dropped from the user part, and the digits around it stay.
    EXPECT_EQ(sim::SipUser(msg.peerUri), "0612");
  }
}

// The agent's registration reply and its output, as it writes them (colours included).
TEST(SipMessages, RegistrationStatesAndFailuresAsTheAgentTellsThem) {
  // The table as the agent prints it, with ANSI colour codes around each state; a row without a
  // state maps to an empty state.
  const std::string reginfo =
      "\n--- User Agents (4) ---\n"
      "> sip:0556990001@127.0.0.1:15070             \x1b[32mOK \x1b[;m  Expires 600s\n"
      "  sip:0556990002@127.0.0.1:15070             \x1b[31mERR\x1b[;m  Expires 0s\n"
      "  sip:0556990003@127.0.0.1:15070             \x1b[33mzzz\x1b[;m  Expires 0s\n"
      "  sip:0556990004@127.0.0.1:15070            \n\n";
  const std::map<std::string, std::string> expected = {{"sip:0556990001@127.0.0.1:15070", "OK"},
                                                       {"sip:0556990002@127.0.0.1:15070", "ERR"},
                                                       {"sip:0556990003@127.0.0.1:15070", "zzz"},
                                                       {"sip:0556990004@127.0.0.1:15070", ""}};
  // The colours are stripped, so each address maps to its bare state.
  EXPECT_EQ(sim::SipRegistrationStates(reginfo), expected);
  // Text that is not the registration table gives an empty map.
  EXPECT_TRUE(sim::SipRegistrationStates("--- Help ---\n  /reginfo  r  Registration info\n").empty());

  // One output row: whether it is a registration failure, and the address and reason taken from
  // it.
  struct Case {
    const char* line;
    bool failure;
    const char* aor;
    const char* reason;
  } cases[] = {
      {"\x1b[31mreg: sip:0556990001@127.0.0.1:15070: 403 Forbidden (bad password) ()", true,
       "sip:0556990001@127.0.0.1:15070", "403 Forbidden (bad password)"},
      {"\x1b[;m\x1b[31mreg: sip:0556990001@127.0.0.1:15070: 403 Forbidden (compte suspendu) (kamailio (5.6.3 "
       "(x86_64/linux)))",
       true, "sip:0556990001@127.0.0.1:15070", "403 Forbidden (compte suspendu)"},
      {"reg: sip:a@b: 404 Not Found (pbx)", true, "sip:a@b", "404 Not Found"},
      {"reg: sip:a@b: Connection timed out", true, "sip:a@b", "Connection timed out"},
      {"0556990001@127.0.0.1: {0/UDP/v4} 200 OK () [1 binding]", false, "", ""},
      {"baresip is ready.", false, "", ""},
      {"reg: sip:a@b: ()", false, "", ""},
  };
  // Colour codes are stripped. In the reason, the last bracketed group, nested brackets included,
  // is dropped, and an earlier group stays. A reason with no brackets is kept whole. Success
  // lines, other output and an empty reason are not failures.
  for (const Case& c : cases) {
    std::string aor, reason;
    EXPECT_EQ(sim::SipRegistrationFailureLine(c.line, aor, reason), c.failure) << c.line;
    // The address and reason are checked only for failures.
    if (!c.failure) continue;
    EXPECT_EQ(aor, c.aor) << c.line;
    EXPECT_EQ(reason, c.reason) << c.line;
  }
}

TEST(SipAddresses, UserPartsAccountsAndWithheldCallers) {
  struct Case {
    const char* uri;
    const char* user;
  };
  // The user part is found after sip, sips or tel, inside angle brackets if present. A password
  // after ':' and parameters after ';' are cut off. Percent escapes are decoded, and a bad one
  // such as %zz is kept as written. An address with no user part gives empty. Control bytes, raw
  // or encoded, are dropped, while printable bytes after an ESC, such as "[2J", stay.
  const Case users[] = {
      {"sip:0612345678@127.0.0.22:5060", "0612345678"},
      {"sips:0612345678@pbx;transport=tls", "0612345678"},
      {"SIP:%2B33612345678@pbx", "+33612345678"},
      {"sip:0612345678:secret@pbx", "0612345678"},
      {"\"Jean\" <sip:0612345678@pbx>;tag=1", "0612345678"},
      {"tel:+33556990001;phone-context=x", "+33556990001"},
      {"sip:pbx.example.com", ""},
      {"", ""},
      {"sip:%zz@pbx", "%zz"},
      {"sip:06%0A12%00%7F@pbx", "0612"},
      // Raw control bytes, as a hostile peer writes them into its From: dropped all the same.
      {"sip:06\r\n12\x1b" "34\x7f" "56\t78\x01@pbx", "0612345678"},
      {"\"x\" <sip:\x1b[2J06\x08" "12@pbx>;tag=1", "[2J0612"},
      {"tel:+33\x0b" "556%0D99\x1f" "0001;phone-context=x", "+33556990001"},
      {"sip:%0D06\x07%1b12:pw\x0a@pbx", "0612"},
  };
  for (const Case& c : users) EXPECT_EQ(sim::SipUser(c.uri), c.user) << c.uri;

  // The address of record is the sip URI without brackets, display name or parameters. An unclosed
  // bracket, another scheme, or a URI with no user part gives empty.
  EXPECT_EQ(sim::SipAccountAor("<sip:0556990001@pbx.example>;auth_pass=x;regint=600"), "sip:0556990001@pbx.example");
  EXPECT_EQ(sim::SipAccountAor("\"Accueil\" <sip:0556990001@pbx>"), "sip:0556990001@pbx");
  EXPECT_EQ(sim::SipAccountAor("sip:0556990001@pbx;regint=0"), "sip:0556990001@pbx");
  EXPECT_EQ(sim::SipAccountAor("<sip:0556990001@pbx"), "");
  EXPECT_EQ(sim::SipAccountAor("<mailto:a@b>"), "");
  EXPECT_EQ(sim::SipAccountAor("<sip:nobody>"), "");

  struct Withheld {
    const char* uri;
    const char* name;
    bool withheld;
  };
  // A caller is withheld when the user part is anonymous or restricted, whatever the host, or when
  // the display name is Anonymous.
  const Withheld cases[] = {
      {"sip:anonymous@anonymous.invalid", "Anonymous", true},
      {"sip:anonymous@127.0.0.22:5060", "", true},
      {"sip:restricted@pbx", "", true},
      {"sip:0612345678@pbx", "Anonymous", true},
      {"sip:0612345678@pbx", "Jean Dupont", false},
      {"sip:0612345678@pbx", "", false},
  };
  for (const Withheld& c : cases) EXPECT_EQ(sim::SipWithheld(c.uri, c.name), c.withheld) << c.uri << " " << c.name;
}

// However a peer writes a control into its user part (raw, percent-encoded, or half of each), the
// number is the digits alone: the pop-up shows what is looked up.
TEST(SipAddresses, UserPartsLoseEveryControlInEveryEncoding) {
  // Each member is placed in the middle of the digits and at their start, percent-encoded. It is
  // also placed raw inside a bracketed address and encoded in a tel URI. Every case must give the
  // digits alone.
  for (const auto& m : texttest::ControlMembers()) {
    SCOPED_TRACE(m.name);
    const std::string encoded = texttest::PercentEncoded(m.bytes);
    EXPECT_EQ(sim::SipUser("sip:87654" + encoded + "32160@h"), "8765432160");
    EXPECT_EQ(sim::SipUser("sip:" + encoded + "8765432160@h"), "8765432160");
    EXPECT_EQ(sim::SipUser("<sip:87654" + m.bytes + "32160@h>;tag=1"), "8765432160");
    EXPECT_EQ(sim::SipUser("tel:+3387654" + encoded + "32160;phone-context=x"), "+338765432160");
    // Single-byte members have no remainder to encode.
    if (m.bytes.size() > 1) {  // the first byte raw, the rest encoded
      EXPECT_EQ(sim::SipUser("sip:87654" + m.bytes.substr(0, 1) + texttest::PercentEncoded(m.bytes.substr(1)) +
                             "32160@h"),
                "8765432160");
    }
  }
  EXPECT_EQ(sim::SipUser("sip:%E2%80%AE8765432160@h"), "8765432160");
  // Percent-encoded letters outside ASCII are decoded and kept as UTF-8 bytes.
  EXPECT_EQ(sim::SipUser("sip:%C3%91%E9%9B%BB@h"), "\xc3\x91\xe9\x9b\xbb") << "letters stay";
  // A withheld caller stays withheld behind an invisible character.
  EXPECT_TRUE(sim::SipWithheld("sip:anon%E2%80%8Bymous@h", ""));
  // As in the user part above, an invisible character inside "Anonymous" in the display name does
  // not hide it.
  EXPECT_TRUE(sim::SipWithheld("sip:0612345678@h", "Anonym\xc2\xadous"));
}

TEST(SipAddresses, DialTargets) {
  // Spaces, brackets, dots, hyphens and slashes between digits are dropped, though "(0)" keeps its
  // 0, while '*' and '#' stay. SIP URIs and user@host go through as written. A space inside a URI,
  // a ';', a newline, or nothing but blanks gives an empty target.
  const std::pair<const char*, const char*> cases[] = {
      {"0612345678", "0612345678"},
      {" 06 12 34 56 78 ", "0612345678"},
      {"+33 (0)5.56-99/00.01", "+330556990001"},
      {"*31#0612345678", "*31#0612345678"},
      {"sip:0612345678@pbx.example", "sip:0612345678@pbx.example"},
      {"0612345678@pbx.example", "0612345678@pbx.example"},
      {"sip:06 12@pbx", ""},
      {"06;12", ""},
      {"06\n12", ""},
      {"", ""},
      {"   ", ""},
  };
  for (auto& [dest, target] : cases) EXPECT_EQ(sim::SipDialTarget(dest), target) << dest;
}

TEST(SipAddresses, CloseReasonsGiveTheDisconnectMode) {
  // The SIP status code decides, not the text: 486 is busy even when written "Rejected", 603 is
  // reject, and 408 and 480 are no answer. Any other reason, with a code or without one, is a
  // normal disconnect.
  const std::pair<const char*, DWORD> cases[] = {
      {"Connection reset by peer", LINEDISCONNECTMODE_NORMAL},
      {"486 Busy Here", LINEDISCONNECTMODE_BUSY},
      {"486 Rejected", LINEDISCONNECTMODE_BUSY},
      {"603 Decline", LINEDISCONNECTMODE_REJECT},
      {"408 Request Timeout", LINEDISCONNECTMODE_NOANSWER},
      {"480 Temporarily Unavailable", LINEDISCONNECTMODE_NOANSWER},
      {"404 Not Found", LINEDISCONNECTMODE_NORMAL},
  };
  for (auto& [reason, mode] : cases) EXPECT_EQ(sim::SipDisconnectMode(reason), mode) << reason;
}

TEST(SipDeviceFile, SipSettingsAndTheirMistakes) {
  sim::Reset();
  // The agent path points nowhere, so reading the file must work without an agent.
  setenv("OSTREL_SIP_AGENT", "/nonexistent/agent", 1);  // no agent needed to read the file
  std::string error;
  // Device 0 is a plain simulated line, and device 1 is a SIP line with two accounts.
  ASSERT_TRUE(sim::LoadDevicesFromText("line Simulated\n"
                                       "line Standard SIP\n"
                                       "sip 127.0.0.21:5060\n"
                                       "account <sip:0556990001@pbx.example>;auth_pass=x;regint=600\n"
                                       "account \"Martin\" <sip:0556990002@pbx.example>\n"
                                       "audio alsa,default\n",
                                       &error))
      << error;
  LINEINITIALIZEEXPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  HLINEAPP app = 0;
  DWORD api = TAPI_VERSION2_1, devices = 0;
  ASSERT_EQ(lineInitializeExA(&app, nullptr, nullptr, "t", &devices, &api, &params), 0);
  ASSERT_EQ(devices, 2u);
  std::vector<std::uint8_t> buf(2048);
  auto* caps = reinterpret_cast<LINEDEVCAPS*>(buf.data());
  caps->dwTotalSize = static_cast<DWORD>(buf.size());
  ASSERT_EQ(lineGetDevCapsA(app, 1, TAPI_VERSION2_1, 0, caps), 0);
  // Each account is one address of the SIP line.
  EXPECT_EQ(caps->dwNumAddresses, 2u);
  EXPECT_STREQ(reinterpret_cast<char*>(buf.data()) + caps->dwProviderInfoOffset, "Ostrel SIP provider");
  for (DWORD a = 0; a < 2; ++a) {
    auto* ac = reinterpret_cast<LINEADDRESSCAPS*>(buf.data());
    std::fill(buf.begin(), buf.end(), 0);
    ac->dwTotalSize = static_cast<DWORD>(buf.size());
    ASSERT_EQ(lineGetAddressCapsA(app, 1, a, TAPI_VERSION2_1, 0, ac), 0);
    // An address is named by the user part of its account, with the display name and parameters
    // left out.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + ac->dwAddressOffset), a == 0 ? "0556990001" : "0556990002");
  }
  lineShutdown(app);
  sim::Reset();

  // Each mistake gives an error naming the row of the text. A bare "sip" row is accepted, which is
  // why the last mistake is reported on the audio row.
  const std::pair<const char*, const char*> mistakes[] = {
      {"line A\naccount <sip:1@pbx>\n", "line 2: 'account' outside a SIP line"},
      {"line A\naudio alsa,default\n", "line 2: 'audio' outside a SIP line"},
      {"line A\nsip 127.0.0.1:5060\naccount <sip:pbx>\n", "line 3: bad SIP account '<sip:pbx>'"},
      {"line A\nsip 127.0.0.1:5060;evil\n", "line 2: bad SIP address '127.0.0.1:5060;evil'"},
      {"line A\nsip 127.0.0.1:5060 module ausine.so\n", "line 2: bad SIP address '127.0.0.1:5060 module ausine.so'"},
      {"line A\nsip\naudio alsa,default extra\n", "line 3: bad audio 'alsa,default extra'"},
  };
  for (auto& [text, why] : mistakes) {
    std::string e;
    EXPECT_FALSE(sim::LoadDevicesFromText(text, &e)) << text;
    EXPECT_EQ(e, why);
  }
  // None of the failed texts added a device.
  EXPECT_EQ(sim::LineDeviceCount(), 0u) << "a file with a mistake adds nothing";
  unsetenv("OSTREL_SIP_AGENT");
}

TEST(SipAgentFiles, PrivateFolderAndFilesHoldTheSettings) {
  std::string error;
  // MakePrivateFolder returns an empty path on failure, with the reason in error.
  const std::string folder = sim::MakePrivateFolder(&error);
  ASSERT_FALSE(folder.empty()) << error;
  sim::SipAgentSettings s;
  s.listen = "127.0.0.21:45060";
  s.accounts = {"<sip:0556990001@pbx>;auth_pass=s3cret"};
  // The agent listens for SIP on s.listen and takes commands on the address and port given here.
  ASSERT_TRUE(sim::WriteAgentFiles(folder, s, "127.0.0.21", 45070, &error)) << error;
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Only the owner may enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto read = [&](const char* name) {
    EXPECT_EQ(::stat((folder + "/" + name).c_str(), &st), 0);
    // Each file is readable and writable by its owner only, since the accounts line holds a
    // password.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    std::ifstream f(folder + "/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  const std::string config = read("config");
  EXPECT_NE(config.find("sip_listen\t127.0.0.21:45060\n"), std::string::npos);
  EXPECT_NE(config.find("ctrl_tcp_listen\t127.0.0.21:45070\n"), std::string::npos);
  EXPECT_NE(config.find("module\tctrl_tcp.so\n"), std::string::npos);
  // No sound was set in s, so the player line is the silent one.
  EXPECT_NE(config.find("audio_player\taubridge,nil\n"), std::string::npos) << "silent unless a sound is named";
  EXPECT_EQ(read("accounts"), "<sip:0556990001@pbx>;auth_pass=s3cret\n");
  // Writing again into the same folder fails.
  EXPECT_FALSE(sim::WriteAgentFiles(folder, s, "127.0.0.21", 45070, &error)) << "never over an existing file";
  // RemoveFolder deletes the folder together with its files.
  sim::RemoveFolder(folder);
  EXPECT_NE(::stat(folder.c_str(), &st), 0);
}

}  // namespace
