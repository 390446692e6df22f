// Several callers on the navigator's SIP line at once, their INVITEs and CANCELs written by the
// test and sent over UDP on loopback to the line's real agent, with the database and the
// stand-in Orvela server (scripts/services start). The screen follows the calls: when the call
// on show ends while another rings, the ringing call's caller, patient and client come on show.
// A caller's number shows in the pop-up's title bar as it is looked up, grouped or not.
#include <QMainWindow>
#include <QWindow>

#include "navigator/caller_window.h"
#include "navigator/tests/navigator_fixture.h"
#include "platform/tapi/tests/raw_sip.h"
#include "platform/tapi/tests/sip_peer.h"
#include "standin/orvela/service_env.h"
#include "telephony/tapi_call.h"
#include "telephony/tapi_line.h"
#include "telephony/tapi_party.h"

using namespace navtest;
using namespace navigator;
using siptest::RawDialog;

namespace {

// DUPONT Jean calls MARTIN, N'DIAYE Awa calls D'ARGENSON (the seed rows).
struct OnShow {
  std::string number, patient, firstName, called, client;
};
const OnShow kDupont{"0612345678", "DUPONT", "Jean", "0556990001", "MARTIN"};
const OnShow kNdiaye{"0147556677", "N'DIAYE", "Awa", "0147990002", "D'ARGENSON"};

class SipDialogsOnScreen : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    ASSERT_TRUE(DatabaseAnswers());
    std::string report;
    ASSERT_TRUE(siptest::AddSipLine({"0556990001", "0147990002"}, where, device, report)) << report;
    ASSERT_TRUE(caller.Open(siptest::HostB()));
    ASSERT_NO_FATAL_FAILURE(StartTakingCalls(/*clientPages=*/false));
  }

  RawDialog Dialog(const std::string& user, const std::string& called, const std::string& callId) {
    const std::string n = std::to_string(++dialogs_);
    return {"sip:" + called + "@" + where, callId, user, "", "tag" + n, "z9hG4bK-" + n};
  }

  // Rings a caller and waits until the pop-up shows its patient.
  ::testing::AssertionResult Ring(const RawDialog& d, const std::string& patient) {
    if (!caller.Invite(d)) return ::testing::AssertionFailure() << "INVITE not sent";
    if (auto r = caller.Await(d, 180); !r) return r;
    if (!PumpUntil([&] { return Form5->nom->Caption() == patient; })) {
      std::string calls;
      for (const auto& c : platform::tapisim::Calls()) calls += " [" + c.caller + " to " + c.called + " state " + std::to_string(c.state) + "]";
      return ::testing::AssertionFailure() << "the pop-up shows " << Form5->nom->Caption() << ", not " << patient << calls;
    }
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult Cancel(const RawDialog& d) {
    if (!caller.Cancel(d)) return ::testing::AssertionFailure() << "CANCEL not sent";
    return caller.Await(d, 487);
  }

  // What the title bar of the pop-up shows.
  static std::string TitleBar() {
    Form5->Window()->winId();
    return Form5->Window()->windowHandle()->title().toStdString();
  }

  // Waits until the caller pop-up and the main window show that call.
  ::testing::AssertionResult Shows(const OnShow& s) {
    const bool shown = PumpUntil([&] {
      return Form5->Caption() == s.number && Form5->nom->Caption() == s.patient && Form5->prenom->Caption() == s.firstName &&
             F()->EditCallerIDNumber->Text() == s.called && F()->Button2->Caption() == s.client;
    });
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "on show: " << Form5->Caption() << " " << Form5->nom->Caption() << " "
                                         << Form5->prenom->Caption() << ", called " << F()->EditCallerIDNumber->Text()
                                         << " " << F()->Button2->Caption() << "; wanted " << s.patient << " / " << s.client;
  }

  std::string where;
  platform::DWORD device = 0;
  siptest::RawSipCaller caller;
  int dialogs_ = 0;
};

