// Call party identifiers: flags, numbers and names read from the call's current LINECALLINFO,
// and the far party chosen by call state.
#include <gtest/gtest.h>

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/tapi/tapi_sim.h"
#include "platform/text/tests/control_family.h"
#include "telephony/tapi_call.h"
#include "telephony/tapi_line.h"
#include "telephony/tapi_party.h"
#include "telephony/tests/tapi_device_fixture.h"

using namespace telephony;
using namespace platform;
namespace sim = platform::tapisim;

namespace {

// Short names for the party-id flag bits, so the tables below stay one row per case.
constexpr DWORD B = LINECALLPARTYID_BLOCKED, O = LINECALLPARTYID_OUTOFAREA, N = LINECALLPARTYID_NAME,
                A = LINECALLPARTYID_ADDRESS, P = LINECALLPARTYID_PARTIAL, U = LINECALLPARTYID_UNKNOWN,
                V = LINECALLPARTYID_UNAVAIL;

// One party as the provider describes it.
struct Party {
  // Flags as stored in the party's flags dword. An empty text is not written and keeps size and
  // offset zero.
  DWORD flags = 0;
  std::string address;
  std::string name;
};

// Flags dword and the size fields of number and name, by kind.
struct KindFields {
  // Byte offsets, within LINECALLINFO, of a kind's flags dword and of the size fields of its
  // number and name.
  size_t flags, address, name;
};
// Indexed by kind: caller, called, connected, redirection, redirecting. This is the same order as
// Id() and as the kinds the call reports.
const KindFields kKindFields[] = {
    {offsetof(LINECALLINFO, dwCallerIDFlags), offsetof(LINECALLINFO, dwCallerIDSize),
     offsetof(LINECALLINFO, dwCallerIDNameSize)},
    {offsetof(LINECALLINFO, dwCalledIDFlags), offsetof(LINECALLINFO, dwCalledIDSize),
     offsetof(LINECALLINFO, dwCalledIDNameSize)},
    {offsetof(LINECALLINFO, dwConnectedIDFlags), offsetof(LINECALLINFO, dwConnectedIDSize),
     offsetof(LINECALLINFO, dwConnectedIDNameSize)},
    {offsetof(LINECALLINFO, dwRedirectionIDFlags), offsetof(LINECALLINFO, dwRedirectionIDSize),
     offsetof(LINECALLINFO, dwRedirectionIDNameSize)},
    {offsetof(LINECALLINFO, dwRedirectingIDFlags), offsetof(LINECALLINFO, dwRedirectingIDSize),
     offsetof(LINECALLINFO, dwRedirectingIDNameSize)},
};

// A LINECALLINFO image with the five parties in its variable part.
class InfoImage {
 public:
  // The fixed part starts zeroed, so every party has flags 0 and no text until Set or Pair writes
  // it. The variable part is appended after it.
  explicit InfoImage(DWORD origin = LINECALLORIGIN_INBOUND) : bytes_(sizeof(LINECALLINFO), 0) {
    Put(offsetof(LINECALLINFO, dwOrigin), origin);
  }
  // Writes the flags and appends both texts for one kind. Setting a kind twice appends the texts
  // again and points at the newer copy.
  InfoImage& Set(int kind, const Party& p) {
    const KindFields& f = kKindFields[kind];
    Put(f.flags, p.flags);
    Text(f.address, p.address);
    Text(f.name, p.name);
    return *this;
  }
  // A raw size/offset pair (to describe texts the provider got wrong).
  InfoImage& Pair(size_t sizeField, DWORD size, DWORD offset) {
    Put(sizeField, size);
    Put(sizeField + 4, offset);
    return *this;
  }
  // Appends bytes without pointing any field at them; a following Pair must say where they start.
  InfoImage& Raw(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  size_t Size() const { return bytes_.size(); }
  // Sets the bytes the simulated lineGetCallInfoA fills in. A call keeps its cached copy until
  // InfoChanged drops it.
  void Deliver() const { sim::DeliverStructure("lineGetCallInfoA", bytes_); }

 private:
  // Writes four bytes in place; off must fall inside the bytes already allocated, which in
  // practice means the fixed part.
  void Put(size_t off, DWORD v) { std::memcpy(bytes_.data() + off, &v, 4); }
  // The size counts the terminating NUL, and the offset is the current end of the image: "Durand"
  // gets size 7 at the old bytes_.size().
  void Text(size_t sizeField, const std::string& s) {
    if (s.empty()) return;
    // Pair runs before the insert, so the offset it records is where the text is about to begin.
    Pair(sizeField, static_cast<DWORD>(s.size() + 1), static_cast<DWORD>(bytes_.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
  }
  std::vector<std::uint8_t> bytes_;
};

// A line open on the simulated service with one call rung in, its messages dispatched by hand.
// Tests describe the call's information and status through the service and drop the call's
// caches as a LINE_CALLINFO or LINE_CALLSTATE would.
class PartyTest : public tapitest::DeviceTest {
 protected:
  // The line gets its device id before it is made active, and it must be open once active for any
  // call to ring in.
  void SetUp() override {
    DeviceTest::SetUp();
    AddLine("Ligne");
    line_ = std::make_unique<TTapiLine>();
    line_->SetDeviceID(0);
    StopWorker();
    line_->SetActive(true);
    ASSERT_TRUE(line_->IsOpen());
  }
  void TearDown() override {
    // The line is destroyed before the base teardown, while the simulated service it was opened on
    // still exists.
    line_.reset();
    DeviceTest::TearDown();
  }
  // Rings a call in and returns the call object the line made for it.
  TTapiCall* Ring(const sim::RingSpec& spec) {
    // Calls are matched by pointer: the new call is the one missing from this snapshot. If none
    // appears, the result is null and each caller asserts on it.
    std::vector<TTapiCall*> before;
    for (int i = 0; i < line_->Calls.Count(); ++i) before.push_back(line_->Calls.Items(i));
    EXPECT_NE(sim::Ring(spec), 0u);
    DispatchNow();
    last_ = nullptr;
    for (int i = 0; i < line_->Calls.Count(); ++i)
      if (std::find(before.begin(), before.end(), line_->Calls.Items(i)) == before.end()) last_ = line_->Calls.Items(i);
    return last_;
  }
  TTapiCall* Ring() {
    sim::RingSpec spec;
    spec.caller = "0612345678";
    spec.called = "0140000001";
    return Ring(spec);
  }
  // What a LINE_CALLINFO / LINE_CALLSTATE does to the caches.
  void InfoChanged() { last_->Info()->Invalidate(); }
  // The delivered status has only dwCallState set; every other field stays zero.
  void StateIs(DWORD state) {
    last_->Status()->Invalidate();
    std::vector<std::uint8_t> b(sizeof(LINECALLSTATUS), 0);
    std::memcpy(b.data() + offsetof(LINECALLSTATUS, dwCallState), &state, 4);
    sim::DeliverStructure("lineGetCallStatus", b);
  }
  // The array order is the kind numbering of kKindFields, so Id(k) is the party of kind k.
  TTapiCallPartyID* Id(int kind) {
    TTapiCallPartyID* ids[] = {last_->CallerID(), last_->CalledID(), last_->ConnectedID(), last_->RedirectionID(),
                               last_->RedirectingID()};
    return ids[kind];
  }

  std::unique_ptr<TTapiLine> line_;
  TTapiCall* last_ = nullptr;
};

TEST_F(PartyTest, TheCallsPartiesAreOfTheirKinds) {
  TTapiCall* call = Ring();
  ASSERT_NE(call, nullptr);
  // The loop covers kinds 0 to 4, which are the five parties the call makes; the remote party is
  // checked separately below.
  for (int k = 0; k <= 4; ++k) {
    ASSERT_NE(Id(k), nullptr) << k;
    EXPECT_EQ(Id(k)->Kind(), k);
    EXPECT_EQ(Id(k)->Call(), call);
  }
  ASSERT_NE(call->RemoteID(), nullptr);
  EXPECT_EQ(call->RemoteID()->Call(), call);
}

// Presentation picks Blocked over OutOfArea over Number, and shows Number only when A is set, so a
// name alone shows nothing. A party is known when it has B, N, A or P. O, U, V or no flags at all
// leave it unknown, as the O row shows, while O | A is known through A.
TEST_F(PartyTest, FlagTests) {
  ASSERT_NE(Ring(), nullptr);
  using Shown = TTapiPartyPresentation;
  struct Case {
    DWORD flags;
    bool blocked, outOfArea, hasName, hasAddress, known;
    Shown shown;
  };
  const Case cases[] = {
      {0, false, false, false, false, false, Shown::None},
      {A, false, false, false, true, true, Shown::Number},
      {A | N, false, false, true, true, true, Shown::Number},
      {N, false, false, true, false, true, Shown::None},
      {B, true, false, false, false, true, Shown::Blocked},
      {O, false, true, false, false, false, Shown::OutOfArea},  // out of area alone is not a known party
      {P, false, false, false, false, true, Shown::None},
      {U, false, false, false, false, false, Shown::None},
      {V, false, false, false, false, false, Shown::None},
      {U | V, false, false, false, false, false, Shown::None},
      // Blocked and out of area win over a number the provider flags as well.
      {B | A, true, false, false, true, true, Shown::Blocked},
      {O | A, false, true, false, true, true, Shown::OutOfArea},
      {B | O, true, true, false, false, true, Shown::Blocked},
      {B | O | A | N, true, true, true, true, true, Shown::Blocked},
      {0xFFFFFF80u | A, false, false, false, true, true, Shown::Number},  // bits we don't know change nothing
  };
  for (const Case& c : cases) {
    InfoChanged();
    // Number and name are present in every row, so HasAddress and HasName follow the flags and not
    // whether text exists.
    InfoImage().Set(TTapiCallPartyID::kCaller, {c.flags, "0612345678", "Durand"}).Deliver();
    TTapiCallPartyID& id = *Id(TTapiCallPartyID::kCaller);
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    // GetFlags returns the dword as stored, including bits outside the named ones, as the
    // 0xFFFFFF80 row checks.
    EXPECT_EQ(id.GetFlags(), c.flags);
    EXPECT_EQ(id.Blocked(), c.blocked);
    EXPECT_EQ(id.OutOfArea(), c.outOfArea);
    EXPECT_EQ(id.HasName(), c.hasName);
    EXPECT_EQ(id.HasAddress(), c.hasAddress);
    EXPECT_EQ(IsKnown(&id), c.known);
    EXPECT_EQ(id.Presentation(), c.shown);
  }
  // IsKnown takes a null party and answers false.
  EXPECT_FALSE(IsKnown(nullptr));
}

TEST_F(PartyTest, EachKindReadsItsOwnFields) {
  TTapiCall* call = Ring();
  ASSERT_NE(call, nullptr);
  const Party parties[] = {
      {A | N, "0611111111", "Appelant"},     {A, "0140000002", "Client"},
      {A | N | P, "0633333333", "Connecte"}, {N, "0644444444", "Renvoi"},
      {B, "0655555555", "Renvoyant"},
  };
  InfoChanged();
  InfoImage img;
  for (int k = 0; k <= 4; ++k) img.Set(k, parties[k]);
  img.Deliver();
  // The journal is cleared after the delivery, so the count below covers only the fetches made by
  // the reads in the loop.
  sim::ClearJournal();
  for (int k = 0; k <= 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Id(k)->GetFlags(), parties[k].flags);
    EXPECT_EQ(Id(k)->GetAddress(), parties[k].address);
    EXPECT_EQ(Id(k)->GetName(), parties[k].name);
  }
  EXPECT_EQ(sim::JournalOf("lineGetCallInfoA").size(), 1u) << "the five parties share the call's cache";

  // A kind the call never creates reads nothing, though the information is there.
  for (int kind : {-1, 5, 99}) {
    // A party built with a kind outside 0 to 4 finds no fields to read and returns zero flags and
    // empty texts.
    TTapiCallPartyID odd(call, kind);
    EXPECT_EQ(odd.GetFlags(), 0u) << kind;
    EXPECT_EQ(odd.GetAddress(), "") << kind;
    EXPECT_EQ(odd.GetName(), "") << kind;
  }
}

// Each size/offset pair is kept inside the filled bytes. A NUL within the size ends the text
// ("0612"), and a size past the end reads only up to the end ("Martin", six bytes with no NUL). An
// offset past the end reads nothing, and so does a pair whose sum passes 2^32 (0xFFFFFFF0 +
// 0xFFFFFFFF). A size of 0 also reads nothing.
TEST_F(PartyTest, TextsStayInsideWhatTheProviderFilled) {
  ASSERT_NE(Ring(), nullptr);
  InfoImage img;
  // base is the end of the fixed part, where the first raw bytes start.
  const DWORD base = static_cast<DWORD>(img.Size());
  // The explicit length 8 keeps the NUL and the three bytes after it inside the string.
  img.Raw(std::string("0612\0" "999", 8));
  img.Raw("Martin");
  const DWORD end = static_cast<DWORD>(img.Size());
  img.Pair(offsetof(LINECALLINFO, dwCallerIDSize), 8, base)              // NUL inside: cut there
      .Pair(offsetof(LINECALLINFO, dwCallerIDNameSize), 4000, base + 8)  // size past the end
      .Pair(offsetof(LINECALLINFO, dwCalledIDSize), 10, end + 100)       // offset past the end
      .Pair(offsetof(LINECALLINFO, dwCalledIDNameSize), 0xFFFFFFFFu, 0xFFFFFFF0u)
      .Pair(offsetof(LINECALLINFO, dwConnectedIDSize), 0, base);  // size 0: empty
  InfoChanged();
  img.Deliver();
  EXPECT_EQ(Id(0)->GetAddress(), "0612");
  EXPECT_EQ(Id(0)->GetName(), "Martin");
  EXPECT_EQ(Id(1)->GetAddress(), "");
  EXPECT_EQ(Id(1)->GetName(), "");
  EXPECT_EQ(Id(2)->GetAddress(), "");
}

// Whatever provider filled the structure, every party's number and name comes without controls:
// what is shown is what is looked up.
TEST_F(PartyTest, EveryPartysTextsLoseEveryControl) {
  TTapiCall* call = Ring();
  ASSERT_NE(call, nullptr);
  // In the offering state the remote party is the caller, so RemoteID is checked on the same text
  // as the caller.
  StateIs(LINECALLSTATE_OFFERING);
  for (const auto& m : texttest::ControlMembers()) {
    // A member that holds a NUL would end the text at that point, so the expected text could not
    // be whole.
    if (m.bytes.find('\0') != std::string::npos) continue;  // the text ends there
    SCOPED_TRACE(m.name);
    InfoChanged();
    InfoImage img;
    // The control bytes sit in the middle of each text, and all five kinds get the same texts, so
    // any kind that strips nothing fails here.
    for (int k = 0; k <= 4; ++k) img.Set(k, {A | N, "87654" + m.bytes + "32160", "Du" + m.bytes + "pont"});
    img.Deliver();
    for (int k = 0; k <= 4; ++k) {
      EXPECT_EQ(Id(k)->GetAddress(), "8765432160") << k;
      EXPECT_EQ(Id(k)->GetName(), "Dupont") << k;
    }
    EXPECT_EQ(call->RemoteID()->GetAddress(), "8765432160");
    EXPECT_EQ(call->RemoteID()->GetName(), "Dupont");
  }
}

// Reads keep coming from the cached information until InfoChanged drops it. Then both the flags
// and the number come from the newer delivery, whose empty number means no text.
TEST_F(PartyTest, EveryReadGoesToTheCurrentInformation) {
  ASSERT_NE(Ring(), nullptr);
  InfoChanged();
  InfoImage().Set(0, {A, "0611111111", ""}).Deliver();
  EXPECT_EQ(Id(0)->GetAddress(), "0611111111");
  InfoImage().Set(0, {B, "", ""}).Deliver();
  EXPECT_EQ(Id(0)->GetAddress(), "0611111111") << "read from the cache until the call drops it";
  EXPECT_FALSE(Id(0)->Blocked());
  InfoChanged();
  EXPECT_TRUE(Id(0)->Blocked());
  EXPECT_EQ(Id(0)->GetAddress(), "");
}

TEST_F(PartyTest, UnreadableCallReadsNothing) {
  TTapiCall* call = Ring();
  ASSERT_NE(call, nullptr);
  InfoChanged();
  // The status says connected, so any null party below comes from the failed information read, not
  // from the state.
  StateIs(LINECALLSTATE_CONNECTED);
  // Every kind then reads zero flags and empty texts instead of reporting the error.
  sim::FailCall("lineGetCallInfoA", LINEERR_INVALCALLHANDLE, -1);
  for (int k = 0; k <= 4; ++k) {
    EXPECT_EQ(Id(k)->GetFlags(), 0u) << k;
    EXPECT_EQ(Id(k)->GetAddress(), "") << k;
    EXPECT_EQ(Id(k)->GetName(), "") << k;
  }
  TTapiCallRemoteID* remote = call->RemoteID();
  EXPECT_EQ(remote->Current(), nullptr) << "connected, but no party can be read";
  EXPECT_EQ(remote->GetFlags(), 0u);
  EXPECT_EQ(remote->GetAddress(), "");
  sim::FailCall("lineGetCallStatus", LINEERR_INVALCALLHANDLE, -1);
  // The status cache is dropped so the next choice has to read the status again, and that read now
  // fails too.
  call->Status()->Invalidate();
  EXPECT_EQ(remote->Current(), nullptr);
}

// A blocked or out-of-area ring carries no caller number, and an empty caller comes flagged U. A
// name adds N next to A.
TEST_F(PartyTest, RingsFromTheServiceCarryTheirFlags) {
  struct Case {
    sim::RingSpec spec;
    DWORD flags;
    bool blocked, outOfArea, hasAddress;
    std::string address, name;
    TTapiPartyPresentation shown;
  };
  auto spec = [](std::string caller, std::string name, bool blocked, bool outOfArea) {
    sim::RingSpec s;
    s.caller = std::move(caller);
    s.callerName = std::move(name);
    s.called = "0140000001";
    s.blocked = blocked;
    s.outOfArea = outOfArea;
    return s;
  };
  const Case cases[] = {
      {spec("0612345678", "", false, false), A, false, false, true, "0612345678", "", TTapiPartyPresentation::Number},
      {spec("0612345679", "Durand", false, false), A | N, false, false, true, "0612345679", "Durand",
       TTapiPartyPresentation::Number},
      {spec("0612345670", "", true, false), B, true, false, false, "", "", TTapiPartyPresentation::Blocked},
      {spec("0612345671", "", false, true), O, false, true, false, "", "", TTapiPartyPresentation::OutOfArea},
      {spec("", "", false, false), U, false, false, false, "", "", TTapiPartyPresentation::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("caller '" + c.spec.caller + "'" + (c.spec.blocked ? " blocked" : "") + (c.spec.outOfArea ? " out of area" : ""));
    TTapiCall* call = Ring(c.spec);
    ASSERT_NE(call, nullptr);
    TTapiCallPartyID& caller = *call->CallerID();
    // Only the bits the cases name are compared, so other bits the service may add do not matter.
    EXPECT_EQ(caller.GetFlags() & (A | B | O | N | U), c.flags);
    EXPECT_EQ(caller.Presentation(), c.shown);
    EXPECT_EQ(caller.Blocked(), c.blocked);
    EXPECT_EQ(caller.OutOfArea(), c.outOfArea);
    EXPECT_EQ(caller.HasAddress(), c.hasAddress);
    EXPECT_EQ(caller.GetAddress(), c.address);
    EXPECT_EQ(caller.GetName(), c.name);
    EXPECT_TRUE(call->CalledID()->HasAddress());
    EXPECT_EQ(call->CalledID()->GetAddress(), "0140000001");
    // Offering: the far party is the caller.
    EXPECT_EQ(call->RemoteID()->Current(), call->CallerID());
    EXPECT_EQ(call->RemoteID()->GetAddress(), c.address);
  }
}

// OFFERING and ACCEPTED pick the caller even when it is unknown. DIALING, RINGBACK, BUSY and
// PROCEEDING pick the called party. CONNECTED, CONFERENCED and the hold and disconnected states
// pick the connected party when it is known. Otherwise they try the caller for an incoming origin,
// then the called party for an outgoing one. Other states, status 0 and a mix of state bits give
// null.
TEST_F(PartyTest, RemotePartyByCallState) {
  TTapiCall* call = Ring();
  ASSERT_NE(call, nullptr);
  // Origins that make the call incoming, outgoing, both or neither (whatever its state history).
  constexpr DWORD kIn = LINECALLORIGIN_INBOUND, kOut = LINECALLORIGIN_OUTBOUND,
                  kBoth = LINECALLORIGIN_INBOUND | LINECALLORIGIN_OUTBOUND, kNone = 0x8 /* conference */;
  // kNil marks the rows where no party may be chosen.
  constexpr int kNil = -1;
  struct Case {
    DWORD state;
    DWORD connected, caller, called;  // flags of each party
    DWORD origin;
    int expected;  // kind, or kNil
  };
  const Case cases[] = {
      {LINECALLSTATE_OFFERING, A, A, A, kOut, 0},
      {LINECALLSTATE_ACCEPTED, 0, 0, A, kNone, 0},  // the caller even when unknown
      {LINECALLSTATE_DIALING, A, A, 0, kIn, 1},
      {LINECALLSTATE_RINGBACK, A, A, A, kBoth, 1},
      {LINECALLSTATE_BUSY, 0, 0, 0, kNone, 1},
      {LINECALLSTATE_PROCEEDING, A, A, A, kIn, 1},
      {LINECALLSTATE_CONNECTED, A, A, A, kIn, 2},
      {LINECALLSTATE_CONNECTED, P, A, A, kIn, 2},  // partial counts as known
      {LINECALLSTATE_CONNECTED, O, A, A, kIn, 0},  // out of area alone does not
      {LINECALLSTATE_CONNECTED, U | V, A, A, kOut, 1},
      {LINECALLSTATE_CONNECTED, 0, N, A, kBoth, 0},  // incoming is tried first
      {LINECALLSTATE_CONNECTED, 0, O, A, kBoth, 1},
      {LINECALLSTATE_CONNECTED, 0, A, A, kNone, kNil},
      {LINECALLSTATE_CONNECTED, 0, 0, B, kOut, 1},
      {LINECALLSTATE_CONNECTED, 0, A, 0, kOut, kNil},
      {LINECALLSTATE_ONHOLD, 0, A, A, kIn, 0},
      {LINECALLSTATE_CONFERENCED, A, 0, 0, kNone, 2},
      {LINECALLSTATE_ONHOLDPENDCONF, 0, A, A, kOut, 1},
      {LINECALLSTATE_ONHOLDPENDTRANSFER, 0, A, 0, kIn, 0},
      {LINECALLSTATE_DISCONNECTED, 0, A, A, kIn, 0},
      {LINECALLSTATE_IDLE, A, A, A, kBoth, kNil},
      {LINECALLSTATE_DIALTONE, A, A, A, kBoth, kNil},
      {LINECALLSTATE_SPECIALINFO, A, A, A, kBoth, kNil},
      {LINECALLSTATE_UNKNOWN, A, A, A, kBoth, kNil},
      {0, A, A, A, kBoth, kNil},  // status unreadable
      {LINECALLSTATE_CONNECTED | LINECALLSTATE_ONHOLD, A, A, A, kBoth, kNil},
  };
  TTapiCallRemoteID* remote = call->RemoteID();
  const char* numbers[] = {"0611111111", "0140000002", "0633333333"};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state 0x" << std::hex << c.state << " connected 0x" << c.connected
                                    << " caller 0x" << c.caller << " called 0x" << c.called << " origin 0x"
                                    << c.origin);
    InfoChanged();
    // The origin is part of the fixed part, so each case builds a new image. Redirection and
    // redirecting parties keep flags 0 and play no part in the choice.
    InfoImage(c.origin)
        .Set(0, {c.caller, numbers[0], "Appelant"})
        .Set(1, {c.called, numbers[1], "Client"})
        .Set(2, {c.connected, numbers[2], "Connecte"})
        .Deliver();
    // The status is set after the information, and both caches have been dropped, so Current()
    // reads the pair of this row.
    StateIs(c.state);
    TTapiCallPartyID* current = remote->Current();
    if (c.expected == kNil) {
      EXPECT_EQ(current, nullptr);
      EXPECT_EQ(remote->GetFlags(), 0u);
      EXPECT_EQ(remote->GetAddress(), "");
      EXPECT_EQ(remote->GetName(), "");
      continue;
    }
    ASSERT_EQ(current, Id(c.expected));
    // Flags are indexed by kind: caller, called, connected.
    const DWORD flags[] = {c.caller, c.called, c.connected};
    EXPECT_EQ(remote->GetFlags(), flags[c.expected]);
    EXPECT_EQ(remote->GetAddress(), numbers[c.expected]);
    EXPECT_EQ(remote->GetName(), Id(c.expected)->GetName());
    EXPECT_EQ(remote->Blocked(), (flags[c.expected] & B) != 0);
  }
}

}  // namespace
