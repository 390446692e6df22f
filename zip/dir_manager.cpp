/*
 * Reads, checks and writes the central directory of a ZIP archive held in a stream. TDirItem keeps
 * each entry's 64-bit sizes and offset beside the 32-bit header fields, and escapes the header
 * fields whenever Zip64 is needed. TZipDirArray is an index-checked list of items that throws
 * EZipException with a per-call native code. TZipDirManager finds the end record and any Zip64
 * records, reads the directory (across volumes when spanning), parses the items and detects a
 * prepended stub; with no end record it rebuilds the items from local headers instead.
 * ReadCentralDirectory must run before RefuseOverlaps and MembersEndToEnd, which rely on the
 * centralDirOffset_, stubSize_ and rebuilt_ it sets, and WriteCentralDirectory replaces whatever
 * directory the stream already ends with.
 */
#include "zip/dir_manager.h"

#include <algorithm>
#include <cstring>

#include "platform/files/files.h"
#include "toolkit/classes.h"
#include "zip/codec.h"
#include "zip/exceptions.h"
#include "zip/name_encoding.h"

namespace zip {

// --- TDirItem -------------------------------------------------------------------------------

void TDirItem::SetUncompressedSize(std::uint64_t v, bool forceZip64) {
  // The 64-bit value is always kept; the header field holds kEscape32 whenever the value reaches
  // it or forceZip64 asks. For example 5,000,000,000 leaves the header at kEscape32 with Zip64
  // set, so the writer emits a Zip64 block. A value equal to kEscape32 is escaped too, because in
  // the header that value means "look in the Zip64 block". Zip64 is only ever set here, never
  // cleared.
  UncompressedSize64 = v;
  if (v >= kEscape32 || forceZip64) {
    Header.UncompressedSize = kEscape32;
    Zip64 = true;
  } else {
    Header.UncompressedSize = std::uint32_t(v);
  }
}

void TDirItem::SetCompressedSize(std::uint64_t v, bool forceZip64) {
  CompressedSize64 = v;
  if (v >= kEscape32 || forceZip64) {
    Header.CompressedSize = kEscape32;
    Zip64 = true;
  } else {
    Header.CompressedSize = std::uint32_t(v);
  }
}

// forceZip64 lets a caller keep an offset escaped even after it becomes small, so the Zip64 block
// goes on carrying it (AddStubToOffsets relies on this).
void TDirItem::SetLocalHeaderOffset(std::uint64_t v, bool forceZip64) {
  LocalHeaderOffset64 = v;
  if (v >= kEscape32 || forceZip64) {
    Header.LocalHeaderOffset = kEscape32;
    Zip64 = true;
  } else {
    Header.LocalHeaderOffset = std::uint32_t(v);
  }
}

bool TDirItem::IsDirectory() const {
  // A trailing slash in the name decides first, ahead of any attribute.
  if (!Name.empty() && Name.back() == '/') return true;
  // A Unix mode with a file type decides; the DOS byte beside it may be anything.
  const std::uint32_t type = UnixMode() & 0170000;
  // 0170000 masks the Unix file type and 0040000 is the directory type. A mode of 0100644 is a
  // regular file, so this returns false even if the DOS directory bit happens to be set.
  if (type != 0) return type == 0040000;
  // With no Unix type present, the DOS directory attribute bit 0x10 decides.
  return (Header.ExternalAttributes & 0x10) != 0;
}

std::uint32_t TDirItem::UnixMode() const {
  // The high byte of VersionMadeBy names the host. Only a Unix host stores the mode in the upper
  // 16 bits of the external attributes; any other host yields 0, which sends IsDirectory to the
  // DOS bit.
  if ((Header.VersionMadeBy >> 8) != kHostUnix) return 0;
  return Header.ExternalAttributes >> 16;
}

// --- TZipDirArray ---------------------------------------------------------------------------

void TZipDirArray::Check(int index, int native) const {
  // Each accessor passes its own native code, so the exception tells which kind of access went out
  // of range.
  if (index < 0 || index >= Count()) throw EZipException(native, archiver_);
}

void TZipDirArray::SetCount(int n) {
  // A count of zero or less also releases the capacity, not just the elements.
  if (n <= 0) {
    items_.clear();
    items_.shrink_to_fit();
    return;
  }
  // Growing appends default TDirItems; shrinking drops items from the tail.
  items_.resize(static_cast<std::size_t>(n));
}

void TZipDirArray::Clear() { items_.clear(); }

TDirItem TZipDirArray::GetItem(int index) const {
  Check(index, 2);
  // Returns a copy. ItemPtr gives direct access instead, and its pointer is only good until Add,
  // SetCount or Delete changes the vector.
  return items_[static_cast<std::size_t>(index)];
}

void TZipDirArray::SetItem(int index, const TDirItem& item) {
  Check(index, 1);
  items_[static_cast<std::size_t>(index)] = item;
}

TDirItem* TZipDirArray::ItemPtr(int index) {
  Check(index, 3);
  return &items_[static_cast<std::size_t>(index)];
}

const TDirItem* TZipDirArray::ItemPtr(int index) const {
  Check(index, 3);
  return &items_[static_cast<std::size_t>(index)];
}

void TZipDirArray::Delete(int index) {
  Check(index, 4);
  // Erasing moves every later item down one index, so indices held past this point shift.
  items_.erase(items_.begin() + index);  // an owned source stream goes with its last holder
}

void TZipDirArray::Assign(const TZipDirArray& other) {
  // The guard skips self-assignment.
  if (this != &other) items_ = other.items_;
}

void TZipDirArray::ClearSelection() {
  for (auto& i : items_) i.Selected = false;
}

int TZipDirArray::Add(TDirItem item) {
  items_.push_back(std::move(item));
  // The new item is always last, so its index is Count() - 1.
  return Count() - 1;
}

// --- TZipDirManager -------------------------------------------------------------------------

TZipDirManager::TZipDirManager(toolkit::TStream* stream, TZipDirSettings settings, bool creating, bool customStream)
    : stream_(stream),
      settings_(std::move(settings)),
      customStream_(customStream),
      items_(settings_.Archiver),
      backup_(settings_.Archiver) {
  // The archive starts with an empty item list and a zeroed end record; only a new archive marks
  // its volume as the first.
  ResetDirectory();
  if (creating) volume_.SetFirst(true);
}

TZipDirManager::~TZipDirManager() = default;

void TZipDirManager::ResetDirectory() {
  items_.SetCount(0);
  end_ = TEndOfCentralDir{};
}

void TZipDirManager::Damaged(int native) { throw EZipException(native, settings_.Archiver); }

bool TZipDirManager::ReadAt(std::int64_t pos, void* buffer, std::int64_t count) {
  // A negative position or count, a seek landing elsewhere, or a short read all report false
  // instead of throwing.
  if (pos < 0 || count < 0) return false;
  if (stream_->Seek(pos, toolkit::soBeginning) != pos) return false;
  return stream_->Read(buffer, count) == count;
}

bool TZipDirManager::FindEndRecord(TEndOfCentralDir& record, std::int64_t& position) {
  // comment_ is cleared even when no record is found; callers that must keep it save it first.
  comment_.clear();
  position = -1;
  const std::int64_t size = stream_->Size();
  const std::int64_t n = std::min(size, kEndRecordSearchSize);
  // A file shorter than one fixed end record cannot hold one.
  if (n < std::int64_t(kEndRecordSize)) return false;
  const std::int64_t base = size - n;
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(n));
  if (!ReadAt(base, buf.data(), n)) return false;
  // The record whose comment accounts for exactly the bytes that follow it is how writers end
  // an archive. Failing that, as other readers do, the last one whose comment fits and whose
  // directory lies right in front of it where it says: what follows is padding or a tool's.
  std::int64_t loose = -1;
  // The scan runs backwards from the last place a record could start, so records nearer the end of
  // the file are seen first.
  for (std::int64_t i = n - std::int64_t(kEndRecordSize); i >= 0; --i) {
    if (GetLE32(&buf[std::size_t(i)]) != kEndRecordSignature) continue;
    const TEndOfCentralDir r = TEndOfCentralDir::Unpack(&buf[std::size_t(i)]);
    // after counts the buffered bytes that follow this record's fixed part. A record with a
    // comment length of 10 and exactly 10 bytes after it matches at once; with 30 bytes after it,
    // it is only a loose candidate.
    const std::int64_t after = n - i - std::int64_t(kEndRecordSize);
    if (std::int64_t(r.CommentLength) == after) {
      loose = i;
      break;
    }
    // Only the first loose candidate found, the one latest in the file, is kept. The scan still
    // goes on towards the start in case an exact match lies there.
    if (loose < 0 && std::int64_t(r.CommentLength) < after && DirectoryInFront(base + i, r)) loose = i;
  }
  if (loose < 0) return false;
  record = TEndOfCentralDir::Unpack(&buf[std::size_t(loose)]);
  position = base + loose;
  // The comment lies inside the buffer, because the chosen record's CommentLength never exceeds
  // the bytes after it.
  comment_.assign(reinterpret_cast<const char*>(&buf[std::size_t(loose) + kEndRecordSize]), record.CommentLength);
  return true;
}

