#pragma once
// The queue of TAPI messages between the event thread and the main thread, and the stack of
// reply copies read by the synchronous wait.
#include <memory>

#include "platform/tapi/tapi.h"
#include "telephony/tapi_lists.h"

namespace telephony {

using platform::DWORD_PTR;

// One message exactly as the service delivers it.
class TTapiMsgStackItem {
 public:
  explicit TTapiMsgStackItem(const platform::LINEMESSAGE& m)
      : hDevice(m.hDevice), dwMessageID(m.dwMessageID), dwCallbackInstance(m.dwCallbackInstance),
        dwParam1(m.dwParam1), dwParam2(m.dwParam2), dwParam3(m.dwParam3) {}
  virtual ~TTapiMsgStackItem() = default;
  virtual bool IsPhone() const = 0;
  virtual std::unique_ptr<TTapiMsgStackItem> Clone() const = 0;
  platform::LINEMESSAGE Message() const {
    return {hDevice, dwMessageID, dwCallbackInstance, dwParam1, dwParam2, dwParam3};
  }

  DWORD_PTR hDevice;
  platform::DWORD dwMessageID;
  DWORD_PTR dwCallbackInstance;
  DWORD_PTR dwParam1;
  DWORD_PTR dwParam2;
  DWORD_PTR dwParam3;
};

class TTapiLineMsgStackItem : public TTapiMsgStackItem {
 public:
  using TTapiMsgStackItem::TTapiMsgStackItem;
  bool IsPhone() const override { return false; }
  std::unique_ptr<TTapiMsgStackItem> Clone() const override {
    return std::make_unique<TTapiLineMsgStackItem>(*this);
  }
};

class TTapiPhoneMsgStackItem : public TTapiMsgStackItem {
 public:
  using TTapiMsgStackItem::TTapiMsgStackItem;
  bool IsPhone() const override { return true; }
  std::unique_ptr<TTapiMsgStackItem> Clone() const override {
    return std::make_unique<TTapiPhoneMsgStackItem>(*this);
  }
};

// First in, first out; index 0 is the oldest.
class TTapiMsgStack : public TProtectedObjectList<TTapiMsgStackItem> {
 public:
  // The oldest item, with the LINE_CALLINFO or LINE_ADDRESSSTATE messages of the same call or
  // address that directly follow it merged in; null when empty. Call with the stack locked.
  std::unique_ptr<TTapiMsgStackItem> Pop();
  // Index of the first LINE_REPLY / PHONE_REPLY for requestId (its reply code in result), or -1.
  int FindReply(platform::DWORD requestId, platform::LONG& result) const;
  // Removes every item whose callback instance is instance.
  void PurgeInstance(DWORD_PTR instance);
};

}  // namespace telephony
