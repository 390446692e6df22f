#pragma once
// Names that are not regular files, for the tests of what the programs do with them: a FIFO
// that nobody reads and a Unix socket bound at a path.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// While the test runs, every generous while (20 s), opens the FIFO at path at both ends, puts
// lines in it and keeps a reading end that takes away what was written, so that a program that
// waits on the FIFO (to open it, to read from it or to write to it) fails the test instead of
// hanging it.
class FifoRescue {
 public:
  explicit FifoRescue(const std::string& path);
  ~FifoRescue();
  FifoRescue(const FifoRescue&) = delete;
  FifoRescue& operator=(const FifoRescue&) = delete;
  // True once the reading end had to be opened: something waited on the FIFO.
  bool Rescued();

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  int fd_ = -1;
  std::thread thread_;
};

// A listening Unix socket bound at path; the socket closes (its file stays) with the object.
class SocketFile {
 public:
  explicit SocketFile(const std::string& path);
  ~SocketFile();
  SocketFile(const SocketFile&) = delete;
  SocketFile& operator=(const SocketFile&) = delete;
  bool Ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace testsupport