bool TZipDirManager::DirectoryInFront(std::int64_t pos, const TEndOfCentralDir& r) {
  // One volume only: the offsets of a spanned archive count on other volumes.
  if (r.DiskNumber != 0 || r.StartDiskNumber != 0) return false;
  std::uint64_t dirSize = r.CentralDirSize, dirOffset = r.CentralDirOffset, entries = r.TotalEntries;
  // front is where the directory must end: the end record itself, or the Zip64 end record when a
  // locator and record sit right before it.
  std::int64_t front = pos;
  std::uint8_t loc[kZip64LocatorSize], rec[kZip64EndRecordSize];
  const std::int64_t recPos = pos - std::int64_t(kZip64LocatorSize + kZip64EndRecordSize);
  if (recPos >= 0 && ReadAt(pos - std::int64_t(kZip64LocatorSize), loc, sizeof loc) &&
      GetLE32(loc) == kZip64LocatorSignature && ReadAt(recPos, rec, sizeof rec) &&
      GetLE32(rec) == kZip64EndRecordSignature) {
    const TZip64EndOfCentralDir z = TZip64EndOfCentralDir::Unpack(rec);
    dirSize = z.CentralDirSize;
    dirOffset = z.CentralDirOffset;
    entries = z.TotalEntries;
    front = recPos;
  }
  // The directory must end exactly at front. With front 1000 and size 200, the offset must be 800;
  // a size larger than front fails too.
  if (dirSize > std::uint64_t(front) || dirOffset != std::uint64_t(front) - dirSize) return false;
  // An empty directory must also have size zero.
  if (entries == 0) return dirSize == 0;
  std::uint8_t sig[4];
  // Otherwise a central header signature must start at the stated offset.
  return ReadAt(std::int64_t(dirOffset), sig, sizeof sig) && GetLE32(sig) == kCentralHeaderSignature;
}

bool TZipDirManager::CheckEndRecord() {
  // When nothing is found, end_ is left as FindEndRecord set it and endRecordPosition_ is -1; the
  // archive is still accepted if the settings allow corrupted archives.
  bool found = FindEndRecord(end_, endRecordPosition_);
  return found || settings_.OpenCorruptedArchives;
}

std::int64_t TZipDirManager::FindSignature(std::uint32_t signature, std::int64_t from, std::int64_t needAfter,
                                           std::int64_t limit) {
  constexpr std::int64_t kWindow = 65535;
  const std::int64_t size = stream_->Size();
  // A negative limit, or one past the end, means the whole stream.
  if (limit < 0 || limit > size) limit = size;
  // Windows start small and grow: the next header usually lies right where the search starts.
  std::int64_t window = 512;
  // scratch_ is grown once to the largest window and then reused by later calls.
  if (scratch_.size() < std::size_t(kWindow)) scratch_.resize(std::size_t(kWindow));
  std::int64_t pos = std::max<std::int64_t>(from, 0);
  while (pos + 4 <= limit) {
    std::int64_t n = std::min(window, limit - pos);
    if (!ReadAt(pos, scratch_.data(), n)) return -1;
    for (std::int64_t i = 0; i + 4 <= n; ++i) {
      // needAfter is checked against the stream's size, not against limit, so a header may extend
      // past limit.
      if (GetLE32(&scratch_[std::size_t(i)]) == signature && pos + i + needAfter <= size) return pos + i;
    }
    if (pos + n >= limit) break;
    // Consecutive windows overlap by 3 bytes. A 512-byte window at 0 is followed by one at 509, so
    // a signature starting at 510 is still read whole.
    pos += n - 3;  // a signature may straddle two windows
    // Window sizes run 512, 1024, 2048 and so on, capped at 65535.
    window = std::min(window * 2, kWindow);
  }
  return -1;
}

