#pragma once
// The in-memory central directory of one open archive: its items, the end records, the archive
// comment and the size of any stub in front. Read when an archive opens (or rebuilt from local
// headers when it has no end record) and written back when it is committed or closed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zip/options.h"
#include "zip/records.h"
#include "zip/types.h"

namespace toolkit {
class TComponent;
class TStream;
}  // namespace toolkit

namespace zip {

struct TZipExtraBlock {
  std::uint16_t Id = 0;
  std::vector<std::uint8_t> Data;
};

// One archive member.
struct TDirItem {
  TCentralFileHeader Header;       // the fixed 46 bytes
  std::string Name;                // stored name, UTF-8, '/' separators
  std::string Reserved;            // copied with the item, otherwise unused
  std::string Comment;             // raw bytes
  std::vector<TZipExtraBlock> Extra;  // blocks other than Zip64, in the order read
  bool Zip64 = false;
  std::uint64_t UncompressedSize64 = 0;  // valid when the 32-bit field is 0xFFFFFFFF
  std::uint64_t CompressedSize64 = 0;
  std::uint64_t LocalHeaderOffset64 = 0;
  std::uint32_t DiskNumberStart32 = 0;   // valid when the 16-bit field is 0xFFFF
  bool Added = false;                    // made or changed by an add or update
  std::string Password;
  std::shared_ptr<toolkit::TStream> Source;  // data of a pending add; see OwnsStream
  bool OwnsStream = false;
  std::int64_t SourceStart = 0;
  bool Selected = false;
  std::string ExternalName;               // source file on disk
  std::uint8_t CompressionMode = 0;       // 0-9
  TZipProcessOperation Operation = poAdd;
  // The name's bytes as read from the archive and the name they were read as: an unchanged
  // name goes back byte for byte, so it keeps matching the local header's copy.
  std::string ReadRawName;
  std::string ReadName;
  // The modification time in UTC from a UT or NTFS extra block, when the archive has one.
  bool HasUtcTime = false;
  TUtcTime UtcTime;
  // A member of a rebuilt directory whose data could not be found whole.
  bool Unrecovered = false;

  // The effective values, whichever field holds them.
  std::uint64_t UncompressedSize() const {
    return Header.UncompressedSize == kEscape32 ? UncompressedSize64 : Header.UncompressedSize;
  }
  std::uint64_t CompressedSize() const {
    return Header.CompressedSize == kEscape32 ? CompressedSize64 : Header.CompressedSize;
  }
  std::uint64_t LocalHeaderOffset() const {
    return Header.LocalHeaderOffset == kEscape32 ? LocalHeaderOffset64 : Header.LocalHeaderOffset;
  }
  std::uint32_t DiskNumber() const {
    return Header.DiskNumberStart == kEscape16 ? DiskNumberStart32 : Header.DiskNumberStart;
  }
  // Store a value in the 32-bit field, or escape it into the 64-bit one (always when forced).
  void SetUncompressedSize(std::uint64_t v, bool forceZip64 = false);
  void SetCompressedSize(std::uint64_t v, bool forceZip64 = false);
  void SetLocalHeaderOffset(std::uint64_t v, bool forceZip64 = false);
  bool IsDirectory() const;
  // The item's Unix mode when its host is Unix and the high 16 bits carry one, else 0.
  std::uint32_t UnixMode() const;
};

// The item list; every index check raises EZipException with the native code given.
class TZipDirArray {
 public:
  TZipDirArray() = default;
  explicit TZipDirArray(const toolkit::TComponent* archiver) : archiver_(archiver) {}

  int Count() const { return static_cast<int>(items_.size()); }
  void SetCount(int n);
  void Clear();
  TDirItem GetItem(int index) const;                 // native 2
  void SetItem(int index, const TDirItem& item);     // native 1
  TDirItem* ItemPtr(int index);                      // native 3
  const TDirItem* ItemPtr(int index) const;
  void Delete(int index);                            // native 4
  void Assign(const TZipDirArray& other);
  void ClearSelection();
  int Add(TDirItem item);
  void Reserve(std::size_t n) { items_.reserve(n); }

 private:
  void Check(int index, int native) const;
  const toolkit::TComponent* archiver_ = nullptr;
  std::vector<TDirItem> items_;
};

// What the manager needs from its archiver.
struct TZipDirSettings {
  const toolkit::TComponent* Archiver = nullptr;  // names exceptions
  bool OEMFileNames = true;
  bool OpenCorruptedArchives = true;  // rebuild from local headers when there is no end record
  TZipSpanningMode SpanningMode = smNone;
  // Spanned archives: opens the volume given and returns its stream (the archive stream).
  std::function<toolkit::TStream*(TZipVolumeNumberInfo& volume)> SwitchVolume;
  // Spanned archives: writes a block across volumes, updating the stream and the volume.
  std::function<void(const void* data, std::int64_t size, toolkit::TStream*& stream, TZipVolumeNumberInfo& volume)>
      WriteAcrossVolumes;
};

class TZipDirManager {
 public:
  static constexpr std::int64_t kEndRecordSearchSize = 65600;
  static constexpr std::size_t kMaxNameBytes = 1000;

