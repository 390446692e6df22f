// The message queue: taking an item merges the run of call-information or address-state
// messages that follows it; replies are found by request; a component's messages are purged.
#include <gtest/gtest.h>

#include <vector>

#include "telephony/tapi_msg_stack.h"

using namespace telephony;
using namespace platform;

namespace {

// One message to queue: device, id, instance, p1 and p2 fill hDevice, dwMessageID,
// dwCallbackInstance, dwParam1 and dwParam2 of a LINEMESSAGE, and phone picks the phone item class
// over the line one.
struct In {
  bool phone;
  DWORD_PTR device;
  DWORD id;
  DWORD_PTR instance, p1, p2;
};
// What one Pop is expected to return: the message id and both parameters after any merge.
struct Out {
  DWORD id;
  DWORD_PTR p1, p2;
};
struct MergeCase {
  const char* what;
  std::vector<In> in;
  std::vector<Out> out;
};

// Each case runs on a fresh stack, so a run left over from one case cannot merge into the next.
// Merged call-info messages OR their first parameters: 0x8000 | 0x10000 | 0x8000 gives 0x18000,
// and the repeated bit counts once. Address states merge only when the first parameter (the
// address) matches, and they OR the second: 0x4 | 0x20 gives 0x24. A message with a different call
// handle, callback instance, message kind or item class ends the run.
TEST(MsgStack, MergeCases) {
  const DWORD CI = LINE_CALLINFO, AS = LINE_ADDRESSSTATE, CS = LINE_CALLSTATE;
  const MergeCase cases[] = {
      {"three call-info messages of one call",
       {{false, 7, CI, 1, 0x8000, 0}, {false, 7, CI, 1, 0x10000, 0}, {false, 7, CI, 1, 0x8000, 0}},
       {{CI, 0x18000, 0}}},
      {"a call state between them stops the merge",
       {{false, 7, CI, 1, 0x8000, 0}, {false, 7, CS, 1, 0x2, 0}, {false, 7, CI, 1, 0x10000, 0}},
       {{CI, 0x8000, 0}, {CS, 0x2, 0}, {CI, 0x10000, 0}}},
      {"another call",
       {{false, 7, CI, 1, 0x8000, 0}, {false, 8, CI, 1, 0x10000, 0}},
       {{CI, 0x8000, 0}, {CI, 0x10000, 0}}},
      {"another component",
       {{false, 7, CI, 1, 0x8000, 0}, {false, 7, CI, 2, 0x10000, 0}},
       {{CI, 0x8000, 0}, {CI, 0x10000, 0}}},
      {"address states of one address",
       {{false, 3, AS, 1, 0, 0x4}, {false, 3, AS, 1, 0, 0x20}},
       {{AS, 0, 0x24}}},
      {"address states of two addresses",
       {{false, 3, AS, 1, 0, 0x4}, {false, 3, AS, 1, 1, 0x20}},
       {{AS, 0, 0x4}, {AS, 1, 0x20}}},
      {"only the run at the head merges",
       {{false, 7, CS, 1, 0x2, 0}, {false, 7, CI, 1, 0x8000, 0}, {false, 7, CI, 1, 0x10000, 0}},
       {{CS, 0x2, 0}, {CI, 0x18000, 0}}},
      {"call states never merge",
       {{false, 7, CS, 1, 0x2, 0}, {false, 7, CS, 1, 0x2, 0}},
       {{CS, 0x2, 0}, {CS, 0x2, 0}}},
      {"a phone message with the same number is not a call-info message",
       {{false, 7, CI, 1, 0x8000, 0}, {true, 7, CI, 1, 0x10000, 0}},
       {{CI, 0x8000, 0}, {CI, 0x10000, 0}}},
  };
  for (const auto& c : cases) {
    TTapiMsgStack stack;
    for (const In& m : c.in) {
      // dwParam3 is left zero because none of the merge rules tested here look at it.
      LINEMESSAGE msg{m.device, m.id, m.instance, m.p1, m.p2, 0};
      // The phone flag only changes the item class, so the last case shows that a call-info number
      // on a phone item does not join a line run.
      if (m.phone) stack.Add(std::make_unique<TTapiPhoneMsgStackItem>(msg));
      else stack.Add(std::make_unique<TTapiLineMsgStackItem>(msg));
    }
    std::vector<Out> got;
    // Pop is called only while the stack's lock is held, and the lock is released once the queue
    // is drained.
    ASSERT_TRUE(stack.Lock(-1));
    while (auto item = stack.Pop()) got.push_back({item->dwMessageID, item->dwParam1, item->dwParam2});
    stack.Unlock();
    // The size is asserted before the loop so that indexing c.out by the positions of got stays in
    // range.
    ASSERT_EQ(got.size(), c.out.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, c.out[i].id) << c.what << " #" << i;
      EXPECT_EQ(got[i].p1, c.out[i].p1) << c.what << " #" << i;
      EXPECT_EQ(got[i].p2, c.out[i].p2) << c.what << " #" << i;
    }
  }
}