void TZipDirManager::ReadCentralDirectory() {
  // All state from an earlier read is reset, so the manager can read the directory again.
  ResetDirectory();
  stubSize_ = 0;
  zip64_ = false;
  rebuilt_ = false;
  directoryFilled_ = false;
  zip64EndPosition_ = -1;
  const bool spanning = settings_.SpanningMode != smNone;

  TEndOfCentralDir record;
  std::int64_t pos;
  if (!FindEndRecord(record, pos)) {
    // Spanned archives cannot be rebuilt from local headers; the exception is thrown instead.
    if (spanning) throw EZipException(44, settings_.Archiver);
    RebuildDirectoryFromLocalHeaders();
    // The rebuilt directory counts as empty and ending at the end of the file, so a later write
    // appends after every member.
    centralDirOffset_ = stream_->Size();
    centralDirSize_ = 0;
    return;
  }
  end_ = record;
  endRecordPosition_ = pos;

  // A locator can only sit in front of the end record if the file has room for it there.
  if (pos >= std::int64_t(kZip64LocatorSize)) {
    std::uint8_t loc[kZip64LocatorSize];
    if (ReadAt(pos - std::int64_t(kZip64LocatorSize), loc, sizeof loc) && GetLE32(loc) == kZip64LocatorSignature) {
      zip64_ = true;
      locator_ = TZip64Locator::Unpack(loc);
    }
  }
  if (zip64_) {
    // Where the writer puts it (right before the locator), else where the locator says.
    const std::int64_t locPos = pos - std::int64_t(kZip64LocatorSize);
    const std::int64_t candidates[] = {locPos - std::int64_t(kZip64EndRecordSize),
                                       locator_.EndRecordOffset > std::uint64_t(INT64_MAX)
                                           ? -1
                                           : std::int64_t(locator_.EndRecordOffset)};
    for (std::int64_t c : candidates) {
      std::uint8_t rec[kZip64EndRecordSize];
      // A candidate must end at or before the locator and carry the record's signature.
      if (c >= 0 && c + std::int64_t(kZip64EndRecordSize) <= locPos && ReadAt(c, rec, sizeof rec) &&
          GetLE32(rec) == kZip64EndRecordSignature) {
        zip64End_ = TZip64EndOfCentralDir::Unpack(rec);
        zip64EndPosition_ = c;
        break;
      }
    }
    if (zip64EndPosition_ < 0) {
      // A locator's signature without its record in front of an end record that needs none
      // is a stray one: the plain directory is read, as other readers do.
      const bool escaped = end_.DiskNumber == kEscape16 || end_.StartDiskNumber == kEscape16 ||
                           end_.EntriesOnDisk == kEscape16 || end_.TotalEntries == kEscape16 ||
                           end_.CentralDirSize == kEscape32 || end_.CentralDirOffset == kEscape32;
      // The end record has escaped fields, so it depends on Zip64 values that cannot be found, and
      // the archive is refused.
      if (escaped) throw EZipException(40, settings_.Archiver);
      zip64_ = false;
      locator_ = TZip64Locator{};
    }
  }

  // Volumes.
  std::int32_t first, last;
  if (zip64_) {
    first = std::int32_t(zip64End_.StartDiskNumber);
    // The locator counts volumes, so the last volume's index is TotalDisks - 1.
    last = std::int32_t(locator_.TotalDisks) - 1;
  } else {
    // Without Zip64, escaped volume numbers are read as 0.
    first = end_.StartDiskNumber == kEscape16 ? 0 : end_.StartDiskNumber;
    last = end_.DiskNumber == kEscape16 ? 0 : end_.DiskNumber;
  }
  // A TotalDisks of 0 would give -1; it is clamped to 0.
  if (last < 0) last = 0;
  volume_.SetLastNumber(last);
  volume_.SetNumber(first);
  // A caller's own stream is the whole archive: no volume to switch to.
  if (spanning && settings_.SwitchVolume && !customStream_) stream_ = settings_.SwitchVolume(volume_);

  const std::uint64_t dirSize = zip64_ ? zip64End_.CentralDirSize : end_.CentralDirSize;
  const std::uint64_t count = zip64_ ? zip64End_.TotalEntries : end_.TotalEntries;
  // 0xFFFF without Zip64 records: the count did not fit; the directory's size tells.
  const bool countKnown = zip64_ || end_.TotalEntries != kEscape16;
  std::int64_t dirOffset;
  // In a spanned archive the stored offset is relative to its own volume and is used as it stands.
  // Otherwise the directory is assumed to sit right before its end records, which also absorbs a
  // stub put in front of the archive.
  if (spanning) {
    std::uint64_t stored = zip64_ ? zip64End_.CentralDirOffset : end_.CentralDirOffset;
    if (stored > std::uint64_t(INT64_MAX)) Damaged();
    dirOffset = std::int64_t(stored);
  } else {
    const std::int64_t base = zip64_ ? zip64EndPosition_ : pos;
    if (dirSize > std::uint64_t(base)) Damaged();
    dirOffset = base - std::int64_t(dirSize);
    // Bytes between the directory and its end records (a stray record a tool put there): the
    // directory is where the record says, when it is found there and not right in front.
    const std::uint64_t stored = zip64_ ? zip64End_.CentralDirOffset : end_.CentralDirOffset;
    auto headerAt = [this](std::int64_t at) {
      std::uint8_t sig[4];
      return ReadAt(at, sig, sizeof sig) && GetLE32(sig) == kCentralHeaderSignature;
    };
    // Example: records at 1000 and a size of 200 give 800. If no header starts at 800 but one
    // starts at the stored 700, then 700 is used.
    if (dirSize > 0 && stored < std::uint64_t(dirOffset) && !headerAt(dirOffset) && headerAt(std::int64_t(stored)))
      dirOffset = std::int64_t(stored);
  }
  // Every header takes at least 46 bytes: a larger count is a lie, refused before allocating.
  if (countKnown && count > dirSize / kCentralHeaderSize) Damaged();

  std::vector<std::uint8_t> dir;
  if (!spanning) {
    dir.resize(static_cast<std::size_t>(dirSize));
    if (!ReadAt(dirOffset, dir.data(), std::int64_t(dirSize))) Damaged();
  } else {
    // The directory may run on over the following volumes.
    std::int64_t at = dirOffset;
    // The loop reads what the current volume still holds, then switches to the next volume and
    // continues from its offset 0.
    while (dir.size() < dirSize) {
      std::int64_t avail = stream_->Size() - at;
      std::int64_t want = std::int64_t(dirSize - dir.size());
      std::int64_t n = std::max<std::int64_t>(0, std::min(avail, want));
      std::size_t old = dir.size();
      dir.resize(old + std::size_t(n));
      if (n > 0 && !ReadAt(at, dir.data() + old, n)) Damaged();
      if (dir.size() < dirSize) {
        // The directory runs past the last volume, or no volume switch is possible.
        if (!settings_.SwitchVolume || customStream_ || volume_.Number() >= volume_.LastNumber()) Damaged();
        volume_.SetNumber(volume_.Number() + 1);
        stream_ = settings_.SwitchVolume(volume_);
        at = 0;
      }
    }
  }
  centralDirOffset_ = dirOffset;
  centralDirSize_ = std::int64_t(dirSize);
  // countKnown selects how ReadItems stops: by count (plus any headers beyond it), or by the
  // directory's byte size.
  ReadItems(dir, count, countKnown);

  // Stubs are detected only in single-volume archives, measured against the first end record in
  // the file.
  if (last == 0) DetectStubSize(zip64_ ? zip64EndPosition_ : pos);
}

