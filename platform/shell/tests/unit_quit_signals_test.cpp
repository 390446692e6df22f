// Quit signals reach the event loop, not the signal handler's context; one ignored at start
// stays ignored.
#include <signal.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/messages/messages.h"
#include "platform/shell/quit_signals.h"

namespace {

using namespace platform;

TEST(QuitSignals, EachSignalRunsTheHandlerInTheEventLoop) {
  std::vector<int> seen;
  WatchQuitSignals([&](int s) { seen.push_back(s); });
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    seen.clear();
    ASSERT_EQ(::raise(sig), 0);
    EXPECT_TRUE(seen.empty()) << "ran inside the signal";
    for (int i = 0; i < 100 && seen.empty(); ++i) WaitAndProcessMessages(10);
    EXPECT_EQ(seen, std::vector<int>{sig});
  }
  // Two at once are two requests.
  seen.clear();
  ::raise(SIGTERM);
  ::raise(SIGTERM);
  for (int i = 0; i < 100 && seen.size() < 2; ++i) WaitAndProcessMessages(10);
  EXPECT_EQ(seen.size(), 2u);
  StopWatchingQuitSignals();
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(QuitSignals, ASignalIgnoredAtStartStaysIgnored) {
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &before);
  int seen = 0;
  WatchQuitSignals([&](int) { ++seen; });
  ::raise(SIGHUP);  // would end the test program if it were not ignored
  for (int i = 0; i < 10; ++i) WaitAndProcessMessages(10);
  EXPECT_EQ(seen, 0);
  StopWatchingQuitSignals();
  struct sigaction now {};
  ::sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ::sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
