// Adding items: the update bracket, gathering files from disk, preparing an item and writing
// one item's local header and data during the commit.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "platform/files/files.h"
#include "toolkit/classes.h"
#include "zip/archiver.h"
#include "zip/exceptions.h"
#include "zip/masks.h"
#include "zip/name_encoding.h"
#include "zip/records.h"
#include "zip/stored_names.h"
#include "zip/volumes.h"

namespace zip {

namespace {

namespace fs = std::filesystem;

// Maps the archive's share mode onto the platform's open flags. A mode not listed gives 0, so the
// source file is then opened with read access and no share flag added.
std::uint32_t ShareFlags(TZipFileShareMode mode) {
  switch (mode) {
    case smShareExclusive:
      return platform::fmShareExclusive;
    case smShareDenyWrite:
      return platform::fmShareDenyWrite;
    case smShareDenyRead:
      return platform::fmShareDenyRead;
    case smShareDenyNone:
      return platform::fmShareDenyNone;
    default:
      return 0;
  }
}

// Returns the text after the last '/', or the whole path when there is none. For example,
// "docs/a/b.txt" gives "b.txt", and a path ending in '/' gives an empty string.
std::string FileNamePart(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares device and inode numbers, so two spellings of one path, or two hard links to one file,
// count as the same file. It is false whenever either stat fails, for example when the archive
// file does not exist yet.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The spanning modes write each item to a file of its own first; removed on every way out.
struct ItemTempFile {
  std::string name;
  std::unique_ptr<toolkit::TFileStream> stream;
  // The stream is closed before the file is unlinked, so the name is never removed while this
  // object still holds the file open. An empty name means no temporary file was made.
  ~ItemTempFile() {
    stream.reset();
    if (!name.empty()) ::unlink(name.c_str());
  }
};

// Releases the source of one item on every way out of WriteItem.
struct SourceHolder {
  TDirItem* item = nullptr;
  // Set only when the source is opened from ExternalName. It is owned here and closed by Release.
  std::unique_ptr<toolkit::TFileStream> file;
  toolkit::TStream* stream = nullptr;
  // The item's own stream position before WriteItem rewound it to SourceStart. It is put back on
  // release when the item does not own the stream.
  std::int64_t oldPosition = 0;
  bool borrowed = false;
  // Can be called more than once: borrowed is cleared after the first call, so a later call,
  // including the one from the destructor, only resets file and stream.
  void Release() {
    file.reset();
    if (borrowed && item) {
      if (item->OwnsStream) item->Source.reset();
      else if (item->Source) item->Source->SetPosition(oldPosition);
      borrowed = false;
    }
    stream = nullptr;
  }
  // Release can reach SetPosition on a stream that may throw. The destructor swallows that error
  // so unwinding from another exception is not cut short.
  ~SourceHolder() {
    try {
      Release();
    } catch (...) {
    }
  }
};

}  // namespace

// --- the update bracket -----------------------------------------------------------------------

void TZipBaseArchiver::BeginUpdate() {
  // Brackets nest. Each BeginUpdate needs a matching EndUpdate before the changes are written.
  CheckActive();
  ++updateCount_;
}

void TZipBaseArchiver::EndUpdate() {
  CheckActive();
  // Only the outermost EndUpdate commits: a count of 2 drops to 1, and a count of 1 calls Commit.
  // With a count of 0 nothing happens.
  if (updateCount_ > 1) --updateCount_;
  else if (updateCount_ == 1) Commit();
}

// --- gathering ------------------------------------------------------------------------------

void TZipBaseArchiver::AddFiles(const std::string& fileMask, int searchAttr, const std::string& exclusionMask) {
  CheckActive();
  // Adding is only allowed inside an update bracket.
  if (updateCount_ <= 0) throw EZipException(25, this);
  std::string mask = fileMask;
  // Backslashes become slashes, so "sub\*.txt" splits into the start folder "sub" and the name
  // mask "*.txt".
  std::replace(mask.begin(), mask.end(), '\\', '/');
  // A folder part in the mask is where the search starts, below BaseDir.
  const auto slash = mask.find_last_of('/');
  std::string folder = ExcludeTrailingSlash(
      ExpandPathInFolder(FolderOfPath(BaseDir), slash == std::string::npos ? std::string() : mask.substr(0, slash)));
  const std::string nameMask = slash == std::string::npos ? mask : mask.substr(slash + 1);
  // A start folder that does not exist adds nothing and raises no error.
  if (!FolderExists(folder)) return;

  TZipDirArray& items = dir_->Items();
  // Maps each stored name to its item index. A file whose stored name is already present replaces
  // that item instead of adding a second one.
  std::unordered_map<std::string, int> byName;
  byName.reserve(std::size_t(items.Count()) * 2);
  for (int i = 0; i < items.Count(); ++i) byName.emplace(items.ItemPtr(i)->Name, i);
  // An archive held in memory has no path, so the check that keeps the archive out of itself is
  // skipped.
  const std::string archivePath = InMemory() ? std::string() : FileName;

  auto consider = [&](const fs::path& path, bool directory) {
    const std::string full = path.string();
    const std::string name = FileNamePart(full);
    if (!NameMatchesMask(name, nameMask)) return;
    if (!exclusionMask.empty() && NameMatchesMask(name, exclusionMask)) return;
    if (!directory && !archivePath.empty() && SameFile(full, archivePath)) return;  // never into itself
    std::uint32_t attributes = platform::GetFileAttributes(full);
    if (attributes == platform::INVALID_FILE_ATTRIBUTES) return;
    // A file is skipped when it carries a hidden, system or directory bit that searchAttr does not
    // allow. For example, a hidden file is skipped when searchAttr lacks faHidden.
    if ((attributes & (platform::faHidden | platform::faSysFile | platform::faDirectory)) &
        ~std::uint32_t(searchAttr))
      return;
    std::string stored = MakeStoredName(full, FolderOfPath(BaseDir), Options().StorePath);
    if (stored.empty()) return;
    // Folders get a trailing '/', the same form PrepareItem gives them, so lookups in byName
    // match.
    if (directory) stored += '/';
    bool confirm = true;
    std::string shown = stored;
    DoOnConfirmProcessFile(full, poAdd, confirm);
    if (!confirm) return;
    auto found = byName.find(stored);
    if (found != byName.end()) {
      // An existing folder entry is left as it is. An existing file is refilled from disk but
      // keeps its stored name and comment.
      if (directory) return;
      ReplaceItemFromFile(found->second, full);
      dir_->Items().ItemPtr(found->second)->Operation = poAdd;
      return;
    }
    TDirItem blank;
    // A blank item is appended first and then filled by PrepareItem. PrepareItem leaves Name empty
    // when no stored name can be made, and the item is then removed.
    const int index = items.Add(blank);
    PrepareItem(index, full, true);
    TDirItem& item = *items.ItemPtr(index);
    if (item.Name.empty()) {
      items.Delete(index);
      return;
    }
    std::string comment;
    std::uint32_t attr = item.Header.ExternalAttributes;
    std::string storedName = item.Name;
    // The handler may rename the item, change its attributes or set a comment. Returning an empty
    // name drops the item.
    DoOnStoreFile(storedName, attr, comment, full);
    if (storedName.empty()) {
      items.Delete(index);
      return;
    }
    TDirItem& again = *items.ItemPtr(index);
    again.Name = storedName;
    // The header's name length is a 16-bit field, so longer names are clamped to 0xFFFF.
    again.Header.NameLength = std::uint16_t(std::min<std::size_t>(storedName.size(), 0xFFFF));
    again.Header.ExternalAttributes = attr;
    again.Comment = comment;
    again.Operation = poAdd;
    // emplace keeps the first index for a name, so a later path with the same stored name replaces
    // that first item.
    byName.emplace(storedName, index);
  };

  std::error_code ec;
  if (Options().Recurse) {
    std::vector<fs::path> found;
    // Paths are gathered and sorted before any are added, so items come in path order and the
    // archive is not changed while the directory is being walked. An iteration error ends the walk
    // quietly.
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // A link is never descended. is_regular_file follows it, so a link to a file is kept, while
      // a link to a folder, or one whose target is missing, is dropped.
      if (it->is_symlink(ec)) {
        it.disable_recursion_pending();  // never follow a link out of the tree
        if (!it->is_regular_file(ec)) continue;
      }
      found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found) consider(p, fs::is_directory(p, ec));
  } else {
    std::vector<fs::path> found;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // Without recursion only regular files, including links to them, are added. Folders are
      // never added.
      if (it->is_regular_file(ec)) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found) consider(p, false);
  }
}

