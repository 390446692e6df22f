// The device component: attaching, choosing a device by id or name, Active, loading, device
// events from TAPI messages, and the notes kept on a pending request.
#include <gtest/gtest.h>

#include "telephony/tests/tapi_device_fixture.h"

using namespace tapitest;

namespace {

class Device : public DeviceTest {
 protected:
  // Devices get IDs 0, 1 and 2 in the order they are added.
  void ThreeLines() {
    AddLine("Accueil");
    AddLine("Standard");
    AddLine("Fax");
  }
};

TEST_F(Device, SelectionByIdAndNameAsATable) {
  ThreeLines();
  struct Case {
    const char* what;
    std::function<void(TestDevice&)> act;
    bool enabled;
    bool selected;
    int deviceId;
    const char* deviceName;
  } cases[] = {
      {"nothing done", [](TestDevice&) {}, false, false, -1, ""},
      {"Active on a never attached device", [](TestDevice& d) { d.SetActive(true); }, false, false, -1, ""},
      {"name, other case", [](TestDevice& d) { d.SetDeviceName("standard"); }, true, true, 1, "Standard"},
      {"unknown name", [](TestDevice& d) { d.SetDeviceName("Modem"); }, true, false, -1, ""},
      {"id in range", [](TestDevice& d) { d.SetDeviceID(2); }, true, true, 2, "Fax"},
      {"id out of range", [](TestDevice& d) { d.SetDeviceID(5); }, true, false, -1, ""},
      {"id then -1", [](TestDevice& d) { d.SetDeviceID(0); d.SetDeviceID(-1); }, true, false, -1, ""},
      {"name then out of range", [](TestDevice& d) { d.SetDeviceName("Fax"); d.SetDeviceID(7); }, true, false, -1, ""},
      {"name then empty name", [](TestDevice& d) { d.SetDeviceName("Fax"); d.SetDeviceName(""); }, true, false, -1, ""},
  };
  // Each case acts on a fresh device, so the outcomes of earlier cases never carry over.
  for (const auto& c : cases) {
    TestDevice d;
    c.act(d);
    // Any call that selects a device or a name enables the component, even when nothing matches.
    // SetActive alone, on a device never enabled, does not.
    EXPECT_EQ(d.GetEnabled(), c.enabled) << c.what;
    EXPECT_EQ(d.GetDeviceSelected(), c.selected) << c.what;
    EXPECT_EQ(d.DeviceID, c.deviceId) << c.what;
    // Name matching ignores case, but DeviceName becomes the device's own spelling, so "standard"
    // reads back as "Standard".
    EXPECT_EQ(d.DeviceName, c.deviceName) << c.what;
    // Selecting never opens the line; only SetActive on a selected device does.
    EXPECT_FALSE(d.GetActive()) << c.what;
    // A selected device has negotiated API version 0x20001; without a selection the version stays
    // 0.
    EXPECT_EQ(d.ServiceProvider->APIVersion, c.selected ? 0x20001u : 0u) << c.what;
  }
}

TEST_F(Device, AnEmptyNameSelectsNoDeviceEvenWhenADeviceHasNoName) {
  AddLine("A");
  AddLine("");
  TestDevice d;
  d.SetDeviceID(0);
  // An empty name deselects even though device 1 has an empty name, and DeviceID returns to -1.
  d.SetDeviceName("");
  EXPECT_FALSE(d.GetDeviceSelected());
  EXPECT_EQ(d.DeviceID, -1);
}

TEST_F(Device, AFailedNegotiationSelectsNothingAndDoesNotRaise) {
  // The line supports only version 0x30000, so negotiation fails.
  AddLine("old", 0x30000, 0x30000);
  TestDevice d;
  // Init reports the failure as a return code rather than throwing.
  EXPECT_EQ(d.Init(0), LINEERR_INCOMPATIBLEAPIVERSION);
  EXPECT_FALSE(d.GetDeviceSelected());
  EXPECT_EQ(d.DeviceID, -1);
  // With no device selected, opening throws.
  EXPECT_THROW(d.SetActive(true), ETapiError) << "opening without a device: LINEERR_NODEVICE";
}

TEST_F(Device, ActivateOpenAndCloseTheLine) {
  ThreeLines();
  TestDevice d;
  d.SetDeviceName("Fax");
  d.SetActive(true);
  EXPECT_TRUE(d.IsOpen());
  EXPECT_TRUE(d.GetActive());
  auto opens = sim::JournalOf("lineOpenA");
  ASSERT_EQ(opens.size(), 1u);
  // The journal records the open against device 2, the index of "Fax".
  EXPECT_NE(opens[0].args.find("device=2"), std::string::npos) << opens[0].args;
  try {
    d.Init(1);
    FAIL() << "no exception";
  } catch (const toolkit::Exception& e) {
    // Init on an active device throws this message, and the selection stays as it was.
    EXPECT_EQ(e.Message(), "TTapiDevice.Init failed! Already active.");
  }
  EXPECT_EQ(d.DeviceID, 2);
  d.SetActive(false);
  EXPECT_FALSE(d.IsOpen());
  EXPECT_EQ(sim::JournalOf("lineClose").size(), 1u);
  d.SetActive(false);
  // A second SetActive(false) issues no further lineClose.
  EXPECT_EQ(sim::JournalOf("lineClose").size(), 1u) << "closing a closed device does nothing";
}

TEST_F(Device, DisablingAnOpenDeviceClosesAndDeselectsIt) {
  ThreeLines();
  TestDevice d;
  d.SetDeviceID(1);
  d.SetActive(true);
  ASSERT_TRUE(d.IsOpen());
  // Disable closes the open line, clears WantActive and drops the selection in one step.
  d.Disable();
  EXPECT_FALSE(d.GetEnabled());
  EXPECT_FALSE(d.IsOpen()) << "a detached device cannot stay open";
  EXPECT_FALSE(d.WantActive);
  EXPECT_FALSE(d.GetDeviceSelected());
  EXPECT_EQ(sim::JournalOf("lineClose").size(), 1u);
}

TEST_F(Device, LoadingDefersAttachingAndOpeningToLoaded) {
  ThreeLines();
  TestDevice d;
  d.BeginLoading();
  // While loading, SetEnabled and SetActive only store their values, and the name is assigned
  // straight to the field.
  d.SetEnabled(true);
  d.DeviceName = "standard";
  d.SetActive(true);
  EXPECT_FALSE(d.GetEnabled());
  EXPECT_TRUE(d.GetActive()) << "while loading Active reads the stored value";
  EXPECT_TRUE(sim::JournalOf("lineOpenA").empty());
  // Loaded attaches, resolves "standard" to ID 1 and opens, because Active was stored as true.
  d.Loaded();
  EXPECT_TRUE(d.GetEnabled());
  EXPECT_EQ(d.DeviceID, 1);
  EXPECT_TRUE(d.IsOpen());
  EXPECT_TRUE(d.GetActive());
}

TEST_F(Device, CheckEnabledNamesTheComponent) {
  TestDevice d;
  d.SetName("TapiLine1");
  try {
    d.CheckEnabled();
    FAIL() << "no exception";
  } catch (const toolkit::Exception& e) {
    // The message uses the component's Name.
    EXPECT_EQ(e.Message(), "TapiLine1 is not enabled");
  }
}

TEST_F(Device, RemovingTheDeviceClosesAndDeselectsWithBothEvents) {
  ThreeLines();
  TestDevice d, other;
  std::vector<std::string> events;
  d.OnDeviceClose = [&](toolkit::TObject* s) { events.push_back(s == &d ? "close" : "?"); };
  d.OnDeviceRemove = [&](toolkit::TObject* s) { events.push_back(s == &d ? "remove" : "?"); };
  other.OnDeviceRemove = [&](toolkit::TObject*) { events.push_back("other remove"); };
  OpenDevice(d, 2);
  other.SetDeviceID(0);
  // A pending request on the line, used to check that the close discards what TAPI will never
  // answer.
  d.Requests.NewRequest(5, 0)->Kind = TAPIREQ_DROP;
  sim::RemoveLineDevice(2);  // LINE_CLOSE to the open line, LINE_REMOVE to every application
  DispatchNow();
  // Close comes before remove. The other device is selected on device 0, so its remove handler
  // never fires.
  EXPECT_EQ(events, (std::vector<std::string>{"close", "remove"}));
  EXPECT_FALSE(d.IsOpen());
  EXPECT_FALSE(d.GetDeviceSelected());
  EXPECT_EQ(d.Requests.Count(), 0) << "nothing pending on a line TAPI closed will be answered";
  EXPECT_TRUE(d.CloseEvent.IsSet());
  EXPECT_TRUE(sim::JournalOf("lineClose").empty()) << "TAPI closed the handle already";
  // The other device keeps its selection, since device 0 still exists.
  EXPECT_TRUE(other.GetDeviceSelected());
}

TEST_F(Device, DeviceStateAndMessageEventsCarryTheParameters) {
  AddLine("A");
  TestDevice d;
  OpenDevice(d);
  std::vector<std::vector<DWORD>> states;
  std::vector<DWORD> messages;
  d.OnDeviceState = [&](toolkit::TObject*, DWORD s, DWORD a, DWORD b) { states.push_back({s, a, b}); };
  d.OnTapiMessage = [&](toolkit::TObject*, DWORD id, DWORD_PTR, DWORD_PTR, DWORD_PTR) { messages.push_back(id); };
  // Injected straight into the application's queue; the three parameters reach OnDeviceState as
  // state, then the two extras.
  sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{d.DeviceHandle, LINE_LINEDEVSTATE, d.CallbackInstance(),
                                                   LINEDEVSTATE_RINGING, 1, 2});
  sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{d.DeviceHandle, LINE_GENERATE, d.CallbackInstance(), 0, 0, 0});
  DispatchNow();
  EXPECT_EQ(states, (std::vector<std::vector<DWORD>>{{LINEDEVSTATE_RINGING, 1, 2}}));
  // OnTapiMessage sees every message, in arrival order, including the one also routed to
  // OnDeviceState.
  EXPECT_EQ(messages, (std::vector<DWORD>{LINE_LINEDEVSTATE, LINE_GENERATE}));
}

