// Quit signals through a self-pipe: nothing but write() runs in the handler.
#include "platform/shell/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <QSocketNotifier>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// One instance per process, heap-allocated and reached through g_watch. before[i] and handled[i]
// belong to kSignals[i]. handled[i] is true only when our handler went in, so
// StopWatchingQuitSignals restores only those signals.
struct Watch {
  int pipe[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier;
  std::function<void(int)> onQuit;
  struct sigaction before[3] = {};
  bool handled[3] = {};
};

Watch* g_watch = nullptr;
// This is the only state OnSignal reads. It is set before any handler is installed, so a signal
// arriving just after sigaction is not lost. It is reset to -1 before the pipe closes, so a late
// signal writes nowhere.
volatile int g_writeFd = -1;

void OnSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  if (g_writeFd >= 0) (void)!::write(g_writeFd, &number, 1);  // a full pipe already has one waiting
  errno = saved;
}

void Drain(Watch& w) {
  unsigned char numbers[64];
  for (;;) {
    const ssize_t n = ::read(w.pipe[0], numbers, sizeof numbers);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      const std::function<void(int)> onQuit = w.onQuit;  // the handler may watch again
      if (onQuit) onQuit(numbers[i]);
    }
  }
}

}  // namespace

void WatchQuitSignals(std::function<void(int signal)> onQuit) {
  if (g_watch) {
    g_watch->onQuit = std::move(onQuit);
    return;
  }
  auto w = std::make_unique<Watch>();
  // On failure nothing is installed and g_watch stays null, so a later call tries again from
  // scratch.
  if (::pipe2(w->pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  w->onQuit = std::move(onQuit);
  w->notifier = std::make_unique<QSocketNotifier>(w->pipe[0], QSocketNotifier::Read);
  Watch* raw = w.get();
  QObject::connect(w->notifier.get(), &QSocketNotifier::activated, [raw] { Drain(*raw); });
  g_writeFd = w->pipe[1];
  for (int i = 0; i < 3; ++i) {
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = OnSignal;
    sigemptyset(&handler.sa_mask);
    // With SA_RESTART, a system call the program is blocked in when a signal lands resumes instead
    // of failing with EINTR.
    handler.sa_flags = SA_RESTART;
    w->handled[i] = ::sigaction(kSignals[i], &handler, &w->before[i]) == 0;
  }
  g_watch = w.release();
}

void StopWatchingQuitSignals() {
  if (!g_watch) return;
  for (int i = 0; i < 3; ++i)
    if (g_watch->handled[i]) ::sigaction(kSignals[i], &g_watch->before[i], nullptr);
  g_writeFd = -1;
  // The notifier goes before the pipe's descriptors close, so it never watches a closed
  // descriptor.
  g_watch->notifier.reset();
  ::close(g_watch->pipe[0]);
  ::close(g_watch->pipe[1]);
  delete g_watch;
  g_watch = nullptr;
}

}  // namespace platform
