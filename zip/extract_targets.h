#pragma once
// What one extraction batch learns about its destination and keeps for the next member: the
// destination folder, the folders already made and found free of links, which folders lie on
// removable drives, local-time conversions of member dates, and the names of the files new
// data is written to before it replaces an existing file.
#include <cstdint>
#include <ctime>
#include <time.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zip {

class TExtractTargets {
 public:
  // Forgets everything: a new batch may find the destination changed.
  void Reset();

  // The destination folder (absolute, no trailing '/') of base, made with its parents; ""
  // when it cannot be made.
  const std::string& Root(const std::string& base);

  // Makes root + "/" + relativeFolder ('/' separators, no trailing '/') with every missing
  // parent. A component that exists as a link or as something else than a folder is refused:
  // writing through it could land outside the destination. Returns "" when the folder is
  // ready, else the path that failed. Folders found ready are not looked at again.
  std::string PrepareFolder(const std::string& root, const std::string& relativeFolder);

  // Whether files of folder lie on a removable drive (asked once per folder).
  bool Removable(const std::string& folder);

  // The time of a DOS local date-time; the zone is read once per hour of dates.
  std::time_t TimeOf(std::uint32_t dos);

  // A folder made or met by the batch takes time once everything below it is written.
  void NoteFolderTime(const std::string& folder, const struct timespec& modified);
  void ApplyFolderTimes();

  // The process's file creation mask, read once per batch.
  unsigned Umask();

  // A new name in target's folder for data that will replace target; the caller creates it
  // exclusively and asks again when that name is taken.
  std::string TemporaryBeside(const std::string& target);

 private:
  std::string base_;
  std::string root_;
  bool rootReady_ = false;
  std::unordered_set<std::string> ready_;
  std::unordered_map<std::string, bool> removable_;
  std::unordered_map<std::uint32_t, std::time_t> hours_;
  std::vector<std::pair<std::string, struct timespec>> folderTimes_;
  unsigned counter_ = 0;
  long pid_ = 0;
  int umask_ = -1;
};

}  // namespace zip
