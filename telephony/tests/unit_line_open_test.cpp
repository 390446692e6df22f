// Opening and closing the line: the privilege fallback and the status masks as the service
// journals them, the device's name, addresses, icon and configuration dialog, and what a close
// by the application, by the service or by a removed device releases.
#include <gtest/gtest.h>

#include "telephony/tests/unit_line_fixture.h"

using namespace linetest;

namespace {

// LineOpen adds nothing to LineTest, so each test starts with a fresh simulator and no line until
// it calls NewLine.
class LineOpen : public LineTest {};

// The privileges argument of every lineOpenA is read back from the journal in call order. With
// AutoSelect on, the table expects owner plus monitor, then owner, then monitor, then none,
// stopping at the first set the device grants. When neither the device nor the line has a media
// mode, only none is tried.
TEST_F(LineOpen, PrivilegeFallbackAsSeenInTheJournal) {
  constexpr DWORD N = LINECALLPRIVILEGE_NONE, M = LINECALLPRIVILEGE_MONITOR, O = LINECALLPRIVILEGE_OWNER;
  // lineMedia 0 leaves the line's own media modes unset. tried is the expected sequence of
  // privileges arguments, and flags is what Privileges reports after the attempt, whether or not
  // the open succeeded.
  struct Case {
    const char* name;
    DWORD deviceMedia, devicePrivileges, lineMedia;
    bool autoSelect;
    DWORD chosen;  // Privileges flags before opening when AutoSelect is off
    std::vector<DWORD> tried;
    bool opens;
    DWORD flags;  // Privileges afterwards
  } cases[] = {
      {"owner and monitor at once", 0x4, N | M | O, 0, true, 0, {O | M}, true, O | M},
      {"no owner: monitor after three tries", 0x4, N | M, 0, true, 0, {O | M, O, M}, true, M},
      {"only none", 0x4, N, 0, true, 0, {O | M, O, M, N}, true, N},
      {"no media mode known: none only", 0, N | M | O, 0, true, 0, {N}, true, N},
      {"the line's own media modes count", 0, N | M | O, 0x4, true, 0, {O | M, O, M}, true, M},
      {"without AutoSelect: one try with the flags", 0x4, N | M | O, 0, false, O, {O}, true, O},
      {"without AutoSelect a refusal is final", 0x4, N | M, 0, false, O, {O}, false, O},
  };
  // Each case resets the simulator, and finalizes the module at its end, so that the next case
  // again finds a single device 0 and a new session.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Reset();
    AddDevice("Accueil", c.deviceMedia, c.devicePrivileges);
    NewLine();
    line->SetMediaModes(c.lineMedia);
    line->Privileges()->SetAutoSelect(c.autoSelect);
    // None is always set by hand. Monitor and owner follow chosen, so chosen = O gives the single
    // journalled try O.
    if (!c.autoSelect) {
      line->Privileges()->SetNone(true);
      line->Privileges()->SetPrivilege(0, (c.chosen & M) != 0);
      line->Privileges()->SetOwner((c.chosen & O) != 0);
    }
    Select();
    // Clearing the journal after Select leaves only the lineOpenA entries made by SetActive to be
    // compared.
    sim::ClearJournal();
    if (c.opens) {
      line->SetActive(true);
    } else {
      EXPECT_THROW(line->SetActive(true), ETapiError);
    }
    // JournalValues parses with base 0, so both "privileges=0x6" and "privileges=6" give 6.
    EXPECT_EQ(JournalValues("lineOpenA", "privileges"), c.tried);
    EXPECT_EQ(line->IsOpen(), c.opens);
    EXPECT_EQ(line->GetActive(), c.opens);
    EXPECT_EQ(line->Privileges()->GetFlags(), c.flags);
    for (DWORD media : JournalValues("lineOpenA", "media")) EXPECT_EQ(media, c.lineMedia ? c.lineMedia : c.deviceMedia);
    line.reset();
    FinalizeTapiModule();
  }
}

TEST_F(LineOpen, NoOpenSucceedsRaisesTheLastCode) {
  AddDevice("Accueil");
  NewLine();
  Select();
  // The expectations read these two calls as queueing three RESOURCEUNAVAIL failures followed by
  // one INVALMEDIAMODE, so the fourth try, none, is the one whose code the exception carries.
  sim::FailCall("lineOpenA", LINEERR_RESOURCEUNAVAIL, 3);
  sim::FailCall("lineOpenA", LINEERR_INVALMEDIAMODE, 1);
  try {
    line->SetActive(true);
    FAIL() << "no exception";
  } catch (const ETapiError& e) {
    EXPECT_EQ(e.ErrorCode(), LINEERR_INVALMEDIAMODE) << "the code of NONE, the last privilege tried";
  }
  EXPECT_EQ(JournalValues("lineOpenA", "privileges").size(), 4u);
  EXPECT_FALSE(line->GetActive());
  // A failed open leaves no device handle behind.
  EXPECT_EQ(line->DeviceHandle, 0u);
}

