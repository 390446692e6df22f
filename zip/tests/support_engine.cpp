/*
 * Implements the test support: fixture paths, the Python interpreter, and direct writing and
 * reading of archives through the engine's own records, cipher and directory manager.
 * WriteStoredArchive lays out each member, always with the stored method, as a local header, then
 * the name, then an optional Zip64 local block, then an optional encryption header, then the data.
 * It registers the matching central item with a TZipDirManager, which then writes the directory
 * and end record. ReadArchive lets the manager parse a file's directory and copies out the items
 * and the facts it found. MemberBytes follows an item's local header to its stored bytes.
 */
#include "support_engine.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testsupport/source_path.h"
#include "toolkit/classes.h"
#include "zip/crc32.h"
#include "zip/crypt.h"
#include "zip/name_encoding.h"

namespace fs = std::filesystem;

namespace ziptest {

std::string FixtureScript(const std::string& name) {
  return testsupport::SourcePath("zip/tests/fixtures/" + name);
}

std::string Python() { return "/usr/bin/python3"; }

void WriteStoredArchive(const std::string& file, const std::vector<TestMember>& members, const std::string& comment,
                        bool oemFileNames, bool* zip64) {
  toolkit::TFileStream out(file, toolkit::fmCreate);
  zip::TZipDirSettings settings;
  settings.OEMFileNames = oemFileNames;
  zip::TZipDirManager dir(&out, settings, true);
  for (const auto& m : members) {
    zip::TDirItem item;
    item.Name = m.name;
    zip::TCentralFileHeader& h = item.Header;
    const bool encrypted = !m.password.empty();
    // A directory takes the directory flag; otherwise a non-empty password sets the encryption
    // flag.
    h.Flags = m.directory ? zip::kFlagDirectory : encrypted ? zip::kFlagEncrypted : 0;
    h.Method = zip::kMethodStored;
    h.Time = m.dosTime;
    h.Date = m.dosDate;
    // CRC-32 of the plain data in the usual convention: start from all ones and invert the result.
    // Directories get 0.
    h.Crc32 = m.directory ? 0 : ~zip::UpdateCRC32(0xFFFFFFFF, m.data.data(), m.data.size());
    h.ExternalAttributes = m.directory ? 0x10 : 0x20;
    // The version follows the name encoding. A Unix mode replaces it with the Unix host in the
    // high byte over version 20, and forced Zip64 then overrides both; the last assignment wins.
    std::uint16_t version = oemFileNames ? zip::kVersionOEM : zip::kVersionNTFS;
    if (m.unixMode) {
      version = std::uint16_t(zip::kHostUnix << 8 | 20);
      // The Unix mode goes in the top 16 bits of the external attributes, above the DOS attribute
      // bits.
      h.ExternalAttributes |= m.unixMode << 16;
    }
    if (m.forceZip64) version = zip::kVersionZip64;
    h.VersionMadeBy = h.VersionNeeded = version;
    // Stored data keeps its size, so the compressed size is the data size plus the encryption
    // header when a password is given.
    const std::uint64_t compressed = m.data.size() + (encrypted ? zip::kEncryptionHeaderSize : 0);
    // Forcing Zip64 escapes the sizes for files only, while the local header offset is escaped for
    // directories as well.
    item.SetUncompressedSize(m.data.size(), m.forceZip64 && !m.directory);
    item.SetCompressedSize(compressed, m.forceZip64 && !m.directory);
    item.SetLocalHeaderOffset(std::uint64_t(out.Position()), m.forceZip64);
    item.Extra = m.extra;
    item.Comment = m.comment;

    // EncodeStoredName may change the flags, which it receives by reference, so h takes them back
    // before the local header copies h.Flags.
    std::uint16_t flags = h.Flags;
    std::string raw = zip::EncodeStoredName(m.name, oemFileNames, flags);
    h.Flags = flags;
    zip::TLocalFileHeader l;
    l.VersionNeeded = version;
    l.Flags = h.Flags;
    l.Method = h.Method;
    l.Time = h.Time;
    l.Date = h.Date;
    l.Crc32 = h.Crc32;
    l.CompressedSize = h.CompressedSize;
    l.UncompressedSize = h.UncompressedSize;
    l.NameLength = std::uint16_t(raw.size());
    // The local header mirrors the central sizes; when the uncompressed size holds the escape
    // value, a Zip64 local block with both real sizes follows the name.
    const bool localZip64 = l.UncompressedSize == zip::kEscape32;
    l.ExtraLength = localZip64 ? zip::kZip64LocalExtraSize : 0;
    std::uint8_t lh[zip::kLocalHeaderSize];
    l.Pack(lh);
    out.WriteBuffer(lh, sizeof lh);
    out.WriteBuffer(raw.data(), std::int64_t(raw.size()));
    if (localZip64) {
      std::uint8_t ex[zip::kZip64LocalExtraSize];
      zip::PackLocalZip64Extra(ex, m.data.size(), compressed);
      out.WriteBuffer(ex, sizeof ex);
    }
    // A copy of the data is encrypted, leaving m unchanged. The encryption header is made from the
    // password and CRC and written first; it leaves keys in the state that then encodes the data
    // in place.
    std::string data = m.data;
    if (encrypted) {
      zip::TZipKeys keys;
      std::uint8_t header[zip::kEncryptionHeaderSize];
      zip::ZipMakeEncryptionHeader(m.password, h.Crc32, keys, header);
      out.WriteBuffer(header, sizeof header);
      zip::ZipCryptEncodeBuffer(data.size(), 0, reinterpret_cast<std::uint8_t*>(data.data()), keys);
    }
    if (!data.empty()) out.WriteBuffer(data.data(), std::int64_t(data.size()));
    // The item reaches the manager only after its bytes are written, so the directory lists
    // members in write order, with the offsets recorded above.
    dir.Items().Add(item);
  }
  dir.SetComment(comment);
  dir.WriteCentralDirectory(true);
  if (zip64) *zip64 = dir.IsZip64();
}

ReadResult ReadArchive(const std::string& file, bool oemFileNames) {
  // Opened read-only, refusing other writers while the manager parses the directory.
  toolkit::TFileStream in(file, toolkit::fmOpenRead | toolkit::fmShareDenyWrite);
  zip::TZipDirSettings settings;
  settings.OEMFileNames = oemFileNames;
  zip::TZipDirManager dir(&in, settings);
  dir.ReadCentralDirectory();
  ReadResult r;
  // Items are copied into the result, so they remain usable after the manager and the stream go
  // out of scope.
  for (int i = 0; i < dir.Items().Count(); ++i) r.items.push_back(dir.Items().GetItem(i));
  r.comment = dir.Comment();
  r.stubSize = dir.StubSize();
  r.zip64 = dir.IsZip64();
  r.rebuilt = dir.Rebuilt();
  r.dirOffset = dir.CentralDirOffset();
  return r;
}

// The data start comes from the local header's own name and extra lengths, which can differ from
// the central ones; e.g. a Zip64 local block is absent from the central extra list. It throws when
// no valid local header lies at the recorded offset, and it reads exactly CompressedSize bytes,
// including any encryption header.
std::string MemberBytes(const std::string& file, const zip::TDirItem& item) {
  toolkit::TFileStream in(file, toolkit::fmOpenRead | toolkit::fmShareDenyNone);
  std::uint8_t lh[zip::kLocalHeaderSize];
  in.Seek(std::int64_t(item.LocalHeaderOffset()), toolkit::soBeginning);
  in.ReadBuffer(lh, sizeof lh);
  zip::TLocalFileHeader l = zip::TLocalFileHeader::Unpack(lh);
  if (!l.Valid()) throw std::runtime_error("no local header at the item's offset: " + item.Name);
  in.Seek(l.NameLength + l.ExtraLength, toolkit::soCurrent);
  std::string data(item.CompressedSize(), '\0');
  in.ReadBuffer(data.data(), std::int64_t(data.size()));
  return data;
}

}  // namespace ziptest