// Members whose data overlap one another or the directory are refused: one compressed body
// named by a thousand entries would write a thousand times its size.
void TZipDirManager::RefuseOverlaps() {
  // A rebuilt directory took its offsets from headers it actually found, so there is nothing to
  // check.
  if (rebuilt_) return;
  const bool spanning = settings_.SpanningMode != smNone;
  struct Span {
    std::uint32_t disk;
    std::uint64_t start, end;
  };
  std::vector<Span> spans;
  spans.reserve(std::size_t(items_.Count()));
  for (int i = 0; i < items_.Count(); ++i) {
    const TDirItem& item = *items_.ItemPtr(i);
    const std::uint64_t start = item.LocalHeaderOffset();
    const std::uint64_t data = item.CompressedSize();
    // A span covers the fixed local header plus the data; the name and extra field are left out.
    // An end that would wrap past 64 bits is saturated to UINT64_MAX.
    const std::uint64_t end = start + kLocalHeaderSize + data < start ? UINT64_MAX : start + kLocalHeaderSize + data;
    spans.push_back({spanning ? item.DiskNumber() : 0u, start, end});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    // After sorting by volume and then start, only neighbours can overlap.
    return a.disk != b.disk ? a.disk < b.disk : a.start < b.start;
  });
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // Example: [0,150) followed by a span starting at 100 on the same volume is refused.
    if (i > 0 && spans[i].disk == spans[i - 1].disk && spans[i].start < spans[i - 1].end) Damaged();
    // In a single-volume archive no member may reach into the directory.
    if (!spanning && spans[i].end > std::uint64_t(centralDirOffset_)) Damaged();
  }
}

bool TZipDirManager::MembersEndToEnd() {
  // Returns true only when members, in offset order, fill every byte from the stub's end to the
  // directory with nothing left between them. Rebuilt and spanned archives never qualify.
  if (rebuilt_ || settings_.SpanningMode != smNone) return false;
  std::vector<const TDirItem*> order;
  order.reserve(std::size_t(items_.Count()));
  for (int i = 0; i < items_.Count(); ++i) order.push_back(items_.ItemPtr(i));
  std::sort(order.begin(), order.end(),
            [](const TDirItem* a, const TDirItem* b) { return a->LocalHeaderOffset() < b->LocalHeaderOffset(); });
  const std::uint64_t dirStart = std::uint64_t(centralDirOffset_);
  std::uint64_t at = std::uint64_t(stubSize_);
  for (const TDirItem* item : order) {
    // Any gap or overlap before this member ends the check.
    if (item->LocalHeaderOffset() != at) return false;
    std::uint8_t raw[kLocalHeaderSize];
    if (at + kLocalHeaderSize > dirStart || !ReadAt(std::int64_t(at), raw, sizeof raw)) return false;
    const TLocalFileHeader l = TLocalFileHeader::Unpack(raw);
    if (!l.Valid()) return false;
    const std::uint64_t extraAt = at + kLocalHeaderSize + l.NameLength;
    const std::uint64_t dataAt = extraAt + l.ExtraLength;
    // Written as a subtraction from dirStart so that a huge compressed size cannot overflow the
    // comparison.
    if (dataAt > dirStart || item->CompressedSize() > dirStart - dataAt) return false;
    at = dataAt + item->CompressedSize();
    if (l.Flags & kFlagDataDescriptor) {
      // The descriptor's sizes take 8 bytes each when the local header has a Zip64 block.
      bool zip64 = false;
      std::vector<std::uint8_t> extra(l.ExtraLength);
      if (!extra.empty() && !ReadAt(std::int64_t(extraAt), extra.data(), std::int64_t(extra.size()))) return false;
      // Each extra block is a 2-byte id and a 2-byte length followed by its data; the walk stops
      // once fewer than 4 bytes remain.
      for (std::size_t p = 0; p + 4 <= extra.size(); p += 4 + std::size_t(GetLE16(&extra[p + 2])))
        zip64 = zip64 || GetLE16(&extra[p]) == kZip64ExtraId;
      const std::int64_t n = DescriptorLength(std::int64_t(at), *item, zip64);
      if (n < 0 || std::uint64_t(n) > dirStart - at) return false;
      at += std::uint64_t(n);
    }
  }
  // The last member or descriptor must end exactly where the directory starts.
  return at == dirStart;
}

std::int64_t TZipDirManager::DescriptorLength(std::int64_t pos, const TDirItem& item, bool zip64Sizes) {
  // With or without its signature, sizes of 4 or 8 bytes: the form whose values are the
  // directory's, the one the local header announces tried first.
  for (const int width : {zip64Sizes ? 8 : 4, zip64Sizes ? 4 : 8}) {
    for (const bool signed_ : {true, false}) {
      const std::int64_t n = (signed_ ? 4 : 0) + 4 + 2 * width;
      std::uint8_t d[24];
      // A form that would reach into the directory, or that cannot be read, is skipped.
      if (pos + n > centralDirOffset_ || !ReadAt(pos, d, n)) continue;
      const std::uint8_t* p = d;
      if (signed_ && GetLE32(p) != kDataDescriptorSignature) continue;
      if (signed_) p += 4;
      const std::uint64_t compressed = width == 8 ? GetLE64(p + 4) : GetLE32(p + 4);
      const std::uint64_t uncompressed = width == 8 ? GetLE64(p + 4 + width) : GetLE32(p + 4 + width);
      // A form only matches if its CRC and both sizes all agree with the directory entry.
      if (GetLE32(p) == item.Header.Crc32 && compressed == item.CompressedSize() &&
          uncompressed == item.UncompressedSize())
        return n;
    }
  }
  return -1;
}

