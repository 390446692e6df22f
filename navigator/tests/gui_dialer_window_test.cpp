// The dialer window without a database: its controls and the test kit out of the operator's
// reach, "Annuler" on the main window's line (simulated TAPI provider), the SyncMode box, the
// privileges box and the log.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "navigator/dialer_window.h"
#include "navigator/tests/windows_fixture.h"
#include "telephony/tapi_line.h"

using namespace navtest;
using namespace navigator;
namespace sim = platform::tapisim;

namespace {

// Fixture for the dialer window's tests; its helpers open the main window's line on the simulated
// provider, ring it, and read the window's log.
class DialerWindow : public WindowsTest {
 protected:
  // One line device, the main window's line open on it, and a call offered on it.
  telephony::TTapiCall* OpenLineWithACall() {
    // Device 0 is the first simulated line device, so the tests that call this run AddDevice
    // before StartProgram.
    telephony::TTapiLine* line = F()->TapiLine1;
    line->SetDeviceID(0);
    line->SetActive(true);
    EXPECT_TRUE(line->IsOpen());
    sim::RingSpec ring;
    ring.caller = "0612345678";
    ring.called = "0556990001";
    // Ring returns zero when the simulated provider cannot offer the call, so zero counts as a
    // failure.
    EXPECT_NE(sim::Ring(ring), 0u);
    // The offered call arrives through the message loop rather than inside Ring, so messages are
    // pumped until the line lists it.
    EXPECT_TRUE(PumpUntil([line] { return line->Calls.Count() > 0; }));
    // Gives nullptr when no call arrived, so callers must assert before using the result.
    return line->Calls.Count() > 0 ? line->Calls.Items(0) : nullptr;
  }
  void AddDevice() {
    sim::LineDeviceConfig c;
    c.name = "Accueil";
    sim::AddLineDevice(c);
  }
  // ListBox1 serves as the dialer's log; its items come back as plain strings so they can be
  // compared with whole vectors.
  static std::vector<std::string> Log() { return Items(*Form3->ListBox1->Items()); }
};

TEST_F(DialerWindow, ShowsTheNumbersAndKeepsTheTestKitOutOfReach) {
  StartProgram();
  TForm3* d = Form3;
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->Visible());
  EXPECT_EQ(d->ClientWidth(), 309);
  EXPECT_EQ(d->ClientHeight(), 279);
  EXPECT_EQ(d->Position(), toolkit::poMainFormCenter);
  struct Visible {
    toolkit::TControl* control;
    const char* text;
  };
  // The three number edits are empty until activation fills them, and the speed buttons carry a
  // picture instead of text.
  const Visible visible[] = {{d->Label1, "Bureau"},  {d->Label2, "GSM"},       {d->Label3, "Domicile"},
                             {d->Bureau, ""},        {d->GSM, ""},             {d->domicile, ""},
                             {d->Button2, "Annuler"}, {d->Button6, "Fermer"},   {d->SpeedButton1, ""},
                             {d->SpeedButton2, ""},  {d->SpeedButton3, ""}};
  for (const Visible& v : visible) {
    SCOPED_TRACE(v.control->Name());
    EXPECT_TRUE(v.control->Visible());
    EXPECT_EQ(v.control->Text(), v.text);
    // Within the client area, as placed in the window or its panel.
    const QPoint p = v.control->Widget()->mapTo(d->ClientWidget(), QPoint(0, 0));
    EXPECT_GE(p.x(), 0);
    EXPECT_LE(p.x() + v.control->Width(), d->ClientWidth());
    EXPECT_LE(p.y() + v.control->Height(), d->ClientHeight());
  }
  for (toolkit::TSpeedButton* b : {d->SpeedButton1, d->SpeedButton2, d->SpeedButton3})
    EXPECT_FALSE(b->Glyph().Empty()) << b->Name() << " is a picture button";
  // Each dial button sits beside its number.
  const std::pair<toolkit::TControl*, toolkit::TControl*> pairs[] = {
      {d->SpeedButton2, d->Bureau}, {d->SpeedButton1, d->GSM}, {d->SpeedButton3, d->domicile}};
  for (const auto& [button, edit] : pairs) {
    // Tops may differ by up to 4 pixels and still count as the same row.
    EXPECT_LE(std::abs(button->Top() - edit->Top()), 4) << button->Name();
    // The button must start past the edit's last pixel: an edit at Left 10 with Width 100 covers
    // 10 to 109, so the button needs Left 110 or more.
    EXPECT_GT(button->Left(), edit->Left() + edit->Width() - 1) << button->Name();
  }

