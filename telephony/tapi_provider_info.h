#pragma once
// Companions of the line component: version negotiation for the selected device, the call
// privileges lineOpen asks for, and the dialing locations with their country rules.
#include <memory>
#include <string>
#include <vector>

#include "platform/tapi/tapi.h"
#include "telephony/tapi_utils.h"
#include "toolkit/persistent.h"

namespace telephony {

class TTapiDevice;

class TTapiTSP : public toolkit::TPersistent {
 public:
  explicit TTapiTSP(TTapiDevice* line) : Line(line) {}
  std::string ClassName() const override { return "TTapiTSP"; }

  TTapiDevice* Line;  // not owned
  LONG DeviceID = -1;
  platform::LINEEXTENSIONID ExtensionID{};
  DWORD ExtLowVersion = 0, ExtHighVersion = 0;
  DWORD ExtVersion = 0;
  DWORD APILowVersion = 0x00010000, APIHighVersion = 0x00020001;
  DWORD APIVersion = 0;

  virtual LONG NegotiateAPIVersion() = 0;
  virtual LONG NegotiateExtVersion() = 0;
  // Stores the id; a device id negotiates (its result returned), -1 clears and returns 0.
  virtual LONG SetDeviceID(LONG deviceID);
  virtual void Clear();
  // API version, then the extension version when asked for; the API negotiation's result.
  virtual LONG Negotiate();
  void Assign(const toolkit::TPersistent* source) override;
};

class TTapiLineTSP : public TTapiTSP {
 public:
  using TTapiTSP::TTapiTSP;
  std::string ClassName() const override { return "TTapiLineTSP"; }
  LONG NegotiateAPIVersion() override;
  LONG NegotiateExtVersion() override;
};

// Call privileges for lineOpen, kept consistent: None excludes Monitor and Owner, and clearing
// the last of Monitor and Owner sets None.
class TTapiLinePrivileges : public toolkit::TPersistent {
 public:
  std::string ClassName() const override { return "TTapiLinePrivileges"; }
  bool AutoSelect() const { return autoSelect_; }
  void SetAutoSelect(bool v) { autoSelect_ = v; }
  bool Monitor() const { return monitor_; }
  bool None() const { return none_; }
  bool Owner() const { return owner_; }
  void SetMonitor(bool v) { SetPrivilege(0, v); }
  void SetNone(bool v) { SetPrivilege(1, v); }
  void SetOwner(bool v) { SetPrivilege(2, v); }
  // Indexed setter: 0 Monitor, 1 None, 2 Owner.
  void SetPrivilege(int index, bool value);
  bool GetPrivilege(int index) const;
  // LINECALLPRIVILEGE_NONE 0x1, MONITOR 0x2, OWNER 0x4.
  DWORD GetFlags() const;
  void SetFlags(DWORD flags);
  void Assign(const toolkit::TPersistent* source) override;

 private:
  bool none_ = false, owner_ = true, monitor_ = true, autoSelect_ = true;
};

class TTapiLocation : public toolkit::TObject {
 public:
  TTapiLocation() = default;
  bool Valid = false;
  DWORD CountryID = 0;
  std::string Name, CountryCode, CityCode, LocalAccessCode, LongDistanceAccessCode, CountryName;
  std::string SameAreaRule, LongDistanceRule, InternationalRule;
  LONG LocationID = -1;

  // Loads the locations and copies the one with LocationID; LINEERR_OPERATIONFAILED when absent.
  virtual LONG Update();
  // Country code, name and rules of CountryID; the rules "G", "0FG" and "00EFG" when unknown.
  virtual LONG UpdateCountry();
  // Update, raising ETapiError on a TAPI error.
  virtual void Refresh();
  void Assign(const TTapiLocation* source);  // nullptr clears
  void Clear();                              // keeps LocationID
};

// The current location of the TAPI configuration.
class TTapiSystemLocation : public TTapiLocation {
 public:
  LONG Update() override;
  // For handlers of device-state messages: refreshes without raising; a failure is returned
  // (and Valid tells whether the location could be read).
  LONG RefreshQuietly() { return Update(); }
};

// Every location of the TAPI configuration; loaded by the constructor.
class TTapiLocationList : public toolkit::TObject {
 public:
  explicit TTapiLocationList(platform::HLINEAPP app = 0, DWORD apiVersion = 0x00020001);
  LONG Load();
  int Count() const { return static_cast<int>(items_.size()); }
  TTapiLocation* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  void Clear();
  bool Valid() const { return valid_; }
  LONG LastResult() const { return result_; }
  DWORD APIVersion() const { return apiVersion_; }
  const TVarBlock& Block() const { return block_; }

 private:
  platform::HLINEAPP app_;
  DWORD apiVersion_;
  bool valid_ = false;
  LONG result_ = 0;
  TVarBlock block_;
  std::vector<std::unique_ptr<TTapiLocation>> items_;
};

}  // namespace telephony