namespace {

constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

// More whole central headers follow at p.
bool MoreHeaders(const std::vector<std::uint8_t>& dir, std::size_t p) {
  // True only for a complete fixed header that starts with the central header signature.
  return p + kCentralHeaderSize <= dir.size() && GetLE32(&dir[p]) == kCentralHeaderSignature;
}

// The name of an item: UTF-8 when flag bit 11 says so; else the Unicode path extra block when
// it belongs to this very name (its CRC-32 of the stored bytes matches); else, from a Unix
// host, the stored bytes when they are valid UTF-8 (zip on Unix stores them so without any
// mark); else the code page.
std::string ItemName(const std::string& raw, const TCentralFileHeader& h, const std::vector<TZipExtraBlock>& extra,
                     bool oemFileNames) {
  if (!(h.Flags & kFlagUtf8)) {
    for (const TZipExtraBlock& b : extra) {
      // A usable Unicode path block has version 1, the CRC-32 of the stored name in bytes 1-4, and
      // at least one UTF-8 name byte after them.
      if (b.Id != kUnicodePathExtraId || b.Data.size() <= 5 || b.Data[0] != 1) continue;
      if (GetLE32(&b.Data[1]) != CodecCRC32(0, raw.data(), raw.size())) continue;
      std::string name(b.Data.begin() + 5, b.Data.end());
      if (IsValidUtf8(name)) return name;
    }
    // Plain ASCII names are left to DecodeStoredName, which handles them the same way under any
    // code page.
    if ((h.VersionMadeBy >> 8) == kHostUnix && !IsAscii(raw) && IsValidUtf8(raw)) return raw;
  }
  // Names flagged as UTF-8 also go to DecodeStoredName, together with their flags.
  return DecodeStoredName(raw, h.Flags, oemFileNames);
}

}  // namespace

void TZipDirManager::ReadItems(const std::vector<std::uint8_t>& dir, std::uint64_t count, bool countKnown) {
  const std::size_t size = dir.size();
  // Without a known count, the reserve is the largest number of headers the directory's size could
  // hold.
  items_.Reserve(countKnown ? std::size_t(count) : size / kCentralHeaderSize);
  std::size_t p = 0;
  // With a known count, headers are read until the count is reached and no further whole header
  // follows. Otherwise reading goes on until the directory's bytes run out.
  for (std::uint64_t n = 0; countKnown ? n < count || MoreHeaders(dir, p) : p < size; ++n) {
    // Headers past the count are read too (the count was written too low), as long as the
    // directory's size holds whole headers.
    if (p + kCentralHeaderSize > size) Damaged();
    TDirItem item;
    item.Header = TCentralFileHeader::Unpack(&dir[p]);
    if (!item.Header.Valid()) Damaged();
    p += kCentralHeaderSize;
    const TCentralFileHeader& h = item.Header;
    // The name, extra field and comment must all lie inside the directory.
    if (p + std::size_t(h.NameLength) + h.ExtraLength + h.CommentLength > size) Damaged();

    std::string raw(reinterpret_cast<const char*>(&dir[p]), h.NameLength);
    p += h.NameLength;

    // A field holding 0xFFFFFFFF without a Zip64 block to escape to means that very value.
    item.UncompressedSize64 = h.UncompressedSize;
    item.CompressedSize64 = h.CompressedSize;
    item.LocalHeaderOffset64 = h.LocalHeaderOffset;
    item.DiskNumberStart32 = h.DiskNumberStart;
    const std::size_t extraEnd = p + h.ExtraLength;
    while (p + 4 <= extraEnd) {
      std::uint16_t id = GetLE16(&dir[p]);
      // A block's length is clamped to what remains of the extra field, so an overstated length
      // cannot read past it.
      std::size_t bsize = std::min<std::size_t>(GetLE16(&dir[p + 2]), extraEnd - p - 4);
      p += 4;
      if (id == kZip64ExtraId) {
        TZip64Values v;
        // A Zip64 block holds only the fields that are escaped in the header, in a fixed order;
        // these flags tell ReadZip64Extra which fields are present.
        v.HasUncompressed = h.UncompressedSize == kEscape32;
        v.HasCompressed = h.CompressedSize == kEscape32;
        v.HasOffset = h.LocalHeaderOffset == kEscape32;
        v.HasDisk = h.DiskNumberStart == kEscape16;
        ReadZip64Extra(&dir[p], bsize, v);
        if (v.HasUncompressed) item.UncompressedSize64 = v.Uncompressed;
        if (v.HasCompressed) item.CompressedSize64 = v.Compressed;
        if (v.HasOffset) item.LocalHeaderOffset64 = v.Offset;
        if (v.HasDisk) item.DiskNumberStart32 = v.Disk;
        // The Zip64 block is not kept in Extra; WriteCentralDirectory builds it again from the
        // 64-bit values.
        item.Zip64 = true;
      } else {
        // The first block that yields a UTC time wins; every non-Zip64 block is kept so it can be
        // written back.
        if (!item.HasUtcTime) item.HasUtcTime = ReadUtcModTime(id, &dir[p], bsize, item.UtcTime);
        item.Extra.push_back({id, std::vector<std::uint8_t>(dir.begin() + std::ptrdiff_t(p),
                                                            dir.begin() + std::ptrdiff_t(p + bsize))});
      }
      p += bsize;
    }
    // Any tail of fewer than 4 bytes is skipped, so parsing resumes right after the extra field.
    p = extraEnd;
    item.Name = TruncateUtf8(ItemName(raw, h, item.Extra, settings_.OEMFileNames), kMaxNameBytes);
    std::replace(item.Name.begin(), item.Name.end(), '\\', '/');
    // ReadName and ReadRawName let the writer reuse the stored bytes exactly as long as the name
    // has not been changed.
    item.ReadName = item.Name;
    item.ReadRawName = std::move(raw);
    item.Comment.assign(reinterpret_cast<const char*>(&dir[p]), h.CommentLength);
    p += h.CommentLength;
    items_.Add(std::move(item));
  }
  // directoryFilled_ is true only when the headers used up every byte of the directory.
  directoryFilled_ = p == size;
}

