#pragma once
// SIP lines of the provider: a line device whose calls are real SIP calls of a user agent
// (Debian's baresip) that the provider starts with a private configuration and drives over its
// TCP control module. Each SIP account of the line is one address (the direct-dial number that
// was called); calls reach the application with the same messages, in the same order, as the
// simulated ones. What SIP does not tell (caps, digits, related devices, accept without answer)
// keeps the simulated answer.
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/tapi.h"

namespace platform::tapisim {

// The user part of a SIP or tel address, percent-decoded ("sip:0612345678@host" -> "0612345678"),
// without any control character however it was written (see control_characters.h).
std::string SipUser(const std::string& uri);
// The address of an account line ("<sip:a@b>;auth_pass=x" -> "sip:a@b"); "" when there is none.
std::string SipAccountAor(const std::string& accountLine);
// Whether the caller withholds the number (anonymous address or name).
bool SipWithheld(const std::string& uri, const std::string& displayName);
// What the agent dials for a destination: a SIP address as it is; a number without the spaces,
// dots, dashes, slashes and brackets people write in it ("+33 (0)5 56 99 00 01" ->
// "+330556990001"); "" when nothing dialable is left.
std::string SipDialTarget(const std::string& dest);
// Whether an account registers with a phone system (a "regint" of 0 does not; none given: the
// agent's default, which does).
bool SipAccountRegisters(const std::string& accountLine);
// The account line as the agent gets it: a registering account re-registers at least every
// maxRegint seconds, so that a phone system that restarted and forgot it has it back soon.
std::string SipAccountForAgent(const std::string& accountLine, int maxRegint);
// The disconnect mode a close reason of the agent stands for.
DWORD SipDisconnectMode(const std::string& reason);

// Waits until the agent of a SIP line device takes calls; false when timeoutMs of the tick
// clock pass first, the device is no SIP line, or the agent ended before it took calls (it is
// started again all the same).
bool WaitSipLineReady(DWORD device, int timeoutMs = 10000);

// The registration of one account of a SIP line.
struct SipAccountStatus {
  std::string aor;
  bool registers = false;   // it registers with a phone system at all
  bool registered = false;  // the phone system took its last registration
  bool failed = false;      // refused, unanswered or removed: not registered
  int code = 0;             // the refusal's SIP status (0: no answer or none)
  std::string reason;       // as the agent told it ("401 Unauthorized", "Connection timed out", ...)
};

struct SipLineStatus {
  bool ready = false;
  bool inService = true;   // ready, and an account registered (or none registers)
  int pid = -1;            // the agent's process
  std::string folder;      // its private configuration
  int controlPort = 0;     // its control port on loopback
  int restarts = 0;        // times it died and was started again
  std::string lastReport;  // the last failure reported
  bool unguarded = false;  // its agent ran without the guard of its control port: stopped for good
  std::vector<SipAccountStatus> accounts;
};
std::optional<SipLineStatus> SipLineState(DWORD device);

}  // namespace platform::tapisim
