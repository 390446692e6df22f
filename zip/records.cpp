/*
 * Serializes each fixed ZIP record to and from a byte buffer, field by field at fixed offsets
 * through the GetLE/PutLE helpers. The layout therefore depends on neither struct padding nor host
 * byte order. Each Pack/Unpack pair mirrors the same offsets, and Unpack does not check the
 * signature, leaving that to Valid. The file also builds and reads the Zip64 extended-information
 * block and pulls a UTC modification time from UT or NTFS extra blocks.
 */
#include "zip/records.h"

namespace zip {

// The buffer must hold 30 bytes; the name and extra field that follow the header are written
// separately.
void TLocalFileHeader::Pack(std::uint8_t o[kLocalHeaderSize]) const {
  PutLE32(o + 0, Signature);
  PutLE16(o + 4, VersionNeeded);
  PutLE16(o + 6, Flags);
  PutLE16(o + 8, Method);
  PutLE16(o + 10, Time);
  PutLE16(o + 12, Date);
  PutLE32(o + 14, Crc32);
  PutLE32(o + 18, CompressedSize);
  PutLE32(o + 22, UncompressedSize);
  PutLE16(o + 26, NameLength);
  PutLE16(o + 28, ExtraLength);
}

// Values are taken as stored; 0xFFFFFFFF size escapes are left for the caller to resolve from the
// Zip64 block.
TLocalFileHeader TLocalFileHeader::Unpack(const std::uint8_t i[kLocalHeaderSize]) {
  TLocalFileHeader h;
  h.Signature = GetLE32(i + 0);
  h.VersionNeeded = GetLE16(i + 4);
  h.Flags = GetLE16(i + 6);
  h.Method = GetLE16(i + 8);
  h.Time = GetLE16(i + 10);
  h.Date = GetLE16(i + 12);
  h.Crc32 = GetLE32(i + 14);
  h.CompressedSize = GetLE32(i + 18);
  h.UncompressedSize = GetLE32(i + 22);
  h.NameLength = GetLE16(i + 26);
  h.ExtraLength = GetLE16(i + 28);
  return h;
}

// Same pattern over the 46-byte central header; the name, extra and comment that follow are not
// included.
void TCentralFileHeader::Pack(std::uint8_t o[kCentralHeaderSize]) const {
  PutLE32(o + 0, Signature);
  PutLE16(o + 4, VersionMadeBy);
  PutLE16(o + 6, VersionNeeded);
  PutLE16(o + 8, Flags);
  PutLE16(o + 10, Method);
  PutLE16(o + 12, Time);
  PutLE16(o + 14, Date);
  PutLE32(o + 16, Crc32);
  PutLE32(o + 20, CompressedSize);
  PutLE32(o + 24, UncompressedSize);
  PutLE16(o + 28, NameLength);
  PutLE16(o + 30, ExtraLength);
  PutLE16(o + 32, CommentLength);
  PutLE16(o + 34, DiskNumberStart);
  PutLE16(o + 36, InternalAttributes);
  PutLE32(o + 38, ExternalAttributes);
  PutLE32(o + 42, LocalHeaderOffset);
}

TCentralFileHeader TCentralFileHeader::Unpack(const std::uint8_t i[kCentralHeaderSize]) {
  TCentralFileHeader h;
  h.Signature = GetLE32(i + 0);
  h.VersionMadeBy = GetLE16(i + 4);
  h.VersionNeeded = GetLE16(i + 6);
  h.Flags = GetLE16(i + 8);
  h.Method = GetLE16(i + 10);
  h.Time = GetLE16(i + 12);
  h.Date = GetLE16(i + 14);
  h.Crc32 = GetLE32(i + 16);
  h.CompressedSize = GetLE32(i + 20);
  h.UncompressedSize = GetLE32(i + 24);
  h.NameLength = GetLE16(i + 28);
  h.ExtraLength = GetLE16(i + 30);
  h.CommentLength = GetLE16(i + 32);
  h.DiskNumberStart = GetLE16(i + 34);
  h.InternalAttributes = GetLE16(i + 36);
  h.ExternalAttributes = GetLE32(i + 38);
  h.LocalHeaderOffset = GetLE32(i + 42);
  return h;
}

// The 22 fixed bytes only; the archive comment of CommentLength bytes follows separately.
void TEndOfCentralDir::Pack(std::uint8_t o[kEndRecordSize]) const {
  PutLE32(o + 0, Signature);
  PutLE16(o + 4, DiskNumber);
  PutLE16(o + 6, StartDiskNumber);
  PutLE16(o + 8, EntriesOnDisk);
  PutLE16(o + 10, TotalEntries);
  PutLE32(o + 12, CentralDirSize);
  PutLE32(o + 16, CentralDirOffset);
  PutLE16(o + 20, CommentLength);
}

TEndOfCentralDir TEndOfCentralDir::Unpack(const std::uint8_t i[kEndRecordSize]) {
  TEndOfCentralDir r;
  r.Signature = GetLE32(i + 0);
  r.DiskNumber = GetLE16(i + 4);
  r.StartDiskNumber = GetLE16(i + 6);
  r.EntriesOnDisk = GetLE16(i + 8);
  r.TotalEntries = GetLE16(i + 10);
  r.CentralDirSize = GetLE32(i + 12);
  r.CentralDirOffset = GetLE32(i + 16);
  r.CommentLength = GetLE16(i + 20);
  return r;
}

// RecordSize counts the bytes after its own field, so the default 44 is 56 minus the first 12.
void TZip64EndOfCentralDir::Pack(std::uint8_t o[kZip64EndRecordSize]) const {
  PutLE32(o + 0, Signature);
  PutLE64(o + 4, RecordSize);
  PutLE16(o + 12, VersionMadeBy);
  PutLE16(o + 14, VersionNeeded);
  PutLE32(o + 16, DiskNumber);
  PutLE32(o + 20, StartDiskNumber);
  PutLE64(o + 24, EntriesOnDisk);
  PutLE64(o + 32, TotalEntries);
  PutLE64(o + 40, CentralDirSize);
  PutLE64(o + 48, CentralDirOffset);
}

TZip64EndOfCentralDir TZip64EndOfCentralDir::Unpack(const std::uint8_t i[kZip64EndRecordSize]) {
  TZip64EndOfCentralDir r;
  r.Signature = GetLE32(i + 0);
  r.RecordSize = GetLE64(i + 4);
  r.VersionMadeBy = GetLE16(i + 12);
  r.VersionNeeded = GetLE16(i + 14);
  r.DiskNumber = GetLE32(i + 16);
  r.StartDiskNumber = GetLE32(i + 20);
  r.EntriesOnDisk = GetLE64(i + 24);
  r.TotalEntries = GetLE64(i + 32);
  r.CentralDirSize = GetLE64(i + 40);
  r.CentralDirOffset = GetLE64(i + 48);
  return r;
}

void TZip64Locator::Pack(std::uint8_t o[kZip64LocatorSize]) const {
  PutLE32(o + 0, Signature);
  PutLE32(o + 4, EndRecordDisk);
  PutLE64(o + 8, EndRecordOffset);
  PutLE32(o + 16, TotalDisks);
}

TZip64Locator TZip64Locator::Unpack(const std::uint8_t i[kZip64LocatorSize]) {
  TZip64Locator r;
  r.Signature = GetLE32(i + 0);
  r.EndRecordDisk = GetLE32(i + 4);
  r.EndRecordOffset = GetLE64(i + 8);
  r.TotalDisks = GetLE32(i + 16);
  return r;
}

// Includes the optional signature, 16 bytes in all, with 32-bit sizes only.
void TDataDescriptor::Pack(std::uint8_t o[kDataDescriptorSize]) const {
  PutLE32(o + 0, Signature);
  PutLE32(o + 4, Crc32);
  PutLE32(o + 8, CompressedSize);
  PutLE32(o + 12, UncompressedSize);
}

TDataDescriptor TDataDescriptor::Unpack(const std::uint8_t i[kDataDescriptorSize]) {
  TDataDescriptor r;
  r.Signature = GetLE32(i + 0);
  r.Crc32 = GetLE32(i + 4);
  r.CompressedSize = GetLE32(i + 8);
  r.UncompressedSize = GetLE32(i + 12);
  return r;
}

std::vector<std::uint8_t> BuildZip64Extra(const TZip64Values& v) {
  // Example: uncompressed and offset present plus disk gives 2 × 8 + 4 = 20, so out is 24 bytes
  // with the 4-byte header.
  std::uint16_t size = std::uint16_t((v.HasUncompressed + v.HasCompressed + v.HasOffset) * 8 + (v.HasDisk ? 4 : 0));
  // Nothing present yields no block at all rather than an empty one.
  if (size == 0) return {};
  std::vector<std::uint8_t> out(4 + size);
  PutLE16(out.data(), kZip64ExtraId);
  PutLE16(out.data() + 2, size);
  std::uint8_t* p = out.data() + 4;
  // Values go in a fixed order, uncompressed, compressed, offset, disk, which ReadZip64Extra
  // follows.
  if (v.HasUncompressed) { PutLE64(p, v.Uncompressed); p += 8; }
  if (v.HasCompressed) { PutLE64(p, v.Compressed); p += 8; }
  if (v.HasOffset) { PutLE64(p, v.Offset); p += 8; }
  if (v.HasDisk) PutLE32(p, v.Disk);
  return out;
}

void ReadZip64Extra(const std::uint8_t* data, std::size_t size, TZip64Values& v) {
  std::size_t pos = 0;
  // Absent values do not move pos; a value the data cannot hold clears its flag and leaves the old
  // value in place.
  auto take64 = [&](bool& has, std::uint64_t& value) {
    if (!has) return;
    if (pos + 8 > size) { has = false; return; }
    value = GetLE64(data + pos);
    pos += 8;
  };
  take64(v.HasUncompressed, v.Uncompressed);
  take64(v.HasCompressed, v.Compressed);
  take64(v.HasOffset, v.Offset);
  if (v.HasDisk) {
    if (pos + 2 > size) v.HasDisk = false;
    else v.Disk = GetLE16(data + pos);
  }
}

// The size field 16 counts the two values, not the 4 header bytes.
void PackLocalZip64Extra(std::uint8_t out[kZip64LocalExtraSize], std::uint64_t uncompressed, std::uint64_t compressed) {
  PutLE16(out, kZip64ExtraId);
  PutLE16(out + 2, 16);
  PutLE64(out + 4, uncompressed);
  PutLE64(out + 12, compressed);
}

bool ReadUtcModTime(std::uint16_t id, const std::uint8_t* data, std::size_t size, TUtcTime& time) {
  if (id == kUnixTimeExtraId) {
    // Flags, then the times the flags name, modification first; unsigned, as other readers take it.
    if (size < 5 || !(data[0] & 1)) return false;
    // Read unsigned, so 0xFFFFFFFF gives 4294967295 seconds rather than -1.
    time.Seconds = std::int64_t(GetLE32(data + 1));
    time.Nanoseconds = 0;
    return true;
  }
  if (id != kNtfsExtraId || size < 4) return false;
  // Four reserved bytes, then tagged attributes; tag 1 holds modification, access and creation
  // times in 100 ns units since 1601.
  for (std::size_t p = 4; p + 4 <= size;) {
    const std::uint16_t tag = GetLE16(data + p), length = GetLE16(data + p + 2);
    p += 4;
    // A length running past the block ends the scan with false, so no read goes beyond size.
    if (length > size - p) return false;
    if (tag == 1 && length >= 8) {
      const std::uint64_t ticks = GetLE64(data + p);
      // Zero ticks are treated as no time recorded.
      if (ticks == 0) return false;
      constexpr std::int64_t kEpochSeconds = 11644473600LL;  // 1601 to 1970
      // Example: 116444736000000000 ticks is 11644473600 seconds, minus the epoch offset gives
      // Seconds 0.
      time.Seconds = std::int64_t(ticks / 10000000ULL) - kEpochSeconds;
      // The leftover ticks times 100 give nanoseconds, e.g. a remainder of 5 gives 500.
      time.Nanoseconds = std::uint32_t(ticks % 10000000ULL) * 100U;
      return true;
    }
    // Other tags are skipped by their length.
    p += length;
  }
  return false;
}

}  // namespace zip
