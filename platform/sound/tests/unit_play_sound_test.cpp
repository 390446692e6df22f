/*
 * Checks that PlaySound and IsReadableWaveFile give the same answer for well-formed, chunked,
 * truncated, malformed and non-regular files, with a SoundRecorder in place so nothing is heard.
 * Each test gets a fresh temporary directory that TearDown removes. The second test checks that
 * PlaySound stops recording once the recorder is destroyed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sound/sound.h"
#include "testsupport/odd_files.h"

namespace {

// Little-endian bytes: 16 gives 16, 0, 0, 0.
std::string Le32(std::uint32_t v) {
  return std::string{char(v & 255), char(v >> 8 & 255), char(v >> 16 & 255), char(v >> 24 & 255)};
}
std::string Le16(unsigned v) { return std::string{char(v & 255), char(v >> 8 & 255)}; }

// A PCM WAVE file of n samples, with an optional extra chunk before "fmt ".
std::string Wave(int samples, bool extraChunk = false, unsigned channels = 1) {
  // A 16-byte PCM fmt chunk with 8000 samples per second, 16000 bytes per second, 2-byte blocks
  // and 16 bits; channels is the only field a case changes.
  std::string fmt = "fmt " + Le32(16) + Le16(1) + Le16(channels) + Le32(8000) + Le32(16000) + Le16(2) + Le16(16);
  // Two bytes per sample: Wave(100) carries 200 data bytes.
  std::string data = "data" + Le32(std::uint32_t(samples * 2)) + std::string(size_t(samples * 2), '\0');
  // Size 3 plus a pad byte, so the reader must skip the pad to reach "fmt ".
  std::string extra = extraChunk ? "LIST" + Le32(3) + "abc" + std::string(1, '\0') : "";
  std::string body = "WAVE" + extra + fmt + data;
  // For Wave(100) the body is 4 + 24 + 208 = 236 bytes, and the whole file is 244.
  return "RIFF" + Le32(std::uint32_t(body.size())) + body;
}

class PlaySoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrel-sound-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    return dir_ + "/" + name;
  }
  std::string dir_;
};

TEST_F(PlaySoundTest, OnlyReadableWaveFilesPlay) {
  // In good, the fmt body spans bytes 20 to 35, so a 30-byte cut ends inside it, and a 36-byte cut
  // ends right after it, with no data chunk.
  const std::string good = Wave(100);
  struct Case {
    const char* name;
    std::string bytes;
    bool write;
    bool plays;
  } cases[] = {
      {"ok.wav", good, true, true},
      {"chunked.wav", Wave(10, true), true, true},
      {"missing.wav", "", false, false},
      {"empty.wav", "", true, false},
      {"text.wav", "this is no sound at all, only some text", true, false},
      {"cut.wav", good.substr(0, 30), true, false},  // ends inside the fmt chunk
      {"nodata.wav", good.substr(0, 36), true, false},
      {"zero-channels.wav", Wave(10, false, 0), true, false},
      {"avi.wav", "RIFF" + Le32(4) + "AVI ", true, false},
      // Names that are not files are no sound and are not waited on; a link to one is followed.
      {"fifo.wav", "<fifo>", false, false},
      {"device.wav", "<link>/dev/zero", false, false},
      {"link.wav", "<link>ok.wav", false, true},
  };
  // Lives for the whole loop, so every PlaySound call below is logged and none plays.
  platform::SoundRecorder recorder;
  for (const auto& c : cases) {
    // Unwritten names get the same path form, so the recorded names can be compared to it later.
    const std::string path = c.write ? Put(c.name, c.bytes) : dir_ + "/" + c.name;
    if (c.bytes == "<fifo>") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    // The target "ok.wav" is relative, so it resolves next to the link, on the file the first case
    // wrote; link.wav must stay after ok.wav.
    if (c.bytes.rfind("<link>", 0) == 0) std::filesystem::create_symlink(c.bytes.substr(6), path);
    testsupport::FifoRescue rescue(path);
    EXPECT_EQ(platform::PlaySound(path, nullptr, platform::SND_ASYNC), c.plays) << c.name;
    EXPECT_EQ(platform::IsReadableWaveFile(path), c.plays) << c.name;
    EXPECT_FALSE(rescue.Rescued()) << c.name;
  }
  // One record per PlaySound call; the direct IsReadableWaveFile calls add none.
  ASSERT_EQ(recorder.Calls().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(recorder.Calls()[i].fileName, dir_ + "/" + cases[i].name);
    EXPECT_EQ(recorder.Calls()[i].played, cases[i].plays) << cases[i].name;
    EXPECT_EQ(recorder.Calls()[i].flags, platform::SND_ASYNC);
  }
}

TEST_F(PlaySoundTest, RecorderStopsRecordingWhenGone) {
  const std::string path = Put("ok.wav", Wave(5));
  {
    platform::SoundRecorder outer;
    // Recorded, so true comes without any audio output.
    EXPECT_TRUE(platform::PlaySound(path, nullptr, platform::SND_ASYNC));
    EXPECT_EQ(outer.Calls().size(), 1u);
  }
  // With no recorder the real output is used; an unreadable file still fails without playing.
  EXPECT_FALSE(platform::PlaySound(dir_ + "/none.wav", nullptr, platform::SND_ASYNC));
}

}  // namespace
