// The local host name and the first IPv4 address of a name.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/winsock/hostinfo.h"

using namespace platform;

namespace {

// One row of the parameterized table: label names the generated test, host goes to
// FirstIPv4Address, and expected is its whole result, empty when there is no address.
struct AddressCase {
  const char* label;
  const char* host;
  const char* expected;
};

class FirstAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(FirstAddress, IsTheDottedIPv4AddressOrEmpty) {
  EXPECT_EQ(FirstIPv4Address(GetParam().host), GetParam().expected);
}

// A dotted literal comes back unchanged, while the empty, unresolvable and space-containing names
// all expect an empty string.
INSTANTIATE_TEST_SUITE_P(Cases, FirstAddress,
                         ::testing::Values(AddressCase{"localhost", "localhost", "127.0.0.1"},
                                           AddressCase{"dotted", "127.0.0.7", "127.0.0.7"},
                                           AddressCase{"empty", "", ""},
                                           AddressCase{"unknown", "poste-inconnu.invalid", ""},
                                           AddressCase{"malformed", "no such host", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(LocalHostName, IsTheSystemsNameAndIsCutToTheBuffer) {
  char name[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating zero even if the name is
  // truncated.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(LocalHostName(), name);
  // A size of 4 yields at most 3 characters, which must begin the real name.
  const std::string cut = LocalHostName(4);
  EXPECT_LE(cut.size(), 3u);
  EXPECT_EQ(std::string(name).rfind(cut, 0), 0u) << "a prefix of the real name";
  EXPECT_EQ(LocalHostName(0), "");
}

TEST(LocalHostName, TheOverrideStandsInUntilCleared) {
  SetLocalHostNameOverride("poste-12");
  EXPECT_EQ(LocalHostName(), "poste-12");
  // Setting an empty override clears it, so the system's name is returned again.
  SetLocalHostNameOverride("");
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(LocalHostName(), name);
}

}  // namespace
