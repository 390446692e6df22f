// Which call the screen shows, over sequences of what happens to line and extension calls.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "navigator/call_on_show.h"

using navigator::CallOnShow;
using navigator::CallPath;
using navigator::CallRef;
using Shift = CallOnShow::Shift;

namespace {

// A, B, C: line calls 1, 2, 3; X: extension 1's call 1; Y: extension 2's call 2.
CallRef Ref(char name) {
  switch (name) {
    case 'X': return {CallPath::Extension1, 1};
    case 'Y': return {CallPath::Extension2, 2};
    default: return {CallPath::Line, static_cast<std::uint64_t>(name - 'A' + 1)};
  }
}

char Name(const std::optional<CallRef>& c) {
  if (!c) return '-';
  if (c->path == CallPath::Extension1) return 'X';
  if (c->path == CallPath::Extension2) return 'Y';
  return static_cast<char>('A' + c->id - 1);
}

// Steps written "A+" (rings, delivered, or another ringing event), "A=" (answered or taken back),
// "A~" (put on hold), "A-" (ended), "L-" (the line closed); "@A" (elsewhere) opens A's page; each gives the call on show after it
// and what the step did ('.' stays, 'n' new on show, 'b' back on show).
std::string Play(CallOnShow& s, const std::string& steps) {
  std::istringstream in(steps);
  std::string out;
  for (std::string step; in >> step;) {
    Shift shift = Shift::Stays;
    if (step == "L-") {
      shift = s.EndedAll(CallPath::Line);
    } else {
      const CallRef c = Ref(step[0]);
      switch (step[1]) {
        case '+': shift = s.Came(c); break;
        case '=': shift = s.Answered(c); break;
        case '~': shift = s.Held(c); break;
        case '-': shift = s.Ended(c); break;
      }
    }
    if (!out.empty()) out += ' ';
    out += Name(s.OnShow());
    out += shift == Shift::Stays ? '.' : shift == Shift::New ? 'n' : 'b';
  }
  return out;
}

TEST(CallOnShow, FollowsTheCallTheOperatorTalksTo) {
  struct Case {
    const char* name;
    const char* steps;
    const char* shown;
  };
  const Case cases[] = {
      {"a single call", "A+ A+ A= A-", "An A. A. A."},
      {"A, B ring, A answered", "A+ B+ A=", "An Bn Ab"},
      {"an older call's ringing events keep the newer on show", "A+ B+ A+ A+", "An Bn B. B."},
      {"B answered, on hold, A answered", "A+ B+ B= B~ A=", "An Bn B. Ab A."},
      {"A answered, B rings, A on hold, B answered, B ends, A back", "A+ A= B+ A~ B= B- A=",
       "An A. Bn B. B. Ab A."},
      {"three calls, A answered, C gives up: A stays", "A+ B+ C+ A= C-", "An Bn Cn Ab A."},
      {"three calls, C on show gives up: the newest that rings", "A+ B+ C+ C-", "An Bn Cn Bb"},
      {"three calls, A answered then the newest rings and gives up: A back", "A+ A= B+ C+ C-",
       "An A. Bn Cn Ab"},
      {"three calls, B answered, A gives up, C stays", "A+ B+ C+ B= A- C-", "An Bn Cn Bb B. B."},
      {"the call on show ends alone: it stays on show", "A+ B+ B- A-", "An Bn Ab A."},
      {"a held call comes back when the one on show ends", "A+ A= A~ B+ B-", "An A. A. Bn Ab"},
      {"a held call alone stays on show", "A+ A= A~", "An A. A."},
      {"the call on show on hold: the one that rings", "A+ B+ A= A~", "An Bn Ab Bb"},
      {"an ended call is never picked", "A+ B+ A- B-", "An Bn B. B."},
      {"after an ended call stayed, a new one comes", "A+ A- B+", "An A. Bn"},
      {"a line handle taken again is a new call", "A+ A- A+", "An A. An"},
      {"an event of an ended call off the screen takes nothing", "A+ B+ A- A~ A-", "An Bn B. B. B."},
      // Across the line and the extensions.
      {"an extension call delivered within a line call's ring", "A+ X+", "An Xn"},
      {"a line call ringing after an extension call", "X+ A+", "Xn An"},
      {"A answered, X delivered and ended: A back", "A+ A= X+ X-", "An A. Xn Ab"},
      {"X delivered, A rings and gives up: X back", "X+ A+ A-", "Xn An Xb"},
      {"X delivered, A answered: X's later delivery keeps A", "X+ A+ A= X+", "Xn An A. A."},
      {"two extensions and a line call, the newest ends", "X+ Y+ A+ A-", "Xn Yn An Yb"},
      {"A answered, X ends off the screen", "X+ A+ A= X-", "Xn An A. A."},
      {"the line closes: the extension's call comes back", "X+ A+ L-", "Xn An Xb"},
      {"the line closes with nothing else: its call stays", "A+ B+ L-", "An Bn B."},
  };
  for (const Case& c : cases) {
    CallOnShow s;
    EXPECT_EQ(Play(s, c.steps), c.shown) << c.name << ": " << c.steps;
  }
}

// A client's page opens once per call, only while the call is on show and goes on; a call that
// comes back opens it again only over the page opened for another call that the browser still
// shows untouched ("!": asked with that page on show; "@": with any other page).
TEST(CallOnShow, APageOpensOncePerCallWhileItIsOnShowAndGoesOn) {
  struct Case {
    const char* name;
    const char* steps;
    char asked;  // whose page is asked for after the steps
    bool overAnothersPage;
    bool opens;
  };
  const Case cases[] = {
      {"a call on show", "A+", 'A', false, true},
      {"a call not on show", "A+ B+", 'A', false, false},
      {"a call not on show, over another's page", "A+ @A B+ @B", 'A', true, false},
      {"a call that ended on show", "A+ A-", 'A', false, false},
      {"a call that ended on show, over another's page", "A+ B+ @B A=  A-", 'A', true, false},
      {"a call that came back, its page opened before", "A+ @A B+ B-", 'A', false, false},
      {"a call that came back, its page never opened", "A+ B+ B-", 'A', false, false},
      {"a call that came back over B's page untouched", "A+ @A B+ @B A=", 'A', true, true},
      {"a call that came back over B's page, its own never opened", "A+ B+ @B B-", 'A', true, true},
      {"back, reopened, asked again", "A+ @A B+ @B A= !A", 'A', false, false},
      {"asked twice", "A+ @A", 'A', false, false},
      {"asked twice, over another's page", "A+ @A", 'A', true, false},
      {"an extension's call on show", "A+ X+", 'X', false, true},
      {"a line call after the extension's", "X+ @X A+", 'A', false, true},
      {"B's page after A's", "A+ @A B+", 'B', false, true},
  };
  for (const Case& c : cases) {
    CallOnShow s;
    std::istringstream in(c.steps);
    for (std::string step; in >> step;) {
      if (step[0] == '@' || step[0] == '!')
        EXPECT_TRUE(s.TakePage(Ref(step[1]), step[0] == '!')) << c.name << ": " << step;
      else
        Play(s, step);
    }
    EXPECT_EQ(s.TakePage(Ref(c.asked), c.overAnothersPage), c.opens) << c.name;
  }
}

// A call's arrival names it while on show: the same when it comes back, another for a line
// handle taken again by a later call, none before any call.
TEST(CallOnShow, AnArrivalNamesOneCall) {
  CallOnShow s;
  EXPECT_EQ(s.OnShowArrival(), 0u);
  Play(s, "A+");
  const auto a = s.OnShowArrival();
  EXPECT_NE(a, 0u);
  Play(s, "B+");
  const auto b = s.OnShowArrival();
  EXPECT_NE(b, a);
  Play(s, "A=");
  EXPECT_EQ(s.OnShowArrival(), a) << "A back on show is the same call";
  Play(s, "B- A-");
  EXPECT_EQ(s.OnShowArrival(), a) << "an ended call that stays on show";
  Play(s, "A+");
  EXPECT_NE(s.OnShowArrival(), a) << "the handle taken again by another call";
  EXPECT_NE(s.OnShowArrival(), b);
}

}  // namespace
