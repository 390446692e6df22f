// SIP lines: each runs its user agent under a supervising thread and maps the agent's call
// events and replies onto the provider's calls, states and request replies.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <set>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/tapi/tapi_provider.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/tapi/tapi_sip_agent.h"
#include "platform/tapi/tapi_sip_control.h"
#include "platform/text/printable.h"

namespace platform::tapisim {

namespace {

class SipLine;

std::mutex g_linesMutex;  // taken after the provider's lock, never before it
std::map<DWORD, std::shared_ptr<SipLine>> g_lines;

// Registrations are refreshed at least this often (seconds), and an account the agent gave up
// registering is registered again after a short pause growing up to the last one (ms).
constexpr int kMaxRegint = 45;
constexpr DWORD kRetryMs[] = {1000, 2000, 4000, 8000, 15000};
// An account with no answer from the phone system this long after its agent started is
// reported unregistered.
constexpr DWORD kFirstRegistrationMs = 5000;
// How long a stopping agent may take to end (its unregistrations answered) before it is killed.
constexpr DWORD kStopMs = 2000;

// What tells one of the agent's calls from another. The agent names a call by the Call-ID it
// came with, which another caller may reuse and every branch of a forked INVITE shares; its
// events carry no tag, so an incoming call is told by the account it came on and the caller's
// address and name too. An outgoing call's Call-ID is the agent's own.
std::string DialogOf(const SipMessage& m) {
  std::string key = m.direction + '\n' + m.callId;
  if (m.direction != "outgoing") key += '\n' + m.accountAor + '\n' + m.peerUri + '\n' + m.peerName;
  return key;
}

std::shared_ptr<SipLine> FindLine(DWORD device) {
  std::lock_guard<std::mutex> lk(g_linesMutex);
  auto it = g_lines.find(device);
  return it == g_lines.end() ? nullptr : it->second;
}

class SipLine : public std::enable_shared_from_this<SipLine> {
 public:
  SipLine(DWORD device, SipLineConfig cfg) : device_(device), cfg_(std::move(cfg)) {
    for (const std::string& a : cfg_.accounts) {
      aors_.push_back(SipAccountAor(a));
      Registration r;
      r.status.aor = aors_.back();
      r.status.registers = SipAccountRegisters(a);
      r.line = SipAccountForAgent(a, kMaxRegint);
      regs_.push_back(r);
    }
  }

  void Start() {
    auto self = shared_from_this();
    supervisor_ = std::thread([self] { self->Supervise(); });
    keeper_ = std::thread([self] { self->KeepRegistered(); });
  }

  // Asks the agent to end without waiting for it; Stop() then waits.
  void RequestStop() {
    DWORD never = 0;
    stopAskedAt_.compare_exchange_strong(never, NowNonZero());
    stopping_ = true;
    stopEvent_.Set();
    failureCv_.notify_all();
    std::lock_guard<std::mutex> lk(agentMutex_);
    if (agent_) agent_->Signal(false);
  }

  // Not with the provider's lock held: the supervisor may be waiting for it.
  void Stop() {
    RequestStop();
    if (keeper_.joinable()) keeper_.join();
    if (supervisor_.joinable()) {
      // An agent that has not ended two seconds after it was asked to is killed: it waits for the
      // phone system to take its registrations away, the quit waits no longer than that. Counted
      // from the request, so that lines asked together share the two seconds.
      const DWORD since = GetTickCount() - stopAskedAt_;
      const int left = since >= kStopMs ? 0 : static_cast<int>(kStopMs - since);
      if (stoppedEvent_.Wait(left) == WaitResult::Timeout) {
        std::lock_guard<std::mutex> lk(agentMutex_);
        if (agent_) agent_->Signal(true);
      }
      supervisor_.join();
    }
  }

