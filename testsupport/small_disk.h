#pragma once
// A small real file system for tests of full disks: a tmpfs mounted on a fresh folder under
// /tmp (the tests run as root) and unmounted, with its folder, when the object goes.
#include <string>

namespace testsupport {

class SmallDisk {
 public:
  // options: the tmpfs mount options ("size=1m", "size=1m,nr_inodes=64").
  explicit SmallDisk(const std::string& options);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  // Why it is not mounted ("" when it is): for the test's skip message.
  const std::string& Why() const { return why_; }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace testsupport
