#pragma once
// Files for tests: a folder of their own, whole files read and written, and shell commands
// (the peer programs) run with their output.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under /tmp, removed with everything in it when the object goes, with the
// mode given: 0755 lets a second user's program run from it, 0700 makes it fit for a runtime
// folder.
class Folder {
 public:
  explicit Folder(mode_t mode = 0755);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries in the folder (not in its subfolders).
  std::vector<std::string> Files() const;

 private:
  std::string path_;
};

// The bytes of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// Writes data as the whole file (created or truncated).
void WriteFile(const std::string& path, const std::string& data);

// A shell command's exit code (-1 when it did not exit) and what it wrote on standard output
// and error.
struct CommandResult {
  int exitCode = -1;
  std::string output;
};
CommandResult RunCommand(const std::string& command);
// s quoted for the shell.
std::string Quote(const std::string& s);

}  // namespace testsupport