void TZipBaseArchiver::DeleteFiles(const std::string& fileMask, int searchAttr, const std::string& exclusionMask) {
  CheckActive();
  // Deletion selects items by mask and then lets ProcessFiles remove them. It also needs an open
  // update bracket.
  if (updateCount_ <= 0) throw EZipException(22, this);
  dir_->Items().ClearSelection();
  TZipArchiveItem item;
  for (bool found = FindFirstItem(fileMask, item, exclusionMask, searchAttr); found; found = FindNextItem(item))
    dir_->Items().ItemPtr(item.Index)->Selected = true;
  ProcessFiles(poDelete);
}

void TZipBaseArchiver::UpdateFiles(const std::string& fileMask, int searchAttr, const std::string& exclusionMask) {
  CheckActive();
  if (updateCount_ <= 0) throw EZipException(25, this);
  dir_->Items().ClearSelection();
  TZipArchiveItem item;
  for (bool found = FindFirstItem(fileMask, item, exclusionMask, searchAttr); found; found = FindNextItem(item))
    dir_->Items().ItemPtr(item.Index)->Selected = true;
  ProcessFiles(poUpdate);
}

// --- one item -------------------------------------------------------------------------------

void TZipBaseArchiver::PrepareItem(int index, const std::string& fileName, bool fromDisk) {
  // If no stored name can be made, the item is left untouched. Otherwise every field is reset and
  // refilled, so callers must restore anything they want to keep, such as a name or comment.
  std::string stored = MakeStoredName(fileName, FolderOfPath(BaseDir), Options().StorePath);
  if (stored.empty()) return;
  // A link is stored as a link, as Unix archivers store it: its target path is its data.
  struct stat linkStat {};
  // lstat does not follow the link. Names that do not come from disk are never treated as links.
  const bool link = fromDisk && ::lstat(fileName.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode);
  std::string linkTarget;
  if (link) {
    // The buffer is 256 bytes larger than the size lstat reported, so a target that grew meanwhile
    // still fits. A result that fills the whole buffer may be truncated, since readlink gives no
    // terminator, and is then rejected.
    std::vector<char> buf(std::size_t(linkStat.st_size > 0 ? linkStat.st_size : 0) + 256);
    const ssize_t n = ::readlink(fileName.c_str(), buf.data(), buf.size());
    if (n > 0 && std::size_t(n) < buf.size()) linkTarget.assign(buf.data(), std::size_t(n));
  }
  const bool folder = !link && FolderExists(fileName);
  // Without disk data, or for a link whose target could not be read, the item gets the current
  // time and the archive attribute only.
  std::uint32_t dosTime = platform::NowDosDateTime();
  std::uint32_t attributes = platform::faArchive;
  if (link && !linkTarget.empty()) {
    dosTime = platform::TimeToDosDateTime(linkStat.st_mtim.tv_sec);
    // The link's full Unix mode goes into the high 16 bits. For example, mode 0120777 (0xA1FF)
    // becomes 0xA1FF0000 OR-ed with the archive bit.
    attributes = platform::faArchive | std::uint32_t(linkStat.st_mode & 0xFFFF) << 16;
  } else if (fromDisk) {
    const std::uint32_t age = platform::FileAgeDos(fileName);
    // FileAgeDos returns 0xFFFFFFFF when the time is unknown. The current time is then kept.
    if (age != 0xFFFFFFFF) dosTime = age;
    attributes = ExternalAttributesOfFile(fileName);
    if (folder) {
      attributes |= platform::faDirectory;
      stored += '/';
    }
  }
  TDirItem& item = *dir_->Items().ItemPtr(index);
  item = TDirItem();
  item.Name = stored;
  item.Added = true;
  item.Password = Password();
  item.ExternalName = fileName;
  item.CompressionMode = std::uint8_t(folder ? 0 : CompressionMode());
  TCentralFileHeader& h = item.Header;
  h = TCentralFileHeader();
  h.Method = std::uint16_t(std::max(CompressionMethod(), 0));
  h.Signature = kCentralHeaderSignature;
  // A Unix mode in the attributes is only read back when the host says Unix.
  const bool unixMode = (attributes >> 16) != 0;
  h.VersionMadeBy = unixMode ? kVersionMadeByUnix : Options().OEMFileNames ? kVersionOEM : kVersionNTFS;
  h.VersionNeeded = 20;
  if (!Password().empty() && !folder) h.Flags |= kFlagEncrypted;
  // A DOS date-time packs the time in its low 16 bits and the date in its high 16 bits.
  h.Time = std::uint16_t(dosTime);
  h.Date = std::uint16_t(dosTime >> 16);
  // This is a placeholder until compression computes the real checksum. Folders get 0 below
  // because they have no data.
  h.Crc32 = 0xFFFFFFFF;
  h.NameLength = std::uint16_t(std::min<std::size_t>(stored.size(), 0xFFFF));
  h.ExternalAttributes = attributes;
  if (folder) {
    h.Method = kMethodStored;
    h.Crc32 = 0;
    h.Flags = kFlagDirectory;
  }
  if (link && !linkTarget.empty()) {
    // The link's target path becomes the item's data, held in memory that the item owns. WriteItem
    // then uses it instead of opening the path, which would follow the link.
    auto source = std::make_shared<toolkit::TMemoryStream>();
    source->WriteBuffer(linkTarget.data(), std::int64_t(linkTarget.size()));
    item.Source = std::move(source);
    item.OwnsStream = true;
    item.SourceStart = 0;
  }
}

