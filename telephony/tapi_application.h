#pragma once
// The one TAPI session of the program: line and phone start-up in event mode, the event thread
// and its queue, the hidden window on which the main thread dispatches TAPI messages one at a
// time, the device name lists and the registry of TAPI components.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/messages/messages.h"
#include "platform/tapi/tapi.h"
#include "telephony/tapi_event_thread.h"
#include "telephony/tapi_msg_stack.h"
#include "telephony/tapi_utils.h"
#include "toolkit/classes.h"
#include "toolkit/component.h"

namespace telephony {

class TTapiApplication;

enum class TTapiComponentKind { Line, Phone, Other };

// Base of every TAPI component: registers with the session and attaches to it ("enabled").
// The device operations the session calls are virtual here; the device component overrides them.
class TTapiComponent : public toolkit::TComponent {
 public:
  TTapiComponent(toolkit::TComponent* owner, TTapiComponentKind kind);
  ~TTapiComponent() override;

  TTapiComponentKind Kind() const { return kind_; }
  // The callback instance the component gives the service; messages carry it back.
  DWORD_PTR CallbackInstance() const { return reinterpret_cast<DWORD_PTR>(this); }

  TTapiApplication* Session = nullptr;  // while attached
  bool WantEnabled = false;
  DWORD LastRequestID = 0;

  virtual void UpdateEnabled();
  virtual void SetEnabled(bool value);
  virtual bool GetEnabled() const { return Session != nullptr; }
  void EnsureEnabled();
  void Disable();

  // Device operations used by the session.
  virtual bool GetActive() const { return false; }
  virtual void CheckTimeouts(DWORD tick) {}
  virtual void HandleMessage(DWORD_PTR hDevice, DWORD messageID, DWORD_PTR param1, DWORD_PTR param2,
                             DWORD_PTR param3) {}
  virtual void Close() {}
  virtual void SetDeviceID(int id) {}

 private:
  TTapiComponentKind kind_;
};

class TTapiApplication {
 public:
  // wParam of the session's window message.
  static constexpr platform::WPARAM kQueued = 1;        // messages wait in MessageQueue
  static constexpr platform::WPARAM kTick = 2;          // time-out tick, lParam = tick count
  static constexpr platform::WPARAM kWorkerFailed = 3;  // the event thread ended by an exception

  TTapiApplication();
  ~TTapiApplication();  // stops the event thread; shutting TAPI down is FinalizeTapiModule's job
  TTapiApplication(const TTapiApplication&) = delete;
  TTapiApplication& operator=(const TTapiApplication&) = delete;

  bool IsInitialized() const { return LineApp != 0; }
  void InitializeTapi();
  LONG TryInitialize(const std::string& appName);
  void ShutdownTapi();           // raises ETapiError on a negative result
  LONG ShutdownTapiResult();     // does not raise

  void AddTapiComponent(TTapiComponent* component);
  void RemoveTapiComponent(TTapiComponent* component);
  void AttachComponent(TTapiComponent* component, bool attach);
  bool NoComponentAttached() const;
  bool IsRegistered(const TTapiComponent* component) const;

  bool DispatchOne();
  // DispatchOne under the dispatch exception policy: a component's base-class exception is
  // swallowed (the message counts as taken); used by the window and by synchronous waits alike.
  bool DispatchOneGuarded();
  void DispatchAll();
  void TickLines(DWORD tick);
  void UpdateLineNames();
  void UpdatePhoneNames();

  // Posts the session's window message (any thread).
  bool PostToSession(platform::WPARAM wParam, platform::LPARAM lParam);

  platform::HLINEAPP LineApp = 0;
  platform::HPHONEAPP PhoneApp = 0;
  std::unique_ptr<TTapiEventThread> EventThread;
  platform::HWND SessionWindow = nullptr;
  platform::UINT MessageNumber = platform::WM_USER;
  DWORD NumLineDevices = 0;
  platform::HANDLE LineEvent = nullptr;
  DWORD NumPhoneDevices = 0;
  platform::HANDLE PhoneEvent = nullptr;
  std::vector<TTapiComponent*> LineComponents;
  std::vector<TTapiComponent*> PhoneComponents;
  std::string AppName;
  toolkit::TStringList LineNames;   // index = line device identifier
  toolkit::TStringList PhoneNames;  // index = phone device identifier
  TTapiMsgStack MessageQueue;
  TTapiMsgStack ReplyStack;
  int SyncDepth = 0;
  // Told when the event thread died (it is restarted); without a handler the text goes to stderr.
  std::function<void(const std::string&)> OnEventThreadError;

 private:
  void SessionWndProc(platform::Message& m);
  void Broadcast(std::vector<TTapiComponent*>& list, const TTapiMsgStackItem& item);
  void RestartEventThread();
  void StopEventThread();
};

// The program's session: made on first use, freed (after shutting TAPI down) by FinalizeTapiModule.
TTapiApplication* TapiApplication();
bool TapiApplicationExists();
void FinalizeTapiModule();

}  // namespace telephony
