// One chunk of the send queue.
#include <gtest/gtest.h>

#include <string>

#include "net/sockbuf.h"

using namespace net;

namespace {

std::string Unread(const TBuffer& b) {
  int len = 0;
  const std::uint8_t* p = b.Peek(len);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)) : std::string();
}

TEST(TBufferTest, SizeZeroOrNegativeGivesTheDefault) {
  for (int size : {0, -1, -1460}) EXPECT_EQ(TBuffer(size).BufSize(), 1514) << size;
  EXPECT_EQ(TBuffer(1460).BufSize(), 1460);
}

TEST(TBufferTest, WriteStopsAtCapacityAndReportsTheCount) {
  struct {
    int size;
    int first;
    int second;
    int expectFirst;
    int expectSecond;
  } cases[] = {{10, 4, 4, 4, 4}, {10, 8, 8, 8, 2}, {10, 10, 1, 10, 0}, {10, 0, 3, 0, 3},
               {10, -5, 3, 0, 3}, {1, 5, 5, 1, 0}};
  const std::string data(64, 'x');
  for (const auto& c : cases) {
    TBuffer b(c.size);
    EXPECT_EQ(b.Write(data.data(), c.first), c.expectFirst);
    EXPECT_EQ(b.Write(data.data(), c.second), c.expectSecond);
    EXPECT_EQ(b.WrCount(), c.expectFirst + c.expectSecond);
    EXPECT_LE(b.WrCount(), b.BufSize());
  }
}

TEST(TBufferTest, PeekAndRemoveKeepOrderAndRestartWhenEmptied) {
  TBuffer b(8);
  int len = -1;
  EXPECT_EQ(b.Peek(len), nullptr);
  EXPECT_EQ(len, 0);
  b.Write("abcdef", 6);
  EXPECT_EQ(b.Remove(2), 2);
  EXPECT_EQ(Unread(b), "cdef");
  EXPECT_EQ(b.Write("ghij", 4), 2);  // only the room behind WrCount counts
  EXPECT_EQ(Unread(b), "cdefgh");
  EXPECT_EQ(b.Remove(100), 6);       // no more than held
  EXPECT_EQ(b.RdCount(), 0);
  EXPECT_EQ(b.WrCount(), 0);
  EXPECT_EQ(b.Remove(1), 0);
  EXPECT_EQ(b.Write("12345678", 8), 8);  // the emptied chunk is filled from its start again
  EXPECT_EQ(Unread(b), "12345678");
}

TEST(TBufferTest, ResizeKeepsUnreadBytesAndRefusesCuttingThem) {
  TBuffer b(8);
  b.Write("abcdefgh", 8);
  b.Remove(3);
  EXPECT_FALSE(b.SetBufSize(4));  // 5 unread bytes do not fit
  EXPECT_EQ(Unread(b), "defgh");
  EXPECT_TRUE(b.SetBufSize(16));
  EXPECT_EQ(Unread(b), "defgh");
  EXPECT_EQ(b.Write("ijklmnopqrstu", 13), 11);
  EXPECT_EQ(Unread(b), "defghijklmnopqrs");
  EXPECT_TRUE(b.SetBufSize(0));   // the default size; the 16 bytes still fit
  EXPECT_EQ(b.BufSize(), 1514);
  EXPECT_EQ(Unread(b), "defghijklmnopqrs");
}

}  // namespace