  SipLineStatus Status() {
    std::lock_guard<std::mutex> lk(agentMutex_);
    SipLineStatus s = status_;
    s.ready = readyEvent_.IsSet();
    s.inService = inService_;
    for (const Registration& r : regs_) s.accounts.push_back(r.status);
    return s;
  }
  bool WaitReady(int timeoutMs) {
    return ManualResetEvent::WaitAny(readyEvent_, failedEvent_, timeoutMs) == WaitResult::Object0;
  }

  // --- requests (provider's lock held) -----------------------------------------------------
  bool TakeRequest(Provider& p, Request& r) {
    if (r.function == "lineMakeCallA") {
      const std::string aor = r.addressId < aors_.size() ? aors_[r.addressId] : std::string();
      const std::string target = SipDialTarget(r.dest);
      if (target.empty()) {
        p.Complete(r, LINEERR_INVALADDRESS);  // nothing the agent could dial
        return true;
      }
      return Send(p, r, "dial", target, aor);
    }
    const bool live = sipOfCall_.count(r.callId) && !closed_.count(r.callId);
    SimCall* c = p.FindCall(r.callId);
    const std::string aor = c && c->address < aors_.size() ? aors_[c->address] : std::string();
    const bool answer = r.function == "lineAnswer" && live && c && c->state != LINECALLSTATE_CONNECTED;
    const bool drop = r.function == "lineDrop" && live;
    if ((answer || drop) && c) {
      // The agent answers and hangs up only the newest call of an account, and answering one of
      // several calls puts the others on hold: refused rather than done to the wrong call.
      const std::vector<DWORD> calls = LiveCallsOf(p, c->address);
      if ((answer && calls.size() > 1) || (drop && !calls.empty() && calls.back() != c->id)) {
        p.Complete(r, LINEERR_OPERATIONUNAVAIL);
        return true;
      }
    }
    if (answer) return Send(p, r, "accept", "", aor);
    if (drop) return Send(p, r, "hangup", "", aor);
    // Accepting only takes the call over (the phone keeps ringing), and a call the agent has
    // already ended or answered needs nothing from it: the simulated answer stands.
    return false;
  }

