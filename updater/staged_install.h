#pragma once
// Installs an update so that the program folder is never left half old, half new: every item
// is first unpacked into a work folder inside the program folder (same file system), then each
// file is moved into place with the file it replaces kept aside; any failure puts every kept
// file back. A journal written once everything is unpacked lets the next start finish (or
// undo) an install that was killed half-way.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "updater/update_archiver.h"

namespace updater {

// The work folder, inside the program folder: "new/" the unpacked items, "old/" the replaced
// files, "journal" the moves to make (present once "new/" is complete), "undo" present while
// the moves are being undone.
inline constexpr const char* kWorkFolder = ".ostrel-update";

enum class TRecovery {
  None,      // nothing was left over
  Cleared,   // an install stopped before any move: its unpacked files were removed
  Finished,  // an install stopped half-way was completed
  Undone,    // an install stopped half-way was undone
  Failed,    // what was left over could not be finished nor undone (kept for the next try)
};

class TStagedInstall {
 public:
  // folder: the program folder; archiver: the archive to install, open.
  TStagedInstall(std::string folder, TUpdateArchiver& archiver);

  // Unpacks, then moves every file into place. A move that fails is offered to the operator
  // again through the archiver's failure event (Retry); otherwise the folder is put back as it
  // was and the failure raised (EDiskFull when the disk is full). The replaced files are kept
  // until Complete.
  void Run();

  // After Run: writes the installed files out to the disk, then removes the kept ones and the
  // work folder. Until then an install cut short by a power loss is undone at the next start
  // (a file shorter than unpacked is not taken as installed). Done once the navigator is
  // running again, so the operator does not wait for it.
  static void Complete(const std::string& folder);

  // Observer of the moves: called after each file moved into place, with the number moved so
  // far. The updater sets none; a test sets it to cut an install short at a chosen file.
  std::function<void(int moved)> AfterMove;

  // Finishes or undoes what an install left in folder when it was stopped.
  static TRecovery Recover(const std::string& folder);

  struct Entry {
    bool directory = false;
    bool existed = false;  // something stood at this path before the install
    std::int64_t size = 0;  // of a file, as unpacked
    std::string path;      // relative, '/' separators
  };

 private:
  std::string folder_;
  TUpdateArchiver& archiver_;
};

}  // namespace updater
