#include "navigator/in_out_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/files.h"
#include "toolkit/syserror.h"

namespace navigator {

namespace {
// The operator sees which file failed and why, in French.
[[noreturn]] void Raise(int code, const std::string& fileName) {
  throw EInOutError(code, "Erreur E/S " + std::to_string(code) + " (" + toolkit::SysErrorMessage(code) + ") : " +
                              fileName);
}

// Takes back the part of a line that did get written, [start, end), so that the next line does
// not join it. Only while the file still ends with it: what another program appended after it
// is not ours to cut.
void TakeBack(int fd, off_t start, off_t end) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size == end) (void)!::ftruncate(fd, start);
}

// Removes the file this call made when not a byte of its line went in: a command file that
// appears, even empty, may be taken for a command by the program that reads it. Only while the
// name is still that file.
void Unmake(int fd, const std::string& fileName) {
  struct stat own {}, named {};
  if (::fstat(fd, &own) == 0 && own.st_size == 0 && ::stat(fileName.c_str(), &named) == 0 &&
      named.st_dev == own.st_dev && named.st_ino == own.st_ino)
    ::unlink(fileName.c_str());
}
}  // namespace

void AppendTextLine(const std::string& fileName, const std::string& text) {
  bool made = false;
  // A FIFO, a device or a socket under the file's name is refused, never waited on.
  int fd = platform::OpenRegularFile(fileName, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = platform::OpenRegularFile(fileName, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = platform::OpenRegularFile(fileName, O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) Raise(errno, fileName);
  const std::string line = text + "\r\n";
  off_t start = -1;  // where the line's first byte went
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      if (done > 0) TakeBack(fd, start, start + static_cast<off_t>(done));
      if (made) Unmake(fd, fileName);
      ::close(fd);
      Raise(code, fileName);
    }
    // Appending leaves the offset just after what was written.
    if (done == 0) start = ::lseek(fd, 0, SEEK_CUR) - n;
    done += static_cast<size_t>(n);
  }
  // A file system that reports a failed write only when the file is closed: the line is taken
  // back through a new handle. Linux has closed the handle even when interrupted, data written.
  if (::close(fd) != 0 && errno != EINTR) {
    const int code = errno;
    const int again = platform::OpenRegularFile(fileName, O_WRONLY | O_CLOEXEC);
    if (again >= 0) {
      TakeBack(again, start, start + static_cast<off_t>(done));
      if (made) Unmake(again, fileName);
      ::close(again);
    }
    Raise(code, fileName);
  }
}

}  // namespace navigator
