/*
 * Gives the codec tests a fake host, deterministic test data, and a tiny archive writer and reader
 * built around the codec. TestHost answers the codec's questions from public fields that the test
 * sets beforehand: the password, Zip64 mode, data limit, read volumes and canned password answers.
 * It also records every progress event and password prompt for later checks. ZipBuilder::Add
 * writes a local header, lets ZipCompressItem append the member, then rewrites that header in
 * place with the CRC and sizes the codec filled in. Finish, called after the last Add, appends the
 * central directory and end record. ReadCentral and Extract take such an archive apart again and
 * feed each member to ZipDecompressItem.
 */
#pragma once
// Helpers of the codec tests: a host that records what the codec reports, test data, a minimal
// archive writer around the codec's output (local headers, central directory, end record), and
// a way to run the peer programs that check the archives.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "toolkit/classes.h"
#include "zip/codec.h"
#include "zip/records.h"
#include "testsupport/files.h"
#include "testsupport/source_path.h"

namespace codectest {

// One recorded callback from the codec; overall events are stored with an empty fileName.
struct ProgressEvent {
  bool overall;  // false: file progress
  std::string fileName;
  double progress;
  zip::TZipProcessOperation operation;
  zip::TZipProgressPhase phase;
};

class TestHost : public zip::TZipCodecHost {
 public:
  // Starts with progress reporting switched on and one processed file in the batch state that the
  // codec reaches through BatchState.
  TestHost() { batch.ProgressEnabled = true; batch.ProcessedFileCount = 1; }
  zip::TZipBatchState& BatchState() override { return batch; }
  void DoOnFileProgress(const std::string& fileName, double progress, zip::TZipProcessOperation operation,
                        zip::TZipProgressPhase phase, bool& cancel) override {
    events.push_back({false, fileName, progress, operation, phase});
    // With cancelAtFileEvent at N (N >= 0), events 1 to N pass, and event N+1 and every later one
    // set cancel; e.g. N = 0 cancels the very first file event. Because && short-circuits,
    // fileEvents only counts while cancelling is armed.
    cancel = cancelAtFileEvent >= 0 && ++fileEvents > cancelAtFileEvent;
  }
  void DoOnOverallProgress(double progress, zip::TZipProcessOperation operation, zip::TZipProgressPhase phase,
                           bool& cancel) override {
    events.push_back({true, "", progress, operation, phase});
    cancel = false;
  }
  void DoOnPassword(const std::string& fileName, std::string& newPassword, bool& skipFile) override {
    // Each prompt is logged as "name:offered password", so a test can see which password the codec
    // proposed before the answer replaced it.
    passwordPrompts.push_back(fileName + ":" + newPassword);
    // Once the canned answers run out the file is skipped, so an empty answers list skips at the
    // first prompt.
    if (answers.empty()) {
      skipFile = true;
      return;
    }
    newPassword = answers.front();
    answers.erase(answers.begin());
    skipFile = false;
  }
  std::string Password() const override { return password; }
  void SetPassword(const std::string& p) override { password = p; }
  bool SuppressPasswordEvent() const override { return suppressPassword; }
  zip::TZip64Mode Zip64Mode() const override { return zip64; }
  std::uint64_t MemberDataLimit() const override { return dataLimit; }
  // Hands out the queued volumes in order, each rewound to its start; nullptr after the last one
  // means there is no further volume.
  toolkit::TStream* NextReadVolume() override {
    if (nextVolume >= volumes.size()) return nullptr;
    toolkit::TStream* s = volumes[nextVolume++];
    s->SetPosition(0);
    return s;
  }

