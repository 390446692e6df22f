#pragma once
// The device component between TTapiComponent and the line: choice of a TAPI device by id or
// name, the Active switch, the open handle, pending requests and internal timers with their
// replies and time-outs, the device events and the notes an application keeps on a request.
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/sync/sync.h"
#include "platform/tapi/tapi.h"
#include "telephony/tapi_application.h"
#include "telephony/tapi_line_caps.h"
#include "telephony/tapi_provider_info.h"
#include "telephony/tapi_requests.h"

namespace telephony {

using TTapiDeviceStateEvent = std::function<void(toolkit::TObject* Sender, DWORD State, DWORD Detail1, DWORD Detail2)>;
using TTapiMessageEvent =
    std::function<void(toolkit::TObject* Sender, DWORD MessageID, DWORD_PTR Param1, DWORD_PTR Param2, DWORD_PTR Param3)>;
using TTapiReplyEvent = std::function<void(toolkit::TObject* Sender, DWORD RequestID, LONG ReplyCode)>;
using TTapiTimeoutEvent = std::function<void(toolkit::TObject* Sender, DWORD RequestID)>;

// A request note's value: an integer or a text.
using TTapiNote = std::variant<std::int64_t, std::string>;

// A pending device-specific request's item (no operation of the system makes one).
class TTapiDevSpecificItem : public toolkit::TObject {
 public:
  DWORD AddressID = 0;
  platform::HCALL Call = 0;
  std::string Data;
  DWORD Param = 0;
};

// Frees its items when cleared or destroyed.
class TTapiDeviceDevSpecificList : public TProtectedObjectList<TTapiDevSpecificItem> {};

class TTapiDevice : public TTapiComponent, public TTapiRelatedOwner {
 public:
  explicit TTapiDevice(toolkit::TComponent* owner, TTapiComponentKind kind = TTapiComponentKind::Line);
  ~TTapiDevice() override;

  // --- stored state -------------------------------------------------------------------------
  bool WantActive = false;
  bool Selected = false;
  int DeviceID = -1;
  std::string DeviceName;
  platform::HLINE DeviceHandle = 0;
  TTapiRequestList Requests;
  TTapiRequestList Timers;
  TTapiDeviceDevSpecificList DevSpecifics;
  std::unique_ptr<TTapiTSP> ServiceProvider;  // a TTapiLineTSP
  std::uintptr_t Icon = 0;                    // icon handle of the chosen device; 0 none
  platform::ManualResetEvent CloseEvent;      // set by Close; ends synchronous waits
  std::unique_ptr<TTapiRelatedWaveDevice> WaveInDevice;
  std::unique_ptr<TTapiRelatedWaveDevice> WaveOutDevice;

  // --- events -------------------------------------------------------------------------------
  toolkit::TNotifyEvent OnDeviceClose;
  toolkit::TNotifyEvent OnDeviceRemove;
  TTapiDeviceStateEvent OnDeviceState;
  TTapiMessageEvent OnTapiMessage;
  TTapiReplyEvent OnTapiReply;
  TTapiTimeoutEvent OnTapiTimeout;
  toolkit::TNotifyEvent OnReinit;

  // --- attachment ---------------------------------------------------------------------------
  void Loaded() override;
  void UpdateEnabled() override;
  void SetEnabled(bool value) override;

  // --- active -------------------------------------------------------------------------------
  virtual void UpdateActive();
  virtual void SetActive(bool value);
  bool GetActive() const override;
  virtual bool GetDeviceSelected() const { return Selected; }
  virtual bool IsOpen() const { return DeviceHandle != 0; }
  // Raises "%s is not enabled" when not attached.
  virtual void CheckEnabled() const;

  // --- device selection ---------------------------------------------------------------------
  void SetDeviceID(int id) override;
  virtual LONG Init(int id);
  virtual void Done();
  virtual std::string GetDeviceName() { return {}; }
  virtual void SetDeviceName(const std::string& name);
  virtual const toolkit::TStrings& GetDevices() = 0;
  virtual std::uintptr_t GetDeviceIcon() { return 0; }
  virtual std::uintptr_t GetIcon() const { return Icon; }