TEST_F(LineOpen, StatusMaskRetries) {
  // If the first lineSetStatusMessages with all states is refused, two more tries follow. The
  // second cuts the line states to the device's, and the third also cuts the address states to the
  // first address's caps. In the second case those caps are all, so the third try still sends
  // 0x1FF. The Active masks are read back afterwards.
  struct Case {
    const char* name;
    DWORD lineStates, addressStates;
    bool getFails;
    std::vector<DWORD> triedLine, triedAddress;
    DWORD activeLine, activeAddress;
  } cases[] = {
      {"everything accepted", LINEDEVSTATE_ALL, LINEADDRESSSTATE_ALL, false, {0x1FFFFFF}, {0x1FF}, 0x1FFFFFF, 0x1FF},
      {"line states cut to the device's",
       0xFFFF, LINEADDRESSSTATE_ALL, false, {0x1FFFFFF, 0xFFFF, 0xFFFF}, {0x1FF, 0x1FF, 0x1FF}, 0xFFFF, 0x1FF},
      {"address states cut to the first address's caps",
       0xFFFF, 0xF, false, {0x1FFFFFF, 0xFFFF, 0xFFFF}, {0x1FF, 0x1FF, 0xF}, 0xFFFF, 0xF},
      {"masks that cannot be read back are 0", LINEDEVSTATE_ALL, LINEADDRESSSTATE_ALL, true, {0x1FFFFFF}, {0x1FF}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Reset();
    sim::LineDeviceConfig cfg;
    cfg.name = "Accueil";
    cfg.lineStates = c.lineStates;
    cfg.addressStates = c.addressStates;
    sim::AddLineDevice(cfg);
    NewLine();
    Select();
    sim::ClearJournal();
    // Only the read-back fails here: the open still succeeds, but both Active masks stay 0.
    if (c.getFails) sim::FailCall("lineGetStatusMessages", LINEERR_OPERATIONFAILED);
    line->SetActive(true);
    ASSERT_TRUE(line->IsOpen());
    EXPECT_EQ(JournalValues("lineSetStatusMessages", "lineStates"), c.triedLine);
    EXPECT_EQ(JournalValues("lineSetStatusMessages", "addressStates"), c.triedAddress);
    EXPECT_EQ(line->ActiveLineStates, c.activeLine);
    EXPECT_EQ(line->ActiveAddressStates, c.activeAddress);
    line.reset();
    FinalizeTapiModule();
  }
}

// Open before any device is selected raises LINEERR_NODEVICE.
TEST_F(LineOpen, OpenNeedsASelectedDeviceAndHappensOnce) {
  AddDevice("Accueil");
  NewLine();
  try {
    line->Open();
    FAIL() << "no exception";
  } catch (const ETapiError& e) {
    EXPECT_EQ(e.ErrorCode(), LINEERR_NODEVICE);
  }
  OpenLine();
  const HLINE handle = line->DeviceHandle;
  // A second Open on an open line makes no further lineOpenA and keeps the same handle.
  line->Open();
  EXPECT_EQ(sim::JournalOf("lineOpenA").size(), 1u);
  EXPECT_EQ(line->DeviceHandle, handle);
}

TEST_F(LineOpen, DeviceNameAddressesIconAndDialog) {
  sim::LineDeviceConfig named;
  named.name = "Accueil";
  // The second address has an empty name, and the line fills it in as "Address 1" from its index.
  // The unnamed second device likewise becomes "Line Device #1", with "Address 0".
  named.addresses = {"0499000001", ""};
  sim::AddLineDevice(named);
  sim::LineDeviceConfig unnamed;
  unnamed.name = "";
  sim::AddLineDevice(unnamed);
  NewLine();
  // With no device selected, ConfigDialog raises a toolkit exception and the device name is empty.
  try {
    line->ConfigDialog(0);
    FAIL() << "no exception";
  } catch (const toolkit::Exception& e) {
    EXPECT_EQ(e.Message(), "ConfigDialog failed! No device.");
  }
  EXPECT_EQ(line->GetDeviceName(), "");

  Select(0);
  EXPECT_EQ(line->GetDeviceName(), "Accueil");
  ASSERT_EQ(line->AddressNames.Count(), 2);
  EXPECT_EQ(line->AddressNames.Strings(0), "0499000001");
  EXPECT_EQ(line->AddressNames.Strings(1), "Address 1");
  EXPECT_EQ(line->Addresses.Count(), 2);
  EXPECT_NE(line->GetIcon(), 0u);
  line->ConfigDialog(0x42);
  // lineConfigDialogA is journalled with the selected device's ID, 0.
  EXPECT_EQ(JournalValues("lineConfigDialogA", "device"), std::vector<DWORD>{0});

  line->SetDeviceID(1);
  EXPECT_EQ(line->GetDeviceName(), "Line Device #1") << "a provider that names no line";
  EXPECT_EQ(line->AddressNames.Strings(0), "Address 0");

  // The failure is set before SetDeviceID(0), so the icon read made on reselection is the one that
  // fails.
  sim::FailCall("lineGetIconA", LINEERR_NODRIVER);
  line->SetDeviceID(0);
  EXPECT_EQ(line->GetIcon(), 0u) << "no icon when TAPI gives none";
}

// At close time the line holds one offered call with a handle, one outgoing call without one, and
// a timer. Closing by the application empties every list and calls lineClose once.
// lineDeallocateCall is called only for the call that has a handle.
TEST_F(LineOpen, CloseReleasesEverythingAndClosesTheHandleOnce) {
  AddDevice("Accueil");
  NewLine();
  line->Options()->SetAutoFreeIdleCalls(500);
  OpenLine();
  Ring();
  // With the reply held back, the made call stays in PendingCalls with no handle.
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Later);
  line->MakeCall("0102");
  ASSERT_EQ(line->Calls.Count(), 1);
  ASSERT_EQ(line->PendingCalls.Count(), 1);
  // This adds a timer, so the close must also clear Timers.
  line->Timers.NewRequest(0, 100);
  sim::ClearJournal();
  line->SetActive(false);
  EXPECT_FALSE(line->IsOpen());
  EXPECT_EQ(line->Calls.Count(), 0);
  EXPECT_EQ(line->PendingCalls.Count(), 0);
  EXPECT_EQ(line->Requests.Count(), 0);
  EXPECT_EQ(line->Timers.Count(), 0);
  EXPECT_EQ(line->Requests.RetiredSlotCount(), 0);
  EXPECT_EQ(sim::JournalOf("lineClose").size(), 1u);
  EXPECT_EQ(sim::JournalOf("lineDeallocateCall").size(), 1u) << "the call with a handle";
  EXPECT_TRUE(line->CloseEvent.IsSet());
}

