#include "updater/update_archiver.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

#include "toolkit/syserror.h"
#include "zip/exceptions.h"
#include "zip/records.h"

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
bool NoRoom(int osError) { return osError == ENOSPC || osError == EDQUOT; }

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
  const std::int64_t free = FreeBytes(folder);
  if (free >= 0 && free < RoomNeeded(*this, folder)) throw EDiskFull(toolkit::IncludeTrailingPathDelimiter(folder));
  BaseDir = folder;
  staging_ = true;
  diskFull_ = false;
  firstFailure_.clear();
  try {
    ExtractFiles("*.*", 10431, "");
  } catch (const zip::EZipException& e) {
    staging_ = false;
    if (NoRoom(e.OsError())) throw EDiskFull(toolkit::IncludeTrailingPathDelimiter(folder));
    throw;
  } catch (...) {
    staging_ = false;
    throw;
  }
  staging_ = false;
  if (diskFull_) throw EDiskFull(toolkit::IncludeTrailingPathDelimiter(folder));
  if (!firstFailure_.empty()) throw toolkit::Exception(firstFailure_);
}

void TUpdateArchiver::OpenDownloaded() {
  try {
    OpenArchive(32);
  } catch (const zip::EZipException& e) {
    // No end record, or a directory that does not hold together: not what was published.
    throw EIncompleteDownload(e.Message());
  }
  if (!WholeFile()) {
    CloseArchive();
    throw EIncompleteDownload("l'archive reçue est incomplète");
  }
}

bool TUpdateArchiver::WholeFile() const {
  zip::TZipDirManager* dir = DirManager();
  if (!dir || dir->Rebuilt() || dir->StubSize() != 0 || dir->EndRecordPosition() < 0) return false;
  const zip::TEndOfCentralDir& end = dir->EndRecord();
  const std::int64_t size = dir->Stream()->Size();
  if (dir->EndRecordPosition() + std::int64_t(zip::kEndRecordSize) + end.CommentLength != size) return false;
  // One end record: a comment that carries another (or Zip64 records) is what a cut may leave.
  for (const std::uint32_t signature :
       {zip::kEndRecordSignature, zip::kZip64EndRecordSignature, zip::kZip64LocatorSignature}) {
    std::uint8_t bytes[4];
    zip::PutLE32(bytes, signature);
    if (dir->Comment().find(std::string(reinterpret_cast<const char*>(bytes), 4)) != std::string::npos) return false;
  }
  // The directory lies right in front of its end records, where they say it starts, and its
  // headers fill the size they give; every record counts the members it names.
  const std::uint64_t count = std::uint64_t(FileCount());
  std::int64_t front = dir->EndRecordPosition();
  std::uint64_t stored = end.CentralDirOffset, storedSize = end.CentralDirSize;
  if (end.DiskNumber != 0 || end.StartDiskNumber != 0) return false;
  if (dir->IsZip64()) {
    const zip::TZip64EndOfCentralDir& z = dir->Zip64EndRecord();
    const zip::TZip64Locator& locator = dir->Zip64Locator();
    front = dir->Zip64EndPosition();
    if (front < 0 || locator.EndRecordOffset != std::uint64_t(front) || locator.EndRecordDisk != 0 ||
        locator.TotalDisks != 1 || z.DiskNumber != 0 || z.StartDiskNumber != 0)
      return false;
    // The Zip64 record ends where its locator starts.
    if (z.RecordSize < zip::kZip64EndRecordSize - 12 ||
        z.RecordSize != std::uint64_t(dir->EndRecordPosition() - std::int64_t(zip::kZip64LocatorSize) - front - 12))
      return false;
    if (z.TotalEntries != count || z.EntriesOnDisk != count) return false;
    // The plain record holds each value too, or says it did not fit.
    auto agrees = [](std::uint64_t plain, std::uint64_t escape, std::uint64_t value) {
      return plain == escape || plain == value;
    };
    if (!agrees(end.TotalEntries, zip::kEscape16, count) || !agrees(end.EntriesOnDisk, zip::kEscape16, count) ||
        !agrees(end.CentralDirSize, zip::kEscape32, z.CentralDirSize) ||
        !agrees(end.CentralDirOffset, zip::kEscape32, z.CentralDirOffset))
      return false;
    stored = z.CentralDirOffset;
    storedSize = z.CentralDirSize;
  } else if (end.TotalEntries != count || end.EntriesOnDisk != count) {
    return false;
  }
  if (dir->CentralDirOffset() + dir->CentralDirSize() != front || stored != std::uint64_t(dir->CentralDirOffset()) ||
      storedSize != std::uint64_t(dir->CentralDirSize()) || !dir->DirectoryFilled())
    return false;
  // The members, from the first byte to the directory, one after the other.
  return dir->MembersEndToEnd();
}

std::map<std::string, std::uint32_t> TUpdateArchiver::FilesWithoutMode() const {
  std::map<std::string, std::uint32_t> out;
  for (int i = 0; i < FileCount(); ++i) {
    const zip::TDirItem item = Item(i);
    // Keyed as the file lands ("./ostrel" and "a//b" are "ostrel" and "a/b" once unpacked).
    if (!item.IsDirectory() && item.UnixMode() == 0) out[ExtractedPath(item.Name)] = item.Header.ExternalAttributes;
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
  // The engine passes on the system's reason for a write or a file it could not create: a
  // full disk is told apart from a damaged archive by it, never by the room that is left.
  if (firstFailure_.empty() && !diskFull_) {
    const int osError = LastFailureOsError();
    if (NoRoom(osError)) diskFull_ = true;
    else if (osError != 0) firstFailure_ = errorMessage + " (" + toolkit::SysErrorMessage(osError) + ")";
    else firstFailure_ = errorMessage;
  }
  // Nothing is installed unless everything could be unpacked: the rest need not be tried.
  action = zip::fxaAbort;
}

}  // namespace updater