  // --- open state ---------------------------------------------------------------------------
  virtual void Open() = 0;
  void Close() override = 0;
  virtual DWORD GetReplyTimeout() const = 0;
  virtual bool GetSyncMode() const = 0;

  // --- messages and events ------------------------------------------------------------------
  void HandleMessage(DWORD_PTR hDevice, DWORD messageID, DWORD_PTR param1, DWORD_PTR param2,
                     DWORD_PTR param3) override;
  virtual void DeviceStateChanged(DWORD state, DWORD detail1, DWORD detail2);
  virtual void DeviceCreated() {}
  virtual void DeviceClosed();
  virtual void DeviceRemoved(DWORD id);
  virtual void DoMessage(DWORD messageID, DWORD_PTR param1, DWORD_PTR param2, DWORD_PTR param3);
  virtual void DoDeviceState(DWORD state, DWORD detail1, DWORD detail2);
  virtual void DoReinit();
  virtual void DoTapiReply(DWORD requestID, LONG replyCode);
  virtual void DoTapiTimeout(DWORD requestID);

  // --- requests -----------------------------------------------------------------------------
  // LINE_REPLY: a listed request is taken out of Requests, processed by DoRequestReply and
  // freed; an unknown id only fires OnTapiReply.
  virtual void DoReply(DWORD requestID, LONG replyCode);
  // Notifies the linked objects, fires OnTapiReply and runs the clean-up of a failed request.
  virtual void DoRequestReply(DWORD requestID, LONG replyCode, TTapiRequest* request);
  // Notifies the linked calls, fires OnTapiTimeout and runs the time-out clean-up.
  virtual void DoRequestTimeout(DWORD requestID, TTapiRequest* request);
  virtual void DoInternalTimer(DWORD id, TTapiRequest* timer) {}
  // Expired requests and timers are taken out of their list, processed and freed.
  void CheckTimeouts(DWORD tick) override;

  // Hooks for the line: linked objects told of a reply or a time-out (index 2 down to 0, their
  // exceptions are swallowed by the caller), freeing the calls of a failed or expired request.
  virtual void NotifyRequestReply(TTapiRequest& request, int index, LONG replyCode) {}
  virtual void NotifyRequestTimeout(TTapiRequest& request, int index) {}
  virtual void FreeRequestCalls(TTapiRequest& request, bool timedOut) {}
  virtual bool IsCallObject(const toolkit::TObject* object) const { return false; }
  virtual void DoDevSpecificReply(DWORD requestID, DWORD addressID, platform::HCALL call, const std::string& data,
                                  DWORD param, LONG replyCode) {}
  virtual void DoDevSpecificTimeout(DWORD requestID, DWORD addressID, platform::HCALL call, const std::string& data,
                                    DWORD param, DWORD timeout) {}

  // --- request notes --------------------------------------------------------------------------
  TTapiNote GetRequestNote(DWORD requestID, const std::string& ident);
  void SetRequestIdent(DWORD requestID, const std::string& ident, const TTapiNote& value);

  // TTapiRelatedOwner: the line itself.
  Selection RelatedSelection() const override;

 protected:
  // The messages every device handles the same way: LINE_REPLY (DoReply), LINE_CLOSE
  // (DeviceClosed), LINE_LINEDEVSTATE (DeviceStateChanged), LINE_CREATE (DeviceCreated) and
  // LINE_REMOVE (DeviceRemoved). True when messageID was one of them.
  bool HandleDeviceMessage(DWORD messageID, DWORD_PTR param1, DWORD_PTR param2, DWORD_PTR param3);
  // Frees every request and timer; after lineClose (lineClosed) the kept handle slots go too.
  void ClearRequests(bool lineClosed);
  // The clean-up table for a failed reply and for a time-out.
  void CleanupAfterReply(TTapiRequest& request, LONG replyCode);
  void CleanupAfterTimeout(TTapiRequest& request);
  // Takes the request's device-specific item out of DevSpecifics and frees it.
  void FreeDevSpecific(TTapiRequest& request);
};

}  // namespace telephony