TEST_F(SipDialogsOnScreen, WhenTheCallOnShowEndsTheOneStillRingingComesOnShow) {
  struct Case {
    const char* name;
    bool sameCallId;
    bool laterFirst;  // the later call, the one on show, is cancelled first
    bool together;    // both ring before the navigator handles either
  };
  const Case cases[] = {
      {"two calls, the later cancelled", false, true, false},
      {"two calls with one Call-ID, the later cancelled", true, true, false},
      {"two calls, the earlier cancelled", false, false, false},
      {"two calls with one Call-ID, the earlier cancelled", true, false, false},
      {"two calls rung together, the later cancelled", false, true, true},
      {"two calls with one Call-ID rung together, the earlier cancelled", true, false, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "round-" + std::to_string(++round);
    const RawDialog a = Dialog(kDupont.number, kDupont.called, id + "-a@caller");
    const RawDialog b = Dialog(kNdiaye.number, kNdiaye.called, c.sameCallId ? a.callId : id + "-b@caller");
    Form5->SetCaption("");
    Form5->nom->SetCaption("");
    if (c.together) {
      // The earlier call's own later events (its acceptance) come after the later one rang.
      ASSERT_TRUE(caller.Invite(a));
      ASSERT_TRUE(caller.Await(a, 180));
      ASSERT_TRUE(caller.Invite(b));
      ASSERT_TRUE(caller.Await(b, 180));
    } else {
      ASSERT_TRUE(Ring(a, kDupont.patient));
      ASSERT_TRUE(Shows(kDupont));
      ASSERT_TRUE(Ring(b, kNdiaye.patient));
    }
    // Both taken over by the navigator: every event of either has been handled.
    ASSERT_TRUE(PumpUntil([&] {
      const auto& calls = F()->TapiLine1->Calls;
      return calls.Count() == 2 && calls.Items(0)->GetStatus(0) == platform::LINECALLSTATE_ACCEPTED &&
             calls.Items(1)->GetStatus(0) == platform::LINECALLSTATE_ACCEPTED;
    }));
    EXPECT_TRUE(Shows(kNdiaye)) << "the later call stays on show while it rings";

    ASSERT_TRUE(Cancel(c.laterFirst ? b : a));
    ASSERT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 1; }));
    // The call that rings on is the one on show: the later cancelled, the earlier comes back.
    EXPECT_TRUE(Shows(c.laterFirst ? kDupont : kNdiaye));

    // The last call ends: its caller stays for the operator to finish the form.
    ASSERT_TRUE(Cancel(c.laterFirst ? a : b));
    ASSERT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 0; }));
    EXPECT_TRUE(Shows(c.laterFirst ? kDupont : kNdiaye));
  }
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
}

