#include "updater/update_archiver.h"

#include <sys/statvfs.h>

#include "zip/exceptions.h"

namespace updater {

EDiskFull::EDiskFull(const std::string& folder)
    : toolkit::Exception("Mise à jour impossible : espace disque insuffisant dans " + folder), folder_(folder) {}

std::int64_t FreeBytes(const std::string& path) {
  struct statvfs s;
  if (::statvfs(path.c_str(), &s) != 0) return -1;
  // A file system that counts its inodes and has none left takes no new file either.
  if (s.f_files != 0 && s.f_favail == 0) return 0;
  return static_cast<std::int64_t>(s.f_bavail) * static_cast<std::int64_t>(s.f_frsize);
}

namespace {
std::int64_t BlockOf(const std::string& path) {
  struct statvfs s;
  if (::statvfs(path.c_str(), &s) != 0 || s.f_frsize == 0) return 4096;
  return static_cast<std::int64_t>(s.f_frsize);
}
}  // namespace

std::int64_t RoomNeeded(const zip::TZipBaseArchiver& archive, const std::string& path) {
  const std::int64_t block = BlockOf(path);
  std::int64_t room = 0;
  for (int i = 0; i < archive.FileCount(); ++i) {
    const zip::TDirItem item = archive.Item(i);
    const auto size = static_cast<std::int64_t>(item.UncompressedSize());
    room += item.IsDirectory() ? block : (size + block - 1) / block * block;
  }
  return room;
}

void TUpdateArchiver::Stage(const std::string& folder) {
  folder_ = folder;
  const std::int64_t free = FreeBytes(folder);
  if (free >= 0 && free < RoomNeeded(*this, folder)) throw EDiskFull(toolkit::IncludeTrailingPathDelimiter(folder));
  BaseDir = folder;
  staging_ = true;
  diskFull_ = false;
  firstFailure_.clear();
  try {
    ExtractFiles("*.*", 10431, "");
  } catch (...) {
    staging_ = false;
    throw;
  }
  staging_ = false;
  if (diskFull_) throw EDiskFull(toolkit::IncludeTrailingPathDelimiter(folder));
  if (!firstFailure_.empty()) throw toolkit::Exception(firstFailure_);
}

std::map<std::string, std::uint32_t> TUpdateArchiver::FilesWithoutMode() const {
  std::map<std::string, std::uint32_t> out;
  for (int i = 0; i < FileCount(); ++i) {
    const zip::TDirItem item = Item(i);
    if (!item.IsDirectory() && item.UnixMode() == 0) out[item.Name] = item.Header.ExternalAttributes;
  }
  return out;
}

void TUpdateArchiver::DoOnProcessFileFailure(const std::string& fileName, zip::TZipProcessOperation operation,
                                             int nativeError, int errorCode, const std::string& errorMessage,
                                             zip::TZipAction& action) {
  if (!staging_) {
    zip::TZipArchiver::DoOnProcessFileFailure(fileName, operation, nativeError, errorCode, errorMessage, action);
    return;
  }
  // The engine reports a write that found no room as a bad size or check sum (and removes the
  // partial file): the room left tells the two apart.
  if (firstFailure_.empty() && !diskFull_) {
    std::uint64_t size = 0;
    for (int i = 0; i < FileCount(); ++i) {
      const zip::TDirItem item = Item(i);
      std::string name = item.Name;
      for (char& c : name)
        if (c == '/') c = '\\';
      if (name == fileName) size = item.UncompressedSize();
    }
    const std::int64_t free = FreeBytes(folder_);
    const std::int64_t block = 4096;
    if (free >= 0 && free < static_cast<std::int64_t>(size) + block) diskFull_ = true;
    else firstFailure_ = errorMessage;
  }
  // Nothing is installed unless everything could be unpacked: the rest need not be tried.
  action = zip::fxaAbort;
}

}  // namespace updater