void TZipDirManager::DetectStubSize(std::int64_t recordPosition) {
  // Bytes put in front of an archive (for example a self-extracting stub) leave every stored
  // offset short by their length. With no items at all, everything before the end records counts
  // as stub.
  if (items_.Count() == 0) {
    stubSize_ = recordPosition;
    return;
  }
  const TDirItem& first = *items_.ItemPtr(0);
  std::uint64_t start64 = first.LocalHeaderOffset();
  // An offset already at or past the directory gives no range to search.
  if (start64 >= std::uint64_t(centralDirOffset_)) return;
  const std::int64_t start = std::int64_t(start64);
  std::int64_t hit = start;
  for (;;) {
    // The search starts at the stored offset and looks for a local header matching the first item;
    // the match found is taken as that item's real position.
    hit = FindSignature(kLocalHeaderSignature, hit, std::int64_t(kLocalHeaderSize), centralDirOffset_);
    if (hit < 0) return;
    std::uint8_t raw[kLocalHeaderSize];
    if (ReadAt(hit, raw, sizeof raw)) {
      TLocalFileHeader l = TLocalFileHeader::Unpack(raw);
      const TCentralFileHeader& c = first.Header;
      bool nameFits = hit + std::int64_t(kLocalHeaderSize) + l.NameLength <= stream_->Size();
      // Sizes and CRC are only in the local header when no data descriptor follows.
      bool sizesComparable = !(l.Flags & kFlagDataDescriptor) && l.CompressedSize != kEscape32 &&
                             l.UncompressedSize != kEscape32;
      // Method, time, date and name length must match. CRC and sizes are compared only when the
      // local header actually holds them.
      bool same = nameFits && l.Method == c.Method && l.Time == c.Time && l.Date == c.Date &&
                  l.NameLength == c.NameLength &&
                  (!sizesComparable || (l.Crc32 == c.Crc32 && l.CompressedSize == c.CompressedSize &&
                                        l.UncompressedSize == c.UncompressedSize));
      // Folders and empty files share every other field: a stub that is an archive itself (or
      // an archive carried inside another) may hold one of the same date; the name tells.
      if (same && !first.ReadRawName.empty()) {
        std::string name(l.NameLength, '\0');
        same = ReadAt(hit + std::int64_t(kLocalHeaderSize), name.data(), l.NameLength) && name == first.ReadRawName;
      }
      if (same) break;
    }
    // A false hit moves the search on by one byte.
    hit += 1;
  }
  // Example: a stored offset of 0 and a match at 4096 give a stub of 4096, and every offset grows
  // by 4096.
  const std::int64_t shift = hit - start;
  if (shift > 0) {
    stubSize_ = shift;
    AddStubToOffsets();
  }
  // The stub is whatever lies in front of the first member.
  std::uint64_t lowest = UINT64_MAX;
  for (int i = 0; i < items_.Count(); ++i) lowest = std::min(lowest, items_.ItemPtr(i)->LocalHeaderOffset());
  // The final value is the lowest offset after any shift, capped at the directory's offset; it
  // overrides the shift stored above.
  stubSize_ = std::int64_t(std::min<std::uint64_t>(lowest, std::uint64_t(centralDirOffset_)));
}

void TZipDirManager::AddStubToOffsets() {
  // Every item moves, folders included: they have local headers too.
  for (int i = 0; i < items_.Count(); ++i) {
    TDirItem* item = items_.ItemPtr(i);
    // An offset that was escaped stays escaped, so its Zip64 block keeps carrying the shifted
    // value.
    item->SetLocalHeaderOffset(item->LocalHeaderOffset() + std::uint64_t(stubSize_),
                               item->Header.LocalHeaderOffset == kEscape32);
  }
}