// The call the operator answers comes on show on the real SIP line, whatever its age; "Annuler"
// then drops it, not the call that rings on; an answered call that comes back opens no page.
TEST_F(SipDialogsOnScreen, TheAnsweredCallIsOnShowAndAnnulerDropsIt) {
  F()->CheckBox_3->SetChecked(true);
  // The answer is established once the caller acknowledges it: the request is not waited for.
  Form3->CheckBox_SyncMode->SetChecked(false);
  F()->TapiLine1->Options()->SetSyncMode(false);
  std::vector<std::string> pages;
  F()->WebBrowser1->OnBeforeNavigate2 = [&](toolkit::TObject*, const std::string& url, bool& cancel) {
    pages.push_back(url);
    cancel = true;
  };
  const auto answer = [&](const OnShow& s) {
    telephony::TTapiCall* call = nullptr;
    std::vector<telephony::TTapiCall*> calls;
    F()->TapiLine1->Calls.Lock(-1);
    for (int i = 0; i < F()->TapiLine1->Calls.Count(); ++i) calls.push_back(F()->TapiLine1->Calls.Items(i));
    F()->TapiLine1->Calls.Unlock();
    for (telephony::TTapiCall* c : calls)
      if (c->CallerID() && c->CallerID()->GetAddress() == s.number) call = c;
    if (call) call->Answer();
    return call != nullptr;
  };
  struct Case {
    const char* name;
    bool answerEarlier;    // the earlier call (DUPONT) is answered, else the later (N'DIAYE)
    bool cancelOtherLast;  // the other caller gives up before "Annuler"
  };
  const Case cases[] = {
      {"two calls ring, the earlier answered", true, false},
      {"two calls ring, the later answered", false, false},
      {"two calls ring, the earlier answered, the later gives up", true, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "answer-" + std::to_string(++round);
    const RawDialog a = Dialog(kDupont.number, kDupont.called, id + "-a@caller");
    const RawDialog b = Dialog(kNdiaye.number, kNdiaye.called, id + "-b@caller");
    ASSERT_TRUE(Ring(a, kDupont.patient));
    ASSERT_TRUE(Ring(b, kNdiaye.patient));
    const OnShow& talking = c.answerEarlier ? kDupont : kNdiaye;
    const RawDialog& answered = c.answerEarlier ? a : b;
    const RawDialog& other = c.answerEarlier ? b : a;
    ASSERT_TRUE(answer(talking));
    ASSERT_TRUE(caller.Await(answered, 200));
    EXPECT_TRUE(Shows(talking));
    const size_t pagesBefore = pages.size();
    if (c.cancelOtherLast) {
      ASSERT_TRUE(Cancel(other));
      ASSERT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 1; }));
      EXPECT_TRUE(Shows(talking));
      EXPECT_TRUE(PumpUntil([] { return !F()->WebBrowser1->Busy(); }));
      EXPECT_EQ(pages.size(), pagesBefore) << "its page is not opened again";
    }
    Form3->Button2->Click();  // "Annuler": the answered call is the one dropped
    ASSERT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == (c.cancelOtherLast ? 0 : 1); }));
    if (!c.cancelOtherLast) {
      telephony::TTapiCall* left = F()->TapiLine1->Calls.Items(0);
      EXPECT_EQ(left->CallerID()->GetAddress(), (c.answerEarlier ? kNdiaye : kDupont).number);
      EXPECT_TRUE(Shows(c.answerEarlier ? kNdiaye : kDupont)) << "the call that rings on comes on show";
      ASSERT_TRUE(Cancel(other));
    }
    ASSERT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 0; }));
  }
}

// Close cancels on two SIP accounts: a client's page is asked for once per call, never as the
// call ends itself; the earlier call's again only when it comes back on show over the later
// call's page as that call is cancelled.
TEST_F(SipDialogsOnScreen, OnePagePerCallThroughCloseCancels) {
  F()->CheckBox_3->SetChecked(true);
  std::vector<std::string> asked;
  F()->WebBrowser1->OnBeforeNavigate2 = [&](toolkit::TObject*, const std::string& url, bool& cancel) {
    cancel = true;
    asked.push_back(url);
  };
  struct Case {
    const char* name;
    bool laterFirst;  // the later call is cancelled first
    bool together;    // the second cancel is sent before the first is answered
  };
  const Case cases[] = {
      {"the later cancelled, then the earlier", true, false},
      {"the earlier cancelled, then the later", false, false},
      {"the later cancelled, the earlier right after", true, true},
      {"the earlier cancelled, the later right after", false, true},
  };
  int round = 0;
  size_t pagesAsked = 0;
  for (int run = 0; run < 3; ++run) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      asked.clear();
      const std::string id = "cancel-" + std::to_string(++round);
      const RawDialog a = Dialog(kDupont.number, kDupont.called, id + "-a@caller");
      const RawDialog b = Dialog(kNdiaye.number, kNdiaye.called, id + "-b@caller");
      // Each on show in its turn, its page asked for.
      Form5->nom->SetCaption("");
      ASSERT_TRUE(Ring(a, kDupont.patient));
      ASSERT_TRUE(Ring(b, kNdiaye.patient));
      const RawDialog& first = c.laterFirst ? b : a;
      const RawDialog& second = c.laterFirst ? a : b;
      if (c.together) {
        ASSERT_TRUE(caller.Cancel(first));
        ASSERT_TRUE(caller.Cancel(second));
        EXPECT_TRUE(caller.Await(first, 487));
        EXPECT_TRUE(caller.Await(second, 487));
      } else {
        ASSERT_TRUE(Cancel(first));
        ASSERT_TRUE(Cancel(second));
      }
      ASSERT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 0; }));
      ASSERT_TRUE(PumpUntil([] { return Form5->Session()->Idle() && F()->Session()->Idle(); }));
      EXPECT_TRUE(PumpUntil([] { return !F()->WebBrowser1->Busy(); }));
      int martin = 0, argenson = 0;
      pagesAsked += asked.size();
      for (const std::string& url : asked) (url.find("MARTIN") != std::string::npos ? martin : argenson)++;
      // The earlier's again when it came back over the later's page, which the engine may have
      // dropped unstarted for it.
      EXPECT_LE(martin, c.laterFirst ? 2 : 1) << ::testing::PrintToString(asked);
      EXPECT_LE(argenson, 1) << ::testing::PrintToString(asked);
    }
  }
  EXPECT_GT(pagesAsked, 0u) << "the calls' pages were asked for while they rang";
}

