#include "navigator/in_out_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "toolkit/syserror.h"

namespace navigator {

namespace {
// The operator sees which file failed and why, in French.
[[noreturn]] void Raise(int code, const std::string& fileName) {
  throw EInOutError(code, "Erreur E/S " + std::to_string(code) + " (" + toolkit::SysErrorMessage(code) + ") : " +
                              fileName);
}
}  // namespace

void AppendTextLine(const std::string& fileName, const std::string& text) {
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) Raise(errno, fileName);
  const std::string line = text + "\r\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      Raise(code, fileName);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) Raise(errno, fileName);
}

}  // namespace navigator
