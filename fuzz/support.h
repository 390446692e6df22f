#pragma once
// What the fuzz targets share: the Qt application the components need, a private scratch
// folder, a scripted TCP peer on loopback, and a guard that keeps every connection and name
// look-up of the code under test on that peer's address.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/classes.h"
#include "toolkit/exception.h"

namespace fuzzsupport {

// The address every server of the fuzz targets listens on.
constexpr const char* kPeerAddress = "127.0.0.19";

// Creates the Qt application (offscreen) once; call from LLVMFuzzerInitialize.
void StartApplication(int* argc, char*** argv);

// Loads the input into picture (any class with LoadFromStream); false when the class refuses it
// with one of the toolkit's exceptions, which is a correct answer to a bad file.
template <class Picture>
bool LoadPicture(Picture& picture, const std::uint8_t* data, std::size_t size) {
  toolkit::TMemoryStream in;
  in.WriteBuffer(data, std::int64_t(size));
  in.SetPosition(0);
  try {
    picture.LoadFromStream(in);
  } catch (const toolkit::Exception&) {
    return false;
  }
  return true;
}

// A scratch folder of this process (under $TMPDIR or /tmp), removed at exit; with a trailing '/'.
const std::string& ScratchFolder();
// Removes everything inside folder (not the folder itself).
void EmptyFolder(const std::string& folder);

// Runs messages until done() holds or about maxMs milliseconds have passed.
bool PumpUntil(const std::function<bool()>& done, int maxMs);

// A TCP server on kPeerAddress that answers each accepted connection from a script: after each
// read of the client's bytes it writes the next chunk; when the chunks are spent (or closeAfter
// says so) it closes the connection. It accepts at most maxConnections, then refuses by closing
// its listening socket. Every wait is bounded, so a silent client never holds it.
class ScriptedPeer {
 public:
  ScriptedPeer(std::vector<std::string> chunks, int maxConnections);
  ~ScriptedPeer();
  int Port() const { return port_; }
  int Connections() const { return connections_.load(); }
  // True once the peer has stopped accepting (the limit was reached or it was stopped).
  bool Finished() const { return finished_.load(); }
  // The bytes the client sent on all connections (for the targets that check them).
  std::string Received() const;

 private:
  void Run();
  int listenFd_ = -1;
  int stopFd_ = -1;
  int port_ = 0;
  int maxConnections_;
  std::vector<std::string> chunks_;
  std::atomic<int> connections_{0};
  std::atomic<bool> finished_{false};
  mutable std::mutex m_;
  std::string received_;
  std::thread thread_;
};

}  // namespace fuzzsupport
