// Memory and bitmap-row helpers, and the icon list's update bracket.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/icon_list.h"
#include "imaging/ani_image.h"
#include "imaging/picture_utils.h"
#include "imaging/icon_utils.h"

using namespace imaging;

TEST(ImagingSupport, DibRowsAndColourCounts) {
  struct Case {
    std::int64_t bits, bytes;
  } rows[] = {{0, 0}, {1, 4}, {31, 4}, {32, 4}, {33, 8}, {24 * 3, 12}, {8 * 13, 16}};
  // Rows round up to whole 32-bit words: 33 bits take 2 words, which is 8 bytes, and 24·3 = 72
  // bits, 9 bytes, take 12.
  for (const auto& c : rows) EXPECT_EQ(DibRowBytes(c.bits), c.bytes) << c.bits;
  struct Count {
    int bits, colors;
  } counts[] = {{1, 2}, {4, 16}, {8, 256}, {2, 0}, {16, 0}, {24, 0}, {32, 0}};
  // Only 1-, 4- and 8-bit depths carry a palette; 2 bits reports none.
  for (const auto& c : counts) EXPECT_EQ(DibColorCount(c.bits), c.colors) << c.bits;
}

TEST(ImagingSupport, ZeroedMemoryAndItsRelease) {
  // Sizes of zero or below give no memory at all.
  EXPECT_EQ(AllocZeroed(0), nullptr);
  EXPECT_EQ(AllocZeroed(-5), nullptr);
  void* p = AllocZeroed(1000);
  ASSERT_NE(p, nullptr);
  const std::uint8_t zeros[1000] = {};
  EXPECT_EQ(std::memcmp(p, zeros, 1000), 0);
  // The pointer is taken by reference and set to null, so a second release finds null and does
  // nothing.
  FreeAllocated(p);
  EXPECT_EQ(p, nullptr);
  FreeAllocated(p);  // nil stays nil
  EXPECT_EQ(p, nullptr);
}

TEST(ImagingSupport, BytesEqualComparesGroupsThenSingles) {
  const char a[] = "GIF89a-abcdefgh";
  struct Case {
    const char* b;
    std::int64_t len;
    bool equal;
  } cases[] = {
      {"XXXXXX", 0, true},          {"GIF89a", 6, true},         {"GIF89b", 6, false}, {"GIF88a", 6, false},
      {"HIF89a", 6, false},         {"GIF89a-abcdefgh", 15, true}, {"GIF89a-abcdefgX", 15, false},
      {"GIF89a-abcdefgX", 14, true}, {"GIF8", 4, true},           {"GIF9", 4, false},
  };
  // Only the first len bytes count: a length of 0 is always equal, and 14 bytes ignore the
  // differing last byte.
  for (const auto& c : cases) EXPECT_EQ(BytesEqual(a, c.b, c.len), c.equal) << c.b << " " << c.len;
}

TEST(ImagingSupport, CopyBytesAllowsOverlap) {
  char buf[] = "0123456789";
  // The target lies after the source, yet "012345" arrives intact, as with memmove.
  CopyBytes(buf + 2, buf, 6);
  EXPECT_STREQ(buf, "0101234589");
  char buf2[] = "0123456789";
  // The target lies before the source, so bytes are read before they are overwritten.
  CopyBytes(buf2, buf2 + 3, 5);
  EXPECT_STREQ(buf2, "3456756789");
  EXPECT_EQ(OffsetPointer(static_cast<void*>(buf2), 4), static_cast<void*>(buf2 + 4));
}

TEST(ImagingSupport, IconListNotifiesOnceWhenTheLastBracketCloses) {
  TIconCollection list;
  int changes = 0;
  // Nested brackets keep a count, and OnChange fires only when it falls back to zero.
  list.OnChange = [&] { ++changes; };
  list.BeginUpdate();
  list.BeginUpdate();
  EXPECT_TRUE(list.Updating());
  list.EndUpdate();
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(list.Updating());
  list.EndUpdate();
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(list.Updating());
  list.EndUpdate();  // unbalanced: nothing
  EXPECT_EQ(changes, 1);
}

TEST(ImagingSupport, PictureCursorSlotsTakeTheStandardDragCursors) {
  // Registering fills the picture cursor slots 100 to 103 on the shared Screen.
  imaging::RegisterPictureFormats();
  struct Case {
    toolkit::TCursor slot, standard;
  } cases[] = {{imaging::crPictureMultiDrag, toolkit::crMultiDrag},
               {imaging::crPictureDrag, toolkit::crDrag},
               {imaging::crPictureMultiDragCopy, toolkit::crMultiDrag},
               {imaging::crPictureMultiDragMove, toolkit::crMultiDrag}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(toolkit::Screen->Cursors(c.slot), toolkit::LoadStandardCursor(c.standard));
  }
  EXPECT_EQ(imaging::crPictureMultiDrag, 100);
  EXPECT_EQ(imaging::crPictureMultiDragMove, 103);
  // The drag cursors differ from the arrow a slot shows when nothing was set for it.
  EXPECT_NE(toolkit::Screen->Cursors(imaging::crPictureDrag), toolkit::Screen->Cursors(104));
  EXPECT_NE(toolkit::Screen->Cursors(imaging::crPictureDrag), toolkit::Screen->Cursors(imaging::crPictureMultiDrag));
  // Unregistering undoes that, since Screen's cursor slots stay for every later test in the
  // process.
  imaging::UnregisterPictureFormats();
}
