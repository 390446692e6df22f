// Scripted structure contents: the bytes a test hands the provider reach the application
// through the growing-buffer convention, then the provider builds its own structure again.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/tapi/tapi.h"
#include "platform/tapi/tapi_sim.h"

using namespace platform;
namespace sim = platform::tapisim;

namespace {

// A default line device becomes device 0, and one application opened by event is enough:
// lineGetAddressCapsA takes the application handle and a device id, so no line is opened here.
TEST(DeliverStructure, WaitsForABufferThatHoldsItThenGivesWayToTheRealStructure) {
  sim::Reset();
  sim::LineDeviceConfig cfg;
  cfg.name = "Ligne";
  sim::AddLineDevice(cfg);
  HLINEAPP app = 0;
  DWORD devices = 0, api = TAPI_VERSION2_1;
  LINEINITIALIZEEXPARAMS init{};
  init.dwTotalSize = sizeof init;
  init.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  ASSERT_EQ(lineInitializeExA(&app, nullptr, nullptr, "ostrel", &devices, &api, &init), 0);

  std::vector<std::uint8_t> bytes(2000, 0);
  for (size_t i = 12; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  // Scripts the next lineGetAddressCapsA to hand over these 2000 bytes while reporting 1500 as the
  // used size.
  sim::DeliverStructure("lineGetAddressCapsA", bytes, 1500);

  // total is the buffer offered, needed and used the sizes expected back, and scripted marks the
  // pass where the script's bytes arrive.
  struct Pass {
    DWORD total;
    DWORD needed, used;
    bool scripted;
  };
  // The order matters, because the script is consumed only by a buffer that holds all 2000 bytes.
  // The first pass leaves it waiting with the needed size asked for, the second takes it, and the
  // third finds none left.
  const Pass passes[] = {
      {1024, 2000, sizeof(LINEADDRESSCAPS), false},  // too small: the script waits
      {2000, 2000, 1500, true},                      // delivered with the scripted used size
      {2000, 0, 0, false},                           // used up: the provider's own caps again
  };
  for (const auto& p : passes) {
    std::vector<std::uint8_t> buf(p.total, 0);
    auto* caps = reinterpret_cast<LINEADDRESSCAPS*>(buf.data());
    // The caller states its buffer's size in dwTotalSize before the call, which is how the
    // provider knows whether the script fits.
    caps->dwTotalSize = p.total;
    ASSERT_EQ(lineGetAddressCapsA(app, 0, 0, TAPI_VERSION2_1, 0, caps), 0) << p.total;
    if (p.scripted) {
      EXPECT_EQ(caps->dwNeededSize, p.needed);
      EXPECT_EQ(caps->dwUsedSize, p.used);
      EXPECT_EQ(std::memcmp(buf.data() + 12, bytes.data() + 12, bytes.size() - 12), 0);
    } else if (p.needed) {
      EXPECT_EQ(caps->dwNeededSize, p.needed) << "asks for the scripted size";
      EXPECT_EQ(caps->dwUsedSize, p.used);
    } else {
      // After the script is used up these are the provider's own caps for device 0, and used equal
      // to needed shows they fit in 2000 bytes.
      EXPECT_EQ(caps->dwLineDeviceID, 0u);
      EXPECT_EQ(caps->dwAddressStates, LINEADDRESSSTATE_ALL);
      EXPECT_EQ(caps->dwUsedSize, caps->dwNeededSize);
    }
  }

  // The function's own checks come first: a bad device gets its error and keeps the script.
  sim::DeliverStructure("lineGetAddressCapsA", bytes);
  std::vector<std::uint8_t> buf(2048, 0);
  auto* caps = reinterpret_cast<LINEADDRESSCAPS*>(buf.data());
  caps->dwTotalSize = 2048;
  // The device check runs before the script is looked at, so device 9 fails and the script stays
  // for the next call.
  EXPECT_EQ(lineGetAddressCapsA(app, 9, 0, TAPI_VERSION2_1, 0, caps), LINEERR_BADDEVICEID);
  ASSERT_EQ(lineGetAddressCapsA(app, 0, 0, TAPI_VERSION2_1, 0, caps), 0);
  // Without a used size, the script reports its whole byte count as used.
  EXPECT_EQ(caps->dwUsedSize, 2000u);
  // Drops any script still pending so none leaks into a later test.
  sim::ClearScripts();
  lineShutdown(app);
  sim::Reset();
}

// Two applications each open the device; each monitors the digits of the call in its own way.
TEST(PressDigits, ReachTheLinesThatMonitorThatKind) {
  // Short names keep the case table readable.
  constexpr DWORD P = LINEDIGITMODE_PULSE, D = LINEDIGITMODE_DTMF, E = LINEDIGITMODE_DTMFEND;
  struct Sent {
    char digit;
    DWORD mode;
  };
  // monitored is the mode set on the first application's call (0 skips lineMonitorDigits), keyedAs
  // is how the keys are sent, and heard lists the LINE_MONITORDIGITS expected, in order.
  struct Case {
    DWORD monitored;   // by the line under test
    std::string keys;
    DWORD keyedAs;
    bool accepted;
    std::vector<Sent> heard;
  };
  // A digit is reported in the monitored mode that matches how it was keyed: tones heard as
  // DTMFEND come as DTMFEND, and pulses on a P|D line come as pulse. A pulsed star, a letter and
  // an empty string are refused outright.
  const Case cases[] = {
      {D, "1#", D, true, {{'1', D}, {'#', D}}},
      {E, "5", D, true, {{'5', E}}},
      {P | D, "7", D, true, {{'7', D}}},
      {P | D, "90", P, true, {{'9', P}, {'0', P}}},
      {D, "3", P, true, {}},          // pulses are not tones
      {0, "42", D, true, {}},         // not monitored
      {D, "*", P, false, {}},         // a star cannot be pulsed
      {D, "1x", D, false, {}},
      {D, "", D, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys + " monitored " + std::to_string(c.monitored));
    // Each case starts from a fresh provider so calls and queued messages of the previous case do
    // not carry over.
    sim::Reset();
    sim::LineDeviceConfig cfg;
    cfg.name = "Ligne";
    sim::AddLineDevice(cfg);
    HLINEAPP apps[2] = {};
    HLINE lines[2] = {};
    for (int i = 0; i < 2; ++i) {
      DWORD devices = 0, api = TAPI_VERSION2_1;
      LINEINITIALIZEEXPARAMS init{};
      init.dwTotalSize = sizeof init;
      init.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
      ASSERT_EQ(lineInitializeExA(&apps[i], nullptr, nullptr, "ostrel", &devices, &api, &init), 0);
      // The callback instance 0x77 must come back on every digit message of the first application.
      ASSERT_EQ(lineOpenA(apps[i], 0, &lines[i], TAPI_VERSION2_1, 0, 0x77, LINECALLPRIVILEGE_OWNER,
                          LINEMEDIAMODE_INTERACTIVEVOICE, nullptr),
                0);
    }
    sim::RingSpec spec;
    spec.caller = "0612345678";
    const DWORD id = sim::Ring(spec);
    HCALL calls[2] = {};
    LINEMESSAGE m;
    // Drains each queue and keeps the call handle from LINE_APPNEWCALL, which carries it in
    // dwParam2.
    for (int i = 0; i < 2; ++i)
      while (lineGetMessage(apps[i], &m, 0) == 0)
        if (m.dwMessageID == LINE_APPNEWCALL) calls[i] = m.dwParam2;
    // Digits are refused while the call is still offering.
    EXPECT_FALSE(sim::PressDigits(id, "1")) << "not connected yet";
    // The second application answers, yet it is the first application's handle to the same call
    // that gets the digits; a positive return is the request's id.
    ASSERT_GT(lineAnswer(calls[1], nullptr, 0), 0);
    for (int i = 0; i < 2; ++i)
      while (lineGetMessage(apps[i], &m, 0) == 0) {
      }
    if (c.monitored) {
      ASSERT_EQ(lineMonitorDigits(calls[0], c.monitored), 0);
    }
    EXPECT_EQ(sim::PressDigits(id, c.keys, c.keyedAs), c.accepted);
    std::vector<LINEMESSAGE> got;
    while (lineGetMessage(apps[0], &m, 0) == 0) got.push_back(m);
    // The count must match exactly: no message beyond the expected digits.
    ASSERT_EQ(got.size(), c.heard.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].dwMessageID, LINE_MONITORDIGITS);
      EXPECT_EQ(got[i].hDevice, calls[0]);
      EXPECT_EQ(got[i].dwCallbackInstance, 0x77u);
      EXPECT_EQ(got[i].dwParam1, static_cast<DWORD_PTR>(c.heard[i].digit));
      EXPECT_EQ(got[i].dwParam2, c.heard[i].mode);
    }
    // The second application never asked for digits, so its queue stays empty.
    EXPECT_NE(lineGetMessage(apps[1], &m, 0), 0) << "the other application does not monitor";
    for (HLINEAPP a : apps) lineShutdown(a);
  }
  sim::Reset();
}

