// The matching of the voice server's rows to an extension's calls, by sequences of what the
// window tells it (calls that come and end, reads with the calls known when they were sent,
// deletes done): each call shows its own row or nothing, and only ended calls' rows are deleted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "navigator/voice_rows.h"

namespace {

using navigator::VoiceRows;

// One step: "came N", "ended N", "read R..." (rows written so far, sent with the last call
// known now), "readat L R..." (a read sent when call L was the last), "late" (a read sent with
// the calls known at "mark", answered now), "mark", "wait MS", "delete" (the rows to delete
// are deleted).
struct Step {
  std::string what;
  std::vector<std::string> ids;
  VoiceRows::Number call = 0;
  std::string caller = "";  // the calling device of a call, the caller's number of rows written
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
  VoiceRows::Number call;    // the call that goes on at the end
  std::string shown;         // its row ("": none)
  std::vector<std::string> deleted;  // every row deleted, in order
  std::vector<std::string> table;    // the rows never deleted
};

void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

class VoiceRowsSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(VoiceRowsSequence, ShowsOnlyACallsOwnRowAndDeletesOnlyEndedOnes) {
  const Sequence& s = GetParam();
  VoiceRows rows;
  unsigned now = 1000;
  VoiceRows::Number sent = 0, markCall = 0, markSent = 0;
  // The table as the voice server writes it: each row's other columns differ, as they do
  // between two calls.
  std::vector<VoiceRows::Row> table, marked;
  int written = 0;
  std::vector<std::string> deleted;
  for (const Step& st : s.steps) {
    if (st.what == "came") {
      rows.CallCame(st.call, st.caller);
    } else if (st.what == "ended") {
      rows.CallEnded(st.call, now);
    } else if (st.what == "write") {
      for (const auto& id : st.ids) {
        // The other columns differ between two calls even of one caller (# is no digit).
        const std::string caller = "N" + st.caller + "#" + std::string(static_cast<size_t>(++written), '#');
        table.push_back({id, caller, "0556990001", {id, caller, "0556990001", "7601"}});
      }
    } else if (st.what == "empty") {
      table.clear();
    } else if (st.what == "read") {
      rows.Read(rows.LastCall(), ++sent, table, now);
    } else if (st.what == "mark") {
      markCall = rows.LastCall();
      markSent = ++sent;
      marked = table;
    } else if (st.what == "late") {
      // Sent at "mark", answered now: it sees what the table holds now.
      rows.Read(markCall, markSent, table, now);
    } else if (st.what == "stale") {
      // Sent at "mark", answered now: it saw the table as it was then.
      rows.Read(markCall, markSent, marked, now);
    } else if (st.what == "wait") {
      now += static_cast<unsigned>(st.call);
    } else if (st.what == "delete") {
      const std::vector<VoiceRows::Row> gone = rows.ToDelete();
      for (const auto& r : gone) {
        deleted.push_back(r.id);
        std::erase(table, r);
      }
      rows.Deleted(gone, ++sent);
    } else {
      FAIL() << st.what;
    }
    if (s.call) {
      // Never another call's row, at any step.
      const VoiceRows::Row* shown = rows.RowOf(s.call);
      if (shown) {
        EXPECT_EQ(shown->id, s.shown) << "after " << st.what;
      }
    }
  }
  const VoiceRows::Row* shown = rows.RowOf(s.call);
  EXPECT_EQ(shown ? shown->id : std::string(), s.shown);
  EXPECT_EQ(deleted, s.deleted);
  std::vector<std::string> left;
  for (const auto& r : table) left.push_back(r.id);
  EXPECT_EQ(left, s.table);
}

Step Came(VoiceRows::Number c) { return {"came", {}, c}; }
Step CameFrom(VoiceRows::Number c, const char* caller) { return {"came", {}, c, caller}; }
Step WriteFrom(std::vector<std::string> ids, const char* caller) { return {"write", std::move(ids), 0, caller}; }
Step Ended(VoiceRows::Number c) { return {"ended", {}, c}; }
Step Write(std::vector<std::string> ids) { return {"write", std::move(ids)}; }
Step Do(const char* what) { return {what, {}, 0}; }
Step Wait(unsigned ms) { return {"wait", {}, ms}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceRowsSequence,
    ::testing::Values(
        Sequence{"OneCall", {Do("read"), Write({"5"}), Came(1), Do("read"), Do("delete")}, 1, "5", {}, {"5"}},
        Sequence{"OneCallEnds",
                 {Do("read"), Came(1), Write({"5"}), Do("read"), Ended(1), Do("delete")}, 0, "", {"5"}, {}},
        // The voice database down through a call: the next call's read sees both rows.
        Sequence{"RowNeverReadThenBoth",
                 {Do("read"), Came(1), Write({"5"}), Ended(1), Came(2), Write({"6"}), Do("read"), Do("delete")},
                 2, "6", {"5"}, {"6"}},
        // ... or only the ended call's: nothing for the ringing call until its own comes.
        Sequence{"RowNeverReadOnlyTheOldOne",
                 {Do("read"), Came(1), Write({"5"}), Ended(1), Came(2), Do("read"), Do("delete")}, 2, "", {"5"},
                 {}},
        Sequence{"RowNeverReadOwnRowLater",
                 {Do("read"), Came(1), Write({"5"}), Ended(1), Came(2), Do("read"), Do("delete"), Write({"6"}),
                  Do("read")},
                 2, "6", {"5"}, {"6"}},
        // A short call whose row is written after it ended and after the next call came.
        Sequence{"RowWrittenAfterItsCallEnded",
                 {Do("read"), Came(1), Do("read"), Ended(1), Came(2), Write({"5"}), Do("read"), Do("delete"),
                  Write({"6"}), Do("read")},
                 2, "6", {"5"}, {"6"}},
        // An ended call's read answered after the next call came sees that call's row: it
        // claims nothing.
        Sequence{"EndedCallsLateRead",
                 {Do("read"), Came(1), Write({"5"}), Do("mark"), Ended(1), Came(2), Write({"6"}), Do("late"),
                  Do("delete"), Do("read"), Do("delete")},
                 2, "6", {"5"}, {"6"}},
        // A read sent before a delete ran, answered after it: its rows are not new ones.
        Sequence{"StaleReadAfterTheDelete",
                 {Do("read"), Came(1), Write({"5"}), Do("read"), Ended(1), Came(2), Do("mark"), Do("delete"),
                  Do("stale"), Write({"6"}), Do("read")},
                 2, "6", {"5"}, {"6"}},
        // Rows of an earlier run, the first read made with no call: deleted, never shown.
        Sequence{"EarlierRunNoCall", {Write({"3", "4"}), Do("read"), Do("delete"), Came(1), Do("read")}, 1, "",
                 {"3", "4"}, {}},
        // The first read made while a call rings: which row is whose cannot be told; nothing is
        // shown, nothing deleted until the call ends.
        Sequence{"EarlierRunCallRinging",
                 {Write({"3"}), Came(1), Write({"4"}), Do("read"), Do("delete"), Write({"5"}), Do("read"),
                  Do("delete")},
                 1, "", {}, {"3", "4", "5"}},
        // ... and once it ended, the next call's row is not told from its own, written late, until
        // that one's turn lapses: nothing shown, nothing of the call that goes on deleted.
        Sequence{"EarlierRunCallRingingEnds",
                 {Write({"3"}), Came(1), Write({"4"}), Do("read"), Ended(1), Do("delete"), Came(2), Write({"9"}),
                  Do("read"), Do("delete")},
                 2, "", {"3", "4"}, {"9"}},
        Sequence{"EarlierRunCallRingingEndsThenLapses",
                 {Write({"3"}), Came(1), Write({"4"}), Do("read"), Ended(1), Do("delete"), Wait(VoiceRows::kLateMs),
                  Came(2), Write({"9"}), Do("read")},
                 2, "9", {"3", "4"}, {"9"}},
        // The first read while a call rings finds nothing: its row is its own.
        Sequence{"FirstReadEmptyDuringACall", {Came(1), Do("read"), Write({"7"}), Do("read")}, 1, "7", {}, {"7"}},
        // The table emptied and its counter started again: later calls are shown again.
        Sequence{"CounterStartedAgain",
                 {Do("read"), Came(1), Write({"500"}), Do("read"), Ended(1), Do("delete"), Do("empty"), Came(2),
                  Write({"1"}), Do("read")},
                 2, "1", {"500"}, {"1"}},
        // ... with a delete of the same identifier still waiting: it keeps the live row.
        Sequence{"CounterStartedAgainDeleteWaiting",
                 {Do("read"), Came(1), Write({"1"}), Do("read"), Ended(1), Do("empty"), Came(2), Write({"1"}),
                  Do("read"), Do("delete")},
                 2, "1", {"1"}, {"1"}},
        // Old rows above the new ones: the order tells nothing until the call ends.
        Sequence{"CounterStartedAgainBesideOlderRows",
                 {Do("read"), Came(1), Write({"500"}), Do("read"), Ended(1), Do("delete"), Write({"600"}),
                  Do("read"), Came(2), Write({"1"}), Do("read"), Do("delete")},
                 2, "", {"500"}, {"600", "1"}},
        // Identifiers beyond 64 bits and with leading zeros, compared as numbers.
        Sequence{"LongIdentifiers",
                 {Do("read"), Came(1), Write({"99999999999999999999"}), Ended(1), Came(2),
                  Write({"100000000000000000000"}), Do("read"), Do("delete")},
                 2, "100000000000000000000", {"99999999999999999999"}, {"100000000000000000000"}},
        Sequence{"LeadingZeros",
                 {Do("read"), Came(1), Write({"0099"}), Ended(1), Came(2), Write({"100"}), Do("read"),
                  Do("delete")},
                 2, "100", {"0099"}, {"100"}},
        // An ended call whose row never comes stops claiming once a voice server cannot be
        // that late.
        Sequence{"AClaimLapses",
                 {Do("read"), Came(1), Do("read"), Ended(1), Wait(VoiceRows::kLateMs), Came(2), Write({"8"}),
                  Do("read")},
                 2, "8", {}, {"8"}},
        Sequence{"NoLapseBeforeItsTime",
                 {Do("read"), Came(1), Do("read"), Ended(1), Wait(VoiceRows::kLateMs - 1), Came(2), Write({"8"}),
                  Do("read"), Do("delete")},
                 2, "", {"8"}, {}},
        // A caller who hung up at the voice server: his row, older than the call's, is nobody's.
        // It is kept while the call goes on (it might be the call's own, an orphan written after).
        Sequence{"ARowOfACallThatNeverCame",
                 {Do("read"), Write({"4"}), Came(1), Write({"5"}), Do("read"), Do("delete")}, 1, "5", {},
                 {"4", "5"}},
        Sequence{"ARowOfACallThatNeverCameThenTheCallEnds",
                 {Do("read"), Write({"4"}), Came(1), Write({"5"}), Do("read"), Ended(1), Do("delete")}, 0, "",
                 {"5", "4"}, {}},
        // Another caller's row before the call's own, the own written after the first read.
        Sequence{"AnotherCallersRowBeforeTheOwn",
                 {Do("read"), CameFrom(1, "0147556677"), WriteFrom({"4"}, "0611111111"), Do("read"),
                  WriteFrom({"5"}, "0147556677"), Do("read"), Ended(1), Do("delete")},
                 0, "", {"5", "4"}, {}},
        Sequence{"AnotherCallersRowBeforeTheOwnShowsTheOwn",
                 {Do("read"), CameFrom(1, "0147556677"), WriteFrom({"4"}, "0611111111"), Do("read"),
                  WriteFrom({"5"}, "0147556677"), Do("read")},
                 1, "5", {}, {"4", "5"}},
        // A row seen while no call waited for one, then a call: its own, or a call's that never
        // reached the extension?
        Sequence{"ARowSeenBeforeTheCallCame",
                 {Do("read"), Came(1), Write({"5"}), Do("read"), Write({"6"}), Do("read"), Ended(1), Do("delete"),
                  Came(2), Do("read"), Ended(2), Do("delete")},
                 0, "", {"5", "6"}, {}},
        Sequence{"ARowSeenBeforeTheCallCameIsNotShown",
                 {Do("read"), Came(1), Write({"5"}), Do("read"), Write({"6"}), Do("read"), Ended(1), Do("delete"),
                  Came(2), Do("read")},
                 2, "", {"5"}, {"6"}},
        // The caller's number confirms what the order gives, never makes a match.
        Sequence{"AnotherCallersRowIsNotShown",
                 {Do("read"), CameFrom(1, "0147556677"), WriteFrom({"5"}, "0612345678"), Do("read")}, 1, "", {},
                 {"5"}},
        Sequence{"TheSameCallerConfirms",
                 {Do("read"), CameFrom(1, "+33147556677"), WriteFrom({"5"}, "0147556677"), Do("read")}, 1, "5", {},
                 {"5"}},
        // A withheld call and a row naming a number, or the other way round: not the same caller.
        Sequence{"AWithheldCallerIsNotShownARowWithANumber",
                 {Do("read"), CameFrom(1, ""), WriteFrom({"5"}, "0612345678"), Do("read")}, 1, "", {}, {"5"}},
        Sequence{"ARowWithoutANumberIsNotShownForACallWithOne",
                 {Do("read"), CameFrom(1, "0147556677"), WriteFrom({"5"}, ""), Do("read")}, 1, "", {}, {"5"}},
        // A caller hung up at the voice server (his row written, his call never came), then a
        // call whose own row is written after its first read: nothing of him, then its own.
        Sequence{"AWithheldCallAfterAHangUp",
                 {Do("read"), WriteFrom({"4"}, "0611111111"), CameFrom(1, ""), Do("read"), WriteFrom({"5"}, ""),
                  Do("read"), Ended(1), Do("delete")},
                 0, "", {"5", "4"}, {}},
        Sequence{"AWithheldCallAfterAHangUpShowsItsOwn",
                 {Do("read"), WriteFrom({"4"}, "0611111111"), CameFrom(1, ""), Do("read"), WriteFrom({"5"}, ""),
                  Do("read")},
                 1, "5", {}, {"4", "5"}},
        Sequence{"ACallAfterAWithheldHangUpShowsItsOwn",
                 {Do("read"), WriteFrom({"4"}, ""), CameFrom(1, "0147556677"), Do("read"),
                  WriteFrom({"5"}, "0147556677"), Do("read")},
                 1, "5", {}, {"4", "5"}},
        Sequence{"TheSameCallerTwiceGoesByOrder",
                 {Do("read"), CameFrom(1, "0612345678"), WriteFrom({"5"}, "0612345678"), Ended(1),
                  CameFrom(2, "0612345678"), Do("read"), Do("delete"), WriteFrom({"6"}, "0612345678"), Do("read")},
                 2, "6", {"5"}, {"6"}},
        Sequence{"RowsWithoutAnIdentifierAreNobodys",
                 {Do("read"), Came(1), Write({"x1", "7"}), Do("read"), Ended(1), Do("delete")}, 0, "", {"7"},
                 {"x1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallIds, CompareAsNumbersOfAnyLength) {
  struct {
    const char* a;
    const char* b;
    bool before;
  } const cases[] = {
      {"9", "10", true},      {"10", "9", false},     {"007", "7", false},   {"7", "007", false},
      {"006", "7", true},     {"18446744073709551615", "18446744073709551616", true},
      {"99999999999999999999", "100000000000000000000", true},
  };
  for (const auto& c : cases) EXPECT_EQ(navigator::CallIdBefore(c.a, c.b), c.before) << c.a << " " << c.b;
  EXPECT_TRUE(navigator::IsCallId("000123456789012345678901234567890"));
  EXPECT_FALSE(navigator::IsCallId(""));
  EXPECT_FALSE(navigator::IsCallId("12a"));
  EXPECT_FALSE(navigator::IsCallId("-1"));
}

// What confirms a row's caller: one number, whatever its form; withheld only withheld.
TEST(Callers, TheSameNumberInAnyForm) {
  struct {
    const char* device;  // as the switch names it
    const char* row;     // as the voice server writes it, after its first character
    bool same;
  } const cases[] = {
      {"0612345678", "0612345678", true},
      {"+33612345678", "0612345678", true},
      {"sip:0612345678@127.0.0.1", "0612345678", true},
      {"sips:+33612345678@pbx.example;user=phone", "0612345678", true},
      {"+441612345678", "0612345678", true},  // the same last nine digits: not told apart
      {"0147556677", "0612345678", false},
      {"sip:0147556677@10.0.0.6", "0612345678", false},
      {"201", "202", false},
      {"201", "201", true},
      {"", "0612345678", false},
      {"anonymous", "0612345678", false},
      {"0612345678", "", false},
      {"sip:0612345678@127.0.0.1", "+", false},
      {"", "", true},
      {"anonymous", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(navigator::MaybeSameCaller(c.device, c.row), c.same) << c.device << " " << c.row;
}

}  // namespace