void TZipDirManager::RebuildDirectoryFromLocalHeaders() {
  // rebuilt_ makes RefuseOverlaps and MembersEndToEnd skip this directory.
  rebuilt_ = true;
  const std::int64_t size = stream_->Size();
  std::int64_t hit = FindSignature(kLocalHeaderSignature, 0, std::int64_t(kLocalHeaderSize));
  // A stream with no local header signature anywhere is refused at once.
  if (hit < 0) throw EZipException(35, settings_.Archiver);
  while (hit >= 0) {
    // By default the next search starts 4 bytes on, past this header's signature.
    std::int64_t next = hit + 4;
    std::uint8_t raw[kLocalHeaderSize];
    if (!ReadAt(hit, raw, sizeof raw)) break;
    TLocalFileHeader l = TLocalFileHeader::Unpack(raw);
    // A hit whose compressed size is at least the file's size, or whose name is longer than 260
    // bytes, is taken as chance bytes and skipped.
    if (std::int64_t(l.CompressedSize) < size && l.NameLength <= 260) {
      TDirItem item;
      TCentralFileHeader& c = item.Header;
      // A local header has no made-by field, so the version needed is copied into it.
      c.VersionMadeBy = c.VersionNeeded = l.VersionNeeded;
      c.Flags = l.Flags;
      c.Method = l.Method;
      c.Time = l.Time;
      c.Date = l.Date;
      c.Crc32 = l.Crc32;
      c.CompressedSize = l.CompressedSize;
      c.UncompressedSize = l.UncompressedSize;
      item.CompressedSize64 = l.CompressedSize;  // taken literally unless a Zip64 block follows
      item.UncompressedSize64 = l.UncompressedSize;
      c.NameLength = l.NameLength;
      c.ExtraLength = 0;
      // These offsets are absolute positions in the file, so no stub shift applies.
      item.SetLocalHeaderOffset(std::uint64_t(hit));

      const std::int64_t namePos = hit + std::int64_t(kLocalHeaderSize);
      std::string name(l.NameLength, '\0');
      if (namePos + l.NameLength <= size && ReadAt(namePos, name.data(), l.NameLength)) {
        item.Name = TruncateUtf8(DecodeStoredName(name, l.Flags, settings_.OEMFileNames), kMaxNameBytes);
        std::replace(item.Name.begin(), item.Name.end(), '\\', '/');
      } else {
        item.Unrecovered = true;  // the file ends inside the name
      }
      const std::int64_t extraPos = namePos + l.NameLength;
      const std::int64_t dataStart = extraPos + l.ExtraLength;
      // The extra field is read only if it ends within the file.
      if (l.ExtraLength > 0 && dataStart <= size) {
        std::vector<std::uint8_t> extra(l.ExtraLength);
        if (ReadAt(extraPos, extra.data(), l.ExtraLength)) {
          for (std::size_t p = 0; p + 4 <= extra.size();) {
            std::uint16_t id = GetLE16(&extra[p]);
            std::size_t bsize = std::min<std::size_t>(GetLE16(&extra[p + 2]), extra.size() - p - 4);
            if (id == kZip64ExtraId) {
              TZip64Values v;
              v.HasUncompressed = l.UncompressedSize == kEscape32;
              v.HasCompressed = l.CompressedSize == kEscape32;
              ReadZip64Extra(&extra[p + 4], bsize, v);
              // Values from a Zip64 block are stored escaped, so the written directory carries a
              // Zip64 block for them.
              if (v.HasUncompressed) item.SetUncompressedSize(v.Uncompressed, true);
              if (v.HasCompressed) item.SetCompressedSize(v.Compressed, true);
            } else if (!item.HasUtcTime) {
              item.HasUtcTime = ReadUtcModTime(id, &extra[p + 4], bsize, item.UtcTime);
            }
            p += 4 + bsize;
          }
        }
      }
      if (l.Flags & kFlagDataDescriptor) {
        // The first descriptor whose size matches the bytes in front of it (plain or Zip64 form).
        std::int64_t d = dataStart;
        std::int64_t fallback = -1;
        for (;;) {
          d = FindSignature(kDataDescriptorSignature, d, std::int64_t(kDataDescriptorSize));
          if (d < 0) break;
          std::uint8_t dd[24] = {};
          std::int64_t avail = std::min<std::int64_t>(24, size - d);
          if (ReadAt(d, dd, avail)) {
            if (fallback < 0) fallback = d;
            // The plain form matches when its compressed size equals the distance from the data's
            // start to the descriptor. Example: data at 100 and a descriptor at 400 needs a size
            // of 300.
            if (GetLE32(dd + 8) == std::uint64_t(d - dataStart)) {
              c.Crc32 = GetLE32(dd + 4);
              item.SetCompressedSize(GetLE32(dd + 8));
              item.SetUncompressedSize(GetLE32(dd + 12));
              next = d + std::int64_t(kDataDescriptorSize);
              // -2 marks an exact match; fallback keeps the first readable descriptor in case none
              // matches.
              fallback = -2;
              break;
            }
            // The Zip64 form is tried only when all 24 bytes are in the file.
            if (avail >= 24 && GetLE64(dd + 8) == std::uint64_t(d - dataStart)) {
              c.Crc32 = GetLE32(dd + 4);
              item.SetCompressedSize(GetLE64(dd + 8), true);
              item.SetUncompressedSize(GetLE64(dd + 16), true);
              next = d + 24;
              fallback = -2;
              break;
            }
          }
          d += 1;
        }
        // With no exact match, the first descriptor found is read in its plain form.
        if (fallback >= 0) {
          std::uint8_t dd[kDataDescriptorSize];
          if (ReadAt(fallback, dd, sizeof dd)) {
            c.Crc32 = GetLE32(dd + 4);
            item.SetCompressedSize(GetLE32(dd + 8));
            item.SetUncompressedSize(GetLE32(dd + 12));
          }
        }
        // Without a descriptor the sizes and CRC are unknown: the data was cut off.
        if (fallback == -1) item.Unrecovered = true;
      } else if (dataStart + std::int64_t(item.CompressedSize()) <= size) {
        // Skip the member's data: a stored archive inside it is not ours to list.
        next = std::max(next, dataStart + std::int64_t(item.CompressedSize()));
      } else {
        item.Unrecovered = true;  // cut short
      }
      // A folder is what its name says, not an empty file.
      c.ExternalAttributes = item.IsDirectory() ? 0x10 : 0x20;
      items_.Add(std::move(item));
    }
    hit = FindSignature(kLocalHeaderSignature, next, std::int64_t(kLocalHeaderSize));
  }
  // Signatures by chance in a file that holds no member: not an archive.
  if (items_.Count() == 0) throw EZipException(35, settings_.Archiver);
}

