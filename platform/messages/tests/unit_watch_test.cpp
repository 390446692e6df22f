// Descriptors watched by the main thread's dispatcher: the handler runs on the main thread,
// its posts are delivered behind earlier messages before the wait returns, and a wait with no
// limit wakes for the descriptor.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages/messages.h"
#include "platform/sync/sync.h"

namespace platform {
namespace {

constexpr UINT WM_TEST = WM_USER + 9;

void Signal(int fd) {
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(fd, &one, sizeof one), ssize_t(sizeof one));
}

void Drain(int fd) {
  std::uint64_t v;
  [[maybe_unused]] ssize_t n = ::read(fd, &v, sizeof v);
}

struct Watched {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::vector<std::string> log;
  HWND wnd = AllocateHWnd([this](Message& m) { log.push_back(std::to_string(m.wParam)); });
  ~Watched() {
    UnwatchDescriptor(fd);
    DeallocateHWnd(wnd);
    ::close(fd);
    SetMessageErrorHandler(nullptr);
    ProcessMessages();
  }
};

TEST(PlatformWatch, HandlerRunsOnTheMainThreadAndItsPostsFollowEarlierMessages) {
  Watched w;
  int runs = 0;
  bool onMain = false;
  ASSERT_TRUE(WatchDescriptor(w.fd, [&] {
    Drain(w.fd);
    ++runs;
    onMain = IsMessageThread();
    PostMessage(w.wnd, WM_TEST, WPARAM(runs), 0);
  }));
  EXPECT_FALSE(WatchDescriptor(w.fd, [] {}));  // one watch per descriptor

  PostMessage(w.wnd, WM_TEST, 100, 0);
  Signal(w.fd);
  while (w.log.size() < 2) WaitAndProcessMessages(INFINITE_WAIT);
  EXPECT_EQ(w.log, (std::vector<std::string>{"100", "1"}));
  EXPECT_TRUE(onMain);

  // Signalled from another thread while the main thread sleeps without a limit.
  std::thread other([&] { Signal(w.fd); });
  while (w.log.size() < 3) WaitAndProcessMessages(INFINITE_WAIT);
  other.join();
  EXPECT_EQ(w.log.back(), "2");

  // Readable but no longer watched: nothing runs.
  UnwatchDescriptor(w.fd);
  Signal(w.fd);
  for (int i = 0; i < 5; ++i) WaitAndProcessMessages(10);
  EXPECT_EQ(runs, 2);
}

TEST(PlatformWatch, AWaitInsideAHandlerStillHearsTheDescriptor) {
  // A synchronous request made by a message handler that a watch delivered: its wait runs
  // inside the watch's own dispatch and must still be woken by a watched descriptor, another
  // one or the same one.
  Watched w;
  const int first = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  int firstRuns = 0, waitsDone = 0;
  HWND waiter = nullptr;
  ASSERT_TRUE(WatchDescriptor(first, [&] {
    Drain(first);
    if (++firstRuns == 1) PostMessage(waiter, WM_TEST, 0, 0);
  }));
  int otherRuns = 0;
  ASSERT_TRUE(WatchDescriptor(w.fd, [&] {
    Drain(w.fd);
    ++otherRuns;
  }));
  waiter = AllocateHWnd([&](Message&) {
    std::thread t([&] {
      Signal(w.fd);
      Signal(first);
    });
    while (otherRuns < 1 || firstRuns < 2) WaitAndProcessMessages(INFINITE_WAIT);
    t.join();
    ++waitsDone;
  });
  Signal(first);
  while (waitsDone == 0) WaitAndProcessMessages(INFINITE_WAIT);
  EXPECT_EQ(otherRuns, 1);
  EXPECT_EQ(firstRuns, 2);
  UnwatchDescriptor(first);
  ::close(first);
  DeallocateHWnd(waiter);
}

TEST(PlatformWatch, AnExceptionOfTheHandlerGoesToTheErrorHandler) {
  Watched w;
  std::string error;
  SetMessageErrorHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      error = x.what();
    }
  });
  ASSERT_TRUE(WatchDescriptor(w.fd, [&] {
    Drain(w.fd);
    PostMessage(w.wnd, WM_TEST, 7, 0);  // posted before the throw: still delivered
    throw std::runtime_error("watch failed");
  }));
  Signal(w.fd);
  while (error.empty() || w.log.empty()) WaitAndProcessMessages(INFINITE_WAIT);
  EXPECT_EQ(error, "watch failed");
  EXPECT_EQ(w.log, (std::vector<std::string>{"7"}));
}

TEST(PlatformWatch, OnlyTheMainThreadWatches) {
  Watched w;
  bool watched = true;
  std::thread other([&] { watched = WatchDescriptor(w.fd, [] {}); });
  other.join();
  EXPECT_FALSE(watched);
  EXPECT_FALSE(WatchDescriptor(-1, [] {}));
}

}  // namespace
}  // namespace platform
