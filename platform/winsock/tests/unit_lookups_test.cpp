// Asynchronous name look-ups end with the program: pending ones are cancelled and their
// threads joined, so none outlives the statics it uses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <vector>

#include "platform/messages/messages.h"
#include "platform/winsock/winsock.h"

using namespace platform;

namespace {

bool PumpUntil(const std::function<bool()>& cond, int rounds = 400) {
  for (int i = 0; i < rounds && !cond(); ++i) WaitAndProcessMessages(50);
  return cond();
}

class Lookups : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), nullptr), 0); }
  void TearDown() override {
    SetLookupHoldName(nullptr);
    DeallocateHWnd(wnd);
    WSACleanup();
  }
  std::vector<WPARAM> replies;
  HWND wnd = AllocateHWnd([this](Message& m) {
    if (m.msg == 1026) replies.push_back(m.wParam);
  });
};

TEST_F(Lookups, CancelLookupsReleasesAndJoinsPendingOnesWithoutReplies) {
  SetLookupHoldName("retenu.invalid");
  alignas(hostent) char held1[512], held2[512];
  std::memset(held1, 0x44, sizeof held1);
  ASSERT_NE(WSAAsyncGetHostByName(wnd, 1026, "retenu.invalid", held1, sizeof held1), 0u);
  ASSERT_NE(WSAAsyncGetHostByName(wnd, 1026, "retenu.invalid", held2, sizeof held2), 0u);
  EXPECT_EQ(LookupThreadCount(), 2);
  CancelLookups();  // returns although the name is still held
  EXPECT_EQ(LookupThreadCount(), 0);
  WaitAndProcessMessages(20);
  EXPECT_TRUE(replies.empty());
  for (unsigned char c : held1) ASSERT_EQ(c, 0x44);

  // The machinery still works afterwards, and a finished thread does not linger.
  alignas(hostent) char buf[1025];
  const HANDLE h = WSAAsyncGetHostByName(wnd, 1026, "localhost", buf, sizeof buf);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(PumpUntil([&] { return !replies.empty(); }));
  EXPECT_EQ(replies[0], WPARAM(h));
  EXPECT_TRUE(PumpUntil([] { return LookupThreadCount() == 0; }));
}

TEST_F(Lookups, ExitWithAHeldLookupEndsCleanly) {
  // In the sanitized build a thread left running at exit shows as leaks (a non-zero code);
  // a worker that was never released would keep the exit waiting.
  EXPECT_EXIT(
      {
        SetLookupHoldName("retenu.invalid");
        alignas(hostent) static char buf[512];
        if (WSAAsyncGetHostByName(wnd, 1026, "retenu.invalid", buf, sizeof buf) == 0) std::exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
