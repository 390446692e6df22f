// Call information and call status caches, the per-call option objects and digit monitoring.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/tapi/tapi_sim.h"
#include "telephony/tapi_call_info.h"

using namespace telephony;
using namespace platform;
namespace sim = platform::tapisim;

namespace {

// A call rung on the simulated service, seen through an open line with owner privilege.
class CallFixture : public ::testing::Test, public TTapiCallLink {
 protected:
  // Each test starts from a freshly reset simulated service, so devices, journal entries and
  // scripted failures from earlier tests do not carry over.
  void SetUp() override { sim::Reset(); }
  // app_ stays 0 unless Start initialized the application, so lineShutdown runs only for an
  // application that was actually opened.
  void TearDown() override {
    if (app_) lineShutdown(app_);
    sim::Reset();
  }
  // By default the device offers pulse, DTMF and DTMF-end, and the fallback tests pass narrower
  // sets. Only one device is added, so device 0 is always the one opened and queried.
  void Start(DWORD digitModes = LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND) {
    sim::LineDeviceConfig cfg;
    cfg.name = "Ligne";
    cfg.digitModes = digitModes;
    sim::AddLineDevice(cfg);
    DWORD devices = 0, api = TAPI_VERSION2_1;
    LINEINITIALIZEEXPARAMS init{};
    init.dwTotalSize = sizeof init;
    // With event notification, messages wait in a queue that Ring drains with lineGetMessage
    // instead of arriving through a callback.
    init.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
    ASSERT_EQ(lineInitializeExA(&app_, nullptr, nullptr, "ostrel", &devices, &api, &init), 0);
    // The line is opened with owner and monitor privilege, so the rung call arrives owned, which
    // the status test later reads back as LINECALLPRIVILEGE_OWNER.
    ASSERT_EQ(lineOpenA(app_, 0, &line_, TAPI_VERSION2_1, 0, 0, LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR,
                        LINEMEDIAMODE_INTERACTIVEVOICE, nullptr),
              0);
  }
  // Ring rings one call, then drains every queued message with a zero timeout and keeps the handle
  // from the last LINE_APPNEWCALL, whose dwParam2 carries the new call's handle.
  void Ring(const std::string& caller, const std::string& callerName, const std::string& called) {
    sim::RingSpec spec;
    spec.caller = caller;
    spec.callerName = callerName;
    spec.called = called;
    ASSERT_NE(sim::Ring(spec), 0u);
    LINEMESSAGE m;
    // lineGetMessage returns nonzero once the queue is empty, which ends the loop.
    while (lineGetMessage(app_, &m, 0) == 0)
      if (m.dwMessageID == LINE_APPNEWCALL) handle_ = m.dwParam2;
    ASSERT_NE(handle_, 0u);
    // The journal is cleared so that counts in the tests reflect only what happens after the call
    // is set up.
    sim::ClearJournal();
  }
  // Counts the journal entries for one function since the last ClearJournal.
  size_t Calls(const char* function) const { return sim::JournalOf(function).size(); }
  // Modes passed to lineMonitorDigits, in order.
  std::vector<DWORD> MonitorRequests() const {
    std::vector<DWORD> out;
    for (const auto& e : sim::JournalOf("lineMonitorDigits"))
      out.push_back(static_cast<DWORD>(std::stoul(e.args.substr(e.args.find("modes=") + 6), nullptr, 16)));
    return out;
  }

  // Caches and monitors get the call handle through this hook. Tests set handle_ to 0 to act out a
  // call that has lost its handle.
  HCALL CallHandle() const override { return handle_; }
  // Read from the device's caps like the line does.
  DWORD LineMonitorDigitModes() const override {
    TVarBlock caps(sizeof(LINEDEVCAPS));
    // Any nonzero result from the capabilities fetch is reported as no digit modes (0). That is
    // also what a device configured with digitModes 0 yields, which makes the monitor skip
    // lineMonitorDigits.
    if (FetchVarStruct(caps, [&](TVarBlock& b) {
          return lineGetDevCapsA(app_, 0, TAPI_VERSION2_1, 0, b.As<LINEDEVCAPS>());
        }) != 0)
      return 0;
    return caps.Dword(offsetof(LINEDEVCAPS, dwMonitorDigitModes));
  }

