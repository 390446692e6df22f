#pragma once
// The voice server's rows of one extension, matched to the calls that came there. The voice
// server writes one row per call, in the order the calls come, with growing identifiers: each
// call whose row was not seen yet claims, in its turn, the next row not yet placed, also after
// it ended, for as long as a voice server may be late. A row is shown only for the call it is
// known to be for; ended calls' rows (and rows already there before the extension was first
// read) are deleted, each named exactly.
#include <string>
#include <utility>
#include <vector>

namespace navigator {

// The same caller, whether a country code or a trunk prefix stands in front of one number, or
// it is the user of a SIP URI. A number without a digit (withheld) is only the same as another
// without one.
bool MaybeSameCaller(const std::string& a, const std::string& b);
// A call's identifier: digits only, any length.
bool IsCallId(const std::string& text);
// a before b as decimal numbers (leading zeros do not count); both are identifiers.
bool CallIdBefore(const std::string& a, const std::string& b);

class VoiceRows {
 public:
  using Number = unsigned long long;
  // How long (tick ms) an ended call keeps its claim on a row not yet written.
  static constexpr unsigned kLateMs = 60000;

  // A row as read: its identifier and the two columns after it, which name it in a delete
  // along with the identifier (a counter started again gives identifiers out again); cells
  // holds every column as read. The second column is the caller's number after one character.
  struct Row {
    std::string id, second, third;
    std::vector<std::string> cells;
    bool operator==(const Row& o) const { return id == o.id && second == o.second && third == o.third; }
  };

  // A call came, from caller as the switch names it; calls are numbered as they come, on any
  // extension. The caller's number confirms the row its turn gives it, never takes one.
  void CallCame(Number call, const std::string& caller);
  // The call ended, whatever ended it; now is the tick count.
  void CallEnded(Number call, unsigned now);
  // The last call that came here (0: none); a read carries it from when it was sent.
  Number LastCall() const { return lastCall_; }
  // What a read saw: lastCall is LastCall() when it was sent, sent the number of the statement
  // (statements to the server are numbered in the order they are sent).
  void Read(Number lastCall, Number sent, const std::vector<Row>& rows, unsigned now);
  // A delete of rows, sent as statement sent, ran.
  void Deleted(const std::vector<Row>& rows, Number sent);

  // The row to show for call, or null: a call that goes on and whose row is known.
  const Row* RowOf(Number call) const;
  // Rows of ended calls and rows from before the extension was first read: never a row that a
  // call going on may own.
  const std::vector<Row>& ToDelete() const { return dead_; }
  // A read would place what ended calls left (or what was there before): rows not yet seen.
  bool WantsRead(unsigned now) const;
  bool Done(unsigned now) const { return dead_.empty() && !WantsRead(now); }

 private:
  struct Claim {
    Number call = 0;
    std::string caller;
    bool live = true;
    bool sure = true;  // its row, once placed, is known to be its own
    unsigned endedAt = 0;
    bool placed = false;
    Row row;
  };
  bool Known(const Row& row) const;
  void Hold(std::vector<Row> rows);
  // Rows that may be a call's that goes on: deleted once those calls ended.
  void Keep(std::vector<Row> rows);
  void FreeHeld();
  void Lapse(unsigned now);

  std::vector<Claim> claims_;  // in the order the calls came: those still live or without a row
  std::vector<Row> dead_;
  // Rows that may be a call's that goes on or an earlier one's: neither shown nor deleted while
  // any of those calls goes on.
  std::vector<Row> held_;
  std::vector<Number> heldFor_;
  std::vector<std::pair<Row, Number>> gone_;  // rows deleted, and the delete that removed each
  std::string top_;                     // the highest identifier seen
  std::vector<Row> unowned_;            // rows the last read saw that no call took
  std::vector<Row> loose_;              // rows seen while no call waited for one
  bool read_ = false;                   // the extension was read once
  Number lastCall_ = 0;
};

}  // namespace navigator