  // --- events (control thread) --------------------------------------------------------------
  void OnEvent(const SipMessage& m) {
    if (m.eventClass == "register") {
      OnRegistration(m);
      return;
    }
    if (m.eventClass != "call" || m.callId.empty()) return;
    std::lock_guard<std::mutex> lk(P().mu);
    Provider& p = P();
    if (!p.Line(device_) || p.Line(device_)->removed) return;
    if (m.type == "CALL_INCOMING" && m.direction == "incoming") {
      Incoming(p, m);
      return;
    }
    DWORD callId = CallOf(m);
    SimCall* c = callId ? p.FindCall(callId) : nullptr;
    if (!c) return;
    if (m.type == "CALL_ESTABLISHED") {
      if (DWORD req = HeldRequest(p, callId, "lineAnswer")) {
        p.CompleteHeld(req, 0);  // the reply, then CONNECTED, as after an answer
      } else if (c->outgoing && c->state != LINECALLSTATE_CONNECTED) {
        c->connected = c->called;
        p.SetCallState(*c, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
        p.SendCallInfo(*c, LINECALLINFOSTATE_CONNECTEDID);
      }
    } else if (m.type == "CALL_CLOSED") {
      closed_.insert(callId);
      if (DWORD req = HeldRequest(p, callId, "lineDrop")) {
        p.CompleteHeld(req, 0);  // our own hang-up: the reply, then IDLE
      } else {
        if (DWORD req = HeldRequest(p, callId, "lineAnswer")) p.CompleteHeld(req, LINEERR_OPERATIONFAILED);
        if (c->state != LINECALLSTATE_IDLE && c->state != LINECALLSTATE_DISCONNECTED)
          p.SetCallState(*c, LINECALLSTATE_DISCONNECTED, SipDisconnectMode(m.param));
      }
      Forget(p, callId);
    }
  }

 private:
  struct Registration {
    SipAccountStatus status;
    std::string line;        // as the agent has it
    DWORD pendingSince = 0;  // asked for, no answer yet (0: not waiting)
    DWORD retryAt = 0;       // when to register it again (0: not planned)
    int failures = 0;
    bool renewing = false;   // removed and made again by us: its removal is no news
    std::string failure;     // why its last registration failed, in the agent's output
  };

  static int StatusCode(const std::string& param) {
    const int code = std::atoi(param.c_str());
    return code >= 100 && code < 700 ? code : 0;
  }

  void OnRegistration(const SipMessage& m) {
    std::lock_guard<std::mutex> lk(P().mu);
    Provider& p = P();
    if (!p.Line(device_) || p.Line(device_)->removed) return;
    std::lock_guard<std::mutex> lk2(agentMutex_);
    for (Registration& r : regs_) {
      if (r.status.aor != m.accountAor || !r.status.registers) continue;
      SipAccountStatus& st = r.status;
      if (m.type == "REGISTERING") {
        r.renewing = false;
        if (!st.registered && !r.pendingSince) r.pendingSince = NowNonZero();
      } else if (m.type == "REGISTER_OK") {
        st.registered = true;
        st.failed = false;
        st.code = 0;
        st.reason.clear();
        r.pendingSince = r.retryAt = 0;
        r.failures = 0;
      } else if (m.type == "REGISTER_FAIL" || (m.type == "UNREGISTERING" && !r.renewing)) {
        st.registered = false;
        st.failed = true;
        st.code = m.type == "REGISTER_FAIL" ? StatusCode(m.param) : 0;
        st.reason = m.type == "REGISTER_FAIL" ? m.param : "unregistered";
        r.pendingSince = 0;
        PlanRetry(r);
      }
    }
    UpdateService(p);
  }

  // The agent's output tells why a registration failed, also before the control connection.
  void OnAgentLine(const std::string& line) {
    std::string aor, reason;
    if (!SipRegistrationFailureLine(line, aor, reason)) return;
    {
      std::lock_guard<std::mutex> lk(agentMutex_);
      for (Registration& r : regs_)
        if (r.status.aor == aor) r.failure = reason;
    }
    failureCv_.notify_all();
  }

  // The agent's answer to "reginfo": the registrations it holds now, told as its events would
  // have told them. What the registrar answered before the control connection existed was told
  // to nobody; an account still waiting for its answer stays awaited.
  void OnRegistrationStates(const std::string& reply) {
    for (const auto& [aor, state] : SipRegistrationStates(reply)) {
      SipMessage m;
      m.event = true;
      m.eventClass = "register";
      m.accountAor = aor;
      if (state == "OK") {
        m.type = "REGISTER_OK";
      } else if (state == "ERR") {
        m.type = "REGISTER_FAIL";
        m.param = FailureOf(aor);
        // Refused or unanswered, the agent did not say: told as not known, never guessed.
        if (m.param.empty()) m.param = "unknown";
      } else {
        continue;
      }
      OnRegistration(m);
    }
  }

  // Why the account's registration failed. The agent printed it before it answered, but its
  // output comes by another way and may not have been read yet: awaited a moment, in real time
  // (the agent's pipe), never with the provider's lock held.
  std::string FailureOf(const std::string& aor) {
    std::unique_lock<std::mutex> lk(agentMutex_);
    const auto found = [&]() -> const Registration* {
      for (const Registration& r : regs_)
        if (r.status.aor == aor && !r.failure.empty()) return &r;
      return nullptr;
    };
    failureCv_.wait_for(lk, std::chrono::seconds(1), [&] { return found() != nullptr || stopping_; });
    const Registration* r = found();
    return r ? r->failure : std::string();
  }

  static DWORD NowNonZero() {
    const DWORD now = GetTickCount();
    return now ? now : 1;
  }

  // One burst of refusals plans one new attempt; each attempt that fails waits longer.
  void PlanRetry(Registration& r) {
    if (r.retryAt) return;
    const size_t step = std::min<size_t>(static_cast<size_t>(r.failures), std::size(kRetryMs) - 1);
    r.retryAt = NowNonZero() + kRetryMs[step];
    if (!r.retryAt) r.retryAt = 1;
    ++r.failures;
  }

  // Provider's lock and agentMutex_ held: the line's state follows its registrations.
  void UpdateService(Provider& p) {
    bool registering = false, registered = false;
    for (const Registration& r : regs_) {
      registering = registering || r.status.registers;
      registered = registered || (r.status.registers && r.status.registered);
    }
    // Until the first answer the line keeps the state it has: a line starting takes calls.
    bool pending = false;
    for (const Registration& r : regs_)
      pending = pending || (r.status.registers && !r.status.registered && !r.status.failed);
    const bool inService = agentReady_ && (!registering || registered || (pending && inService_));
    std::string registrations;
    for (const Registration& r : regs_)
      registrations += std::to_string(r.status.registered) + std::to_string(r.status.failed) +
                       std::to_string(r.status.code) + r.status.reason + "\n";
    const bool otherChanged = registrations != registrations_;
    registrations_ = registrations;
    if (inService != inService_) {
      inService_ = inService;
      LineState(p, inService ? LINEDEVSTATE_INSERVICE : LINEDEVSTATE_OUTOFSERVICE);
    } else if (otherChanged) {
      LineState(p, LINEDEVSTATE_OTHER);  // an account's registration changed: the status tells which
    }
  }

  // Registers again the accounts that are not registered, and gives up waiting on a phone
  // system that does not answer. Ticks until the line stops.
  void KeepRegistered() {
    while (stopEvent_.Wait(200) == WaitResult::Timeout) {
      std::vector<std::pair<std::string, std::string>> renew;  // aor, account line
      std::shared_ptr<SipControl> control;
      {
        std::lock_guard<std::mutex> lk(P().mu);
        Provider& p = P();
        std::lock_guard<std::mutex> lk2(agentMutex_);
        if (!agentReady_ || !control_) continue;
        control = control_;
        const DWORD now = GetTickCount();
        bool changed = false;
        for (Registration& r : regs_) {
          if (!r.status.registers) continue;
          // Told, not made anew: the agent sends its registration again by itself until it gives
          // up, and an account removed and made again while a caller's INVITE comes in ends that
          // call (486) and can take the agent down (signal 11 in its command handling).
          if (r.pendingSince && now - r.pendingSince >= kFirstRegistrationMs && !r.status.registered) {
            r.pendingSince = 0;
            r.status.failed = true;
            r.status.code = 0;
            r.status.reason = "no answer";
            changed = true;
          }
          // Not while the account has a call: removing it would end the call.
          if (r.retryAt && static_cast<int>(now - r.retryAt) >= 0 && !HasCallOn(p, r.status.aor)) {
            r.retryAt = 0;
            r.renewing = true;
            r.pendingSince = NowNonZero();
            renew.push_back({r.status.aor, r.line});
          }
        }
        if (changed) UpdateService(p);
      }
      // The agent of this version has no command to register again: the account is made anew.
      for (auto& [aor, line] : renew) {
        control->Send("uadel", aor);
        control->Send("uanew", line);
      }
    }
  }

  bool HasCallOn(Provider& p, const std::string& aor) {
    for (auto& [id, sip] : sipOfCall_) {
      SimCall* c = p.FindCall(id);
      if (c && c->address < aors_.size() && aors_[c->address] == aor) return true;
    }
    return !awaitingId_.empty() || !unboundIds_.empty();
  }

  // Every incoming event is a dialog of its own, even when its Call-ID is another call's.
  void Incoming(Provider& p, const SipMessage& m) {
    RingSpec spec;
    spec.device = device_;
    spec.addressId = 0;
    for (size_t i = 0; i < aors_.size(); ++i)
      if (aors_[i] == m.accountAor) spec.addressId = static_cast<DWORD>(i);
    const std::string called = SipUser(m.accountAor);
    if (spec.addressId == 0)
      for (size_t i = 0; i < aors_.size(); ++i)
        if (SipUser(aors_[i]) == called) spec.addressId = static_cast<DWORD>(i);
    spec.called = called;
    if (SipWithheld(m.peerUri, m.peerName)) {
      spec.blocked = true;
    } else {
      spec.caller = SipUser(m.peerUri);
      spec.callerName = m.peerName;  // cleaned where every ring enters the provider
    }
    const DWORD id = p.RingLocked(spec, nullptr);
    if (id == 0) return;
    Bind(DialogOf(m), id);
  }

  void Bind(const std::string& dialog, DWORD id) {
    callOfSip_.emplace(dialog, id);
    sipOfCall_[id] = dialog;
  }

  // The provider's call for an event; an outgoing call learns its agent's id from its first event.
  // Calls that nothing in the events tells apart (only their tags differ) are the same caller on
  // the same account to the operator: an event goes to the newest of them still open, as the
  // agent's own commands go to its newest call.
  DWORD CallOf(const SipMessage& m) {
    const std::string dialog = DialogOf(m);
    DWORD found = 0;
    auto [from, to] = callOfSip_.equal_range(dialog);
    for (auto it = from; it != to; ++it)
      if (!closed_.count(it->second)) found = std::max(found, it->second);
    if (found || from != to) return found;
    if (m.direction != "outgoing") return 0;
    if (awaitingId_.empty()) {
      unboundIds_.push_back(dialog);
      if (m.type == "CALL_CLOSED") unboundClosed_.insert(dialog);
      return 0;
    }
    const DWORD id = awaitingId_.front();
    awaitingId_.pop_front();
    Bind(dialog, id);
    return id;
  }

  void Forget(Provider& p, DWORD callId) {
    auto it = sipOfCall_.find(callId);
    if (it != sipOfCall_.end()) {
      auto [from, to] = callOfSip_.equal_range(it->second);
      for (auto c = from; c != to; ++c)
        if (c->second == callId) {
          callOfSip_.erase(c);
          break;
        }
      sipOfCall_.erase(it);
    }
    closed_.erase(callId);
    p.ForgetEndedCall(callId);
  }

  // The calls of an account that the agent still has, oldest first.
  std::vector<DWORD> LiveCallsOf(Provider& p, DWORD address) {
    std::vector<DWORD> out;
    for (auto& [id, sip] : sipOfCall_) {
      SimCall* c = p.FindCall(id);
      if (c && c->address == address && !closed_.count(id)) out.push_back(id);
    }
    return out;  // ids grow with each call, and the map keeps them in order
  }

  DWORD HeldRequest(Provider& p, DWORD callId, const char* function) {
    for (auto& [id, r] : p.requests)
      if (r.callId == callId && r.function == function && held_.count(id)) return id;
    return 0;
  }

  // Holds the request and sends its command (after selecting the account when there are several).
  bool Send(Provider& p, Request& r, const std::string& command, const std::string& params, const std::string& aor) {
    std::shared_ptr<SipControl> control;
    {
      std::lock_guard<std::mutex> lk(agentMutex_);
      control = control_;
    }
    p.requests[r.id] = r;
    held_.insert(r.id);
    const DWORD requestId = r.id;
    auto self = shared_from_this();
    bool sent = control && (aors_.size() < 2 || aor.empty() || control->Send("uafind", aor));
    sent = sent && control->Send(command, params, [self, requestId](bool ok, const std::string&) {
      self->OnReply(requestId, ok);
    });
    if (!sent) {
      held_.erase(requestId);
      p.CompleteHeld(requestId, LINEERR_OPERATIONFAILED);  // no agent to carry it
    }
    return true;
  }

  void OnReply(DWORD requestId, bool ok) {
    std::lock_guard<std::mutex> lk(P().mu);
    Provider& p = P();
    if (!held_.erase(requestId)) return;
    auto it = p.requests.find(requestId);
    if (it == p.requests.end()) return;
    const Request r = it->second;
    if (r.function == "lineAnswer" && ok) {
      held_.insert(requestId);  // answered once the agent says the call is established
      return;
    }
    if (r.function == "lineDrop" && ok) {
      held_.insert(requestId);  // done once the agent has closed the call
      return;
    }
    DWORD callId = 0;
    p.CompleteHeld(requestId, ok ? 0 : LINEERR_OPERATIONFAILED, &callId);
    if (r.function == "lineMakeCallA" && ok) {
      // The call exists now; the agent's events for it bind to it.
      if (!callId || !p.FindCall(callId)) return;
      if (unboundIds_.empty()) {
        awaitingId_.push_back(callId);
        return;
      }
      const std::string sip = unboundIds_.front();
      unboundIds_.pop_front();
      Bind(sip, callId);
      if (unboundClosed_.erase(sip)) {
        SimCall* c = p.FindCall(callId);
        if (c) p.SetCallState(*c, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
        Forget(p, callId);
      }
    }
  }

  // The agent is gone: requests fail, its calls are disconnected and the line reports it. An
  // unguarded agent is told in the same step as the service's end, so that no reader of the
  // line's state sees it unguarded and still in service.
  void AgentLost(const std::string& report, bool unguarded = false) {
    std::lock_guard<std::mutex> lk(P().mu);
    Provider& p = P();
    for (DWORD id : std::set<DWORD>(held_)) p.CompleteHeld(id, LINEERR_OPERATIONFAILED);
    held_.clear();
    for (auto& [id, c] : p.calls)
      if (c.device == device_ && c.state != LINECALLSTATE_IDLE && c.state != LINECALLSTATE_DISCONNECTED)
        p.SetCallState(c, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN);
    std::vector<DWORD> calls;
    for (auto& [id, sip] : sipOfCall_) calls.push_back(id);
    for (DWORD id : calls) Forget(p, id);
    callOfSip_.clear();
    sipOfCall_.clear();
    closed_.clear();
    awaitingId_.clear();
    unboundIds_.clear();
    unboundClosed_.clear();
    {
      std::lock_guard<std::mutex> lk2(agentMutex_);
      agentReady_ = false;
      for (Registration& r : regs_) {
        r.status.registered = false;
        r.pendingSince = r.retryAt = 0;
        r.renewing = false;
      }
      if (unguarded) {
        status_.unguarded = true;
        status_.lastReport = report;
      }
      if (inService_) LineState(p, LINEDEVSTATE_OUTOFSERVICE);
      inService_ = false;
    }
    std::fprintf(stderr, "%s\n", Printable(report, true).c_str());  // the agent's own words are in it
  }

  void LineState(Provider& p, DWORD state) {
    for (auto& [h, open] : p.opens)
      if (open.device == device_ && (open.lineStates & state))
        p.SendToOpen(open, LINE_LINEDEVSTATE, open.handle, state, 0, 0);
  }

  void Supervise() {
    DWORD backoff = 500;
    bool wasLost = false;
    while (!stopping_) {
      auto agent = std::make_shared<SipAgent>();
      {
        std::lock_guard<std::mutex> lk(agentMutex_);
        for (Registration& r : regs_) r.failure.clear();
      }
      // The supervisor holds the line while its agent runs.
      agent->SetLineObserver([this](const std::string& line) { OnAgentLine(line); });
      SipAgentSettings s;
      s.program = cfg_.program;
      s.listen = cfg_.listen;
      for (const Registration& r : regs_) s.accounts.push_back(r.line);
      s.audio = cfg_.audio;
      std::string error;
      bool started = agent->Start(s, &error);
      {
        std::lock_guard<std::mutex> lk(agentMutex_);
        agent_ = started ? agent : nullptr;
        status_.pid = started ? agent->Pid() : -1;
        status_.folder = started ? agent->Folder() : std::string();
        status_.controlPort = started ? agent->ControlPort() : 0;
      }
      if (started && stopping_) agent->Signal(false);
      bool ready = started && agent->WaitReady() && !stopping_;
      if (started && !ready && !stopping_)
        error = agent->Unguarded() ? "ready without the guard of its control port in its own process"
                                   : "not ready to take calls";
      // The guard is checked, not taken on its word: an outside connection must be turned away.
      if (ready && !agent->GuardHolds(&error)) ready = false;
      std::shared_ptr<SipControl> control;
      if (ready) {
        std::weak_ptr<SipLine> weak = shared_from_this();
        control = std::make_shared<SipControl>(
            [weak](const SipMessage& m) {
              if (auto self = weak.lock()) self->OnEvent(m);
            },
            // The agent keeps one control connection: another client connecting takes ours
            // over. A control connection that ends takes the agent with it; a new one starts.
            [agent, lost = controlLost_] {
              *lost = true;
              agent->Signal(true);
            });
        ready = control->Connect(agent->ControlHost(), agent->ControlPort(), agent->ControlSocket());
        if (!ready) error = "no control connection on port " + std::to_string(agent->ControlPort());
      }
      if (ready) {
        {
          std::lock_guard<std::mutex> lk(P().mu);
          std::lock_guard<std::mutex> lk2(agentMutex_);
          control_ = control;
          agentReady_ = true;
          // Its accounts are registering: each is awaited from now on.
          const DWORD now = NowNonZero();
          for (Registration& r : regs_) {
            r.status.registered = false;
            r.status.failed = false;
            r.pendingSince = r.status.registers ? now : 0;
          }
          // A line with accounts to register is back in service once one is registered.
          if (!wasLost) inService_ = true;
          UpdateService(P());
        }
        // The registrar may have answered already, before this connection: asked, not awaited.
        std::weak_ptr<SipLine> weak = shared_from_this();
        control->Send("reginfo", "", [weak](bool ok, const std::string& reply) {
          if (auto self = weak.lock(); self && ok) self->OnRegistrationStates(reply);
        });
        backoff = 500;
        failedEvent_.Reset();
        readyEvent_.Set();
      } else if (started) {
        agent->Signal(true);
      }
      std::string output = started ? agent->Output() : std::string();
      int status = started ? agent->WaitExit() : 0;
      if (started) output = agent->Output();
      readyEvent_.Reset();
      {
        std::lock_guard<std::mutex> lk(agentMutex_);
        control_.reset();
        agent_.reset();
        status_.pid = -1;
      }
      if (control) control->Close();
      if (stopping_) break;
      if (!ready) failedEvent_.Set();
      if (started && agent->Unguarded()) {
        // Any local program could dial, answer or hang up through it: stopped, and not started
        // again, as it would come back the same way.
        const std::string report = "SIP agent of line " + std::to_string(device_) +
                                   " stopped (its control port is not guarded: " + error +
                                   ") and is not restarted: start the agent program itself, not through a script";
        AgentLost(report, true);
        break;
      }
      std::string report = "SIP agent of line " + std::to_string(device_) + " stopped (";
      if (!error.empty()) report += error;
      else if (WIFSIGNALED(status)) report += "signal " + std::to_string(WTERMSIG(status));
      else report += "exit " + std::to_string(WEXITSTATUS(status));
      if (controlLost_->exchange(false)) report += ", its control connection closed or taken over";
      report += ")";
      report += " and is restarted";
      if (!output.empty()) report += "; its last words:\n" + output.substr(output.size() > 600 ? output.size() - 600 : 0);
      {
        std::lock_guard<std::mutex> lk(agentMutex_);
        status_.restarts++;
        status_.lastReport = report;
      }
      AgentLost(report);
      wasLost = true;
      stopEvent_.Wait(static_cast<int>(backoff));
      backoff = std::min<DWORD>(backoff * 2, 30000);  // an agent that cannot start is not hammered
    }
    stoppedEvent_.Set();
  }

  const DWORD device_;
  const SipLineConfig cfg_;
  std::vector<std::string> aors_;
  std::thread supervisor_, keeper_;
  std::atomic<bool> stopping_{false};
  std::atomic<DWORD> stopAskedAt_{0};  // tick of the first request to stop
  std::shared_ptr<std::atomic<bool>> controlLost_ = std::make_shared<std::atomic<bool>>(false);
  ManualResetEvent stopEvent_, stoppedEvent_, readyEvent_, failedEvent_;
  std::mutex agentMutex_;  // agent_, control_, status_, regs_, agentReady_, inService_
  std::condition_variable failureCv_;  // a registration's failure read from the agent's output
  std::shared_ptr<SipAgent> agent_;
  std::shared_ptr<SipControl> control_;
  SipLineStatus status_;
  std::vector<Registration> regs_;
  bool agentReady_ = false;
  bool inService_ = true;  // as last reported to the line's applications
  std::string registrations_;  // the registrations as last reported
  // Under the provider's lock:
  // Calls by dialog (several only where nothing in the agent's events tells them apart) and back.
  std::multimap<std::string, DWORD> callOfSip_;
  std::map<DWORD, std::string> sipOfCall_;
  std::set<DWORD> closed_;  // closed by the agent, not yet forgotten
  std::deque<DWORD> awaitingId_;
  std::deque<std::string> unboundIds_;
  std::set<std::string> unboundClosed_;
  std::set<DWORD> held_;
};

}  // namespace

bool SipTakeRequest(Provider& p, Request& r) {
  DWORD device;
  if (r.function == "lineMakeCallA") {
    LineOpen* open = p.FindOpen(r.line);
    if (!open) return false;
    device = open->device;
  } else {
    SimCall* c = p.FindCall(r.callId);
    if (!c) return false;
    device = c->device;
  }
  LineDevice* d = p.Line(device);
  if (!d || !d->cfg.sip.enabled) return false;
  auto line = FindLine(device);
  if (!line) return false;
  return line->TakeRequest(p, r);
}

void StartSipLine(DWORD device, const SipLineConfig& cfg) {
  auto line = std::make_shared<SipLine>(device, cfg);
  std::shared_ptr<SipLine> old;
  {
    std::lock_guard<std::mutex> lk(g_linesMutex);
    old = g_lines[device];
    g_lines[device] = line;
  }
  if (old) old->Stop();
  line->Start();
}

void StopSipLines(long device) {
  std::vector<std::shared_ptr<SipLine>> stopping;
  {
    std::lock_guard<std::mutex> lk(g_linesMutex);
    for (auto it = g_lines.begin(); it != g_lines.end();) {
      if (device < 0 || it->first == static_cast<DWORD>(device)) {
        stopping.push_back(it->second);
        it = g_lines.erase(it);
      } else {
        ++it;
      }
    }
  }
  // All asked at once: lines end side by side, not one after the other.
  for (auto& l : stopping) l->RequestStop();
  for (auto& l : stopping) l->Stop();
}

void StartStoppedSipLines() {
  std::vector<std::pair<DWORD, SipLineConfig>> starting;
  {
    std::lock_guard<std::mutex> lk(P().mu);
    Provider& p = P();
    std::lock_guard<std::mutex> lk2(g_linesMutex);
    for (DWORD id = 0; id < p.lines.size(); ++id) {
      const LineDevice& d = p.lines[id];
      if (!d.removed && d.cfg.sip.enabled && !g_lines.count(id)) starting.push_back({id, d.cfg.sip});
    }
  }
  for (auto& [id, cfg] : starting) StartSipLine(id, cfg);
}

bool WaitSipLineReady(DWORD device, int timeoutMs) {
  auto line = FindLine(device);
  return line && line->WaitReady(timeoutMs);
}

std::optional<SipLineStatus> SipLineState(DWORD device) {
  auto line = FindLine(device);
  if (!line) return std::nullopt;
  return line->Status();
}

}  // namespace platform::tapisim