TEST(PressDigits, FromTheControlSocketCommand) {
  sim::Reset();
  sim::LineDeviceConfig cfg;
  cfg.name = "Ligne";
  sim::AddLineDevice(cfg);
  HLINEAPP app = 0;
  DWORD devices = 0, api = TAPI_VERSION2_1;
  LINEINITIALIZEEXPARAMS init{};
  init.dwTotalSize = sizeof init;
  init.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  ASSERT_EQ(lineInitializeExA(&app, nullptr, nullptr, "ostrel", &devices, &api, &init), 0);
  HLINE line = 0;
  ASSERT_EQ(lineOpenA(app, 0, &line, TAPI_VERSION2_1, 0, 0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE,
                      nullptr),
            0);
  // "-" leaves the called number out; the reply "OK <id>" gives the call id used by the DIGITS
  // commands.
  const auto ring = sim::ExecuteControlCommand("RING 0 0612345678 -");
  ASSERT_EQ(ring.size(), 1u);
  ASSERT_EQ(ring[0].rfind("OK ", 0), 0u) << ring[0];
  const std::string id = ring[0].substr(3);
  HCALL call = 0;
  LINEMESSAGE m;
  while (lineGetMessage(app, &m, 0) == 0)
    if (m.dwMessageID == LINE_APPNEWCALL) call = m.dwParam2;
  ASSERT_GT(lineAnswer(call, nullptr, 0), 0);
  // Only pulses are monitored, which makes the tone case below report nothing.
  ASSERT_EQ(lineMonitorDigits(call, LINEDIGITMODE_PULSE), 0);
  while (lineGetMessage(app, &m, 0) == 0) {
  }
  struct Case {
    std::string command;
    bool ok;
    size_t messages;
  };
  // Without a mode the digits are sent as tones. A pulsed '#', missing digits, an unknown call and
  // an unknown mode are all errors.
  const Case cases[] = {
      {"DIGITS " + id + " 123 pulse", true, 3},
      {"DIGITS " + id + " 123", true, 0},  // tones, but the line listens for pulses
      {"DIGITS " + id + " 1# pulse", false, 0},
      {"DIGITS " + id, false, 0},
      {"DIGITS 999 1", false, 0},
      {"DIGITS " + id + " 1 loud", false, 0},
  };
  for (const auto& c : cases) {
    const auto reply = sim::ExecuteControlCommand(c.command);
    ASSERT_EQ(reply.size(), 1u) << c.command;
    EXPECT_EQ(reply[0].rfind(c.ok ? "OK" : "ERR", 0), 0u) << c.command << " -> " << reply[0];
    size_t n = 0;
    while (lineGetMessage(app, &m, 0) == 0) n += m.dwMessageID == LINE_MONITORDIGITS;
    EXPECT_EQ(n, c.messages) << c.command;
  }
  lineShutdown(app);
  sim::Reset();
}

}  // namespace
