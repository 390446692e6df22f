// Hostile callers through a real SIP From header: a real caller's agent whose accounts' user parts
// are percent-encoded SQL rings the navigator's SIP line; the line decodes them into the caller's
// number. On a MariaDB of the test's own, run in its default mode and with NO_BACKSLASH_ESCAPES
// (set globally, taken as the connections are made again), each finds exactly its own patient.
// Callers who hide control characters in their number are shown and looked up by its digits.
#include "navigator/caller_window.h"
#include "navigator/mysql_session.h"
#include "navigator/tests/hostile_text_fixture.h"
#include "navigator/tests/navigator_fixture.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/tapi/tests/sip_peer.h"
#include "platform/text/printable.h"
#include "platform/text/tests/control_family.h"
#include "telephony/tapi_call.h"
#include "telephony/tapi_line.h"

using namespace navtest;
using namespace navigator;
namespace sim = platform::tapisim;

namespace {

// The user part as written in the From header, and which hostile number it decodes to.
struct SipCaller {
  const char* user;
  const char* number;
};
const SipCaller kCallers[] = {
    {"%27%20or%201%3D1%20--%20", "QuoteComment"},
    {"%5C%27%20or%201%3D1%20--%20", "BackslashQuote"},
    {"0%27%20or%201%3D1%20%23", "Hash"},
    {"0%C3%91%E9%9B%BB%27%20OR%20%27a%27%3D%27a%27%20--%20", "Multibyte"},
};

// A caller's agent with an account per user part, and the navigator on a SIP line that only
// handles the caller's number.
class SipCallersTest : public HostileTextTest {
 protected:
  void StartLine(const std::vector<std::string>& users) {
    ASSERT_TRUE(peer.Start(users)) << "the caller's agent did not start";
    std::string report;
    ASSERT_TRUE(siptest::AddSipLine({"0556990001"}, where, device, report)) << report;
    StartProgram();
    ASSERT_TRUE(ChooseLineAsOwner());
    WatchCallersOnly();
  }

  siptest::SipPeer peer;
  std::string where;
  platform::DWORD device = 0;
};

class SipHostileCallers : public SipCallersTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HostileTextTest::SetUp());
    std::vector<std::string> users;
    for (const SipCaller& c : kCallers) users.push_back(c.user);
    ASSERT_NO_FATAL_FAILURE(StartLine(users));
  }

  static const HostileNumber& Number(const std::string& name, size_t* index) {
    const auto& all = HostileNumbers();
    for (size_t i = 0; i < all.size(); ++i)
      if (name == all[i].name) return *index = i, all[i];
    *index = 0;
    return all[0];
  }
};

TEST_F(SipHostileCallers, EachFindsExactlyItsOwnPatientInEitherMode) {
  for (const std::string extra : {"", "NO_BACKSLASH_ESCAPES"}) {
    SCOPED_TRACE("mode +" + extra);
    SwitchGlobalMode(db, defaultMode, extra);
    for (const SipCaller& c : kCallers) {
      SCOPED_TRACE(c.user);
      size_t index = 0;
      const HostileNumber& expected = Number(c.number, &index);
      Form5->SetCaption("");
      Form5->nom->SetCaption("");
      ASSERT_TRUE(peer.Command("uafind", peer.Aor(c.user)));
      ASSERT_TRUE(peer.Command("dial", "sip:0556990001@" + where));
      ASSERT_TRUE(PumpUntil([&] { return Form5->Caption() == expected.value; })) << Form5->Caption();
      ASSERT_TRUE(PumpUntil([&] { return Form5->Session()->Idle() && !Form5->nom->Caption().empty(); }));
      EXPECT_EQ(Form5->nom->Caption(), "HOSTILE" + std::to_string(index));
      EXPECT_EQ(PatientsFoundBy(*Form5->Session(), expected.value), PatientsNumbered(db, expected.value));
      ASSERT_TRUE(peer.Command("hangup"));
      ASSERT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 0; }));
    }
  }
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
}

// One caller per member of the control family, written percent-encoded before and inside the
// digits of 8765432160 (as "%E2%80%AE8765432160" would show 0612345678 if it were kept).
class SipControlCallers : public SipCallersTest {
 protected:
  static constexpr const char* kNumber = "8765432160";
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HostileTextTest::SetUp());
    db.Sql("INSERT INTO patients (client, nom, prenom, tel, adresse) VALUES ('MARTIN', 'CONTROLE', 'p', '" +
           std::string(kNumber) + "', 'c')");
    for (const auto& m : texttest::ControlMembers()) {
      const std::string encoded = texttest::PercentEncoded(m.bytes);
      users.push_back(encoded + "87654" + encoded + "32160");
    }
    ASSERT_NO_FATAL_FAILURE(StartLine(users));
  }

  std::vector<std::string> users;
};

TEST_F(SipControlCallers, ThePopUpShowsTheNumberItLooksUpWithoutAnyControl) {
  const std::vector<std::string> expected = PatientsNumbered(db, kNumber);
  ASSERT_EQ(expected.size(), 1u);
  const auto& members = texttest::ControlMembers();
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(members[i].name);
    Form5->SetCaption("");
    Form5->nom->SetCaption("");
    ASSERT_TRUE(peer.Command("uafind", peer.Aor(users[i])));
    ASSERT_TRUE(peer.Command("dial", "sip:0556990001@" + where));
    ASSERT_TRUE(PumpUntil([&] { return !Form5->Caption().empty(); }));
    EXPECT_EQ(Form5->Caption(), kNumber) << platform::Printable(Form5->Caption());
    ASSERT_TRUE(PumpUntil([&] { return Form5->Session()->Idle() && !Form5->nom->Caption().empty(); }));
    EXPECT_EQ(Form5->nom->Caption(), "CONTROLE");
    // What was looked up is what is shown: the shown text finds the one patient of that number.
    EXPECT_EQ(PatientsFoundBy(*Form5->Session(), Form5->Caption()), expected);
    EXPECT_EQ(F()->TapiLine1->Calls.Items(0)->CallerID()->GetAddress(), Form5->Caption());
    ASSERT_TRUE(peer.Command("hangup"));
    ASSERT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 0; }));
  }
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
}

}  // namespace
