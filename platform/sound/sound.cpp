/*
 * Decides whether a file is a playable WAVE file, then either plays it through Qt or, while a
 * SoundRecorder lives, only records the call. IsReadableWaveFile needs a RIFF/WAVE header and then
 * walks the chunks: a "fmt " chunk with nonzero channels and sample rate must come before the
 * "data" chunk. PlaySound runs that check first, so a recorded answer matches what real playback
 * would get. Only the latest SoundRecorder constructed receives calls.
 */
#include "platform/sound/sound.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>

#include <QCoreApplication>
#include <QSoundEffect>
#include <QUrl>

#include "platform/files/files.h"

namespace platform {

namespace {

// Set by each SoundRecorder constructor; while non-null, PlaySound logs calls here and plays
// nothing.
SoundRecorder* g_recorder = nullptr;

// Little-endian: the bytes 16, 0, 0, 0 give 16.
std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// One effect at a time, as the system plays one sound at a time.
std::unique_ptr<QSoundEffect>& Current() {
  static std::unique_ptr<QSoundEffect> effect;
  return effect;
}

}  // namespace

bool IsReadableWaveFile(const std::string& fileName) {
  // A FIFO or a device by that name is no sound, and is not waited on.
  const int fd = OpenRegularFile(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Opening /proc/self/fd reads the very file the descriptor checked, not whatever the name points
  // to now; the stream holds its own descriptor, so the first one can be closed at once.
  std::ifstream in("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
  ::close(fd);
  if (!in) return false;
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12)) return false;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
  bool fmt = false;
  // Walk the chunks until the data chunk; fmt must come first.
  for (int guard = 0; guard < 64; ++guard) {
    unsigned char chunk[8];
    if (!in.read(reinterpret_cast<char*>(chunk), 8)) return false;
    const std::uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) return false;
      unsigned char f[16];
      if (!in.read(reinterpret_cast<char*>(f), 16)) return false;
      const unsigned channels = f[2] | f[3] << 8;
      const std::uint32_t rate = Le32(f + 4);
      if (channels == 0 || rate == 0) return false;
      fmt = true;
      // Skips the rest of the fmt chunk and its pad byte: size 18 skips 2 bytes, size 17 skips 1 +
      // 1.
      in.seekg(std::streamoff(size - 16 + (size & 1)), std::ios::cur);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // A "data" chunk met before any "fmt " chunk gives false.
      return fmt;
    } else {
      // Odd sizes are padded to even: a LIST chunk of size 3 skips 4 bytes.
      in.seekg(std::streamoff(size + (size & 1)), std::ios::cur);
    }
    if (!in) return false;
  }
  return false;
}

bool PlaySound(const std::string& fileName, HWND wnd, DWORD flags) {
  (void)wnd;
  const bool ok = IsReadableWaveFile(fileName);
  if (g_recorder) {
    // The flags are kept only in this record; the playing path below does not read them.
    g_recorder->calls_.push_back({fileName, flags, ok});
    return ok;
  }
  if (!ok) return false;
  if (!QCoreApplication::instance()) return false;
  auto& effect = Current();
  // Assigning destroys the previous effect object, so only one effect exists at a time.
  effect = std::make_unique<QSoundEffect>();
  effect->setSource(QUrl::fromLocalFile(QString::fromStdString(fileName)));
  effect->play();
  return true;
}

SoundRecorder::SoundRecorder() { g_recorder = this; }
SoundRecorder::~SoundRecorder() {
  // Destroying an older recorder while a newer one is current leaves the newer one in place.
  if (g_recorder == this) g_recorder = nullptr;
}

}  // namespace platform