  HLINEAPP app_ = 0;
  HLINE line_ = 0;
  HCALL handle_ = 0;
};

// Fills each whole dword from offset 12 with tag plus its own offset, so every value shows where
// it was read. With tag 0xC1000000, the dword at 16 holds 0xC1000010. The first 12 bytes stay
// zero.
std::vector<std::uint8_t> Distinct(size_t size, DWORD tag) {
  std::vector<std::uint8_t> b(size, 0);
  for (size_t off = 12; off + 4 <= size; off += 4) {
    const DWORD v = tag + static_cast<DWORD>(off);
    std::memcpy(b.data() + off, &v, 4);
  }
  return b;
}
// Writes v at the given byte offset in the host's byte order.
void PutDword(std::vector<std::uint8_t>& b, size_t offset, DWORD v) { std::memcpy(b.data() + offset, &v, 4); }

// --- LINECALLINFO -----------------------------------------------------------------------------
TEST_F(CallFixture, InfoDWordsByIndex) {
  Start();
  Ring("0612345678", "", "0140000001");
  // The next lineGetCallInfoA reply is this block, so each index reads back the offset of the
  // field it maps to.
  sim::DeliverStructure("lineGetCallInfoA", Distinct(sizeof(LINECALLINFO), 0xC1000000u));
  TTapiCallInfo info(this);
  struct Case {
    int index;
    size_t offset;  // 0: no field
  };
  // Indices skip some fields: index 4 is dwMediaMode and index 6 is dwCallID. Index 73, -1 and 500
  // lie outside the table and must read 0.
  const Case cases[] = {
      {0, offsetof(LINECALLINFO, dwLineDeviceID)},     {1, offsetof(LINECALLINFO, dwAddressID)},
      {4, offsetof(LINECALLINFO, dwMediaMode)},        {6, offsetof(LINECALLINFO, dwCallID)},
      {9, offsetof(LINECALLINFO, dwCallStates)},       {10, offsetof(LINECALLINFO, dwMonitorDigitModes)},
      {11, offsetof(LINECALLINFO, dwMonitorMediaModes)}, {12, offsetof(LINECALLINFO, dwOrigin)},
      {13, offsetof(LINECALLINFO, dwReason)},          {15, offsetof(LINECALLINFO, dwNumOwners)},
      {16, offsetof(LINECALLINFO, dwNumMonitors)},     {19, offsetof(LINECALLINFO, dwCallerIDFlags)},
      {20, offsetof(LINECALLINFO, dwCallerIDSize)},    {24, offsetof(LINECALLINFO, dwCalledIDFlags)},
      {29, offsetof(LINECALLINFO, dwConnectedIDFlags)}, {34, offsetof(LINECALLINFO, dwRedirectionIDFlags)},
      {39, offsetof(LINECALLINFO, dwRedirectingIDFlags)}, {44, offsetof(LINECALLINFO, dwAppNameSize)},
      {65, offsetof(LINECALLINFO, dwDevSpecificOffset)}, {66, offsetof(LINECALLINFO, dwCallTreatment)},
      {67, offsetof(LINECALLINFO, dwCallDataSize)},    {72, offsetof(LINECALLINFO, dwReceivingFlowspecOffset)},
      {73, 0},                                         {-1, 0},
      {500, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(info.GetInfoDWord(c.index), c.offset ? 0xC1000000u + c.offset : 0u) << c.index;
  // Twenty-five reads cause a single lineGetCallInfoA call.
  EXPECT_EQ(Calls("lineGetCallInfoA"), 1u) << "fetched once, then read from the cache";

  // 0-72 cover every dword from 16 to 320 once, except hLine and the embedded dial parameters.
  std::set<DWORD> seen, expected;
  // From 16 to 320 there are 77 dwords. Dropping the 4 dwords of DialParams leaves 73, exactly as
  // many as indices 0 to 72, so set equality shows each index reads a different field.
  for (int i = 0; i <= 72; ++i) seen.insert(info.GetInfoDWord(i));
  for (size_t off = 16; off <= 320; off += 4)
    if (off < offsetof(LINECALLINFO, DialParams) || off >= offsetof(LINECALLINFO, dwOrigin))
      expected.insert(0xC1000000u + static_cast<DWORD>(off));
  EXPECT_EQ(seen, expected);
}

TEST_F(CallFixture, InfoStringsByIndex) {
  Start();
  Ring("0612345678", "Dupont", "0140000001");
  // Every text of the structure, each distinct, after the fixed part.
  const size_t pairs[] = {
      offsetof(LINECALLINFO, dwCallerIDSize),      offsetof(LINECALLINFO, dwCallerIDNameSize),
      offsetof(LINECALLINFO, dwCalledIDSize),      offsetof(LINECALLINFO, dwCalledIDNameSize),
      offsetof(LINECALLINFO, dwConnectedIDSize),   offsetof(LINECALLINFO, dwConnectedIDNameSize),
      offsetof(LINECALLINFO, dwRedirectionIDSize), offsetof(LINECALLINFO, dwRedirectionIDNameSize),
      offsetof(LINECALLINFO, dwRedirectingIDSize), offsetof(LINECALLINFO, dwRedirectingIDNameSize),
      offsetof(LINECALLINFO, dwAppNameSize),       offsetof(LINECALLINFO, dwDisplayableAddressSize),
      offsetof(LINECALLINFO, dwCalledPartySize),   offsetof(LINECALLINFO, dwCommentSize),
      offsetof(LINECALLINFO, dwDisplaySize),       offsetof(LINECALLINFO, dwUserUserInfoSize),
      offsetof(LINECALLINFO, dwHighLevelCompSize), offsetof(LINECALLINFO, dwLowLevelCompSize),
      offsetof(LINECALLINFO, dwChargingInfoSize),  offsetof(LINECALLINFO, dwTerminalModesSize),
      offsetof(LINECALLINFO, dwDevSpecificSize),
  };
  std::vector<std::uint8_t> block(sizeof(LINECALLINFO), 0);
  std::vector<std::string> texts;
  for (size_t i = 0; i < std::size(pairs); ++i) {
    const std::string text = "texte" + std::to_string(i);
    texts.push_back(text);
    // The size counts the trailing NUL, so "texte0" is recorded as 7 bytes.
    PutDword(block, pairs[i], static_cast<DWORD>(text.size() + 1));
    // The offset is taken before the text is appended, so it points at the text's first byte.
    PutDword(block, pairs[i] + 4, static_cast<DWORD>(block.size()));
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
  }
  sim::DeliverStructure("lineGetCallInfoA", block);
  TTapiCallInfo info(this);
  // Twenty-one texts map to indices 0 to 20 in the order listed, and each is read back without its
  // NUL.
  for (int i = 0; i <= 20; ++i) EXPECT_EQ(info.GetInfoString(i), texts[static_cast<size_t>(i)]) << i;
  for (int outside : {-1, 21, 22, 100}) EXPECT_EQ(info.GetInfoString(outside), "") << outside;

  // The same call as the service describes it itself.
  info.Invalidate();
  struct Case {
    int index;
    const char* text;
  };
  // Index 10 is the application name given to lineInitializeExA. Index 11, the displayable
  // address, repeats the caller number. The connected ID (4) and comment (13) are empty.
  const Case real[] = {{0, "0612345678"}, {1, "Dupont"}, {2, "0140000001"}, {4, ""}, {10, "ostrel"},
                       {11, "0612345678"}, {13, ""}};
  for (const auto& c : real) EXPECT_EQ(info.GetInfoString(c.index), c.text) << c.index;
  // Index 12 is dwOrigin, and a call rung by the service is inbound.
  EXPECT_EQ(info.GetInfoDWord(12), LINECALLORIGIN_INBOUND);
}

TEST_F(CallFixture, InfoTextsStayInsideTheirSizeAndTheUsedPart) {
  Start();
  Ring("0612345678", "", "");
  std::vector<std::uint8_t> block(sizeof(LINECALLINFO), 0);
  // The bytes are "AB", a NUL, "CD", ten digits and "XYZ". The digits start at at+5.
  const char bytes[] = "AB\0CD0612345678XYZ";  // 18 bytes and a NUL
  const size_t at = block.size();
  block.insert(block.end(), bytes, bytes + sizeof bytes);
  block.resize(400, 'Q');  // no NUL after the texts: only the sizes end them
  struct Case {
    size_t pair;
    DWORD size, offset;
    const char* text;
  };
  // Caller, 6 bytes from at, covers "AB\0CD0", and the embedded NUL stops it at "AB". Comment asks
  // for 1000 bytes from 390, but only 390 to 393 lie below the used size. Display starts exactly
  // at 394. UUI's offset is far beyond the used part.
  const Case cases[] = {
      {offsetof(LINECALLINFO, dwCallerIDSize), 6, static_cast<DWORD>(at), "AB"},  // NUL in the middle
      {offsetof(LINECALLINFO, dwCalledIDSize), 10, static_cast<DWORD>(at + 5), "0612345678"},
      {offsetof(LINECALLINFO, dwConnectedIDSize), 0, static_cast<DWORD>(at), ""},
      {offsetof(LINECALLINFO, dwCommentSize), 1000, 390, "QQQQ"},          // cut at the used size (394)
      {offsetof(LINECALLINFO, dwDisplaySize), 20, 394, ""},                 // starts at the used size
      {offsetof(LINECALLINFO, dwUserUserInfoSize), 0xFFFFFFF0u, 0xFFFFFF00u, ""},  // far outside
  };
  for (const auto& c : cases) {
    PutDword(block, c.pair, c.size);
    PutDword(block, c.pair + 4, c.offset);
  }
  // The reply reports only 394 of its 400 bytes as used, so reads must stop there even though 'Q'
  // bytes follow.
  sim::DeliverStructure("lineGetCallInfoA", block, 394);
  TTapiCallInfo info(this);
  // These are the indices for caller, called, connected, comment, display and user-user info, in
  // the order of cases.
  const int index[] = {0, 2, 4, 13, 14, 15};
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(info.GetInfoString(index[i]), cases[i].text) << index[i];
}

TEST_F(CallFixture, InfoFetchFailuresLeaveTheCacheEmpty) {
  Start();
  Ring("0612345678", "", "0140000001");
  TTapiCallInfo info(this);
  // The failure applies to one fetch only, since the following read succeeds.
  sim::FailCall("lineGetCallInfoA", LINEERR_OPERATIONFAILED);
  // Getters turn a failed fetch into 0 or an empty text, and they cache nothing.
  EXPECT_EQ(info.GetInfoDWord(12), 0u);
  EXPECT_FALSE(info.Cached());
  EXPECT_EQ(info.GetInfoString(0), "0612345678") << "the next read asks again";
  info.Invalidate();
  sim::FailCall("lineGetCallInfoA", LINEERR_RESOURCEUNAVAIL);
  // Refresh, unlike the getters, reports the TAPI error as an ETapiError carrying its code.
  try {
    info.Refresh();
    ADD_FAILURE() << "Refresh raises on a TAPI error";
  } catch (const ETapiError& e) {
    EXPECT_EQ(e.ErrorCode(), LINEERR_RESOURCEUNAVAIL);
  }
  EXPECT_FALSE(info.Cached());
  // A successful Refresh fills the cache.
  info.Refresh();
  EXPECT_TRUE(info.Cached());
  EXPECT_EQ(info.GetInfoString(0), "0612345678");

  // A call whose handle is gone (or was never given) has no information.
  handle_ = 0;
  TTapiCallInfo none(this);
  EXPECT_EQ(none.GetInfoDWord(12), 0u);
  EXPECT_EQ(none.GetInfoString(2), "");
  EXPECT_THROW(none.Refresh(), ETapiError);
  TTapiCallInfo orphan(nullptr);
  EXPECT_EQ(orphan.GetInfoDWord(0), 0u);
}

TEST_F(CallFixture, InfoIsFetchedAgainOnlyAfterInvalidate) {
  Start();
  Ring("0612345678", "", "0140000001");
  TTapiCallInfo info(this);
  // Index 10 is dwMonitorDigitModes.
  EXPECT_EQ(info.GetInfoDWord(10), 0u) << "no digit monitoring yet";
  // Monitoring is changed directly through TAPI, so the cache does not know about it.
  ASSERT_EQ(lineMonitorDigits(handle_, LINEDIGITMODE_DTMF), 0);
  EXPECT_EQ(info.GetInfoDWord(10), 0u) << "still the cached copy";
  info.Invalidate();
  EXPECT_EQ(info.GetInfoDWord(10), LINEDIGITMODE_DTMF);
  // The two fetches are the first read and the one after Invalidate. The cached read in between
  // made none.
  EXPECT_EQ(Calls("lineGetCallInfoA"), 2u);
}

// --- LINECALLSTATUS ---------------------------------------------------------------------------
TEST_F(CallFixture, StatusDWordsByIndex) {
  Start();
  Ring("0612345678", "", "0140000001");
  sim::DeliverStructure("lineGetCallStatus", Distinct(sizeof(LINECALLSTATUS), 0x5E000000u));
  TTapiCallStatus status(this);
  struct Case {
    int index;
    size_t offset;
  };
  // Indices 0 to 6 map to the status fields in order, starting with dwCallState at offset 12.
  // Index 7, 8 and -1 read 0.
  const Case cases[] = {
      {0, offsetof(LINECALLSTATUS, dwCallState)},       {1, offsetof(LINECALLSTATUS, dwCallStateMode)},
      {2, offsetof(LINECALLSTATUS, dwCallPrivilege)},   {3, offsetof(LINECALLSTATUS, dwCallFeatures)},
      {4, offsetof(LINECALLSTATUS, dwDevSpecificSize)}, {5, offsetof(LINECALLSTATUS, dwDevSpecificOffset)},
      {6, offsetof(LINECALLSTATUS, dwCallFeatures2)},   {7, 0},
      {8, 0},                                           {-1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(status.GetStatusDWord(c.index), c.offset ? 0x5E000000u + c.offset : 0u) << c.index;
  EXPECT_EQ(Calls("lineGetCallStatus"), 1u);

  status.Invalidate();
  // A freshly rung call is offering and owned, because the line was opened with owner privilege.
  EXPECT_EQ(status.GetStatusDWord(0), LINECALLSTATE_OFFERING) << "the service's own status";
  EXPECT_EQ(status.GetStatusDWord(2), LINECALLPRIVILEGE_OWNER);
  // Like the info cache, the status cache sees a privilege change only after Invalidate.
  ASSERT_EQ(lineSetCallPrivilege(handle_, LINECALLPRIVILEGE_MONITOR), 0);
  EXPECT_EQ(status.GetStatusDWord(2), LINECALLPRIVILEGE_OWNER) << "cached";
  status.Invalidate();
  EXPECT_EQ(status.GetStatusDWord(2), LINECALLPRIVILEGE_MONITOR);

  // A failed status fetch yields 0 and leaves nothing cached. A zero handle also yields 0.
  sim::FailCall("lineGetCallStatus", LINEERR_OPERATIONFAILED);
  status.Invalidate();
  EXPECT_EQ(status.GetStatusDWord(0), 0u);
  EXPECT_FALSE(status.Cached());
  handle_ = 0;
  EXPECT_EQ(status.GetStatusDWord(0), 0u);
}

TEST_F(CallFixture, StatusReadsStopAtTheUsedSize) {
  Start();
  Ring("0612345678", "", "");
  // With 36 bytes used, dwDevSpecificOffset at 32 ends exactly at byte 36 and can be read, while
  // dwCallFeatures2 at 36 cannot.
  sim::DeliverStructure("lineGetCallStatus", Distinct(sizeof(LINECALLSTATUS), 0x5E000000u), 36);
  TTapiCallStatus status(this);
  EXPECT_EQ(status.GetStatusDWord(5), 0x5E000000u + 32);
  EXPECT_EQ(status.GetStatusDWord(6), 0u) << "dwCallFeatures2 lies past the 36 bytes used";
}

// --- digit monitoring -------------------------------------------------------------------------
TEST_F(CallFixture, DigitMonitoringFallsBackThroughTheModes) {
  constexpr DWORD P = LINEDIGITMODE_PULSE, D = LINEDIGITMODE_DTMF, E = LINEDIGITMODE_DTMFEND;
  struct Case {
    DWORD deviceModes;  // what the provider accepts
    std::vector<DWORD> tried;
    DWORD finalModes;
    bool running;
    LONG result;
  };
  // Start tries P|D, then P|E, then D, then P, and stops at the first the provider accepts. For a
  // D|E device, P|D and P|E are refused and D is accepted. When all four are refused, Start
  // returns the last error and DigitModes keeps its prior DTMF. A device reporting no modes gets
  // no request at all.
  const Case cases[] = {
      {P | D | E, {P | D}, P | D, true, 0},
      {P | E, {P | D, P | E}, P | E, true, 0},
      {D | E, {P | D, P | E, D}, D, true, 0},
      {D, {P | D, P | E, D}, D, true, 0},
      {P, {P | D, P | E, D, P}, P, true, 0},
      {E, {P | D, P | E, D, P}, D, false, LINEERR_INVALDIGITMODE},  // refused: monitoring stays off
      {0, {}, D, false, 0},                                          // the line cannot monitor digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceModes);
    sim::Reset();
    // Each case gets a fresh service. Both handles are zeroed so that a stale handle from the
    // previous case cannot pass Ring's checks or reach TearDown.
    app_ = 0;
    handle_ = 0;
    Start(c.deviceModes);
    Ring("0612345678", "", "0140000001");
    TTapiCallMonitorDigits monitor(this);
    EXPECT_EQ(monitor.Start(), c.result);
    EXPECT_EQ(MonitorRequests(), c.tried);
    EXPECT_EQ(monitor.DigitModes(), c.finalModes);
    EXPECT_EQ(monitor.Running(), c.running);
    TTapiCallInfo info(this);
    // The service's own record agrees: it holds the chosen modes when monitoring runs and 0
    // otherwise.
    EXPECT_EQ(info.GetInfoDWord(10), c.running ? c.finalModes : 0u) << "what the service monitors";
  }
}

TEST_F(CallFixture, DigitModesCannotChangeWhileMonitoring) {
  Start(LINEDIGITMODE_DTMF);
  Ring("0612345678", "", "0140000001");
  TTapiCallMonitorDigits monitor(this);
  // Before Start the setter is accepted. With AutoSelect on, Start still settles on DTMF, the only
  // mode this device offers.
  monitor.SetDigitModes(LINEDIGITMODE_PULSE);
  ASSERT_EQ(monitor.Start(), 0);
  ASSERT_TRUE(monitor.Running());
  try {
    monitor.SetDigitModes(LINEDIGITMODE_PULSE);
    ADD_FAILURE() << "no exception";
  } catch (const toolkit::Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to set DigitModes while monitoring is active.");
  }
  TTapiCallMonitorDigitsOptions options;
  options.SetDigitModes(LINEDIGITMODE_DTMFEND);
  // Assign is refused while monitoring, so DigitModes keeps DTMF.
  EXPECT_THROW(monitor.Assign(&options), toolkit::Exception) << "Assign goes through the setter";
  EXPECT_EQ(monitor.DigitModes(), LINEDIGITMODE_DTMF);

  sim::ClearJournal();
  monitor.Stop();
  EXPECT_FALSE(monitor.Running());
  EXPECT_EQ(MonitorRequests(), std::vector<DWORD>{0}) << "Stop asks for mode 0";
  // After the first Stop nothing is running, so no second request is sent.
  monitor.Stop();
  EXPECT_EQ(MonitorRequests().size(), 1u) << "nothing to stop the second time";
  // Once stopped, DigitModes can be set again.
  monitor.SetDigitModes(LINEDIGITMODE_PULSE);
  EXPECT_EQ(monitor.DigitModes(), LINEDIGITMODE_PULSE);

  // A call that lost its handle only forgets that it monitored.
  ASSERT_EQ(monitor.Start(), 0);
  // With no handle, Stop only clears Running and makes no TAPI request.
  handle_ = 0;
  sim::ClearJournal();
  monitor.Stop();
  EXPECT_FALSE(monitor.Running());
  EXPECT_TRUE(MonitorRequests().empty());
}

TEST_F(CallFixture, DigitMonitoringNeedsAHandleAndAutoSelect) {
  Start();
  Ring("0612345678", "", "0140000001");
  TTapiCallMonitorDigits monitor(this);
  // With AutoSelect off, Start returns 0 without requesting anything, and monitoring stays off
  // with the modes unchanged.
  monitor.SetAutoSelect(false);
  monitor.SetDigitModes(LINEDIGITMODE_DTMFEND);
  EXPECT_EQ(monitor.Start(), 0);
  EXPECT_TRUE(MonitorRequests().empty()) << "without AutoSelect nothing is requested";
  EXPECT_FALSE(monitor.Running());
  EXPECT_EQ(monitor.DigitModes(), LINEDIGITMODE_DTMFEND);

  handle_ = 0;
  // Both a link with handle 0 and a null link make Start raise "No valid call" before any TAPI
  // request.
  for (TTapiCallLink* link : {static_cast<TTapiCallLink*>(this), static_cast<TTapiCallLink*>(nullptr)}) {
    TTapiCallMonitorDigits noCall(link);
    try {
      noCall.Start();
      ADD_FAILURE() << "no exception";
    } catch (const toolkit::Exception& e) {
      EXPECT_EQ(e.Message(), "MonitorDigits: No valid call");
    }
    EXPECT_FALSE(noCall.Running());
  }
  EXPECT_TRUE(MonitorRequests().empty());
}

TEST_F(CallFixture, ARefusingProviderLeavesTheCallUsable) {
  Start();
  Ring("0612345678", "", "0140000001");
  // All four fallback attempts are refused with the same error.
  sim::FailCall("lineMonitorDigits", LINEERR_OPERATIONFAILED, 4);
  TTapiCallMonitorDigits monitor(this);
  EXPECT_EQ(monitor.Start(), LINEERR_OPERATIONFAILED);
  EXPECT_FALSE(monitor.Running());
  EXPECT_EQ(MonitorRequests().size(), 4u);
  TTapiCallStatus status(this);
  EXPECT_EQ(status.GetStatusDWord(0), LINECALLSTATE_OFFERING);
  // TAPI returns a positive request ID for an accepted asynchronous lineAnswer, so the call stays
  // answerable after monitoring failed.
  EXPECT_GT(lineAnswer(handle_, nullptr, 0), 0) << "the call can still be answered";
}

// --- option objects ---------------------------------------------------------------------------
TEST(CallOptions, Defaults) {
  TTapiCallGatherDigitsOptions gather;
  EXPECT_EQ(gather.DigitModes(), LINEDIGITMODE_DTMF);
  EXPECT_EQ(gather.Digits(), "");
  EXPECT_EQ(gather.TerminationDigits(), "*#");
  EXPECT_EQ(gather.FirstDigitTimeout(), 5000u);
  EXPECT_EQ(gather.InterDigitTimeout(), 5000u);
  EXPECT_EQ(gather.NumDigits(), 0u);
  TTapiCallMonitorDigitsOptions digits;
  EXPECT_EQ(digits.DigitModes(), LINEDIGITMODE_DTMF);
  EXPECT_TRUE(digits.AutoSelect());
  EXPECT_EQ(TTapiCallMonitorMediaOptions().MediaModes(), 0u);
  EXPECT_EQ(TTapiCallMonitorSilenceOptions().Duration(), 0u);
  // Each monitor made without a link starts out not running.
  EXPECT_FALSE(TTapiCallMonitorDigits(nullptr).Running());
  EXPECT_FALSE(TTapiCallGatherDigits(nullptr).Running());
  EXPECT_FALSE(TTapiCallMonitorMedia(nullptr).Running());
  EXPECT_FALSE(TTapiCallMonitorSilence(nullptr).Running());
}

TEST(CallOptions, AssignCopiesThePublishedValues) {
  TTapiCallGatherDigitsOptions gather;
  gather.SetDigitModes(LINEDIGITMODE_PULSE);
  gather.SetDigits("123");
  gather.SetTerminationDigits("#");
  gather.SetFirstDigitTimeout(1000);
  gather.SetInterDigitTimeout(2000);
  gather.SetNumDigits(4);
  TTapiCallGatherDigits callGather(nullptr);
  callGather.Assign(&gather);
  EXPECT_EQ(callGather.DigitModes(), LINEDIGITMODE_PULSE);
  EXPECT_EQ(callGather.TerminationDigits(), "#");
  EXPECT_EQ(callGather.FirstDigitTimeout(), 1000u);
  EXPECT_EQ(callGather.InterDigitTimeout(), 2000u);
  EXPECT_EQ(callGather.NumDigits(), 4u);
  // Assign copies only the options. Digits holds gathered input, so it stays empty.
  EXPECT_EQ(callGather.Digits(), "") << "the gathered text is not an option";

  TTapiCallMonitorDigitsOptions digits;
  digits.SetDigitModes(LINEDIGITMODE_DTMFEND);
  digits.SetAutoSelect(false);
  TTapiCallMonitorDigits callDigits(nullptr);
  callDigits.Assign(&digits);
  EXPECT_EQ(callDigits.DigitModes(), LINEDIGITMODE_DTMFEND);
  EXPECT_FALSE(callDigits.AutoSelect());

  TTapiCallMonitorMediaOptions media;
  media.SetMediaModes(LINEMEDIAMODE_DATAMODEM);
  TTapiCallMonitorMedia callMedia(nullptr);
  callMedia.Assign(&media);
  EXPECT_EQ(callMedia.MediaModes(), LINEMEDIAMODE_DATAMODEM);
  // Marking it running makes Assign go through SetMediaModes, which refuses the change.
  callMedia.SetRunning(true);
  try {
    callMedia.Assign(&media);
    ADD_FAILURE() << "no exception";
  } catch (const toolkit::Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to set MediaModes while monitoring is active.");
  }
  callMedia.SetRunning(false);
  callMedia.SetMediaModes(0);
  EXPECT_EQ(callMedia.MediaModes(), 0u);

  TTapiCallMonitorSilenceOptions silence;
  silence.SetDuration(750);
  TTapiCallMonitorSilence callSilence(nullptr);
  callSilence.Assign(&silence);
  EXPECT_EQ(callSilence.Duration(), 750u);
  // The silence monitor ignores a source of another class and a null source. The other three raise
  // EConvertError and keep their values.
  callSilence.Assign(&media);  // another class: ignored
  callSilence.Assign(nullptr);
  EXPECT_EQ(callSilence.Duration(), 750u);

  // The others refuse a source of another class and keep their values.
  EXPECT_THROW(callGather.Assign(&silence), toolkit::EConvertError);
  EXPECT_THROW(callDigits.Assign(&gather), toolkit::EConvertError);
  EXPECT_THROW(callMedia.Assign(&digits), toolkit::EConvertError);
  EXPECT_THROW(callDigits.Assign(nullptr), toolkit::EConvertError);
  EXPECT_EQ(callGather.NumDigits(), 4u);
  EXPECT_EQ(callDigits.DigitModes(), LINEDIGITMODE_DTMFEND);
}

TEST(CallOptions, GatheredDigitsEndAtTheFirstNul) {
  struct Case {
    std::string gathered;
    const char* text;
  };
  // Finish cuts at the first NUL, so "12#" followed by three NULs gives "12#", and a leading NUL
  // gives "".
  const Case cases[] = {
      {std::string("12#\0\0\0", 6), "12#"},
      {std::string("\0" "99", 3), ""},
      {"0612", "0612"},
      {"", ""},
  };
  for (const auto& c : cases) {
    TTapiCallGatherDigits gather(nullptr);
    gather.SetRunning(true);
    gather.SetDigits(c.gathered);
    EXPECT_EQ(gather.Finish(), c.text);
    EXPECT_EQ(gather.Digits(), c.text);
    // Finish also clears Running.
    EXPECT_FALSE(gather.Running());
  }
}

}  // namespace
