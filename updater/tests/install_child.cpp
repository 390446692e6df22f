// Test helper: installs an archive into a folder the way the updater does, and stops itself
// (SIGSTOP) at a chosen point so that the test can kill it there.
//   update_install_child ARCHIVE FOLDER unpack|move N
// "unpack N": stops when the N-th item starts to be unpacked; "move N": after the N-th move.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "updater/staged_install.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: update_install_child ARCHIVE FOLDER unpack|move N\n");
    return 2;
  }
  const std::string where = argv[3];
  const int n = std::atoi(argv[4]);
  updater::TUpdateArchiver archiver(nullptr);
  archiver.SetName("ZipArchiver1");
  archiver.FileName = argv[1];
  int started = 0;
  archiver.OnFileProgress = [&](zip::TZipBaseArchiver*, const std::string&, double, zip::TZipProcessOperation,
                                zip::TZipProgressPhase phase, bool&) {
    if (phase == zip::ppStart && where == "unpack" && ++started == n) ::raise(SIGSTOP);
  };
  archiver.OnProcessFileFailure = [](zip::TZipBaseArchiver*, const std::string&, zip::TZipProcessOperation, int,
                                     int, const std::string& message, zip::TZipAction& action) {
    std::fprintf(stderr, "%s\n", message.c_str());
    action = zip::fxaAbort;
  };
  try {
    archiver.OpenArchive(32);
    updater::TStagedInstall install(argv[2], archiver);
    install.AfterMove = [&](int moved) {
      if (where == "move" && moved == n) ::raise(SIGSTOP);
    };
    install.Run();
    updater::TStagedInstall::Complete(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
