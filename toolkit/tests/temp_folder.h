#pragma once
// A folder of its own for one test, removed with everything in it afterwards.
#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace toolkit_test {

class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/tktestXXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }
  // Names of the files in the folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> r;
    DIR* d = ::opendir(path_.c_str());
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") r.push_back(e->d_name);
    ::closedir(d);
    return r;
  }
 private:
  std::string path_;
};

}  // namespace toolkit_test
