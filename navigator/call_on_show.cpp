#include "navigator/call_on_show.h"

#include <algorithm>

namespace navigator {

CallOnShow::Call* CallOnShow::Find(const CallRef& call) {
  for (Call& c : calls_)
    if (c.ref == call) return &c;
  return nullptr;
}

const CallOnShow::Call* CallOnShow::Find(const CallRef& call) const {
  return const_cast<CallOnShow*>(this)->Find(call);
}

CallOnShow::Call& CallOnShow::Arrive(const CallRef& call, State state) {
  Call* c = Find(call);
  if (!c) {
    calls_.push_back({call});
    c = &calls_.back();
  } else {
    // A line handle taken again by a later call after the first ended: another call, new on
    // show even where the ended one stayed.
    *c = Call{call};
    if (IsOnShow(call)) onShow_.reset();
  }
  c->order = ++arrivals_;
  c->state = state;
  return *c;
}

CallOnShow::Shift CallOnShow::Show(Call& call) {
  if (onShow_ && *onShow_ == call.ref) return Shift::Stays;
  onShow_ = call.ref;
  const bool before = call.shown;
  call.shown = true;
  call.back = call.back || before;
  Prune();
  return before ? Shift::Back : Shift::New;
}

CallOnShow::Shift CallOnShow::Came(const CallRef& call) {
  Call* c = Find(call);
  if (c && c->state != State::Ended) return Shift::Stays;
  return Show(Arrive(call, State::Ringing));
}

CallOnShow::Shift CallOnShow::Answered(const CallRef& call) {
  Call* c = Find(call);
  if (!c || c->state == State::Ended) c = &Arrive(call, State::Connected);
  c->state = State::Connected;
  return Show(*c);
}

CallOnShow::Shift CallOnShow::Held(const CallRef& call) {
  Call* c = Find(call);
  if (!c || c->state == State::Ended) return Shift::Stays;
  c->state = State::Held;
  return IsOnShow(call) ? Next() : Shift::Stays;
}

CallOnShow::Shift CallOnShow::Ended(const CallRef& call) {
  Call* c = Find(call);
  if (!c || c->state == State::Ended) return Shift::Stays;
  c->state = State::Ended;
  if (!IsOnShow(call)) {
    Prune();
    return Shift::Stays;
  }
  return Next();
}

CallOnShow::Shift CallOnShow::EndedAll(CallPath path) {
  bool left = false;
  for (Call& c : calls_) {
    if (c.ref.path != path || c.state == State::Ended) continue;
    c.state = State::Ended;
    left = left || IsOnShow(c.ref);
  }
  if (left) return Next();
  Prune();
  return Shift::Stays;
}

CallOnShow::Shift CallOnShow::Next() {
  // The operator talks to the connected call; else the newest that rings is picked up next.
  const auto rank = [](State s) { return s == State::Connected ? 3 : s == State::Ringing ? 2 : s == State::Held ? 1 : 0; };
  Call* best = nullptr;
  for (Call& c : calls_) {
    if (c.state == State::Ended || (onShow_ && c.ref == *onShow_)) continue;
    if (!best || rank(c.state) > rank(best->state) || (rank(c.state) == rank(best->state) && c.order > best->order))
      best = &c;
  }
  if (!best) return Shift::Stays;
  return Show(*best);
}

void CallOnShow::Prune() {
  calls_.erase(std::remove_if(calls_.begin(), calls_.end(),
                              [this](const Call& c) { return c.state == State::Ended && !IsOnShow(c.ref); }),
               calls_.end());
}

std::optional<CallRef> CallOnShow::OnShow() const { return onShow_; }

bool CallOnShow::IsOnShow(const CallRef& call) const { return onShow_ && *onShow_ == call; }

bool CallOnShow::GoesOn(const CallRef& call) const {
  const Call* c = Find(call);
  return c && c->state != State::Ended;
}

std::uint64_t CallOnShow::OnShowArrival() const {
  const Call* c = onShow_ ? Find(*onShow_) : nullptr;
  return c ? c->order : 0;
}

bool CallOnShow::TakePage(const CallRef& call, bool overAnothersPage) {
  Call* c = Find(call);
  if (!c || c->state == State::Ended || !IsOnShow(call)) return false;
  // Back on show, what the operator may have typed for any call is on the page: it is left
  // alone unless it is still the page the program opened for another call.
  if (c->back ? !overAnothersPage : c->page) return false;
  c->page = true;
  return true;
}

}  // namespace navigator
