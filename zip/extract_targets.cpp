/*
 * Keeps what one extraction batch learns about its destination so later members reuse it. Root
 * makes the destination folder and clears every cache when the base changes, and PrepareFolder
 * makes member folders one component at a time, remembering which ones proved to be real folders.
 * The time, removable-drive and umask lookups each keep their answers. Folder times are only
 * queued while the batch runs and are set by ApplyFolderTimes once the files inside are written.
 */
#include "zip/extract_targets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files/files.h"
#include "zip/stored_names.h"

namespace zip {

void TExtractTargets::Reset() {
  base_.clear();
  root_.clear();
  rootReady_ = false;
  ready_.clear();
  removable_.clear();
  hours_.clear();
  folderTimes_.clear();
  umask_ = -1;
}

void TExtractTargets::NoteFolderTime(const std::string& folder, const struct timespec& modified) {
  folderTimes_.emplace_back(folder, modified);
}

void TExtractTargets::ApplyFolderTimes() {
  for (const auto& [folder, modified] : folderTimes_) {
    // Both access and modification times take the member's time, and AT_SYMLINK_NOFOLLOW sets a
    // link's own times rather than those of its target.
    const struct timespec times[2] = {modified, modified};
    ::utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  folderTimes_.clear();
}

unsigned TExtractTargets::Umask() {
  if (umask_ >= 0) return unsigned(umask_);
  // Read where the kernel shows it, so the mask is never changed, even for a moment, under
  // other threads; the old way where that is missing.
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      // The field is octal, so a line reading "Umask: 0022" gives 022, and only the permission
      // bits are kept.
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        umask_ = int(value & 0777);
        break;
      }
    }
    std::fclose(f);
  }
  if (umask_ < 0) {
    // umask cannot be read without setting it, so a value is set and the old one is put straight
    // back.
    const mode_t old = ::umask(022);
    ::umask(old);
    umask_ = int(old & 0777);
  }
  return unsigned(umask_);
}

const std::string& TExtractTargets::Root(const std::string& base) {
  if (rootReady_ && base == base_) return root_;
  // A new base clears every cache, since folders found ready under the old root say nothing about
  // the new one.
  Reset();
  base_ = base;
  root_ = ExcludeTrailingSlash(ExpandPathInFolder(base, ""));
  bool made = false;
  try {
    made = ForceFolders(root_);
  } catch (...) {
    made = false;
  }
  rootReady_ = made;
  // On failure a static empty string is returned so the reference stays valid, and base_ is
  // cleared so the next call tries again.
  if (!made) {
    static const std::string none;
    base_.clear();
    return none;
  }
  return root_;
}

std::string TExtractTargets::PrepareFolder(const std::string& root, const std::string& relativeFolder) {
  if (relativeFolder.empty() || ready_.count(relativeFolder)) return "";
  // The deepest folder already known to be ready, then each component below it.
  std::size_t known = 0;
  // Scans parent prefixes from the deepest one. For "a/b/c" with "a" already ready, "a/b" is
  // checked first and then "a", so known becomes 2 and only "a/b" and "a/b/c" are made below.
  for (std::size_t slash = relativeFolder.rfind('/'); slash != std::string::npos && slash > 0;
       slash = relativeFolder.rfind('/', slash - 1)) {
    if (ready_.count(relativeFolder.substr(0, slash))) {
      known = slash + 1;
      break;
    }
  }
  std::size_t start = known;
  while (start <= relativeFolder.size()) {
    std::size_t slash = relativeFolder.find('/', start);
    if (slash == std::string::npos) slash = relativeFolder.size();
    if (slash > start) {
      const std::string prefix = relativeFolder.substr(0, slash);
      const std::string path = root + "/" + prefix;
      // mkdir reports EEXIST for any existing entry, symlinks included, and lstat does not follow
      // links, so a link to a folder is refused as well.
      if (::mkdir(path.c_str(), 0777) != 0) {
        if (errno != EEXIST) return path;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path;
      }
      ready_.insert(prefix);
    }
    start = slash + 1;
  }
  return "";
}

bool TExtractTargets::Removable(const std::string& folder) {
  auto it = removable_.find(folder);
  if (it != removable_.end()) return it->second;
  const bool removable = IsRemovableDrive(folder.empty() ? root_ : folder);
  removable_.emplace(folder, removable);
  return removable;
}

std::time_t TExtractTargets::TimeOf(std::uint32_t dos) {
  const platform::DosFields f = platform::DecodeDosDateTime(dos);
  const std::uint32_t hourKey = std::uint32_t(((f.year * 13 + f.month) * 32 + f.day) * 24 + f.hour);
  auto it = hours_.find(hourKey);
  if (it == hours_.end()) {
    platform::DosFields hour = f;
    hour.minute = hour.second = 0;
    it = hours_.emplace(hourKey, platform::DosDateTimeToTime(platform::EncodeDosDateTime(hour))).first;
  }
  // Only the start of the hour goes through the zone conversion, and minutes and seconds are added
  // as plain seconds: 14:37:20 is the 14:00 time plus 2240.
  return it->second + f.minute * 60 + f.second;
}

std::string TExtractTargets::TemporaryBeside(const std::string& target) {
  const auto slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  char name[64];
  if (pid_ == 0) pid_ = static_cast<long>(::getpid());
  std::snprintf(name, sizeof name, ".~x%ld-%u.part", pid_, ++counter_);
  return folder + name;
}

}  // namespace zip