  TZipDirManager(toolkit::TStream* stream, TZipDirSettings settings, bool creating = false,
                 bool customStream = false);
  ~TZipDirManager();
  TZipDirManager(const TZipDirManager&) = delete;
  TZipDirManager& operator=(const TZipDirManager&) = delete;

  TZipDirArray& Items() { return items_; }
  TZipDirArray& PreviousItems() { return backup_; }
  toolkit::TStream* Stream() const { return stream_; }
  void SetStream(toolkit::TStream* s) { stream_ = s; }
  bool CustomStream() const { return customStream_; }
  const TZipDirSettings& Settings() const { return settings_; }
  TZipDirSettings& Settings() { return settings_; }
  TZipVolumeNumberInfo& Volume() { return volume_; }

  bool IsZip64() const { return zip64_; }
  const TEndOfCentralDir& EndRecord() const { return end_; }
  const TZip64EndOfCentralDir& Zip64EndRecord() const { return zip64End_; }
  const TZip64Locator& Zip64Locator() const { return locator_; }
  const std::string& Comment() const { return comment_; }
  void SetComment(const std::string& c) { comment_ = c; }
  std::int64_t StubSize() const { return stubSize_; }
  std::int64_t CentralDirOffset() const { return centralDirOffset_; }
  std::int64_t CentralDirSize() const { return centralDirSize_; }
  // Where the end record read last starts, and the Zip64 end record (-1 when there is none).
  std::int64_t EndRecordPosition() const { return endRecordPosition_; }
  std::int64_t Zip64EndPosition() const { return zip64EndPosition_; }
  bool Rebuilt() const { return rebuilt_; }
  // Native 48 when the data of two items, or of an item and the directory, overlap (a read
  // directory, not a rebuilt one).
  void RefuseOverlaps();
  // Whether the members the directory names lie one after the other from the end of any stub
  // up to the directory, each its local header, name, extra field, data and data descriptor:
  // no byte between them or before the directory that no member accounts for.
  bool MembersEndToEnd();
  // Whether the directory's headers fill the size its end records give, to the last byte.
  bool DirectoryFilled() const { return directoryFilled_; }

  void ResetDirectory();
  // Finds the end record from the end of the stream; fills the comment. Position -1 when absent.
  // Bytes after the record and its comment are passed over when its directory is right in
  // front of it where it says.
  bool FindEndRecord(TEndOfCentralDir& record, std::int64_t& position);
  bool CheckEndRecord();
  void ReadCentralDirectory();
  // Overwrites the directory found in the stream (or appends it when skipSearch or none is
  // found): truncates there, writes the headers, the Zip64 records when needed, the end record.
  void WriteCentralDirectory(bool skipSearch = false, toolkit::TStream* stream = nullptr);
  // Copies a stub file in front of an empty archive; native 47 when it exceeds firstVolumeLimit
  // (a positive limit only).
  void CopySFXStub(const std::string& stubFile, std::int64_t firstVolumeLimit = -1);

 private:
  void ReadItems(const std::vector<std::uint8_t>& dir, std::uint64_t count, bool countKnown);
  // Bytes of the data descriptor of item at pos (-1 when none there fits the directory's values).
  std::int64_t DescriptorLength(std::int64_t pos, const TDirItem& item, bool zip64Sizes);
  // Whether the directory an end record at pos describes starts where it says, right in front
  // of it (or of its Zip64 records).
  bool DirectoryInFront(std::int64_t pos, const TEndOfCentralDir& r);
  void DetectStubSize(std::int64_t recordPosition);
  void AddStubToOffsets();
  void RebuildDirectoryFromLocalHeaders();
  std::int64_t FindSignature(std::uint32_t signature, std::int64_t from, std::int64_t needAfter,
                             std::int64_t limit = -1);
  bool ReadAt(std::int64_t pos, void* buffer, std::int64_t count);
  [[noreturn]] void Damaged(int native = 48);

  toolkit::TStream* stream_;
  TZipDirSettings settings_;
  bool customStream_;
  TZipDirArray items_;
  TZipDirArray backup_;
  TZipVolumeNumberInfo volume_;
  bool zip64_ = false;
  TZip64Locator locator_;
  TZip64EndOfCentralDir zip64End_;
  TEndOfCentralDir end_;
  std::string comment_;
  std::int64_t stubSize_ = 0;
  bool rebuilt_ = false;
  bool directoryFilled_ = false;
  std::int64_t centralDirOffset_ = 0;
  std::int64_t centralDirSize_ = 0;
  std::int64_t endRecordPosition_ = -1;
  std::int64_t zip64EndPosition_ = -1;
  std::vector<std::uint8_t> scratch_;  // search windows
};

}  // namespace zip

namespace zip {

// "Version made by" of a new item whose external attributes carry a Unix mode: 2.0, host Unix.
constexpr std::uint16_t kVersionMadeByUnix = std::uint16_t(kHostUnix << 8 | 20);
// External attributes of a file for a new item: its DOS attributes (archive, 32, when it does
// not exist) and, in the high 16 bits, its Unix mode, so an extracted program stays executable.
std::uint32_t ExternalAttributesOfFile(const std::string& path);

}  // namespace zip
