#pragma once
// Cache objects of a line device: its LINEDEVCAPS block read by field index, the slot for its
// LINEDEVSTATUS block, and the devices tied to a line, an address or a call ("tapi/phone",
// "wave/in", "wave/out", "comm/datamodem") asked from TAPI with lineGetID.
#include <string>

#include "platform/tapi/tapi.h"
#include "telephony/tapi_utils.h"
#include "toolkit/persistent.h"

namespace telephony {

class TTapiDevice;

class TTapiLineCaps : public toolkit::TObject {
 public:
  explicit TTapiLineCaps(TTapiDevice* line) : line_(line) {}
  ~TTapiLineCaps() override { Clear(); }

  TTapiDevice* Line() const { return line_; }
  // 0 when cached; else fetched with the line's device id and negotiated versions. A failure
  // leaves nothing cached and returns the TAPI code.
  LONG Fetch();
  bool Available() { return Fetch() == 0; }
  // Field by index (see the table in the .cpp); 0 for an unknown index or no caps.
  DWORD GetDWord(int index);
  // 0 provider information, 1 switch information, 2 line name; anything else empty.
  std::string GetString(int index);
  virtual const TVarBlock* GetCaps();  // nullptr when unavailable
  virtual void Refresh();              // Clear, then fetch; raises ETapiError
  virtual void Clear() { block_.Free(); }
  bool Cached() const { return block_.Assigned(); }

  // Byte offset of a field index in LINEDEVCAPS; -1 when the index has none.
  static int DWordOffset(int index);

 private:
  TTapiDevice* line_;
  TVarBlock block_;
};

// LINEDEVSTATUS slot: nothing fills it; the line empties it when the status may have changed.
class TTapiLineStatus : public toolkit::TObject {
 public:
  explicit TTapiLineStatus(TTapiDevice* line) : line_(line) {}
  TTapiDevice* Line() const { return line_; }
  virtual void Clear() { block_.Free(); }
  bool Cached() const { return block_.Assigned(); }
  TVarBlock& Block() { return block_; }

 private:
  TTapiDevice* line_;
  TVarBlock block_;
};

// What a related device asks TAPI about: the line, one of its addresses, or one call. The line,
// the address and the call objects implement it.
class TTapiRelatedOwner {
 public:
  virtual ~TTapiRelatedOwner() = default;
  struct Selection {
    platform::HLINE line = 0;
    DWORD addressID = 0;
    platform::HCALL call = 0;
    DWORD select = platform::LINECALLSELECT_LINE;
  };
  virtual Selection RelatedSelection() const = 0;
};

class TTapiRelatedDevice : public toolkit::TPersistent {
 public:
  TTapiRelatedDevice(const TTapiRelatedOwner* owner, const std::string& deviceClass)
      : owner_(owner), deviceClass_(deviceClass) {}
  ~TTapiRelatedDevice() override { block_.Free(); }
  std::string ClassName() const override { return "TTapiRelatedDevice"; }

  const std::string& DeviceClass() const { return deviceClass_; }
  const TTapiRelatedOwner* Owner() const { return owner_; }
  const TVarBlock& Data() const { return block_; }
  bool Cached() const { return block_.Assigned(); }

  virtual bool Available() { return UpdateData() == 0; }
  // Get_DWORDNo(0).
  virtual LONG GetDeviceID() { return Get_DWORDNo(0); }
  // Index-th 32-bit value of binary data; -1 without binary data of at least 4 bytes; an index
  // outside 0..Count-1 raises "Get_DWORDNo failed! Invalid index ".
  virtual LONG Get_DWORDNo(int index);
  // Number of 32-bit values in the data (0 without data).
  virtual int Count();
  virtual void SetDeviceClass(const std::string& text);
  virtual void Clear() { block_.Free(); }
  // CheckTapiResult(UpdateData()).
  virtual void CheckedUpdate();
  // 0 when cached; else lineGetID for the owner; a failure keeps nothing.
  virtual LONG UpdateData();

 protected:
  const TTapiRelatedOwner* owner_;
  std::string deviceClass_;
  TVarBlock block_;
};

// The phone devices of a line ("tapi/phone").
class TTapiLinePhoneDevices : public TTapiRelatedDevice {
 public:
  explicit TTapiLinePhoneDevices(const TTapiRelatedOwner* owner) : TTapiRelatedDevice(owner, "tapi/phone") {}
  std::string ClassName() const override { return "TTapiLinePhoneDevices"; }
  bool Available() override { return TTapiRelatedDevice::Available() && Count() > 0; }
};

// "wave/in" or "wave/out".
class TTapiRelatedWaveDevice : public TTapiRelatedDevice {
 public:
  using TTapiRelatedDevice::TTapiRelatedDevice;
  std::string ClassName() const override { return "TTapiRelatedWaveDevice"; }
};

// "comm/datamodem": the port handle TAPI opened for the application, closed when dropped.
class TTapiCommDevice : public TTapiRelatedDevice {
 public:
  explicit TTapiCommDevice(const TTapiRelatedOwner* owner) : TTapiRelatedDevice(owner, "comm/datamodem") {}
  ~TTapiCommDevice() override { Clear(); }
  std::string ClassName() const override { return "TTapiCommDevice"; }
  // -1 unless the data is binary with at least 4 bytes.
  std::intptr_t CommHandle();
  bool Available() override { return TTapiRelatedDevice::Available() && CommHandle() != -1; }
  void Clear() override;
};

}  // namespace telephony
