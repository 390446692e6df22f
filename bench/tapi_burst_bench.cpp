// A burst of 1,000 incoming calls rung through the telephony stand-in's control socket within
// one second, spread over 8 open lines: every call must reach its line's handlers with its
// events in order (none lost), and the latency from writing "RING ..." to the line's
// OnCallState for the call is measured (p50, p99, max).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages/messages.h"
#include "platform/tapi/tapi_sim.h"
#include "telephony/tapi_application.h"
#include "telephony/tapi_call.h"
#include "telephony/tapi_line.h"
#include "telephony/tapi_party.h"

using namespace telephony;
using namespace platform;
namespace sim = platform::tapisim;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Calls go round-robin, with call i ringing line i % kLines, so each of the 8 lines gets 125
// calls.
constexpr int kLines = 8;
constexpr int kCalls = 1000;
// Rings are paced kBurst / kCalls apart, which is one ring per millisecond.
constexpr auto kBurst = std::chrono::milliseconds(1000);

// What each call must see, in this order, once it has rung.
const std::vector<std::string> kExpected = {"NewCall", "CallBegin", "CallState", "Offering",
                                            "CallPrivilege", "CallInfo", "CallerID", "CalledID"};

// Builds a 10-character caller number, "06" followed by the index padded to 8 digits (42 gives
// "0600000042"); OnNewCall parses the index back out, and 16 bytes hold the 10 characters plus the
// terminator.
std::string CallerOf(int index) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "06%08d", index);
  return buf;
}

// Owns the 8 open lines and records, per call index, the events its handlers saw and when OFFERING
// first arrived. Only sent is atomic, because only sent is written by the sender thread; the other
// members are touched only by the line handlers.
struct Burst {
  Burst() {
    // Finalize and reset first so that no device, line or call from an earlier iteration is still
    // present before the 8 devices are added.
    FinalizeTapiModule();
    sim::Reset();
    for (int i = 0; i < kLines; ++i) {
      sim::LineDeviceConfig cfg;
      cfg.name = "Poste " + std::to_string(i + 1);
      sim::AddLineDevice(cfg);
    }
    // An std::array of atomics is not zero-initialized by default, unlike seenAt, so each slot is
    // cleared here.
    for (auto& t : sent) t = 0;
    for (int i = 0; i < kLines; ++i) {
      auto line = std::make_unique<TTapiLine>();
      // Handlers are hooked before SetActive, so any message the line gets once it opens already
      // finds them.
      Hook(*line);
      line->SetDeviceID(i);
      line->SetActive(true);
      lines.push_back(std::move(line));
    }
  }
  ~Burst() {
    lines.clear();
    FinalizeTapiModule();
    sim::Reset();
  }
  // True only if every line reports open after SetActive; the benchmark skips the iteration
  // otherwise.
  bool AllOpen() const {
    return std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l->IsOpen(); });
  }

  void Hook(TTapiLine& l) {
    // Returns a handler that records the given event name; name is always a string literal, so the
    // pointer stays valid.
    auto note = [this](const char* name) {
      return [this, name](TTapiLine*, TTapiCall* c) { Note(c, name); };
    };
    l.OnNewCall = [this](TTapiLine*, TTapiCall* c) {
      // The call's information is complete before its first message: the caller names the call.
      const std::string caller = c->CallerID()->GetAddress();
      // Only a 10-character caller is parsed, reading the digits after the "06" prefix
      // ("0600000042" gives 42); any other length gives -1.
      const int index = caller.size() == 10 ? std::atoi(caller.c_str() + 2) : -1;
      // An index out of range, or a call pointer already seen, counts as a stray and is not
      // recorded, so a second NewCall never resets a call's event list.
      if (index < 0 || index >= kCalls || indexOf.count(c)) {
        ++strays;
        return;
      }
      indexOf[c] = index;
      Note(c, "NewCall");
    };
    l.OnCallBegin = note("CallBegin");
    l.OnOffering = note("Offering");
    l.OnCallerID = note("CallerID");
    l.OnCalledID = note("CalledID");
    l.OnCallPrivilege = [this](TTapiLine*, TTapiCall* c, DWORD) { Note(c, "CallPrivilege"); };
    l.OnCallInfo = [this](TTapiLine*, TTapiCall* c, DWORD) { Note(c, "CallInfo"); };
    l.OnCallState = [this](TTapiLine*, TTapiCall* c, DWORD state) {
      // The time is read before the map lookup so the lookup is not part of the latency.
      const auto now = SteadyClock::now().time_since_epoch().count();
      auto it = indexOf.find(c);
      // Only the first OFFERING state of a known call is stamped; 0 means it was never seen.
      if (it != indexOf.end() && state == LINECALLSTATE_OFFERING && seenAt[it->second] == 0)
        seenAt[it->second] = now;
      Note(c, "CallState");
    };
  }
  // Appends an event to its call's list; an event for a call that OnNewCall did not register
  // counts as a stray.
  void Note(TTapiCall* c, const char* name) {
    auto it = indexOf.find(c);
    if (it == indexOf.end()) {
      ++strays;
      return;
    }
    std::vector<std::string>& seen = events[it->second];
    seen.push_back(name);
    // Counts a call as complete when its list first reaches 8 entries; the order is checked only
    // after the burst.
    if (seen.size() == kExpected.size()) ++complete;
  }

  std::vector<std::unique_ptr<TTapiLine>> lines;
  // Maps each call object to the index parsed from its caller number.
  std::map<TTapiCall*, int> indexOf;
  std::array<std::vector<std::string>, kCalls> events;
  std::array<std::atomic<std::int64_t>, kCalls> sent;  // written by the sender thread
  std::array<std::int64_t, kCalls> seenAt{};
  int complete = 0;
  // Events that could not be attributed to a valid call, later added to out_of_order.
  int strays = 0;
};