void TZipDirManager::WriteCentralDirectory(bool skipSearch, toolkit::TStream* stream) {
  if (stream) stream_ = stream;
  // FindEndRecord clears comment_, so it is saved here and put back afterwards.
  const std::string keptComment = comment_;
  std::int64_t writePos = stream_->Size();
  if (!skipSearch) {
    TEndOfCentralDir r;
    std::int64_t p;
    if (FindEndRecord(r, p)) {
      // The old directory ends where its Zip64 records (if any) or its end record begin.
      std::int64_t base = p;
      std::uint64_t size = r.CentralDirSize;
      std::uint8_t loc[kZip64LocatorSize], rec[kZip64EndRecordSize];
      const std::int64_t recPos = p - std::int64_t(kZip64LocatorSize + kZip64EndRecordSize);
      if (recPos >= 0 && ReadAt(p - std::int64_t(kZip64LocatorSize), loc, sizeof loc) &&
          GetLE32(loc) == kZip64LocatorSignature && ReadAt(recPos, rec, sizeof rec) &&
          GetLE32(rec) == kZip64EndRecordSignature) {
        base = recPos;
        size = TZip64EndOfCentralDir::Unpack(rec).CentralDirSize;
      }
      // The new directory overwrites the old one from its start. If the stored size does not fit
      // in front of the records, writing starts at the records instead.
      writePos = size <= std::uint64_t(base) ? base - std::int64_t(size) : base;
    }
  }
  comment_ = keptComment;

  // Truncating drops the old directory and records before anything new is written.
  stream_->SetSize(writePos);
  stream_->Seek(writePos, toolkit::soBeginning);
  centralDirOffset_ = writePos;
  // The starting volume is taken before writing, because writing across volumes may move to a
  // later volume.
  const std::int64_t startDisk = std::max(volume_.Number(), 0);

  std::vector<std::uint8_t> buf;
  std::uint8_t fixed[kCentralHeaderSize];
  for (int i = 0; i < items_.Count(); ++i) {
    TDirItem& item = *items_.ItemPtr(i);
    TCentralFileHeader& h = item.Header;
    h.Signature = kCentralHeaderSignature;
    // The stored raw bytes are reused while the name is unchanged; otherwise the name is truncated
    // and encoded again.
    std::string rawName = !item.ReadRawName.empty() && item.Name == item.ReadName
                              ? item.ReadRawName
                              : EncodeStoredName(TruncateUtf8(item.Name, 0xFFFF), settings_.OEMFileNames, h.Flags);
    if (rawName.size() > 0xFFFF) rawName.resize(0xFFFF);
    if (item.Comment.size() > 0xFFFF) item.Comment.resize(0xFFFF);
    TZip64Values v;
    // Without a Zip64 block when read, a field of 0xFFFFFFFF holds its own value.
    v.HasUncompressed = item.Zip64 && h.UncompressedSize == kEscape32;
    v.HasCompressed = item.Zip64 && h.CompressedSize == kEscape32;
    v.HasOffset = item.Zip64 && h.LocalHeaderOffset == kEscape32;
    v.HasDisk = item.Zip64 && h.DiskNumberStart == kEscape16;
    v.Uncompressed = item.UncompressedSize64;
    v.Compressed = item.CompressedSize64;
    v.Offset = item.LocalHeaderOffset64;
    v.Disk = item.DiskNumberStart32;
    std::vector<std::uint8_t> zip64 = BuildZip64Extra(v);
    std::size_t extraLength = zip64.size();
    std::size_t kept = 0;
    // Extra blocks are kept in order until one would push the extra field past 0xFFFF bytes; that
    // block and every later one are dropped.
    for (; kept < item.Extra.size(); ++kept) {
      std::size_t add = 4 + item.Extra[kept].Data.size();
      if (extraLength + add > 0xFFFF || item.Extra[kept].Data.size() > 0xFFFF) break;
      extraLength += add;
    }
    h.NameLength = std::uint16_t(rawName.size());
    h.ExtraLength = std::uint16_t(extraLength);
    h.CommentLength = std::uint16_t(item.Comment.size());
    h.Pack(fixed);
    buf.insert(buf.end(), fixed, fixed + kCentralHeaderSize);
    buf.insert(buf.end(), rawName.begin(), rawName.end());
    buf.insert(buf.end(), zip64.begin(), zip64.end());
    for (std::size_t k = 0; k < kept; ++k) {
      std::uint8_t head[4];
      PutLE16(head, item.Extra[k].Id);
      PutLE16(head + 2, std::uint16_t(item.Extra[k].Data.size()));
      buf.insert(buf.end(), head, head + 4);
      buf.insert(buf.end(), item.Extra[k].Data.begin(), item.Extra[k].Data.end());
    }
    buf.insert(buf.end(), item.Comment.begin(), item.Comment.end());
  }
  if (settings_.SpanningMode != smNone && settings_.WriteAcrossVolumes) {
    if (!buf.empty()) settings_.WriteAcrossVolumes(buf.data(), std::int64_t(buf.size()), stream_, volume_);
  } else if (!buf.empty()) {
    stream_->WriteBuffer(buf.data(), std::int64_t(buf.size()));
  }
  // The bytes handed over, wherever the volumes put them.
  centralDirSize_ = std::int64_t(buf.size());

  const std::uint64_t count = std::uint64_t(items_.Count());
  const std::int64_t disk = std::max(volume_.Number(), 0);
  // Zip64 records are needed when any field of the end record would overflow or collide with its
  // escape value.
  const bool needZip64 = count >= kEscape16 || std::uint64_t(centralDirSize_) >= kEscape32 ||
                         std::uint64_t(centralDirOffset_) >= kEscape32 || disk > 0xFFFE || startDisk > 0xFFFE;
  if (needZip64) {
    zip64End_ = TZip64EndOfCentralDir{};
    zip64End_.EntriesOnDisk = count;
    zip64End_.TotalEntries = count;
    zip64End_.CentralDirSize = std::uint64_t(centralDirSize_);
    zip64End_.CentralDirOffset = std::uint64_t(centralDirOffset_);
    // The Zip64 end record follows the directory directly, and the locator that points to it
    // follows the record.
    std::int64_t recPos = stream_->Position();
    std::uint8_t rec[kZip64EndRecordSize];
    zip64End_.Pack(rec);
    locator_ = TZip64Locator{};
    locator_.EndRecordOffset = std::uint64_t(recPos);
    std::uint8_t loc[kZip64LocatorSize];
    locator_.Pack(loc);
    stream_->WriteBuffer(rec, sizeof rec);
    stream_->WriteBuffer(loc, sizeof loc);
    zip64EndPosition_ = recPos;
    zip64_ = true;
  } else {
    zip64_ = false;
    zip64EndPosition_ = -1;
  }
  if (comment_.size() > 0xFFFF) comment_.resize(0xFFFF);
  end_ = TEndOfCentralDir{};
  // Values too large for the end record are written as kEscape16 or kEscape32, which points
  // readers to the Zip64 record.
  end_.DiskNumber = disk > 0xFFFE ? kEscape16 : std::uint16_t(disk);
  end_.StartDiskNumber = startDisk > 0xFFFE ? kEscape16 : std::uint16_t(startDisk);
  end_.EntriesOnDisk = end_.TotalEntries = count >= kEscape16 ? kEscape16 : std::uint16_t(count);
  end_.CentralDirSize = std::uint64_t(centralDirSize_) >= kEscape32 ? kEscape32 : std::uint32_t(centralDirSize_);
  end_.CentralDirOffset =
      std::uint64_t(centralDirOffset_) >= kEscape32 ? kEscape32 : std::uint32_t(centralDirOffset_);
  end_.CommentLength = std::uint16_t(comment_.size());
  // The end record and its comment close the stream, the layout FindEndRecord matches exactly.
  endRecordPosition_ = stream_->Position();
  std::uint8_t e[kEndRecordSize];
  end_.Pack(e);
  stream_->WriteBuffer(e, sizeof e);
  if (!comment_.empty()) stream_->WriteBuffer(comment_.data(), std::int64_t(comment_.size()));
}

void TZipDirManager::CopySFXStub(const std::string& stubFile, std::int64_t firstVolumeLimit) {
  // The stream is emptied and then begins with the stub's bytes, so this comes before any member
  // is written. stubSize_ records the stub's length.
  toolkit::TFileStream stub(stubFile, toolkit::fmOpenRead | toolkit::fmShareDenyNone);
  const std::int64_t size = stub.Size();
  // In a spanned archive with a limit on its first volume, a stub larger than that limit is
  // refused.
  if (settings_.SpanningMode != smNone && firstVolumeLimit > 0 && size > firstVolumeLimit)
    throw EZipException(47, settings_.Archiver);
  stream_->SetSize(0);
  stream_->Seek(0, toolkit::soBeginning);
  if (size > 0) stream_->CopyFrom(stub, size);
  stubSize_ = size;
}

}  // namespace zip

namespace zip {

std::uint32_t ExternalAttributesOfFile(const std::string& path) {
  // Low bits hold the platform attributes and the upper half holds the low 16 bits of the Unix
  // mode. A file whose attributes cannot be read gets the archive attribute alone.
  std::uint32_t attributes = platform::GetFileAttributes(path);
  if (attributes == platform::INVALID_FILE_ATTRIBUTES) return platform::faArchive;
  return attributes | (platform::GetUnixMode(path) & 0xFFFF) << 16;
}

}  // namespace zip