// The user part as the caller writes it, and what the pop-up's title bar shows and looks up:
// "[*]" as it is (Qt would take it for a window's modified mark), grouped by characters.
struct TitleCase {
  const char* user;
  bool grouped;
  const char* shown;
};
const TitleCase kTitles[] = {
    {"0612%5B*%5D345678", false, "0612[*]345678"},
    {"%5B*%5D0612345678", false, "[*]0612345678"},
    {"0612345678%5B*%5D%5B*%5D", false, "0612345678[*][*]"},
    {"0612345678", true, "06 12 34 56 78"},
    {"%EF%BC%90%EF%BC%96%EF%BC%91%EF%BC%92%EF%BC%93%EF%BC%94%EF%BC%95%EF%BC%96%EF%BC%97%EF%BC%98", true,
     "\uff10\uff16 \uff11\uff12 \uff13\uff14 \uff15\uff16 \uff17\uff18"},
    {"a%C3%A9lodie", true, "a\u00e9 lo di e "},
    {"06%5B*%5D12", true, "06 [* ]1 2 "},
};

TEST_F(SipDialogsOnScreen, TheTitleBarShowsWhatIsLookedUp) {
  F()->Edit_2->SetText(" ");
  for (const TitleCase& t : kTitles) {
    SCOPED_TRACE(t.user);
    F()->CheckBox_5->SetChecked(t.grouped);
    Form5->SetCaption("");
    const RawDialog d = Dialog(t.user, kDupont.called, std::string("title-") + std::to_string(dialogs_) + "@caller");
    ASSERT_TRUE(caller.Invite(d));
    ASSERT_TRUE(caller.Await(d, 180));
    ASSERT_TRUE(PumpUntil([&] { return !Form5->Caption().empty(); }));
    EXPECT_EQ(Form5->Caption(), t.shown);
    EXPECT_EQ(TitleBar(), t.shown);
    // What is looked up is the caption: DUPONT's plain number finds DUPONT, nothing else does.
    ASSERT_TRUE(PumpUntil([&] { return Form5->Session()->Idle(); }));
    EXPECT_EQ(Form5->nom->Caption(), std::string(t.shown) == kDupont.number ? kDupont.patient : "");
    ASSERT_TRUE(Cancel(d));
    ASSERT_TRUE(PumpUntil([&] { return F()->TapiLine1->Calls.Count() == 0; }));
  }
  F()->CheckBox_5->SetChecked(false);
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
}

}  // namespace
