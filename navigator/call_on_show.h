#pragma once
// Which of the calls that reach the operator, on the line or on either extension, the screen
// shows. Fed with what happens to each call; the windows ask it whether a call is on show,
// whether it has been before and whether its client's page may still open.
#include <cstdint>
#include <optional>
#include <vector>

namespace navigator {

enum class CallPath { Line, Extension1, Extension2 };

// One call: the line's call handle, or the CSTA window's number for an extension's call.
struct CallRef {
  CallPath path = CallPath::Line;
  std::uint64_t id = 0;
  bool operator==(const CallRef&) const = default;
};

class CallOnShow {
 public:
  // What an event did to the screen: the call on show stays, or another comes on show for the
  // first time, or comes back (its page is not opened again).
  enum class Shift { Stays, New, Back };

  // The call rang, was delivered or queued, or brought another event of its ringing: a call not
  // known yet comes on show; a known one's later events never take the screen.
  Shift Came(const CallRef& call);
  // Connected, or back from hold: the operator talks to it, so it comes on show.
  Shift Answered(const CallRef& call);
  // On hold or ended: when it was on show, the connected call, else the newest that rings, else
  // the newest on hold comes on show; with no other call going on it stays there.
  Shift Held(const CallRef& call);
  Shift Ended(const CallRef& call);
  // Every call of the path is gone (the line closed).
  Shift EndedAll(CallPath path);

  std::optional<CallRef> OnShow() const;
  bool IsOnShow(const CallRef& call) const;
  // The call on show as one arrival, a number no other call shares even on a line handle taken
  // again; 0 while none has been on show.
  std::uint64_t OnShowArrival() const;
  // Known and not ended.
  bool GoesOn(const CallRef& call) const;
  // The call's client page may open now: it is on show and goes on, and either it has never
  // left the screen and its page never opened (true once), or it came back and the browser
  // still shows, untouched, the client page opened for another call (overAnothersPage).
  bool TakePage(const CallRef& call, bool overAnothersPage);

 private:
  enum class State { Ringing, Connected, Held, Ended };
  struct Call {
    CallRef ref;
    std::uint64_t order = 0;  // arrival among every path's calls
    State state = State::Ringing;
    bool shown = false;  // has been on show
    bool back = false;   // has come back on show after leaving it
    bool page = false;   // its client's page was opened
  };
  Call* Find(const CallRef& call);
  const Call* Find(const CallRef& call) const;
  Call& Arrive(const CallRef& call, State state);
  // Puts the call on show; what that does to the screen.
  Shift Show(Call& call);
  // The call on show left: the next one, or it stays when no other goes on.
  Shift Next();
  // Ended calls off the screen are of no more use.
  void Prune();

  std::vector<Call> calls_;
  std::optional<CallRef> onShow_;
  std::uint64_t arrivals_ = 0;
};

}  // namespace navigator
