// Where the tests find the files kept beside them (fixture scripts, seed data).
#pragma once
#include <cstdlib>
#include <string>

namespace testsupport {

// A path below the source tree. The test main() always sets OSTREL_SOURCE_DIR, so this never
// depends on __FILE__, which a compiler cache may have made relative to a build folder.
inline std::string SourcePath(const std::string& relative) {
  const char* root = std::getenv("OSTREL_SOURCE_DIR");
  return std::string(root ? root : ".") + "/" + relative;
}

}  // namespace testsupport
