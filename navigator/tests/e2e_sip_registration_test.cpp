// The navigator's SIP line at a real registrar (kamailio with digest authentication): what the
// operator is told and what the settings panel shows when the line cannot register (wrong
// password, registrar down at start) and when it is back, and calls popping again after the
// registrar restarted. The line's own agent and a caller's agent are real, on loopback, with the
// database and the stand-in Orvela server (scripts/services start).
#include "navigator/tests/navigator_fixture.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/tapi/tests/sip_peer.h"
#include "standin/orvela/service_env.h"
#include "telephony/tapi_line.h"
#include "testsupport/registrar.h"

using namespace navtest;
using namespace navigator;
using testsupport::Registrar;
namespace sim = platform::tapisim;

namespace {

constexpr const char* kNumber = "0556990001";  // MARTIN's direct-dial number in the test data

class SipRegistration : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    ASSERT_TRUE(DatabaseAnswers());
  }

  // The line with one account at the registrar (the README's long period), chosen in the
  // navigator with the client look-up and page on.
  void OpenLine(const Registrar& r, const std::string& password) {
    std::string report;
    ASSERT_TRUE(siptest::AddSipLineWith({"<" + r.Aor(kNumber) + ">;auth_pass=" + password + ";regint=600"}, where,
                                        device, report))
        << report;
    ASSERT_NO_FATAL_FAILURE(StartTakingCalls(/*clientPages=*/true));
  }

  std::string Row() { return F()->LabelLineState->Caption(); }
  // The texts of the boxes shown so far that hold what.
  std::vector<std::string> Told(const std::string& what) {
    std::vector<std::string> out;
    for (const auto& d : dialogs)
      if (d.text.find(what) != std::string::npos) out.push_back(d.text);
    return out;
  }

  // A patient calls MARTIN's number through the registrar: the pop-up and the page come.
  bool CallPops(siptest::SipPeer& peer, const Registrar& r, int capMs) {
    Form5->nom->SetCaption("");
    if (!peer.Command("uafind", peer.aor) || !peer.Command("dial", r.Aor(kNumber))) return false;
    const bool popped = PumpUntil([] { return Form5->nom->Caption() == "DUPONT"; }, capMs);
    peer.Command("hangup");
    PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 0; });
    return popped;
  }

  std::string where;
  platform::DWORD device = 0;
};

TEST_F(SipRegistration, AWrongPasswordIsToldOnceAndShownInTheSettings) {
  Registrar r({.users = {{kNumber, "secret"}}});
  ASSERT_TRUE(r.Start()) << r.Error();
  OpenLine(r, "wrong");
  ASSERT_TRUE(PumpUntil([&] { return !Told("ne reçoit plus d'appels").empty(); }, 15000)) << Row();
  const auto told = Told("ne reçoit plus d'appels");
  EXPECT_NE(told[0].find("« Standard SIP »"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find(r.Aor(kNumber) + " (mot de passe refusé"), std::string::npos) << told[0];
  EXPECT_EQ(Row().rfind("Ligne hors service : " + r.Aor(kNumber) + " (mot de passe refusé", 0), 0u) << Row();
  // Refused again at each new attempt: still told once.
  PumpUntil([] { return false; }, 4000);
  EXPECT_EQ(Told("ne reçoit plus d'appels").size(), 1u);
  EXPECT_TRUE(Told("reçoit de nouveau").empty());
}

TEST_F(SipRegistration, ARegistrarDownAtStartIsUnreachableThenTheLineIsBackAndCallsPop) {
  Registrar r({.users = {{kNumber, "secret"}}});
  ASSERT_TRUE(r.Start()) << r.Error();
  r.Stop();
  siptest::SipPeer peer;
  ASSERT_TRUE(peer.Start());
  OpenLine(r, "secret");
  ASSERT_TRUE(PumpUntil([&] { return !Told("ne reçoit plus d'appels").empty(); }, 15000)) << Row();
  EXPECT_NE(Told("ne reçoit plus d'appels")[0].find("(serveur injoignable)"), std::string::npos)
      << Told("ne reçoit plus d'appels")[0];
  EXPECT_EQ(Row(), "Ligne hors service : " + r.Aor(kNumber) + " (serveur injoignable)");

  ASSERT_TRUE(r.Start()) << r.Error();
  ASSERT_TRUE(PumpUntil([&] { return !Told("reçoit de nouveau les appels").empty(); }, 30000)) << Row() << r.Log();
  EXPECT_EQ(Told("reçoit de nouveau les appels")[0],
            "La ligne « Standard SIP » reçoit de nouveau les appels : le compte " + r.Aor(kNumber) + " est enregistré.");
  EXPECT_EQ(Row(), "Ligne en service : " + r.Aor(kNumber) + " enregistré");
  EXPECT_TRUE(CallPops(peer, r, 10000)) << r.Log();
}

// Registrars that answer the first REGISTER at once, before the line's agent has its control
// connection: the operator is told what the registrar answered, not that it did not answer.
TEST_F(SipRegistration, ARegistrarTakingTheLineAtOnceHasItInServiceAndToldNothing) {
  Registrar r({.users = {}, .answerAtOnce = 200});
  ASSERT_TRUE(r.Start()) << r.Error();
  siptest::SipPeer peer;
  ASSERT_TRUE(peer.Start());
  OpenLine(r, "secret");
  EXPECT_TRUE(PumpUntil([&] { return Row() == "Ligne en service : " + r.Aor(kNumber) + " enregistré"; }, 10000))
      << Row();
  EXPECT_TRUE(CallPops(peer, r, 10000)) << r.Log();
  EXPECT_EQ(Row(), "Ligne en service : " + r.Aor(kNumber) + " enregistré");
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
}

TEST_F(SipRegistration, ARegistrarRefusingAtOnceIsToldWithItsReason) {
  Registrar r({.users = {}, .answerAtOnce = 403, .reason = "Forbidden (compte suspendu)"});
  ASSERT_TRUE(r.Start()) << r.Error();
  OpenLine(r, "secret");
  ASSERT_TRUE(PumpUntil([&] { return !Told("ne reçoit plus d'appels").empty(); }, 10000)) << Row();
  const std::string why = r.Aor(kNumber) + " (mot de passe refusé : 403 Forbidden (compte suspendu))";
  EXPECT_EQ(Told("ne reçoit plus d'appels")[0],
            "La ligne « Standard SIP » ne reçoit plus d'appels : compte non enregistré, " + why + ".");
  EXPECT_EQ(Row(), "Ligne hors service : " + why);
  EXPECT_EQ(dialogs.size(), 1u);
}

TEST_F(SipRegistration, ARestartedRegistrarHasCallsPopAgainWithinAMinute) {
  Registrar r({.users = {{kNumber, "secret"}}});
  ASSERT_TRUE(r.Start()) << r.Error();
  siptest::SipPeer peer;
  ASSERT_TRUE(peer.Start());
  OpenLine(r, "secret");
  ASSERT_TRUE(r.WaitRegistered(kNumber, 10000)) << r.Log();
  ASSERT_TRUE(CallPops(peer, r, 10000)) << r.Log();

  ASSERT_TRUE(r.Restart()) << r.Error();
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return r.IsRegistered(kNumber); }, 60000)) << "regint=600 must not hold it";
  EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::seconds(60));
  EXPECT_TRUE(CallPops(peer, r, 10000)) << r.Log();
  // Restarted between two registrations, the line never refused a call it could see: it stayed
  // in service, and nothing was told.
  EXPECT_EQ(Row(), "Ligne en service : " + r.Aor(kNumber) + " enregistré");
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
}

}  // namespace
