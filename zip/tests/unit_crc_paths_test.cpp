#include "zip/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

// Every path the build has is checked here, not only the one the engine picks; a build without
// ISA-L (OSTREL_USE_ISAL=OFF) has the zlib path only.
std::vector<zip::CrcPath> BuiltPaths() {
  std::vector<zip::CrcPath> paths;
  for (auto p : {zip::CrcPath::Zlib, zip::CrcPath::Isal})
    if (zip::CrcPathAvailable(p)) paths.push_back(p);
  return paths;
}

class CrcPathTest : public ::testing::TestWithParam<zip::CrcPath> {};

TEST_P(CrcPathTest, AgreesWithZlibAtEveryLengthAlignmentAndSplit) {
  std::vector<std::uint8_t> data(4096 + 64);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t offset = 0; offset < 64; offset += 7) {
    for (std::size_t n : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 255u, 256u, 257u, 511u, 1000u, 4096u}) {
      const std::uint8_t* p = data.data() + offset;
      const auto expected = static_cast<std::uint32_t>(crc32_z(0, p, n));
      EXPECT_EQ(~zip::UpdateCRC32Using(GetParam(), 0xFFFFFFFFu, p, n), expected)
          << "offset " << offset << " length " << n;
      // Chained from a running value, as members read in pieces are.
      const std::size_t half = n / 3;
      std::uint32_t crc = zip::UpdateCRC32Using(GetParam(), 0xFFFFFFFFu, p, half);
      crc = zip::UpdateCRC32Using(GetParam(), crc, p + half, n - half);
      EXPECT_EQ(~crc, expected) << "split, offset " << offset << " length " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CrcPathTest,
                         ::testing::ValuesIn(BuiltPaths()),
                         [](const auto& info) {
                           return std::string(info.param == zip::CrcPath::Zlib ? "Zlib" : "Isal");
                         });

}  // namespace
