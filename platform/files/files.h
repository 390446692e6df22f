#pragma once
// Files as the Windows-shaped code expects them: open and share modes (shares enforced within
// the process, Linux has none), attributes, MS-DOS date and time, temporary files, and one
// interface for drive type, free space, volume label and available memory.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace platform {

// --- open and share modes -----------------------------------------------------------------
// Low 2 bits: access; bits 4-6: share. fmCreate (low 16 bits of -1) creates or truncates.
constexpr std::uint32_t fmOpenRead = 0x0000;
constexpr std::uint32_t fmOpenWrite = 0x0001;
constexpr std::uint32_t fmOpenReadWrite = 0x0002;
constexpr std::uint32_t fmShareCompat = 0x0000;
constexpr std::uint32_t fmShareExclusive = 0x0010;
constexpr std::uint32_t fmShareDenyWrite = 0x0020;
constexpr std::uint32_t fmShareDenyRead = 0x0030;
constexpr std::uint32_t fmShareDenyNone = 0x0040;
constexpr std::uint32_t fmCreate = 0xFFFF;

constexpr int ERROR_FILE_NOT_FOUND = 2;
constexpr int ERROR_ACCESS_DENIED = 5;
constexpr int ERROR_SHARING_VIOLATION = 32;

// What one opener does and lets others do.
struct ShareAccess {
  bool read = false, write = false;            // access asked for
  bool shareRead = false, shareWrite = false;  // access left to other openers
};
// Decodes a file mode (fmCreate: read-write, no sharing; compat and exclusive share nothing).
ShareAccess ShareAccessOfMode(std::uint32_t mode);

using ShareToken = std::uint64_t;  // 0: none

struct ShareResult {
  ShareToken token = 0;
  int error = 0;  // ERROR_SHARING_VIOLATION when refused
  explicit operator bool() const { return token != 0; }
};

// Process-wide table of open files by canonical path. An open is granted when its access is
// allowed by every present opener's share and its share allows every present opener's access.
class ShareRegistry {
 public:
  static ShareResult Acquire(const std::string& path, const ShareAccess& access);
  static ShareResult Acquire(const std::string& path, std::uint32_t mode) {
    return Acquire(path, ShareAccessOfMode(mode));
  }
  static void Release(ShareToken token);  // unknown or 0 tokens are ignored
  static int OpenCount(const std::string& path);
  // Canonical form used as the key: the device and inode of the file's folder plus its name
  // (a link as the file is followed first); the real path where the folder cannot be read.
  static std::string CanonicalPath(const std::string& path);
};

// open(2) of path with flags (and mode when it creates), for a regular file only: a FIFO, a
// device or a socket is never waited on (no open that blocks until a peer comes) and is refused
// with ENXIO, a folder with EISDIR; a link is followed to what it names. The descriptor, or -1
// with errno set.
int OpenRegularFile(const std::string& path, int flags, unsigned mode = 0666);

// A file opened with a mode; the share is held until Close or destruction.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Returns 0 or an error number (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
  // ERROR_SHARING_VIOLATION, or the errno of the failed call).
  int Open(const std::string& path, std::uint32_t mode);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  std::int64_t Read(void* buffer, std::int64_t count);         // bytes read, -1 on error
  std::int64_t Write(const void* buffer, std::int64_t count);  // bytes written, -1 on error
  std::int64_t Seek(std::int64_t offset, int origin);          // 0 begin, 1 current, 2 end; -1 on error
  std::int64_t Size() const;
  bool SetSize(std::int64_t size);
  bool Flush();  // to the device
  int Handle() const { return fd_; }

 private:
  int fd_ = -1;
  ShareToken share_ = 0;
  std::string path_;
};

