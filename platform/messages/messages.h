#pragma once
// Window messages on the Qt event loop: hidden windows with a handler, posted and sent messages,
// the application message hook and window timers. Everything runs on the main (Qt) thread;
// PostMessage is the only call that may come from another thread.
#include <cstdint>
#include <exception>
#include <functional>

namespace platform {

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;
struct HWND__;
using HWND = HWND__*;  // pointer-sized, never reused while the process runs

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

struct Message {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
};

using WindowProc = std::function<void(Message&)>;

// A hidden window: its handler receives every message posted or sent to it.
HWND AllocateHWnd(WindowProc proc);
// Frees the window; messages still queued for it are dropped silently.
void DeallocateHWnd(HWND wnd);
bool IsWindow(HWND wnd);

// Queues a message (any thread). False when the window does not exist.
bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls the window's handler now (main thread) and returns its result; 0 for a freed window.
// An exception from the handler reaches the caller.
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// True on the thread that delivers the queued messages (the Qt application's thread).
bool IsMessageThread();

// Runs what is pending (posted messages, due timers, Qt events) and returns. Re-entrant.
void ProcessMessages();
// Waits for at least one message or Qt event, or maxWaitMs of the tick clock (-1: no limit),
// then runs what is pending (the message loop's step). A wait for a message that another
// thread is about to post may first look for it for spinUs microseconds of busy waiting,
// which saves the main thread's sleep and wake-up; not under the driven clock. (Sockets
// selected on the main thread need no spin: the dispatcher watches them itself.)
void WaitAndProcessMessages(int maxWaitMs, int spinUs = 0);

// Watches a descriptor from the main thread's dispatcher, so a wait in the message loop also
// wakes for it: while fd is readable, onReady runs on the main thread, and what it posts is
// delivered at once after it returns (queued behind earlier messages, with no wake-up of the
// queue in between). One watch per descriptor. False without a Qt application or away from
// its thread; the caller then needs a thread of its own.
bool WatchDescriptor(int fd, std::function<void()> onReady);
void UnwatchDescriptor(int fd);

// An exception that leaves a hook or a handler of a queued message is handed to this handler
// (the toolkit shows it); without one it is written to stderr. Returns the previous handler.
using MessageErrorHandler = std::function<void(std::exception_ptr)>;
MessageErrorHandler SetMessageErrorHandler(MessageErrorHandler handler);

// The application message hook: each queued message passes it first; setting handled skips
// the window's handler.
using MessageHook = std::function<void(Message&, bool& handled)>;
int AddMessageHook(MessageHook hook);
void RemoveMessageHook(int id);

// Window timers: WM_TIMER with wParam = id every elapseMs of the tick clock (driven in tests).
// Setting an existing id restarts it. Returns the id, or 0 on failure. Intervals below 10 ms
// count as 10 ms, so a zero interval cannot flood the queue.
UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapseMs);
bool KillTimer(HWND wnd, UINT_PTR id);

}  // namespace platform
