#pragma once
// The parties of a call (caller, called, connected, redirection, redirecting, and the far end
// chosen by call state). They keep nothing but their call and kind: every read goes to the
// call's current LINECALLINFO, fetched again when the call dropped its cache.
#include <string>

#include "platform/tapi/tapi.h"
#include "telephony/tapi_utils.h"
#include "toolkit/component.h"

namespace telephony {

class TTapiCall;  // telephony/tapi_call.h

// How a party is to be shown: flagged blocked, flagged out of area, by its number, or not at all.
enum class TTapiPartyPresentation { None, Number, Blocked, OutOfArea };

class TTapiCallBasicPartyID : public toolkit::TObject {
 public:
  explicit TTapiCallBasicPartyID(TTapiCall* call) : call_(call) {}
  TTapiCallBasicPartyID(const TTapiCallBasicPartyID&) = delete;
  TTapiCallBasicPartyID& operator=(const TTapiCallBasicPartyID&) = delete;

  TTapiCall* Call() const { return call_; }

  virtual std::string GetAddress() = 0;
  virtual DWORD GetFlags() = 0;  // LINECALLPARTYID_* bits
  virtual std::string GetName() = 0;

  bool Blocked() { return (GetFlags() & platform::LINECALLPARTYID_BLOCKED) != 0; }
  bool OutOfArea() { return (GetFlags() & platform::LINECALLPARTYID_OUTOFAREA) != 0; }
  bool HasName() { return (GetFlags() & platform::LINECALLPARTYID_NAME) != 0; }
  bool HasAddress() { return (GetFlags() & platform::LINECALLPARTYID_ADDRESS) != 0; }
  // Blocked and out of area come before the number: a blocked or out-of-area caller is reported
  // as such whether or not the provider also flags a number (which is then not to be shown).
  TTapiPartyPresentation Presentation();

 protected:
  TTapiCall* call_;
};

// False for nullptr; else whether the flags have BLOCKED, NAME, ADDRESS or PARTIAL.
bool IsKnown(TTapiCallBasicPartyID* id);

class TTapiCallPartyID : public TTapiCallBasicPartyID {
 public:
  static constexpr int kCaller = 0;
  static constexpr int kCalled = 1;
  static constexpr int kConnected = 2;
  static constexpr int kRedirection = 3;
  static constexpr int kRedirecting = 4;

  TTapiCallPartyID(TTapiCall* call, int kind) : TTapiCallBasicPartyID(call), kind_(kind) {}
  int Kind() const { return kind_; }

  // Empty texts and 0 flags for a kind outside 0..4 or a call whose information can't be read.
  std::string GetAddress() override;
  DWORD GetFlags() override;
  std::string GetName() override;

 private:
  int kind_;
};

// The far party of the call, chosen afresh from the call state on every read.
class TTapiCallRemoteID : public TTapiCallBasicPartyID {
 public:
  explicit TTapiCallRemoteID(TTapiCall* call) : TTapiCallBasicPartyID(call) {}

  // OFFERING/ACCEPTED: the caller; DIALING, RINGBACK, BUSY, PROCEEDING: the called party;
  // CONNECTED, held, conferenced or DISCONNECTED: the connected party when known, else the caller
  // of an incoming or the called party of an outgoing call when known; otherwise nullptr.
  TTapiCallPartyID* Current();

  std::string GetAddress() override;
  DWORD GetFlags() override;
  std::string GetName() override;
};

}  // namespace telephony
