#pragma once
// PlaySound: plays a WAVE file. A file that is not a readable WAVE file is not played and the
// call returns false, as the system does for a missing or broken sound.
#include <functional>
#include <string>
#include <vector>

#include "platform/messages/messages.h"
#include "platform/sync/sync.h"

namespace platform {

inline constexpr DWORD SND_SYNC = 0x0000;
inline constexpr DWORD SND_ASYNC = 0x0001;
inline constexpr DWORD SND_NODEFAULT = 0x0002;
inline constexpr DWORD SND_FILENAME = 0x00020000;

// True when the file could be started (SND_ASYNC returns at once).
bool PlaySound(const std::string& fileName, HWND wnd, DWORD flags);

// True when the file holds a RIFF "WAVE" header with a "fmt " chunk and a "data" chunk.
bool IsReadableWaveFile(const std::string& fileName);

// What a test sees instead of the loudspeaker: every call, with its answer.
struct PlayedSound {
  std::string fileName;
  DWORD flags;
  bool played;
};

// Replaces the output by a recorder while it lives; calls still check the file the same way.
class SoundRecorder {
 public:
  SoundRecorder();
  ~SoundRecorder();
  SoundRecorder(const SoundRecorder&) = delete;
  SoundRecorder& operator=(const SoundRecorder&) = delete;
  const std::vector<PlayedSound>& Calls() const { return calls_; }
  void Clear() { calls_.clear(); }

 private:
  friend bool PlaySound(const std::string&, HWND, DWORD);
  std::vector<PlayedSound> calls_;
};

}  // namespace platform
