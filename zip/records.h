#pragma once
// The on-disk records of a ZIP archive, little-endian, packed and unpacked field by field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zip {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kDataDescriptorSize = 16;
constexpr std::size_t kEncryptionHeaderSize = 12;
constexpr std::size_t kZip64LocalExtraSize = 20;  // header (4) + two 64-bit sizes

constexpr std::uint16_t kVersionOEM = 20;         // 2.0, host MS-DOS
constexpr std::uint16_t kVersionNTFS = 0x0B14;    // 2.0, host NTFS
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint8_t kHostUnix = 3;              // high byte of "version made by"

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDirectory = 0x0002;  // what the engine writes for folder items
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kEscape32 = 0xFFFFFFFF;
constexpr std::uint16_t kEscape16 = 0xFFFF;

// --- little-endian access ------------------------------------------------------------------
inline std::uint16_t GetLE16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint32_t GetLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t GetLE64(const std::uint8_t* p) { return GetLE32(p) | std::uint64_t(GetLE32(p + 4)) << 32; }
inline void PutLE16(std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); }
inline void PutLE32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
inline void PutLE64(std::uint8_t* p, std::uint64_t v) {
  PutLE32(p, std::uint32_t(v));
  PutLE32(p + 4, std::uint32_t(v >> 32));
}

// --- records ----------------------------------------------------------------------------------
struct TLocalFileHeader {
  std::uint32_t Signature = kLocalHeaderSignature;
  std::uint16_t VersionNeeded = 0;
  std::uint16_t Flags = 0;
  std::uint16_t Method = 0;
  std::uint16_t Time = 0;
  std::uint16_t Date = 0;
  std::uint32_t Crc32 = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t UncompressedSize = 0;
  std::uint16_t NameLength = 0;
  std::uint16_t ExtraLength = 0;

  void Pack(std::uint8_t out[kLocalHeaderSize]) const;
  static TLocalFileHeader Unpack(const std::uint8_t in[kLocalHeaderSize]);
  bool Valid() const { return Signature == kLocalHeaderSignature; }
};

// The fixed 46 bytes of a central directory file header.
struct TCentralFileHeader {
  std::uint32_t Signature = kCentralHeaderSignature;
  std::uint16_t VersionMadeBy = 0;
  std::uint16_t VersionNeeded = 0;
  std::uint16_t Flags = 0;
  std::uint16_t Method = 0;
  std::uint16_t Time = 0;
  std::uint16_t Date = 0;
  std::uint32_t Crc32 = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t UncompressedSize = 0;
  std::uint16_t NameLength = 0;
  std::uint16_t ExtraLength = 0;
  std::uint16_t CommentLength = 0;
  std::uint16_t DiskNumberStart = 0;
  std::uint16_t InternalAttributes = 0;
  std::uint32_t ExternalAttributes = 0;
  std::uint32_t LocalHeaderOffset = 0;

  void Pack(std::uint8_t out[kCentralHeaderSize]) const;
  static TCentralFileHeader Unpack(const std::uint8_t in[kCentralHeaderSize]);
  bool Valid() const { return Signature == kCentralHeaderSignature; }
};

struct TEndOfCentralDir {
  std::uint32_t Signature = kEndRecordSignature;
  std::uint16_t DiskNumber = 0;
  std::uint16_t StartDiskNumber = 0;
  std::uint16_t EntriesOnDisk = 0;
  std::uint16_t TotalEntries = 0;
  std::uint32_t CentralDirSize = 0;
  std::uint32_t CentralDirOffset = 0;
  std::uint16_t CommentLength = 0;

  void Pack(std::uint8_t out[kEndRecordSize]) const;
  static TEndOfCentralDir Unpack(const std::uint8_t in[kEndRecordSize]);
  bool Valid() const { return Signature == kEndRecordSignature; }
};

struct TZip64EndOfCentralDir {
  std::uint32_t Signature = kZip64EndRecordSignature;
  std::uint64_t RecordSize = 44;  // size of the rest of the record
  std::uint16_t VersionMadeBy = kVersionZip64;
  std::uint16_t VersionNeeded = kVersionZip64;
  std::uint32_t DiskNumber = 0;
  std::uint32_t StartDiskNumber = 0;
  std::uint64_t EntriesOnDisk = 0;
  std::uint64_t TotalEntries = 0;
  std::uint64_t CentralDirSize = 0;
  std::uint64_t CentralDirOffset = 0;

  void Pack(std::uint8_t out[kZip64EndRecordSize]) const;
  static TZip64EndOfCentralDir Unpack(const std::uint8_t in[kZip64EndRecordSize]);
  bool Valid() const { return Signature == kZip64EndRecordSignature; }
};

struct TZip64Locator {
  std::uint32_t Signature = kZip64LocatorSignature;
  std::uint32_t EndRecordDisk = 0;
  std::uint64_t EndRecordOffset = 0;
  std::uint32_t TotalDisks = 1;

  void Pack(std::uint8_t out[kZip64LocatorSize]) const;
  static TZip64Locator Unpack(const std::uint8_t in[kZip64LocatorSize]);
  bool Valid() const { return Signature == kZip64LocatorSignature; }
};

struct TDataDescriptor {
  std::uint32_t Signature = kDataDescriptorSignature;
  std::uint32_t Crc32 = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t UncompressedSize = 0;

  void Pack(std::uint8_t out[kDataDescriptorSize]) const;
  static TDataDescriptor Unpack(const std::uint8_t in[kDataDescriptorSize]);
  bool Valid() const { return Signature == kDataDescriptorSignature; }
};

// --- Zip64 extended information ------------------------------------------------------------
// The values a Zip64 block carries; each is present only when the matching fixed field holds
// its escape value.
struct TZip64Values {
  bool HasUncompressed = false, HasCompressed = false, HasOffset = false, HasDisk = false;
  std::uint64_t Uncompressed = 0, Compressed = 0, Offset = 0;
  std::uint32_t Disk = 0;
};
// The whole block (ID 1, size, values in order); empty when no value is present.
std::vector<std::uint8_t> BuildZip64Extra(const TZip64Values& v);
// Reads the values asked for by the Has* flags, in order, while data remains; the flags of
// values the data did not reach are cleared. The disk number is the first two bytes of its slot.
void ReadZip64Extra(const std::uint8_t* data, std::size_t size, TZip64Values& v);
// The 20-byte block of a local header: ID 1, size 16, uncompressed size, compressed size.
void PackLocalZip64Extra(std::uint8_t out[kZip64LocalExtraSize], std::uint64_t uncompressed, std::uint64_t compressed);

// --- modification time in UTC ----------------------------------------------------------------
constexpr std::uint16_t kNtfsExtraId = 0x000A;
constexpr std::uint16_t kUnixTimeExtraId = 0x5455;  // "UT"
struct TUtcTime {
  std::int64_t Seconds = 0;  // since 1970
  std::uint32_t Nanoseconds = 0;
};
// The modification time of one extra block when it is a UT block that carries one, or an NTFS
// block with its times attribute.
bool ReadUtcModTime(std::uint16_t id, const std::uint8_t* data, std::size_t size, TUtcTime& time);

}  // namespace zip