  const toolkit::TControl* kit[] = {d->ComboBox_MediaMode, d->ComboBox_Address, d->CheckBox_SyncMode,
                                    d->ComboBox_Privileges, d->CheckBox_BlockID, d->ListBox1};
  // A Left at or beyond ClientWidth puts the control outside the visible client area, which is how
  // these controls stay out of the operator's reach.
  for (const toolkit::TControl* c : kit) EXPECT_GE(c->Left(), d->ClientWidth()) << c->Name();
  EXPECT_EQ(d->CheckBox_SyncMode->Caption(), "SyncMode");
  EXPECT_TRUE(d->CheckBox_SyncMode->Checked());
  EXPECT_EQ(d->CheckBox_BlockID->Caption(), "BlockID");
  EXPECT_FALSE(d->CheckBox_BlockID->Checked());
  EXPECT_EQ(Items(*d->ComboBox_Privileges->Items()),
            (std::vector<std::string>{"Owner+Monitor", "Monitor", "None"}));
  EXPECT_EQ(d->ComboBox_Privileges->Style(), toolkit::csDropDownList);
  // The log starts with a single hint line rather than empty.
  EXPECT_EQ(Log(), std::vector<std::string>{"<DblClick to clear>"});
  struct Hidden {
    toolkit::TButton* button;
    const char* caption;
  };
  for (const Hidden& h : {Hidden{d->Button1, "MakeCall"}, Hidden{d->Button3, "AnswerCall"},
                          Hidden{d->Button5, "sql"}, Hidden{d->Button4, "MakeCall (2)"}}) {
    EXPECT_FALSE(h.button->Visible()) << h.caption;
    EXPECT_EQ(h.button->Caption(), h.caption);
  }
}

TEST_F(DialerWindow, ActivationSetsTheLineModeAndPrivilegesAndAsksForTheConnection) {
  StartProgram();
  // With no server, the connection attempt during activation fails and produces the single dialog
  // checked below.
  UseServer(kNoServer);
  Form3->CheckBox_SyncMode->SetChecked(false);
  // Set opposite to the box so that a line which did not follow the box on activation would show
  // up.
  F()->TapiLine1->Options()->SetSyncMode(true);
  // Index 2 is "None"; activation must put the box back on its first entry.
  Form3->ComboBox_Privileges->SetItemIndex(2);
  Form3->Bureau->SetText("0556123456");
  Form3->GSM->SetText("0611223344");
  Form3->domicile->SetText("0556987654");
  Form3->SetCaption("MARTIN");
  ASSERT_TRUE(Activate(Form3));
  EXPECT_FALSE(F()->TapiLine1->Options()->SyncMode()) << "the line follows the box";
  EXPECT_EQ(Form3->ComboBox_Privileges->Text(), "Owner+Monitor");
  for (toolkit::TEdit* e : {Form3->Bureau, Form3->GSM, Form3->domicile}) EXPECT_EQ(e->Text(), "") << e->Name();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, kNoConnectionText);
  EXPECT_EQ(Form3->Caption(), "MARTIN");
  EXPECT_FALSE(Form3->Session()->IsOpen());
}

TEST_F(DialerWindow, TheSyncModeBoxDrivesTheLine) {
  StartProgram();
  // Off, on, then off again, so the line has to follow the box in both directions.
  for (bool on : {false, true, false}) {
    Form3->CheckBox_SyncMode->SetChecked(on);
    EXPECT_EQ(F()->TapiLine1->Options()->SyncMode(), on);
  }
}

TEST_F(DialerWindow, AnnulerWithoutACallDoesNothingAndLogsNothing) {
  // A device exists but the line is never opened, so no call is there to drop.
  AddDevice();
  StartProgram();
  // Clearing the journal leaves only the provider calls made by the click.
  sim::ClearJournal();
  Form3->Button2->Click();
  EXPECT_EQ(Log(), std::vector<std::string>{"<DblClick to clear>"});
  EXPECT_TRUE(sim::JournalOf("lineDrop").empty());
  EXPECT_TRUE(dialogs.empty());
}

// One drop scenario: the SyncMode box setting, plus the name used as the test's suffix.
struct DropCase {
  bool syncMode;
  const char* name;
};

