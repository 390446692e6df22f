/*
 * Reads each party's number, name and flags out of the call's information block, finding them
 * through a fixed table indexed by the party's kind. Picks which party counts as the far end from
 * the current call state. Texts have their control characters removed before they are returned.
 * Every read asks the call for its information again, so nothing is cached here.
 */
#include "telephony/tapi_party.h"

#include "platform/text/control_characters.h"
#include "telephony/tapi_call.h"

namespace telephony {

using namespace platform;

namespace {

// LINECALLINFO string index of the party's number (its name follows) and dword index of its
// flags, by kind.
struct PartyFields {
  int address;
  int name;
  int flags;
};
constexpr PartyFields kFields[] = {
    {0, 1, 19},  // caller
    {2, 3, 24},  // called
    {4, 5, 29},  // connected
    {6, 7, 34},  // redirection
    {8, 9, 39},  // redirecting
};
// There are five kinds, so the valid kinds are 0..4, matching kCaller..kRedirecting.
constexpr int kKinds = static_cast<int>(sizeof kFields / sizeof kFields[0]);

// A party with only OUTOFAREA set, or with no bits at all, is not known, so Current moves on to
// the next candidate.
constexpr DWORD kKnownMask =
    LINECALLPARTYID_BLOCKED | LINECALLPARTYID_NAME | LINECALLPARTYID_ADDRESS | LINECALLPARTYID_PARTIAL;

}  // namespace

TTapiPartyPresentation TTapiCallBasicPartyID::Presentation() {
  const DWORD flags = GetFlags();  // one read: the call's information may change between reads
  // The order of the tests decides the case: flags BLOCKED|ADDRESS give Blocked, not Number.
  if (flags & LINECALLPARTYID_BLOCKED) return TTapiPartyPresentation::Blocked;
  if (flags & LINECALLPARTYID_OUTOFAREA) return TTapiPartyPresentation::OutOfArea;
  if (flags & LINECALLPARTYID_ADDRESS) return TTapiPartyPresentation::Number;
  return TTapiPartyPresentation::None;
}

bool IsKnown(TTapiCallBasicPartyID* id) { return id != nullptr && (id->GetFlags() & kKnownMask) != 0; }

// --- TTapiCallPartyID ------------------------------------------------------------------------
// A provider's texts are a peer's: the number shown is the number looked up, whatever it held.
std::string TTapiCallPartyID::GetAddress() {
  // A kind such as 5, or a missing call, yields empty text instead of indexing past kFields.
  if (kind_ < 0 || kind_ >= kKinds || !call_) return {};
  TTapiCallInfo* info = call_->Info();
  return info ? platform::WithoutControls(info->GetInfoString(kFields[kind_].address)) : std::string();
}

std::string TTapiCallPartyID::GetName() {
  if (kind_ < 0 || kind_ >= kKinds || !call_) return {};
  TTapiCallInfo* info = call_->Info();
  return info ? platform::WithoutControls(info->GetInfoString(kFields[kind_].name)) : std::string();
}

DWORD TTapiCallPartyID::GetFlags() {
  if (kind_ < 0 || kind_ >= kKinds || !call_) return 0;
  TTapiCallInfo* info = call_->Info();
  return info ? info->GetInfoDWord(kFields[kind_].flags) : 0;
}

// --- TTapiCallRemoteID -----------------------------------------------------------------------
TTapiCallPartyID* TTapiCallRemoteID::Current() {
  if (!call_) return nullptr;
  switch (call_->GetStatus(0)) {
    case LINECALLSTATE_OFFERING:
    case LINECALLSTATE_ACCEPTED:
      return call_->CallerID();
    case LINECALLSTATE_DIALING:
    case LINECALLSTATE_RINGBACK:
    case LINECALLSTATE_BUSY:
    case LINECALLSTATE_PROCEEDING:
      return call_->CalledID();
    case LINECALLSTATE_CONNECTED:
    case LINECALLSTATE_ONHOLD:
    case LINECALLSTATE_CONFERENCED:
    case LINECALLSTATE_ONHOLDPENDCONF:
    case LINECALLSTATE_ONHOLDPENDTRANSFER:
    case LINECALLSTATE_DISCONNECTED: {
      if (TTapiCallPartyID* connected = call_->ConnectedID(); IsKnown(connected))
        return connected;
      // A call that is neither incoming nor outgoing gets nullptr here, even when its caller or
      // called party is known.
      if (call_->IsIncoming()) {
        if (TTapiCallPartyID* caller = call_->CallerID(); IsKnown(caller)) return caller;
      }
      if (call_->IsOutgoing()) {
        if (TTapiCallPartyID* called = call_->CalledID(); IsKnown(called)) return called;
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}

std::string TTapiCallRemoteID::GetAddress() {
  // Each getter calls Current separately, so an address and flags read one after the other may
  // come from different parties if the call state changes between the reads.
  TTapiCallPartyID* p = Current();
  return p ? p->GetAddress() : std::string();
}

DWORD TTapiCallRemoteID::GetFlags() {
  TTapiCallPartyID* p = Current();
  return p ? p->GetFlags() : 0;
}

std::string TTapiCallRemoteID::GetName() {
  TTapiCallPartyID* p = Current();
  return p ? p->GetName() : std::string();
}

}  // namespace telephony