// The service closes the line, or the device goes: calls, requests and timers are released at
// once, without a lineClose on the handle TAPI has already closed.
TEST_F(LineOpen, ClosedByTheServiceOrRemovedReleasesAtOnce) {
  // events is the exact log expected from the close, starting from a cleared log.
  struct Case {
    const char* name;
    bool remove;
    Events events;
  } cases[] = {
      {"LINE_CLOSE", false, {"DeviceClose"}},
      {"device removed", true, {"DeviceClose", "DeviceRemove"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Reset();
    AddDevice("Accueil");
    AddDevice("Autre");
    NewLine();
    // The drop timer is switched on, unlike the fixture's default, so the close must also release
    // a line whose call timers are active.
    line->Options()->SetAutoDropDiscCalls(500);
    OpenLine();
    Ring();
    // The make-call reply never comes, so its request and pending call are still open when the
    // line goes.
    sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Never);
    line->MakeCall("0102");
    line->Timers.NewRequest(0, 100);
    ASSERT_EQ(line->Calls.Count() + line->PendingCalls.Count(), 2);
    log.clear();
    sim::ClearJournal();
    // A removal reaches the line as the service's messages, read and dispatched by Pump. The plain
    // close is a LINE_CLOSE injected with the current handle.
    if (c.remove) {
      ASSERT_TRUE(sim::RemoveLineDevice(0));
      Pump();
    } else {
      Inject(LINE_CLOSE, line->DeviceHandle);
    }
    EXPECT_EQ(log, c.events);
    EXPECT_FALSE(line->IsOpen());
    EXPECT_FALSE(line->GetActive());
    EXPECT_EQ(line->Calls.Count(), 0);
    EXPECT_EQ(line->PendingCalls.Count(), 0);
    EXPECT_EQ(line->Requests.Count(), 0);
    EXPECT_EQ(line->Timers.Count(), 0);
    EXPECT_TRUE(line->CloseEvent.IsSet());
    EXPECT_TRUE(sim::JournalOf("lineClose").empty());
    // A plain close keeps the device selected, but a removal unselects it.
    EXPECT_EQ(line->Selected, !c.remove);
    line.reset();
    FinalizeTapiModule();
  }
}

// Closing and reopening gives a new handle. A LINE_CLOSE still carrying the old handle is ignored:
// the line stays open and no event is logged.
TEST_F(LineOpen, AStaleCloseOfAnEarlierHandleLeavesTheNewLineOpen) {
  AddDevice("Accueil");
  NewLine();
  OpenLine();
  const HLINE old = line->DeviceHandle;
  line->SetActive(false);
  line->SetActive(true);
  ASSERT_NE(line->DeviceHandle, old);
  Inject(LINE_CLOSE, old);
  EXPECT_TRUE(line->IsOpen());
  EXPECT_TRUE(log.empty());
}

// A removal of another device leaves this line alone.
TEST_F(LineOpen, RemovalOfAnotherDeviceChangesNothing) {
  // The line is on device 1. Removing device 3 leaves its ID, selection and open state unchanged.
  AddDevice("A");
  AddDevice("B");
  AddDevice("C");
  AddDevice("D");
  NewLine();
  OpenLine(1);
  ASSERT_TRUE(sim::RemoveLineDevice(3));
  Pump();
  EXPECT_TRUE(line->IsOpen());
  EXPECT_TRUE(line->Selected);
  EXPECT_EQ(line->DeviceID, 1);
  EXPECT_TRUE(log.empty());
}

// A synchronous request waiting on a line the service closes ends at once, not at its time-out.
TEST_F(LineOpen, ACloseByTheServiceEndsASynchronousWaitAtOnce) {
  AddDevice("Accueil");
  // The driven clock starts at 20000. At 20200, 200 ms into the synchronous MakeCall, the driver
  // injects LINE_CLOSE and reads it into the session queue. The call then fails with
  // OPERATIONFAILED within 200 to 230 ms, and SyncDepth back at 0 shows that the wait has unwound.
  DrivenClock clock(20000);
  NewLine();
  line->Options()->SetSyncMode(true);
  OpenLine();
  sim::SetReplyMode("lineMakeCallA", sim::ReplyMode::Never);
  tapitest::ClockDriver driver(clock);
  // The handle is copied before the wait so that the injected close names the line that is open
  // during MakeCall.
  const HLINE handle = line->DeviceHandle;
  driver.At(20200, [&] {
    sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{handle, LINE_CLOSE, line->CallbackInstance(), 0, 0, 0});
    ReadMessages();
  });
  driver.Start();
  const DWORD start = GetTickCount();
  try {
    line->MakeCall("0102");
    FAIL() << "no exception";
  } catch (const ETapiError& e) {
    EXPECT_EQ(e.ErrorCode(), LINEERR_OPERATIONFAILED);
  }
  const DWORD elapsed = GetTickCount() - start;
  driver.Stop();
  EXPECT_GE(elapsed, 200u);
  EXPECT_LE(elapsed, 230u) << "not the 60-second reply time-out";
  EXPECT_EQ(line->PendingCalls.Count(), 0) << "the waiting call went with the line";
  EXPECT_EQ(line->Requests.Count(), 0);
  EXPECT_EQ(S()->SyncDepth, 0);
}