int Connect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf truncates a path longer than sun_path instead of overflowing it.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // On a failed connect the socket is closed and -1 is returned.
    return -1;
  }
  return fd;
}

// Reads one reply line; false on end of stream.
bool ReadLine(int fd, std::string& line) {
  // Reads one byte per recv until a newline, which is not stored; recv returning 0 or -1 ends the
  // read with false.
  line.clear();
  char ch;
  while (::recv(fd, &ch, 1, 0) == 1) {
    if (ch == '\n') return true;
    line.push_back(ch);
  }
  return false;
}

void BM_BurstOf1000CallsOn8Lines(benchmark::State& state) {
  // The process id in the socket path keeps concurrent runs from sharing a socket.
  const std::string path = "/tmp/ostrel-tapi-burst-" + std::to_string(::getpid()) + ".sock";
  std::vector<double> latencies;
  // These totals accumulate over all iterations.
  double lost = 0, outOfOrder = 0, refused = 0, burstMs = 0;
  for (auto _ : state) {
    // Building the lines, starting the server and connecting are excluded from timing.
    state.PauseTiming();
    auto b = std::make_unique<Burst>();
    if (!b->AllOpen() || !sim::StartControlServer(path)) {
      state.SkipWithError("lines or control socket");
      return;
    }
    int fd = Connect(path);
    if (fd < 0) {
      state.SkipWithError("connect");
      return;
    }
    state.ResumeTiming();

    // The sender paces the rings evenly over the second, one command and reply at a time.
    std::atomic<int> refusedRings{0};
    // refusedRings counts rings whose send was short or failed, whose reply line never came, or
    // whose reply does not start with "OK ".
    std::atomic<bool> senderDone{false};
    const auto start = SteadyClock::now();
    std::thread sender([&] {
      std::string reply;
      for (int i = 0; i < kCalls; ++i) {
        // Ring i is sent at start + i ms, so ring 500 goes out 500 ms after start.
        std::this_thread::sleep_until(start + kBurst * i / kCalls);
        // The line number comes first, then the caller; call 9 sends "RING 1 0600000009
        // 0140000001".
        const std::string cmd = "RING " + std::to_string(i % kLines) + " " + CallerOf(i) + " 0140000001\n";
        // Stamped just before the send, so the latency covers the socket write, the simulator and
        // message dispatch.
        b->sent[i] = SteadyClock::now().time_since_epoch().count();
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE; each ring
        // waits for its reply before the next one is sent.
        if (::send(fd, cmd.data(), cmd.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(cmd.size()) ||
            !ReadLine(fd, reply) || reply.rfind("OK ", 0) != 0)
          ++refusedRings;
      }
      senderDone = true;
    });
    // The main thread pumps messages until the sender is done and all calls are complete, or until
    // 30 s have passed.
    const auto giveUp = start + std::chrono::seconds(30);
    while ((!senderDone || b->complete < kCalls) && SteadyClock::now() < giveUp) WaitAndProcessMessages(1);
    // After a give-up, the join still waits for the sender to finish its loop.
    sender.join();
    burstMs += std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();

    state.PauseTiming();
    ::close(fd);
    sim::StopControlServer();
    for (int i = 0; i < kCalls; ++i) {
      // A call is lost if no event arrived or no OFFERING state was stamped.
      if (b->events[i].empty() || b->seenAt[i] == 0) {
        ++lost;
        continue;
      }
      // Vector equality also flags a call with missing or extra events as out of order.
      if (b->events[i] != kExpected) ++outOfOrder;
      latencies.push_back(static_cast<double>(b->seenAt[i] - b->sent[i].load()) / 1000.0);  // ns to µs
    }
    refused += refusedRings;
    if (b->strays) outOfOrder += b->strays;
    // The lines are torn down while timing is paused.
    b.reset();
    state.ResumeTiming();
  }
  // Percentiles pool all iterations; with 3 × 1000 latencies, p50 is index 1500 and p99 is index
  // min(2999, 2970) = 2970.
  std::sort(latencies.begin(), latencies.end());
  const double n = static_cast<double>(state.iterations());
  state.counters["lost"] = lost;
  state.counters["out_of_order"] = outOfOrder;
  state.counters["refused"] = refused;
  state.counters["burst_ms"] = burstMs / n;
  if (!latencies.empty()) {
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["max_us"] = latencies.back();
  }
  // Counters are still reported when the run is marked as errored.
  if (lost || outOfOrder || refused) state.SkipWithError("calls lost or out of order");
}
// Real time is used because the work is spread over the sender thread and the main thread.
BENCHMARK(BM_BurstOf1000CallsOn8Lines)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
