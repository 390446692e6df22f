// Descriptors watched by the main thread's Qt dispatcher (see WatchDescriptor).
#include <QSocketNotifier>

#include <map>
#include <memory>
#include <utility>

#include "platform/messages/messages.h"
#include "platform/messages/messages_internal.h"

namespace platform {

namespace {

// Main thread only; never destroyed, like the application's other static helpers.
std::map<int, std::unique_ptr<QSocketNotifier>>& Watches() {
  static auto* w = new std::map<int, std::unique_ptr<QSocketNotifier>>;
  return *w;
}

}  // namespace

bool WatchDescriptor(int fd, std::function<void()> onReady) {
  if (fd < 0 || !onReady || !messages_internal::OnMessageThread()) return false;
  auto& watches = Watches();
  if (watches.count(fd)) return false;
  auto n = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Read);
  QObject::connect(n.get(), &QSocketNotifier::activated,
                   [fn = std::move(onReady)] { messages_internal::RunThenDeliver(fn); });
  watches.emplace(fd, std::move(n));
  return true;
}

void UnwatchDescriptor(int fd) {
  if (!messages_internal::OnMessageThread()) return;
  auto& watches = Watches();
  auto it = watches.find(fd);
  if (it == watches.end()) return;
  it->second->setEnabled(false);
  it->second.release()->deleteLater();  // it may be the notifier whose signal runs now
  watches.erase(it);
}

}  // namespace platform