  zip::TZipBatchState batch;
  std::vector<ProgressEvent> events;
  int cancelAtFileEvent = -1;  // cancel when the file progress event after this many comes
  int fileEvents = 0;
  std::vector<std::string> answers;  // what the password prompt answers, in turn; then skip
  std::vector<std::string> passwordPrompts;
  std::string password;
  bool suppressPassword = false;
  zip::TZip64Mode zip64 = zip::zmAuto;
  std::uint64_t dataLimit = UINT64_MAX;
  // Raw pointers the host never deletes; the test owns these streams and must keep them alive
  // while the codec reads.
  std::vector<toolkit::TStream*> volumes;
  std::size_t nextVolume = 0;
};

enum class DataKind { Text, Random, Zeros };

// Fills size bytes deterministically from seed, so the same kind, size and seed always give the
// same bytes. Zeros keeps the zero-initialised vector. Random takes the low byte of each mt19937
// draw. Text chains words picked from the table. Text is repetitive and compressible; Random has
// no pattern.
inline std::vector<std::uint8_t> MakeData(DataKind kind, std::size_t size, unsigned seed = 1) {
  std::vector<std::uint8_t> d(size);
  std::mt19937 rng(seed);
  static const char* words[] = {"appel ", "patient ", "client ", "rendez-vous ", "Orvela ", "secretariat\r\n",
                                "0142536475 ", "lundi ", "standard ", "urgence "};
  std::size_t i = 0;
  switch (kind) {
    case DataKind::Zeros:
      break;
    case DataKind::Random:
      for (auto& b : d) b = static_cast<std::uint8_t>(rng());
      break;
    case DataKind::Text:
      while (i < size) {
        const char* w = words[rng() % 10];
        // Copies the word up to its terminating NUL or until the buffer is full, so the last word
        // is cut off at size; e.g. 3 bytes left and a 6-character word keep only its first 3
        // characters.
        for (const char* p = w; *p && i < size; ++p) d[i++] = static_cast<std::uint8_t>(*p);
      }
      break;
  }
  return d;
}

// Copies the whole content, whatever the stream's current position.
inline std::vector<std::uint8_t> Bytes(toolkit::TMemoryStream& s) {
  return std::vector<std::uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// Replaces the content with d and rewinds, so the codec reads from the first byte; an empty d
// leaves an empty stream without calling Write.
inline void Put(toolkit::TMemoryStream& s, const std::vector<std::uint8_t>& d) {
  s.SetSize(0);
  if (!d.empty()) s.Write(d.data(), static_cast<std::int64_t>(d.size()));
  s.SetPosition(0);
}

// A minimal archive around codec output: members written one after the other with their local
// header (fixed up after compression, as the item writer does), then the central directory.
class ZipBuilder {
 public:
  // A member's name, its codec item as it stood after compression (or as read back from a
  // directory), and the offset of its local header in the archive.
  struct Entry {
    std::string name;
    zip::TZipCodecItem item;
    std::uint64_t offset;
  };

  // Compresses data as a new member; returns what the codec returned.
  bool Add(const std::string& name, const std::vector<std::uint8_t>& data, zip::TZipCodecItem item,
           zip::TZipCodecHost& host) {
    toolkit::TMemoryStream source;
    Put(source, data);
    item.FileName = name;
    // A non-empty password sets the encrypted flag, which both local header writes and the central
    // header copy.
    if (!item.Password.empty()) item.Flags |= zip::kFlagEncrypted;
    // A fixed time, so the headers do not depend on the clock.
    item.DosTime = 0x6000;
    // Each member starts at the current end of the archive; the offset is taken before anything is
    // written so a failure can be undone.
    const std::uint64_t offset = static_cast<std::uint64_t>(archive.Position());
    zip::TLocalFileHeader h = Header(name, item);
    // This first header carries the item's fields from before compression and only reserves space.
    // Its length depends solely on the fixed header size and the name, so the rewrite after
    // compression fits exactly over it.
    WriteHeader(h, name);
    const bool ok = zip::ZipCompressItem(source, archive, item, host);
    // On failure the archive is cut back to offset, dropping the placeholder header and any
    // partial data; entries is untouched and the next Add starts at the same place.
    if (!ok) {
      archive.SetSize(static_cast<std::int64_t>(offset));
      return false;
    }
    const std::int64_t end = archive.Position();
    // The codec has now filled in CRC and sizes: the header is rewritten over itself, then the
    // position returns to the end so the next member follows this one's data.
    archive.SetPosition(static_cast<std::int64_t>(offset));
    WriteHeader(Header(name, item), name);
    archive.SetPosition(end);
    entries.push_back({name, item, offset});
    return true;
  }

  // Central directory and end record; the archive's bytes are then complete.
  void Finish() {
    // Every size and offset is cast to 32 bits and the entry count to 16 bits, with no Zip64
    // record, so the builder expects small archives. Each central header is followed by its name
    // only, with no extra field or comment.
    const std::uint64_t dirStart = static_cast<std::uint64_t>(archive.Position());
    for (const Entry& e : entries) {
      zip::TCentralFileHeader c;
      c.VersionMadeBy = 20;
      c.VersionNeeded = 20;
      c.Flags = e.item.Flags;
      c.Method = e.item.Method;
      c.Time = e.item.DosTime;
      c.Date = 0x5A21;
      c.Crc32 = e.item.Crc32;
      c.CompressedSize = static_cast<std::uint32_t>(e.item.CompressedSize);
      c.UncompressedSize = static_cast<std::uint32_t>(e.item.UncompressedSize);
      c.NameLength = static_cast<std::uint16_t>(e.name.size());
      c.ExternalAttributes = 0x20;
      c.LocalHeaderOffset = static_cast<std::uint32_t>(e.offset);
      std::uint8_t raw[zip::kCentralHeaderSize];
      c.Pack(raw);
      archive.Write(raw, sizeof raw);
      archive.Write(e.name.data(), static_cast<std::int64_t>(e.name.size()));
    }
    const std::uint64_t dirEnd = static_cast<std::uint64_t>(archive.Position());
    zip::TEndOfCentralDir end;
    // A single disk, so the entries on this disk and the total are the same count.
    end.EntriesOnDisk = end.TotalEntries = static_cast<std::uint16_t>(entries.size());
    // The bytes written by the loop: kCentralHeaderSize plus the name length for each entry.
    end.CentralDirSize = static_cast<std::uint32_t>(dirEnd - dirStart);
    end.CentralDirOffset = static_cast<std::uint32_t>(dirStart);
    std::uint8_t raw[zip::kEndRecordSize];
    end.Pack(raw);
    archive.Write(raw, sizeof raw);
    centralDirOffset = dirStart;
  }

  void Save(const std::string& path) { archive.SaveToFile(path); }

  toolkit::TMemoryStream archive;
  std::vector<Entry> entries;
  std::uint64_t centralDirOffset = 0;

 private:
  // Both writes in Add go through this, so the placeholder and the final header have the same
  // layout and length.
  static zip::TLocalFileHeader Header(const std::string& name, const zip::TZipCodecItem& item) {
    zip::TLocalFileHeader h;
    h.VersionNeeded = 20;
    h.Flags = item.Flags;
    h.Method = item.Method;
    h.Time = item.DosTime;
    h.Date = 0x5A21;  // 2025-01-01
    h.Crc32 = item.Crc32;
    h.CompressedSize = static_cast<std::uint32_t>(item.CompressedSize);
    h.UncompressedSize = static_cast<std::uint32_t>(item.UncompressedSize);
    h.NameLength = static_cast<std::uint16_t>(name.size());
    return h;
  }
  // The packed fixed-size header followed by the raw name; no extra field is written, so member
  // data starts right after the name.
  void WriteHeader(const zip::TLocalFileHeader& h, const std::string& name) {
    std::uint8_t raw[zip::kLocalHeaderSize];
    h.Pack(raw);
    archive.Write(raw, sizeof raw);
    archive.Write(name.data(), static_cast<std::int64_t>(name.size()));
  }
};

// The members of an archive as its central directory lists them (no Zip64, no spanning).
inline std::vector<ZipBuilder::Entry> ReadCentral(toolkit::TMemoryStream& s, std::uint64_t* dirOffset = nullptr) {
  std::vector<ZipBuilder::Entry> out;
  const std::uint8_t* m = s.Memory();
  const std::int64_t size = s.Size();
  // Scans backwards one byte at a time, starting at the last position where a whole end record
  // fits, for the end-record signature; this steps over any archive comment. If no signature is
  // found the result is empty.
  std::int64_t at = size - static_cast<std::int64_t>(zip::kEndRecordSize);
  while (at >= 0 && zip::GetLE32(m + at) != zip::kEndRecordSignature) --at;
  if (at < 0) return out;
  const zip::TEndOfCentralDir end = zip::TEndOfCentralDir::Unpack(m + at);
  std::uint64_t p = end.CentralDirOffset;
  if (dirOffset) *dirOffset = p;
  // Each central header is followed by its name, extra field and comment; p moves past all three
  // to reach the next header.
  for (int i = 0; i < end.TotalEntries; ++i) {
    const zip::TCentralFileHeader c = zip::TCentralFileHeader::Unpack(m + p);
    ZipBuilder::Entry e;
    e.name.assign(reinterpret_cast<const char*>(m + p + zip::kCentralHeaderSize), c.NameLength);
    e.item.FileName = e.name;
    e.item.Method = c.Method;
    e.item.Flags = c.Flags;
    e.item.VersionNeeded = c.VersionNeeded;
    e.item.DosTime = c.Time;
    e.item.Crc32 = c.Crc32;
    e.item.CompressedSize = c.CompressedSize;
    e.item.UncompressedSize = c.UncompressedSize;
    // Marked as an extraction so the item can go straight to ZipDecompressItem.
    e.item.Operation = zip::poExtract;
    e.offset = c.LocalHeaderOffset;
    out.push_back(e);
    p += zip::kCentralHeaderSize + c.NameLength + c.ExtraLength + c.CommentLength;
  }
  return out;
}

// Extracts one member with the codec into out; returns what the codec returned.
inline bool Extract(toolkit::TMemoryStream& archive, const ZipBuilder::Entry& e, zip::TZipCodecHost& host,
                    toolkit::TMemoryStream& out) {
  // Empties out first, then hands the codec the archive positioned at the member's local header.
  out.SetSize(0);
  archive.SetPosition(static_cast<std::int64_t>(e.offset));
  return zip::ZipDecompressItem(archive, out, e.item, host);
}

using PeerResult = testsupport::CommandResult;
inline PeerResult RunPeer(const std::string& command) { return testsupport::RunCommand(command); }

// The fixture scripts beside this header.
inline std::string FixtureScript(const std::string& name) {
  return testsupport::SourcePath("zip/tests/fixtures/" + name);
}

using ScratchDir = testsupport::Folder;

}  // namespace codectest
