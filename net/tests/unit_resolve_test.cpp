// Synchronous resolution of address, port and protocol texts, and the Winsock error texts.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include "net/async_socket.h"

using namespace net;

namespace {

TEST(IsDottedAddressTest, AcceptsOnlyFourNumbersUpTo255) {
  struct {
    const char* text;
    bool dotted;
  } cases[] = {{"192.168.1.10", true}, {"  10.0.0.1  ", true}, {"255.255.255.255", true},
               {"1.2.3", false},       {"1.2.3.256", false},   {".1.2.3", false},
               {"1.2.3.4.5", false},   {"1..2.3", false},      {"1.2.3.", false},
               {"1.2.3.4x", false},    {"host.local", false},  {"", false},
               {"99999999999999999999.1.1.1", false}, {"1.2.3.4 x", false}};
  for (const auto& c : cases) EXPECT_EQ(IsDottedAddress(c.text), c.dotted) << "'" << c.text << "'";
}

TEST(LeadingNumberTest, ReadsDigitsAfterBlanks) {
  struct {
    const char* text;
    int value;
  } cases[] = {{"80abc", 80}, {"  443", 443}, {"abc", 0}, {"", 0}, {"99999999999999", 0x7FFFFFFF}};
  for (const auto& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.value) << c.text;
}

TEST(ResolvePortTest, NumbersServicesAndRefusals) {
  EXPECT_EQ(AsyncSocketResolvePort("80", "tcp"), 80);
  EXPECT_EQ(AsyncSocketResolvePort("8080x", "tcp"), 8080);
  EXPECT_EQ(AsyncSocketResolvePort("http", "tcp"), 80);       // the services database
  EXPECT_EQ(AsyncSocketResolvePort(" smtp ", " tcp "), 25);
  struct {
    const char* port;
    const char* proto;
    const char* message;
  } refusals[] = {
      {"", "tcp", "AsyncSocketResolvePort: Invalid Port."},
      {"12345678901234567890123456789012", "tcp", "AsyncSocketResolvePort: Invalid Port."},
      {"80", "", "AsyncSocketResolvePort: Invalid Proto."},
      {"99999", "tcp", "AsyncSocketResolvePort: Invalid Port."},  // would wrap to another port
      {"pas-un-service", "tcp", "AsyncSocketResolvePort: Cannot convert port 'pas-un-service', Error #11004"}};
  for (const auto& r : refusals) {
    try {
      AsyncSocketResolvePort(r.port, r.proto);
      ADD_FAILURE() << "no exception for " << r.port;
    } catch (const ESocketException& e) {
      EXPECT_EQ(e.Message(), r.message);
    }
  }
}

TEST(ResolveProtoTest, NamesNumbersAndRefusals) {
  EXPECT_EQ(AsyncSocketResolveProto("tcp"), 6);
  EXPECT_EQ(AsyncSocketResolveProto("udp"), 17);
  EXPECT_EQ(AsyncSocketResolveProto("17"), 17);
  EXPECT_THROW(AsyncSocketResolveProto(""), ESocketException);
  EXPECT_THROW(AsyncSocketResolveProto(std::string(32, 'a')), ESocketException);
  try {
    AsyncSocketResolveProto("nothing");
    ADD_FAILURE();
  } catch (const ESocketException& e) {
    EXPECT_EQ(e.Message(), "AsyncSocketResolveProto: Cannot convert protocol 'nothing', Error #11004");
  }
}

TEST(ResolveHostTest, DottedBroadcastNamesAndRefusals) {
  EXPECT_EQ(AsyncSocketResolveHost("127.0.0.1"), inet_addr("127.0.0.1"));
  EXPECT_EQ(AsyncSocketResolveHost(" 10.1.2.3 "), inet_addr("10.1.2.3"));
  EXPECT_EQ(AsyncSocketResolveHost("255.255.255.255"), 0xFFFFFFFFu);
  EXPECT_EQ(AsyncSocketResolveHost("localhost"), inet_addr("127.0.0.1"));
  // not dotted (two dots): the resolver reads it in the short form a.b.c
  EXPECT_EQ(AsyncSocketResolveHost("1.2.3"), inet_addr("1.2.0.3"));
  struct {
    std::string host;
    std::string message;
  } refusals[] = {
      {"", "AsyncSocketResolveHost: '' Invalid Hostname."},
      {std::string(257, 'a'), "AsyncSocketResolveHost: '" + std::string(257, 'a') + "' Invalid Hostname."},
      {"introuvable.invalid",
       "AsyncSocketResolveHost: Cannot convert host address 'introuvable.invalid', Error #11001"}};
  for (const auto& r : refusals) {
    try {
      AsyncSocketResolveHost(r.host);
      ADD_FAILURE() << r.host;
    } catch (const ESocketException& e) {
      EXPECT_EQ(e.Message(), r.message);
    }
  }
}

TEST(SocketErrorTextTest, KnownAndUnknownCodes) {
  struct {
    int code;
    const char* text;
  } cases[] = {{0, "No Error"},
               {10035, "Operation would block"},
               {10054, "Connection reset by peer"},
               {10057, "Socket is not connected"},
               {10061, "Connection refused"},
               {10093, "WinSock not initialized"},
               {11001, "Host not found"},
               {11004, "No Data"},
               {12345, "Not a WinSock error"},
               {-1, "Not a WinSock error"}};
  for (const auto& c : cases) EXPECT_EQ(SocketErrorText(c.code), c.text) << c.code;
}

}  // namespace
