/*
 * Makes a fresh /tmp folder, mounts a tmpfs there with the given options, recording why on
 * failure; the destructor undoes both.
 */
#include "testsupport/small_disk.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {

SmallDisk::SmallDisk(const std::string& options) {
  char t[] = "/tmp/smalldiskXXXXXX";
  if (!::mkdtemp(t)) throw std::runtime_error("no folder for a small disk can be made in /tmp");
  path_ = t;
  mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (!mounted_) why_ = "mounting a tmpfs failed (" + std::string(std::strerror(errno)) + "; it needs root)";
}

SmallDisk::~SmallDisk() {
  // A lazy unmount (MNT_DETACH) goes through even while files on the disk are still open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  ::rmdir(path_.c_str());
}

}  // namespace testsupport