// --- request notes ----------------------------------------------------------------------------------
TEST_F(Device, RequestNotesAsATable) {
  AddLine("A");
  TestDevice d;
  OpenDevice(d);
  FakeCall call(&d);
  // Three requests: 21 is a drop on a call, 22 an answer whose object is not a call, and 23 a
  // device-specific request holding the item.
  TTapiRequest* drop = d.Requests.NewRequest(21, 0);
  drop->Kind = TAPIREQ_DROP;
  drop->Objects[0] = &call;
  toolkit::TObject notACall;
  TTapiRequest* answer = d.Requests.NewRequest(22, 0);
  answer->Kind = TAPIREQ_ANSWER;
  answer->Objects[0] = &notACall;
  auto* item = new TTapiDevSpecificItem;
  item->AddressID = 3;
  item->Call = 0x4242;
  item->Data = "abc";
  d.DevSpecifics.Add(std::unique_ptr<TTapiDevSpecificItem>(item));
  TTapiRequest* dev = d.Requests.NewRequest(23, 0);
  dev->Kind = TAPIREQ_DEVSPECIFIC;
  dev->Objects[0] = item;
  // Custom notes are stored on request 21 under plain names.
  d.SetRequestIdent(21, "NumMakeCall", std::string("0102"));
  d.SetRequestIdent(21, "Count", std::int64_t{7});

  // "&Call" yields the call object's address as an integer.
  const auto callRef = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&call));
  struct Case {
    DWORD id;
    const char* ident;
    TTapiNote expected;
    // Names starting with & are built in and depend on the request kind. Lookup ignores case, a
    // plain name never set reads 0, and a stored integer reads back as text, so 7 becomes "7".
    const char* error;
  } cases[] = {
      {21, "&TapiRequest", std::int64_t{TAPIREQ_DROP}, nullptr},
      {21, "&tapirequest", std::int64_t{TAPIREQ_DROP}, nullptr},
      {21, "NumMakeCall", std::string("0102"), nullptr},
      {21, "nummakecall", std::string("0102"), nullptr},
      {21, "Count", std::string("7"), nullptr},
      {21, "Absent", std::int64_t{0}, nullptr},
      {21, "&call", callRef, nullptr},
      {22, "&Call", std::int64_t{0}, nullptr},
      {21, "&Data", {}, "GetRequestNote failed! Invalid Identifier: &Data."},
      {23, "&Data", std::string("abc"), nullptr},
      {23, "&Address", std::int64_t{3}, nullptr},
      {23, "&Call", std::int64_t{0x4242}, nullptr},
      {23, "&Other", {}, "GetRequestNote failed! Invalid Identifier: &Other."},
      {99, "Absent", {}, "GetRequestNote failed! Request not found!"},
  };
  for (const auto& c : cases) {
    if (c.error) {
      try {
        d.GetRequestNote(c.id, c.ident);
        ADD_FAILURE() << c.ident << ": no exception";
      } catch (const toolkit::Exception& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
    } else {
      EXPECT_EQ(d.GetRequestNote(c.id, c.ident), c.expected) << c.id << " " << c.ident;
    }
  }

  struct SetCase {
    DWORD id;
    const char* ident;
    const char* error;
  } sets[] = {
      {21, "&Mine", "SetRequestIdent failed! Invalid Identifier: &Mine."},
      {98, "Mine", "SetRequestIdent failed! Request not found!"},
  };
  // Custom names may not start with &, and an unknown request id throws before anything is stored.
  for (const auto& c : sets) {
    try {
      d.SetRequestIdent(c.id, c.ident, std::int64_t{1});
      ADD_FAILURE() << c.ident << ": no exception";
    } catch (const toolkit::Exception& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
  }
  // Clears the requests while the stack objects they point at still exist.
  d.Requests.Clear();
}

// A device-specific request: the item leaves DevSpecifics with the reply outside SyncMode and
// its failure and time-out are reported with the item's data.
TEST_F(Device, DeviceSpecificItemsFollowTheCleanupTable) {
  AddLine("A");
  struct Case {
    bool timeout;
    LONG code;
    bool sync;
    int itemsLeft;
    int replyReports, timeoutReports;
  } cases[] = {
      {false, 0, false, 0, 0, 0},
      {false, 0, true, 1, 0, 0},
      {false, LINEERR_OPERATIONFAILED, false, 0, 1, 0},
      {false, LINEERR_OPERATIONFAILED, true, 1, 1, 0},
      {true, 0, false, 0, 0, 1},
      {true, 0, true, 1, 0, 1},
  };
  for (const auto& c : cases) {
    TestDevice d;
    OpenDevice(d);
    // syncMode decides whether the item leaves DevSpecifics when the request ends.
    d.syncMode = c.sync;
    auto* item = new TTapiDevSpecificItem;
    item->Data = "xyz";
    d.DevSpecifics.Add(std::unique_ptr<TTapiDevSpecificItem>(item));
    // A 100 ms time-out, so checking at StartTick + 100 counts as expired.
    TTapiRequest* r = d.Requests.NewRequest(31, 100);
    r->Kind = TAPIREQ_DEVSPECIFIC;
    r->Objects[0] = item;
    if (c.timeout) d.CheckTimeouts(r->StartTick + 100);
    else d.DoReply(31, c.code);
    // Outside sync mode the item is removed on any reply or time-out; in sync mode it stays.
    EXPECT_EQ(d.DevSpecifics.Count(), c.itemsLeft) << c.timeout << " " << c.code << " " << c.sync;
    EXPECT_EQ(static_cast<int>(d.devSpecificReplies.size()), c.replyReports);
    EXPECT_EQ(static_cast<int>(d.devSpecificTimeouts.size()), c.timeoutReports);
    if (c.replyReports + c.timeoutReports) {
      const auto& seen = c.replyReports ? d.devSpecificReplies : d.devSpecificTimeouts;
      // A failure or a time-out is reported with the item's data, and a successful reply reports
      // nothing.
      EXPECT_EQ(seen[0], "xyz");
    }
    // In every case the request itself is gone once it is answered or times out.
    EXPECT_EQ(d.Requests.Count(), 0);
  }
}

}  // namespace
