#pragma once
// The addresses of a line: each keeps its LINEADDRESSCAPS block, fetched on first use and dropped
// when the service reports a change; the name an address goes by in the dialer's list.
#include <string>

#include "platform/tapi/tapi.h"
#include "telephony/tapi_utils.h"
#include "toolkit/classes.h"

namespace telephony {

// What an address needs of its line to read its caps: the session's line application handle,
// the device and the versions negotiated for it. The line component implements it.
class TTapiAddressLine {
 public:
  virtual ~TTapiAddressLine() = default;
  virtual platform::HLINEAPP AddressLineApp() const = 0;
  virtual DWORD AddressDeviceID() const = 0;
  virtual DWORD AddressAPIVersion() const = 0;
  virtual DWORD AddressExtVersion() const = 0;
};

class TTapiAddress;

class TTapiAddressCaps {
 public:
  static constexpr DWORD kFirstSize = sizeof(platform::LINEADDRESSCAPS);  // the TAPI 2.0 size
  static constexpr int kLastDWord = 51;

  explicit TTapiAddressCaps(TTapiAddress* address) : address_(address) {}
  TTapiAddress* Address() const { return address_; }

  // Index 0 dwLineDeviceID, 1 dwAddressSize, 2 dwAddressOffset, 3..51 the dwords from offset 32
  // (dwAddressSharing) to 224 (dwAvailableMediaModes). 0 for any other index or when the caps
  // cannot be read.
  DWORD GetCapsDWord(int index);
  // Index 0: the address text. Empty for any other index or when the caps cannot be read.
  std::string GetCapsString(int index);
  // Fetches the caps unless cached; the TAPI result (the block is dropped on failure).
  LONG Update();
  bool Cached() const { return block_.Assigned(); }
  void Invalidate() { block_.Free(); }
  const TVarBlock& Block() const { return block_; }

 private:
  TTapiAddress* address_;
  TVarBlock block_;
};

// The address-status cache: only ever emptied, since no address status is queried.
class TTapiAddressStatus {
 public:
  explicit TTapiAddressStatus(TTapiAddress* address) : address_(address) {}
  TTapiAddress* Address() const { return address_; }
  bool Cached() const { return block_.Assigned(); }
  void Invalidate() { block_.Free(); }

 private:
  TTapiAddress* address_;
  TVarBlock block_;
};

class TTapiAddress : public toolkit::TObject {
 public:
  TTapiAddress(TTapiAddressLine* line, DWORD addressID);
  ~TTapiAddress() override = default;
  TTapiAddress(const TTapiAddress&) = delete;
  TTapiAddress& operator=(const TTapiAddress&) = delete;

  DWORD AddressID() const { return addressID_; }
  TTapiAddressCaps* Caps() { return &caps_; }
  TTapiAddressLine* Line() const { return line_; }
  TTapiAddressStatus* Status() { return &status_; }

  // Drops both caches; returns 0.
  LONG Invalidate();
  // LINEADDRESSSTATE_CAPSCHANGE drops the caps, any other state the status cache.
  void AddressStateChanged(DWORD addressState);
  // The address text of the caps, else "Address %d" with the id.
  std::string GetName();

 private:
  DWORD addressID_;
  TTapiAddressLine* line_;
  TTapiAddressCaps caps_{this};
  TTapiAddressStatus status_{this};
};

// The addresses of one line, owned by the list.
class TTapiAddressList : public toolkit::TObjectList {
 public:
  explicit TTapiAddressList(TTapiAddressLine* line) : toolkit::TObjectList(true), line_(line) {}
  TTapiAddressLine* Line() const { return line_; }
  int Add(TTapiAddress* address) { return toolkit::TObjectList::Add(address); }
  TTapiAddress* Items(int index) const { return static_cast<TTapiAddress*>(toolkit::TObjectList::Items(index)); }

 private:
  TTapiAddressLine* line_;
};

}  // namespace telephony
