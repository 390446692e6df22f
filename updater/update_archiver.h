#pragma once
// The archive component as the updater uses it: an archive without its directory is refused
// (an incomplete download is never taken for a complete one), and the archive is unpacked into
// a folder of its own where the first failure ends the work instead of asking.
#include <cstdint>
#include <map>
#include <string>

#include "toolkit/sysutils.h"
#include "zip/archiver.h"

namespace updater {

// The disk holding the program folder has no room left for the update.
class EDiskFull : public toolkit::Exception {
 public:
  explicit EDiskFull(const std::string& folder);
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
};

// The downloaded file is not the whole archive the server published: told as a failed download.
class EIncompleteDownload : public toolkit::Exception {
 public:
  using toolkit::Exception::Exception;
};

// Bytes that may still be written below path by this user; -1 when unknown.
std::int64_t FreeBytes(const std::string& path);
// Room that the files of an archive take on the disk of path: every item rounded up to the
// disk's block, a block per folder.
std::int64_t RoomNeeded(const zip::TZipBaseArchiver& archive, const std::string& path);

class TUpdateArchiver : public zip::TZipArchiver {
 public:
  explicit TUpdateArchiver(toolkit::TComponent* owner) : zip::TZipArchiver(owner) { openCorrupted_ = false; }
  // Opens FileName for reading as the downloaded update, which must be the whole file the
  // server published, nothing more and nothing less: the members its directory names, one after
  // the other from its first byte (an update is never self-extracting) up to the directory,
  // whose headers fill the size its end records give; then one end record (with its Zip64
  // records) and its comment, ending it. A transfer cut short may still end with an end record
  // (of an archive it carries); a body of unknown length has nothing else to be measured by.
  // Raises EIncompleteDownload otherwise, the archive closed.
  void OpenDownloaded();
  // Unpacks every item into folder, each one's size and CRC checked as it is written. Raises
  // EDiskFull when the disk has no room (before anything is written, or when the system says it
  // filled up on the way), otherwise the first item's failure with the system's reason when
  // there is one; what was unpacked stays for the caller.
  void Stage(const std::string& folder);
  // Where the files that carry no Unix mode (archives made on other systems) are unpacked,
  // relative to the folder as ExtractedPath gives it, with their DOS attributes.
  std::map<std::string, std::uint32_t> FilesWithoutMode() const;
  void DoOnProcessFileFailure(const std::string& fileName, zip::TZipProcessOperation operation, int nativeError,
                              int errorCode, const std::string& errorMessage, zip::TZipAction& action) override;

 private:
  bool WholeFile() const;

  bool staging_ = false;
  bool diskFull_ = false;
  std::string firstFailure_;
};

}  // namespace updater