// REINIT keeps the caps cached but reloads the location. CAPSCHANGE drops the caps, and
// TRANSLATECHANGE makes the line call lineGetTranslateCapsA. REMOVED unselects and closes the
// line, logging DeviceRemove before its DeviceState entry and no DeviceClose.
TEST_F(LineOpen, DeviceStateChangesDropTheirCaches) {
  AddDevice("Accueil");
  NewLine();
  OpenLine();
  ASSERT_TRUE(line->Caps.Available());
  Inject(LINE_LINEDEVSTATE, line->DeviceHandle, LINEDEVSTATE_REINIT);
  EXPECT_TRUE(line->Caps.Cached()) << "only CAPSCHANGE drops the caps";
  EXPECT_TRUE(line->Location.Valid) << "REINIT reads the current location again";
  Inject(LINE_LINEDEVSTATE, line->DeviceHandle, LINEDEVSTATE_CAPSCHANGE);
  EXPECT_FALSE(line->Caps.Cached());
  sim::ClearJournal();
  Inject(LINE_LINEDEVSTATE, line->DeviceHandle, LINEDEVSTATE_TRANSLATECHANGE);
  EXPECT_FALSE(sim::JournalOf("lineGetTranslateCapsA").empty());
  Inject(LINE_LINEDEVSTATE, line->DeviceHandle, LINEDEVSTATE_REMOVED);
  EXPECT_FALSE(line->Selected);
  EXPECT_FALSE(line->IsOpen());
  EXPECT_EQ(log, (Events{"DeviceState 40000", "DeviceState 100000", "DeviceState 400000", "DeviceRemove",
                         "DeviceState 1000000"}));
}

}  // namespace
