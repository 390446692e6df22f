#include "navigator/voice_rows.h"

#include <algorithm>

namespace navigator {

namespace {

// The number without its leading zeros ("0" for zero).
std::string Canonical(const std::string& id) {
  const size_t first = id.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : id.substr(first);
}

// The digits of a number as a switch and the voice server may each write it; of a URI, those
// of its user ("sip:0612345678@host;user=phone").
std::string Digits(const std::string& text) {
  std::string number = text.substr(0, text.find('@'));
  if (number.size() < text.size()) {
    // A URI: its user, after the scheme.
    const size_t colon = number.find(':');
    if (colon != std::string::npos) number.erase(0, colon + 1);
  }
  std::string out;
  for (char c : number)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// The caller's number of a row: its second column less its first character.
std::string RowCaller(const std::string& second) {
  size_t at = second.empty() ? 0 : 1;
  while (at < second.size() && (static_cast<unsigned char>(second[at]) & 0xC0) == 0x80) ++at;
  return second.substr(at);
}

}  // namespace

bool MaybeSameCaller(const std::string& a, const std::string& b) {
  const std::string x = Digits(a), y = Digits(b);
  // A withheld caller is told from a caller with a number: each confirms only its own kind.
  if (x.empty() || y.empty()) return x.empty() && y.empty();
  if (x == y) return true;
  constexpr size_t kSubscriber = 9;
  return x.size() >= kSubscriber && y.size() >= kSubscriber &&
         x.compare(x.size() - kSubscriber, kSubscriber, y, y.size() - kSubscriber, kSubscriber) == 0;
}

bool IsCallId(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool CallIdBefore(const std::string& a, const std::string& b) {
  const std::string x = Canonical(a), y = Canonical(b);
  return x.size() != y.size() ? x.size() < y.size() : x < y;
}

void VoiceRows::CallCame(Number call, const std::string& caller) {
  lastCall_ = call;
  Claim c;
  c.call = call;
  c.caller = caller;
  claims_.push_back(c);
}

void VoiceRows::CallEnded(Number call, unsigned now) {
  auto it = std::find_if(claims_.begin(), claims_.end(), [call](const Claim& c) { return c.call == call; });
  if (it != claims_.end() && it->live) {
    if (it->placed) {
      dead_.push_back(it->row);
      claims_.erase(it);
    } else {
      // Its row may still come: it keeps its turn.
      it->live = false;
      it->endedAt = now;
    }
  }
  FreeHeld();
}

bool VoiceRows::Known(const Row& row) const {
  const auto same = [&row](const Row& r) { return r == row; };
  return std::any_of(dead_.begin(), dead_.end(), same) || std::any_of(held_.begin(), held_.end(), same) ||
         std::any_of(claims_.begin(), claims_.end(), [&row](const Claim& c) { return c.placed && c.row == row; });
}

void VoiceRows::Lapse(unsigned now) {
  claims_.erase(std::remove_if(claims_.begin(), claims_.end(),
                               [now](const Claim& c) { return !c.live && !c.placed && now - c.endedAt >= kLateMs; }),
                claims_.end());
}

void VoiceRows::Hold(std::vector<Row> rows) {
  held_.insert(held_.end(), rows.begin(), rows.end());
  for (Claim& c : claims_) {
    // Its row may be among them: it is never shown, and no later call's row is sure while it
    // keeps its turn.
    c.sure = false;
    if (c.live) heldFor_.push_back(c.call);
  }
  FreeHeld();
}

void VoiceRows::Keep(std::vector<Row> rows) {
  held_.insert(held_.end(), rows.begin(), rows.end());
  for (const Claim& c : claims_)
    if (c.live) heldFor_.push_back(c.call);
  FreeHeld();
}

void VoiceRows::FreeHeld() {
  const bool waiting = std::any_of(claims_.begin(), claims_.end(), [this](const Claim& c) {
    return c.live && std::find(heldFor_.begin(), heldFor_.end(), c.call) != heldFor_.end();
  });
  if (waiting) return;
  dead_.insert(dead_.end(), held_.begin(), held_.end());
  held_.clear();
  heldFor_.clear();
}

void VoiceRows::Read(Number lastCall, Number sent, const std::vector<Row>& rows, unsigned now) {
  Lapse(now);
  // A call came after it was sent: what it saw new may be that call's row, or an ended one's.
  if (lastCall != lastCall_) return;
  std::vector<Row> fresh;
  for (const Row& r : rows) {
    if (!IsCallId(r.id) || Known(r)) continue;
    // Deleted after this read was sent: it saw the row as it was before.
    const auto gone = std::find_if(gone_.begin(), gone_.end(), [&r](const auto& g) { return g.first == r; });
    if (gone != gone_.end() && gone->second > sent) continue;
    fresh.push_back(r);
  }
  std::stable_sort(fresh.begin(), fresh.end(), [](const Row& a, const Row& b) { return CallIdBefore(a.id, b.id); });
  const bool first = !read_;
  read_ = true;
  if (fresh.empty()) return;
  // A counter started again (the table emptied, or its counter reset): new rows at or below the
  // highest identifier seen. Beside rows from before it (seen already, or above), their order
  // tells nothing.
  bool back = false, beside = false;
  for (const Row& r : fresh) {
    const bool seen = std::find(unowned_.begin(), unowned_.end(), r) != unowned_.end();
    const bool above = top_.empty() || CallIdBefore(top_, r.id);
    if (!seen && !above) back = true;
    if (seen || above) beside = true;
  }
  if (back || CallIdBefore(top_, fresh.back().id)) top_ = fresh.back().id;
  unowned_.clear();
  if (first && claims_.empty()) {
    // Rows already there before any call was seen: an earlier run's.
    dead_.insert(dead_.end(), fresh.begin(), fresh.end());
    return;
  }
  if (first || (back && beside)) {
    // Earlier rows beside a call's, or new rows beside older ones: whose is whose cannot be told.
    Hold(std::move(fresh));
    return;
  }
  const size_t waiting =
      static_cast<size_t>(std::count_if(claims_.begin(), claims_.end(), [](const Claim& c) { return !c.placed; }));
  if (waiting == 0) {
    // Seen while no call waited for a row: a call's that never reached the extension, or the
    // next call's written before it came; which, cannot be told.
    loose_ = fresh;
  } else if (fresh.size() > waiting) {
    // More rows than calls waiting for one: the oldest are calls' that never reached the
    // extension (the caller hung up at the voice server), nobody's; kept while a call that may
    // own one goes on.
    const auto nobodys = fresh.end() - static_cast<std::ptrdiff_t>(waiting);
    Keep(std::vector<Row>(fresh.begin(), nobodys));
    fresh.erase(fresh.begin(), nobodys);
  }
  // Each call without a row takes the next one, in turn. Another caller's row there: the order
  // went wrong (a row of a call that never reached the extension came in between), and no call
  // takes a row until it is known.
  size_t next = 0;
  bool doubt = false, wrong = false;
  for (Claim& c : claims_) {
    if (!c.placed && !wrong && next < fresh.size()) {
      if (!MaybeSameCaller(c.caller, RowCaller(fresh[next].second))) {
        wrong = true;
      } else {
        c.row = fresh[next++];
        c.placed = true;
        if (doubt || std::find(loose_.begin(), loose_.end(), c.row) != loose_.end()) c.sure = false;
      }
    }
    doubt = doubt || !c.sure;
  }
  unowned_.assign(fresh.begin() + static_cast<std::ptrdiff_t>(next), fresh.end());
  for (auto it = claims_.begin(); it != claims_.end();) {
    if (!it->placed || it->live) {
      ++it;
      continue;
    }
    // An ended call that may have had its row already: what it took may be a later call's,
    // kept while that call goes on.
    const bool later = !it->sure && std::any_of(it + 1, claims_.end(), [](const Claim& c) { return c.live; });
    if (later) {
      held_.push_back(it->row);
      for (auto l = it + 1; l != claims_.end(); ++l)
        if (l->live) heldFor_.push_back(l->call);
    } else {
      dead_.push_back(it->row);
    }
    it = claims_.erase(it);
  }
}

void VoiceRows::Deleted(const std::vector<Row>& rows, Number sent) {
  for (const Row& r : rows) {
    dead_.erase(std::remove(dead_.begin(), dead_.end(), r), dead_.end());
    gone_.emplace_back(r, sent);
  }
}

const VoiceRows::Row* VoiceRows::RowOf(Number call) const {
  for (const Claim& c : claims_)
    if (c.call == call) return c.live && c.placed && c.sure ? &c.row : nullptr;
  return nullptr;
}

bool VoiceRows::WantsRead(unsigned now) const {
  return !read_ || std::any_of(claims_.begin(), claims_.end(), [now](const Claim& c) {
           return !c.live && !c.placed && now - c.endedAt < kLateMs;
         });
}

}  // namespace navigator