// FindReply returns the index of the first reply item whose first parameter is the request id,
// LINE_REPLY or PHONE_REPLY alike. Index 0 also carries 5 but is a call state, so it is skipped,
// and request 5 finds the PHONE_REPLY at 2 rather than the LINE_REPLY at 3.
TEST(MsgStack, FindReplyLooksForTheRequestAndKeepsTheItem) {
  TTapiMsgStack stack;
  auto add = [&](DWORD id, DWORD_PTR p1, LONG code) {
    stack.Add(std::make_unique<TTapiLineMsgStackItem>(
        LINEMESSAGE{0, id, 1, p1, static_cast<DWORD_PTR>(static_cast<DWORD>(code)), 0}));
  };
  add(LINE_CALLSTATE, 5, 0);
  add(LINE_REPLY, 4, 0);
  add(PHONE_REPLY, 5, LINEERR_OPERATIONFAILED);
  add(LINE_REPLY, 5, 0);
  // The starting value 99 matches none of the codes, so a missing write would show.
  LONG result = 99;
  EXPECT_EQ(stack.FindReply(5, result), 2);
  EXPECT_EQ(result, LINEERR_OPERATIONFAILED);
  EXPECT_EQ(stack.FindReply(4, result), 1);
  EXPECT_EQ(result, 0);
  // An unknown request gives -1. The result is not checked after a miss, so no rule about it
  // holds.
  EXPECT_EQ(stack.FindReply(6, result), -1);
  // Looking up a reply does not remove the item: all four are still queued.
  EXPECT_EQ(stack.Count(), 4);
}

// Three of the five items carry instance 1, and all of them go. The two that remain keep their
// queue order.
TEST(MsgStack, PurgeTakesOutOneInstanceOnly) {
  TTapiMsgStack stack;
  for (DWORD_PTR inst : {1, 2, 1, 3, 1})
    stack.Add(std::make_unique<TTapiLineMsgStackItem>(LINEMESSAGE{0, LINE_CALLSTATE, inst, inst, 0, 0}));
  stack.PurgeInstance(1);
  ASSERT_EQ(stack.Count(), 2);
  EXPECT_EQ(stack.Items(0)->dwCallbackInstance, 2u);
  EXPECT_EQ(stack.Items(1)->dwCallbackInstance, 3u);
}

// The owning thread may lock again, and a lock taken with timeout 0 on another thread fails while
// the list is held. The list is free only after one Unlock per Lock.
TEST(ProtectedList, LockIsRecursiveForItsOwnerAndTimesOutForOthers) {
  TProtectedList<int> list;
  ASSERT_TRUE(list.Lock(-1));
  EXPECT_TRUE(list.Lock(10)) << "nested lock on the same thread";
  bool otherGotIt = true;
  std::thread other([&] { otherGotIt = list.Lock(0); });
  other.join();
  EXPECT_FALSE(otherGotIt);
  // Two Unlocks match the two Locks above; with only one, the second thread below would still be
  // refused.
  list.Unlock();
  list.Unlock();
  std::thread again([&] {
    otherGotIt = list.Lock(0);
    // The thread releases what it took, so the list is not left held by a thread that has
    // finished.
    if (otherGotIt) list.Unlock();
  });
  again.join();
  EXPECT_TRUE(otherGotIt);
}

}  // namespace