bool TZipBaseArchiver::WriteItem(int index) {
  InternalSetCompressionMethod();
  TDirItem* item = dir_->Items().ItemPtr(index);
  // Progress for added and moved items names the file on disk. Every other operation shows the
  // stored name.
  const bool byStoredName = item->Operation != poAdd && item->Operation != poMove;
  const std::string shownName = byStoredName ? item->Name : item->ExternalName;
  bool cancel = false;
  DoOnFileProgress(shownName, 0, item->Operation, ppStart, cancel);
  if (cancel) return false;

  SourceHolder source;
  source.item = item;
  const bool folder = item->IsDirectory();
  try {
    if (item->Source) {
      source.oldPosition = item->Source->Position();
      // The item's own stream is rewound to where its data starts. The old position is saved so
      // Release can restore it.
      item->Source->SetPosition(item->SourceStart);
      source.stream = item->Source.get();
      source.borrowed = true;
    } else if (!folder) {
      try {
        // Folders have no source. A file is opened read-only with the configured share mode, and
        // an open failure is reported as error 33 naming the path.
        source.file = std::make_unique<toolkit::TFileStream>(item->ExternalName,
                                                             platform::fmOpenRead | ShareFlags(Options().ShareMode));
      } catch (const toolkit::Exception&) {
        throw EZipException(33, this, item->ExternalName);
      }
      source.stream = source.file.get();
    }
    const bool spanning = SpanningMode() != smNone;
    ItemTempFile temp;
    // In a spanning mode the item is first written to a temporary file, then copied onto the
    // volumes below.
    if (spanning) {
      temp.name = MakeTempFileName();
      if (temp.name.empty()) throw EZipException(19, this, temp.name);
      temp.stream = std::make_unique<toolkit::TFileStream>(temp.name, platform::fmOpenReadWrite);
    }
    toolkit::TStream& out = spanning ? *temp.stream : *commitOutput_;
    // The size counts what is left from the stream's current position. Folders have no stream and
    // count 0.
    const std::int64_t sourceSize = source.stream ? source.stream->Size() - source.stream->Position() : 0;
    const bool always = Zip64Mode() == zmAlways;
    const std::uint64_t offset = std::uint64_t(out.Position());
    item->SetLocalHeaderOffset(offset, always);
    // A source of kEscape32 bytes or more cannot fit the 32-bit size fields, so it needs Zip64.
    // That fails with error 43 when Zip64 is disabled.
    const bool bigSource = std::uint64_t(sourceSize) >= kEscape32;
    if (bigSource || always) item->Zip64 = true;
    if (item->Zip64 && Zip64Mode() == zmDisabled) throw EZipException(43, this, item->ExternalName);

    // The name goes out in the form the directory will write, with the same flags.
    std::uint16_t flags = item->Header.Flags;
    // Names from a Unix host are UTF-8 there: say so, rather than guess a code page.
    if ((item->Header.VersionMadeBy >> 8) == kHostUnix && !IsAscii(item->Name)) flags |= kFlagUtf8;
    item->ReadRawName.clear();
    std::string rawName = EncodeStoredName(item->Name, Options().OEMFileNames, flags);
    // The local header's name length is 16 bits, so the encoded name is cut to 0xFFFF bytes.
    if (rawName.size() > 0xFFFF) rawName.resize(0xFFFF);
    item->Header.Flags = flags;
    if (item->Zip64) item->Header.VersionNeeded = kVersionZip64;
    TLocalFileHeader local;
    local.VersionNeeded = item->Header.VersionNeeded;
    local.Flags = item->Header.Flags;
    local.Method = item->Header.Method;
    local.Time = item->Header.Time;
    local.Date = item->Header.Date;
    local.Crc32 = item->Header.Crc32;
    // Sizes are not known yet. With Zip64 the fields hold the escape value, and the real sizes go
    // into the extra field.
    local.UncompressedSize = item->Zip64 ? kEscape32 : std::uint32_t(sourceSize);
    local.CompressedSize = item->Zip64 ? kEscape32 : 0;
    local.NameLength = std::uint16_t(rawName.size());
    local.ExtraLength = item->Zip64 ? std::uint16_t(kZip64LocalExtraSize) : 0;
    std::uint8_t fixed[kLocalHeaderSize];
    std::uint8_t extra[kZip64LocalExtraSize];
    // The header is written twice: once before the data, and again over itself once the checksum
    // and sizes are known. ExtraLength is fixed from the first write, so both headers have the
    // same length.
    auto writeHeader = [&] {
      local.Pack(fixed);
      out.WriteBuffer(fixed, kLocalHeaderSize);
      out.WriteBuffer(rawName.data(), std::int64_t(rawName.size()));
      if (item->Zip64) {
        PackLocalZip64Extra(extra, item->UncompressedSize(), item->CompressedSize());
        out.WriteBuffer(extra, kZip64LocalExtraSize);
      }
    };
    writeHeader();
    if (folder) {
      item->SetCompressedSize(0, always);
      item->SetUncompressedSize(0, always);
    } else {
      // On failure the source is released, and the output is cut back to the header's offset so no
      // partial item remains.
      if (!ZipCompressItem(*source.stream, out, *item, *this)) {
        source.Release();
        out.SetSize(std::int64_t(offset));
        out.SetPosition(std::int64_t(offset));
        return false;
      }
      // The item is looked up again after compression rather than reusing the earlier pointer.
      item = dir_->Items().ItemPtr(index);
      if (item->Zip64) item->Header.VersionNeeded = kVersionZip64;
      local.VersionNeeded = item->Header.VersionNeeded;
      local.Method = item->Header.Method;
      local.Crc32 = item->Header.Crc32;
      local.CompressedSize = item->Zip64 ? kEscape32 : std::uint32_t(item->CompressedSize());
      local.UncompressedSize = item->Zip64 ? kEscape32 : std::uint32_t(item->UncompressedSize());
      if (item->Zip64 && local.ExtraLength == 0) {
        // Only known after compressing: a stream can't grow its header afterwards.
        throw EZipException(43, this, item->ExternalName);
      }
      const std::int64_t end = out.Position();
      // Jumps back to rewrite the header with the final values, then returns to the end of the
      // data.
      out.SetPosition(std::int64_t(offset));
      writeHeader();
      out.SetPosition(end);
    }
    source.Release();
    item = dir_->Items().ItemPtr(index);
    if (spanning) {
      // The header never straddles two volumes; the data may.
      const std::int64_t headerLength = std::int64_t(kLocalHeaderSize + rawName.size()) + local.ExtraLength;
      bool copyCancel = false;
      toolkit::TStream* volumeStream = stream_;
      temp.stream->SetPosition(0);
      CopyToVolumes(*temp.stream, volumeStream, false, nullptr, 0, headerLength, copyCancel, volume_);
      const int disk = std::max(volume_.Number(), 0);
      item = dir_->Items().ItemPtr(index);
      // Disk numbers above 0xFFFE get the escape value in the 16-bit field. The full number is
      // kept in DiskNumberStart32.
      item->Header.DiskNumberStart = disk > 0xFFFE ? kEscape16 : std::uint16_t(disk);
      item->DiskNumberStart32 = std::uint32_t(disk);
      // The volume's position after the header, minus the header length, is where the header
      // starts in that volume.
      item->SetLocalHeaderOffset(std::uint64_t(volumeStream->Position() - headerLength), always);
      // The remaining data follows and may cross onto later volumes.
      CopyToVolumes(*temp.stream, volumeStream, true, nullptr, -1, -1, copyCancel, volume_);
      if (copyCancel) return false;
    }
    bool endCancel = false;
    // A cancel from the end notice is ignored, because the item is already written.
    DoOnFileProgress(shownName, 100, item->Operation, ppEnd, endCancel);
    return true;
  } catch (const EZipException&) {
    source.Release();
    throw;
  } catch (...) {
    source.Release();
    throw;
  }
}

}  // namespace zip
