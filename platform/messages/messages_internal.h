#pragma once
// Shared between the files of the message layer.
#include <functional>

namespace platform::messages_internal {

// Runs fn on the main thread (an exception goes to the message error handler), then delivers
// the messages queued so far; fn's own posts wake nobody, since they are delivered here.
void RunThenDeliver(const std::function<void()>& fn);
bool OnMessageThread();

}  // namespace platform::messages_internal