class DialerDrop : public DialerWindow, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DialerDrop, AnnulerDropsTheFirstCallAndLogsHowItReturned) {
  AddDevice();
  StartProgram();
  // Set before the line opens, so the line works in the chosen mode for the whole test.
  Form3->CheckBox_SyncMode->SetChecked(GetParam().syncMode);
  telephony::TTapiCall* call = OpenLineWithACall();
  ASSERT_NE(call, nullptr);
  sim::ClearJournal();
  // Double-clicking empties the log, so only the lines written by Annuler remain.
  Form3->ListBox1DblClick(Form3->ListBox1);
  Form3->Button2->Click();
  const auto drops = sim::JournalOf("lineDrop");
  ASSERT_EQ(drops.size(), 1u);
  // A positive result is the identifier of an accepted request; a failing drop would return a
  // negative error code.
  ASSERT_GT(drops[0].result, 0) << "the drop request is accepted";
  if (GetParam().syncMode) {
    EXPECT_EQ(Log(), (std::vector<std::string>{"Calling Call.Drop...", "Call.Drop returned"}));
  } else {
    char id[16];
    // Gives at least two upper-case hex digits: a result of 10 prints as "0A", and 300 prints as
    // "12C".
    std::snprintf(id, sizeof id, "%02X", static_cast<unsigned>(drops[0].result));
    EXPECT_EQ(Log(), (std::vector<std::string>{"Calling Call.Drop...",
                                               std::string("Drop returned. LastRequestID = 0x") + id}));
    // In the asynchronous mode, the line keeps the request identifier that lineDrop returned.
    EXPECT_EQ(F()->TapiLine1->LastRequestID, static_cast<platform::DWORD>(drops[0].result));
  }
  EXPECT_TRUE(dialogs.empty()) << dialogs[0].text;
}

// The lambda names the instances after DropCase::name, which yields the suffixes "SyncMode" and
// "Async".
INSTANTIATE_TEST_SUITE_P(Modes, DialerDrop,
                         ::testing::Values(DropCase{true, "SyncMode"}, DropCase{false, "Async"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialerWindow, ARefusedDropIsReportedInTheErrorBox) {
  AddDevice();
  StartProgram();
  ASSERT_NE(OpenLineWithACall(), nullptr);
  // Clears the log before the provider is told to fail, so only the drop's own line can appear.
  Form3->ListBox1DblClick(Form3->ListBox1);
  // Only lineDrop is made to fail; the line and its call stay as they were opened.
  sim::FailCall("lineDrop", platform::LINEERR_OPERATIONFAILED);
  Form3->Button2->Click();
  // Lets the error box, which is raised through the message loop, reach the dialog list.
  platform::ProcessMessages();
  EXPECT_EQ(Log(), std::vector<std::string>{"Calling Call.Drop..."}) << "no 'returned' after a failure";
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_FALSE(dialogs[0].text.empty());
}

TEST_F(DialerWindow, ChangingThePrivilegesWithoutADeviceLeavesTheLineAlone) {
  AddDevice();
  StartProgram();
  // A device is listed but the line was never activated.
  ASSERT_EQ(F()->ComboBoxDevice->ItemIndex(), 0);
  sim::ClearJournal();
  for (int index : {1, 2, 0}) {
    Form3->ComboBox_Privileges->SetItemIndex(index);
    // The change handler is called explicitly after each index change.
    Form3->ComboBox_PrivilegesChange(Form3->ComboBox_Privileges);
  }
  EXPECT_TRUE(sim::JournalOf("lineOpenA").empty());
  EXPECT_TRUE(sim::JournalOf("lineClose").empty());
  // No open, no close and still inactive: changing the privileges does not touch a line that is
  // not active.
  EXPECT_FALSE(F()->TapiLine1->GetActive());
}

TEST_F(DialerWindow, ADoubleClickEmptiesTheLog) {
  StartProgram();
  Form3->Log("Calling Call.Drop...");
  // Calls the handler installed on the list box, and the assertion checks that the hint line is
  // removed as well.
  Form3->ListBox1->OnDblClick(Form3->ListBox1);
  EXPECT_EQ(Form3->ListBox1->Items()->Count(), 0);
}

TEST_F(DialerWindow, FermerClosesTheWindowAndItsConnection) {
  StartProgram();
  UseServer(kNoServer);
  ASSERT_TRUE(Activate(Form3));
  Form3->Button6->Click();
  // Lets the closing, which passes through the message loop, finish before visibility and the
  // session are checked.
  platform::ProcessMessages();
  EXPECT_FALSE(Form3->Visible());
  EXPECT_FALSE(Form3->Session()->IsOpen());
}

}  // namespace