// --- attributes -------------------------------------------------------------------------------
constexpr std::uint32_t faReadOnly = 0x01;
constexpr std::uint32_t faHidden = 0x02;
constexpr std::uint32_t faSysFile = 0x04;
constexpr std::uint32_t faVolumeID = 0x08;
constexpr std::uint32_t faDirectory = 0x10;
constexpr std::uint32_t faArchive = 0x20;
constexpr std::uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Read-only when the owner may not write; faDirectory for folders; faArchive for other files.
std::uint32_t GetFileAttributes(const std::string& path);
// Only faReadOnly changes anything: it takes away or gives back the owner's write permission.
bool SetFileAttributes(const std::string& path, std::uint32_t attributes);
// Permission bits and file type (st_mode), 0 when the file does not exist.
std::uint32_t GetUnixMode(const std::string& path);
bool SetUnixMode(const std::string& path, std::uint32_t mode);  // permission bits only

// --- MS-DOS date and time (local time) ---------------------------------------------------------
// Packed as date << 16 | time: year-1980 (7 bits), month, day; hour, minute, second / 2.
struct DosFields {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// Clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58; odd seconds round down.
std::uint32_t EncodeDosDateTime(const DosFields& f);
// Out-of-range fields are brought into range (month 0 -> 1, day 31 of April -> 30, ...).
DosFields DecodeDosDateTime(std::uint32_t dos);
std::uint32_t TimeToDosDateTime(std::time_t t);
std::time_t DosDateTimeToTime(std::uint32_t dos);
std::uint32_t NowDosDateTime();
// Last-write time of a file in DOS form; 0xFFFFFFFF when it does not exist.
std::uint32_t FileAgeDos(const std::string& path);
bool SetFileDosDateTime(const std::string& path, std::uint32_t dos);

// --- temporary files ---------------------------------------------------------------------------
// $TMPDIR, else /tmp, with a trailing '/'.
std::string TempFolder();
// Creates a new empty file named prefix + unique part + ".tmp" in folder; "" on failure.
std::string CreateTempFile(const std::string& folder, const std::string& prefix);

// --- drives, volumes and memory --------------------------------------------------------------
enum class DriveType { Unknown = 0, NoRootDir = 1, Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual DriveType GetDriveType(const std::string& path) = 0;
  // Bytes the caller may still write on the file system of path; -1 when unknown.
  virtual std::int64_t FreeSpace(const std::string& path) = 0;
  virtual std::string VolumeLabel(const std::string& path) = 0;
  virtual bool SetVolumeLabel(const std::string& path, const std::string& label) = 0;
  virtual std::uint64_t AvailableMemory() = 0;  // physical memory available, bytes
};

// The real system: a removable device is one /sys/block/<dev>/removable marks so; tmpfs and
// ramfs are RAM disks, network file systems remote. Volume labels cannot be set.
class RealSystemInfo : public SystemInfo {
 public:
  DriveType GetDriveType(const std::string& path) override;
  std::int64_t FreeSpace(const std::string& path) override;
  std::string VolumeLabel(const std::string& path) override;
  bool SetVolumeLabel(const std::string& path, const std::string& label) override;
  std::uint64_t AvailableMemory() override;
};

// For tests: everything answers what it was told; paths under a removable prefix are removable.
class FakeSystemInfo : public SystemInfo {
 public:
  DriveType GetDriveType(const std::string& path) override;
  std::int64_t FreeSpace(const std::string& path) override;
  std::string VolumeLabel(const std::string& path) override { return label; }
  bool SetVolumeLabel(const std::string& path, const std::string& l) override;
  std::uint64_t AvailableMemory() override { return memory; }

  std::string removablePrefix;  // paths starting with it are removable
  DriveType otherType = DriveType::Fixed;
  std::int64_t freeSpace = std::int64_t(1) << 40;
  std::string label;
  bool labelWritable = true;
  int labelWrites = 0;
  std::uint64_t memory = std::uint64_t(1) << 32;
};

// The service the code calls; the real one unless a test installs another.
SystemInfo& System();
// Installs info (not owned) until the returned guard goes; nullptr restores the real one.
class SystemInfoOverride {
 public:
  explicit SystemInfoOverride(SystemInfo* info);
  ~SystemInfoOverride();
  SystemInfoOverride(const SystemInfoOverride&) = delete;
  SystemInfoOverride& operator=(const SystemInfoOverride&) = delete;
 private:
  SystemInfo* previous_;
};

}  // namespace platform
