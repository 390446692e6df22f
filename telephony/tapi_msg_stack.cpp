/*
 * Drains the message queue oldest first, folding runs of line status messages into a single item,
 * and searches the reply copies for a request's answer. Callers hold the stack's lock, and
 * deleting an item frees it.
 */
#include "telephony/tapi_msg_stack.h"

namespace telephony {

std::unique_ptr<TTapiMsgStackItem> TTapiMsgStack::Pop() {
  if (Count() == 0) return nullptr;
  std::unique_ptr<TTapiMsgStackItem> item(Extract(0));
  if (item->IsPhone()) return item;
  // Merging stops at the first phone message, or at one with another message id, device or
  // callback instance. For example, CALLINFO bits 0x1 and then 0x4 for the same call pop as one
  // item holding 0x5.
  while (Count() > 0) {
    const TTapiMsgStackItem* next = Items(0);
    if (next->IsPhone() || next->dwMessageID != item->dwMessageID || next->hDevice != item->hDevice ||
        next->dwCallbackInstance != item->dwCallbackInstance)
      break;
    if (item->dwMessageID == platform::LINE_CALLINFO) {
      item->dwParam1 |= next->dwParam1;  // the changed call-information bits
    } else if (item->dwMessageID == platform::LINE_ADDRESSSTATE && next->dwParam1 == item->dwParam1) {
      item->dwParam2 |= next->dwParam2;  // the changed states of the same address
    } else {
      break;
    }
    Delete(0);
  }
  return item;
}

int TTapiMsgStack::FindReply(platform::DWORD requestId, platform::LONG& result) const {
  for (int i = 0; i < Count(); ++i) {
    const TTapiMsgStackItem* m = Items(i);
    if ((m->dwMessageID == platform::LINE_REPLY || m->dwMessageID == platform::PHONE_REPLY) &&
        static_cast<platform::DWORD>(m->dwParam1) == requestId) {
      result = static_cast<platform::LONG>(static_cast<platform::DWORD>(m->dwParam2));
      return i;
    }
  }
  return -1;
}

void TTapiMsgStack::PurgeInstance(DWORD_PTR instance) {
  // Walks from the end so that a deletion does not shift the items still to be visited.
  for (int i = Count() - 1; i >= 0; --i)
    if (Items(i)->dwCallbackInstance == instance) Delete(i);
}

}  // namespace telephony
