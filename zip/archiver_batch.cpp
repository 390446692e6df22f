// Item search and batch operations: extract, test, delete, update.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/files/files.h"
#include "toolkit/classes.h"
#include "zip/archiver.h"
#include "zip/exceptions.h"
#include "zip/masks.h"
#include "zip/records.h"
#include "zip/stored_names.h"
#include "zip/volumes.h"

namespace zip {

namespace {

constexpr std::uint32_t kTestedAttributes = platform::faHidden | platform::faSysFile | platform::faVolumeID |
                                            platform::faDirectory;

std::string WithSlashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string WithBackslashes(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

std::string FolderPart(const std::string& name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string FilePart(const std::string& name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

bool HasDrivePart(const std::string& s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

bool LinkExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsSymlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The first folder from base down to the target's folder that is a symbolic link, or "".
// Writing through one could land outside the destination.
std::string LinkedFolderBelow(const std::string& base, const std::string& relativeFolder) {
  std::string path = ExcludeTrailingSlash(base);
  std::size_t start = 0;
  while (start < relativeFolder.size()) {
    auto slash = relativeFolder.find('/', start);
    if (slash == std::string::npos) slash = relativeFolder.size();
    if (slash > start) {
      path += "/" + relativeFolder.substr(start, slash - start);
      if (IsSymlink(path)) return path;
    }
    start = slash + 1;
  }
  return "";
}

// Holds the process-wide batch lock for a scope.
struct BatchLockGuard {
  BatchLockGuard() { TZipArchiverProperties::Lock(); }
  ~BatchLockGuard() { TZipArchiverProperties::Unlock(); }
};

}  // namespace

// --- search -----------------------------------------------------------------------------------

bool TZipBaseArchiver::NameMatchesMask(const std::string& name, std::string mask) const {
  if (mask.empty()) return false;
  const auto all = mask.find("*.*");
  if (all != std::string::npos) mask.replace(all, 3, "*");
  const bool noExtension = mask.back() == '.';
  if (noExtension) mask.pop_back();
  std::string n = name;
  if (!n.empty() && n.back() == '.') n.pop_back();
  if (!MatchesMask(n, mask, true)) return false;
  if (noExtension) {
    const std::string file = FilePart(n);
    const auto dot = file.find_last_of('.');
    if (dot != std::string::npos && dot + 1 < file.size()) return false;
  }
  return true;
}

bool TZipBaseArchiver::FindFirstItem(const std::string& fileMask, TZipArchiveItem& item,
                                     const std::string& exclusionMask, int searchAttr) {
  std::string mask = fileMask;
  if (HasDrivePart(mask) && Options().StorePath != spFullPathWithDrive) mask.erase(0, 2);
  mask = WithSlashes(mask);
  if (mask.size() > 260) mask.resize(260);
  item.Mask = mask;
  item.ExclusionMask = exclusionMask;
  item.SearchAttr = searchAttr;
  item.UseProperties = false;
  item.Index = 0;
  return SearchFromIndex(item);
}

bool TZipBaseArchiver::FindNextItem(TZipArchiveItem& item) {
  ++item.Index;
  return SearchFromIndex(item);
}

bool TZipBaseArchiver::SearchFromIndex(TZipArchiveItem& item) {
  if (!dir_) return false;
  TZipDirArray& items = dir_->Items();
  for (int i = std::max(item.Index, 0); i < items.Count(); ++i) {
    const TDirItem& d = *items.ItemPtr(i);
    std::string name = d.Name;
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (!Options().Recurse && LowerAscii(FolderPart(name)) != LowerAscii(FolderPart(item.Mask))) continue;
    bool match = false;
    if (item.UseProperties) {
      const std::string n = WithBackslashes(name);
      for (int m = 0; !match && m < FileMasks().Count(); ++m) match = NameMatchesMask(n, FileMasks().Get(m));
      for (int m = 0; match && m < ExclusionMasks().Count(); ++m) {
        if (NameMatchesMask(n, ExclusionMasks().Get(m))) match = false;
      }
    } else {
      match = NameMatchesMask(name, item.Mask) || NameMatchesMask(FilePart(name), item.Mask);
    }
    if (!match) continue;
    const std::uint32_t attributes = d.Header.ExternalAttributes & kTestedAttributes;
    if ((attributes & ~std::uint32_t(item.SearchAttr)) != 0) continue;

    item.Index = i;
    const std::string stored = WithBackslashes(name);
    const auto slash = stored.find_last_of('\\');
    item.FileName = slash == std::string::npos ? stored : stored.substr(slash + 1);
    item.StoredPath = slash == std::string::npos ? std::string() : stored.substr(0, slash + 1);
    item.CompressedSize = d.CompressedSize();
    item.UncompressedSize = d.UncompressedSize();
    if (item.UncompressedSize > 0) {
      item.CompressionRate = (1.0 - double(item.CompressedSize) / double(item.UncompressedSize)) * 100.0;
      if (item.CompressionRate < 0) item.CompressionRate = 0;
    } else {
      item.CompressionRate = 100;
    }
    item.Encrypted = (d.Header.Flags & kFlagEncrypted) != 0;
    item.LastModFileTime = d.Header.Time;
    item.LastModFileDate = d.Header.Date;
    item.CRC = d.Header.Crc32;
    item.ExternalFileAttributes = d.Header.ExternalAttributes;
    item.Comment = d.Comment;
    return true;
  }
  item.Index = items.Count();
  return false;
}

// --- batches ------------------------------------------------------------------------------------

void TZipBaseArchiver::ExtractFiles(const std::string& fileMask, int searchAttr, const std::string& exclusionMask) {
  CheckActive();
  CheckNotUpdating();
  dir_->Items().ClearSelection();
  TZipArchiveItem item;
  for (bool found = FindFirstItem(fileMask, item, exclusionMask, searchAttr); found; found = FindNextItem(item))
    dir_->Items().ItemPtr(item.Index)->Selected = true;
  ProcessFiles(poExtract);
}

void TZipBaseArchiver::TestFiles(const std::string& fileMask, int searchAttr, const std::string& exclusionMask) {
  CheckActive();
  CheckNotUpdating();
  dir_->Items().ClearSelection();
  TZipArchiveItem item;
  for (bool found = FindFirstItem(fileMask, item, exclusionMask, searchAttr); found; found = FindNextItem(item))
    dir_->Items().ItemPtr(item.Index)->Selected = true;
  ProcessFiles(poTest);
}

void TZipBaseArchiver::ProcessFiles(TZipProcessOperation operation) {
  CheckActive();
  BatchLockGuard lock;
  const bool reading = operation == poExtract || operation == poTest;
  TZipDirArray& items = dir_->Items();
  batch_.ProcessedFileNo = 0;
  batch_.ProcessedFileCount = 0;
  for (int i = 0; i < items.Count(); ++i) batch_.ProcessedFileCount += items.ItemPtr(i)->Selected ? 1 : 0;
  batch_.ProgressCancel = false;
  batch_.ProgressEnabled = true;
  bool cancel = false;
  if (reading) {
    DoOnOverallProgress(0, operation, ppStart, cancel);
    if (cancel) {
      batch_.ProgressCancel = true;
      if (updateCount_ > 0) updateCount_ = 0;
      return;
    }
  }
  bool aborted = false;
  for (int i = 0; i < items.Count() && !cancel && !aborted;) {
    if (!items.ItemPtr(i)->Selected) {
      ++i;
      continue;
    }
    items.ItemPtr(i)->Operation = operation;
    bool deleted = false;
    TZipAction action;
    do {
      action = fxaIgnore;
      const std::string name = WithBackslashes(items.ItemPtr(i)->Name);
      try {
        bool confirm = true;
        DoOnConfirmProcessFile(name, operation, confirm);
        if (!confirm) break;
        const std::string base = FolderOfPath(BaseDir);
        if (reading) {
          DoOnFileProgress(name, 0, operation, ppStart, cancel);
          if (cancel) break;
        }
        switch (operation) {
          case poDelete:
            DeleteItem(i);
            deleted = true;
            break;
          case poUpdate:
            UpdateItem(i, name, base);
            break;
          case poExtract:
            ExtractItem(i, name, base);
            break;
          case poTest:
            TestItem(i);
            break;
          default:
            break;
        }
        cancel = cancel || batch_.ProgressCancel;
        if (reading) {
          bool endCancel = false;
          DoOnFileProgress(name, 100, operation, ppEnd, endCancel);
          cancel = cancel || endCancel;
        }
        if (!cancel) ++batch_.ProcessedFileNo;
      } catch (const EZipException& e) {
        DoOnProcessFileFailure(name, operation, e.NativeError(), e.ErrorCode(), e.Message(), action);
        if (action == fxaAbort) aborted = true;
      }
    } while (action == fxaRetry);
    if (!deleted) ++i;
  }
  if (reading) {
    bool endCancel = false;
    DoOnOverallProgress(100, operation, ppEnd, endCancel);
    cancel = cancel || endCancel;
  }
  if ((cancel || aborted) && updateCount_ > 0) updateCount_ = 0;
}

// --- per-item operations ------------------------------------------------------------------------

bool TZipBaseArchiver::DecompressItem(int index, toolkit::TStream& destination) {
  if (!dir_ || index < 0 || index >= dir_->Items().Count()) throw EZipException(16, this);
  const TDirItem& item = *dir_->Items().ItemPtr(index);
  if (SpanningMode() != smNone) {
    TZipVolumeNumberInfo v;
    v.SetLastNumber(dir_->Volume().LastNumber());
    v.SetNumber(std::int32_t(item.DiskNumber()));
    SwitchToVolume(v);
  } else if (!stream_) {
    SwitchToVolume(volume_);
  }
  stream_->SetPosition(static_cast<std::int64_t>(item.LocalHeaderOffset()));
  const bool ok = ZipDecompressItem(*stream_, destination, item, *this);
  if (!ok && !batch_.ProgressCancel && !ExtractCorruptedFiles && !batch_.SkipFile) throw EZipException(8, this);
  return ok;
}

void TZipBaseArchiver::ExtractItem(int index, std::string name, std::string base) {
  const TDirItem& item = *dir_->Items().ItemPtr(index);
  const bool directory = item.IsDirectory();
  const std::uint32_t unixMode = item.UnixMode();
  const std::uint32_t dosTime = std::uint32_t(item.Header.Date) << 16 | item.Header.Time;
  std::uint32_t attributes = item.Header.ExternalAttributes;
  DoOnExtractFile(name, attributes, item.Comment);

  // Every name lands inside the destination: a drive, a root or ".." never lead out of it.
  name = WithSlashes(name);
  if (HasDrivePart(name)) name.erase(0, 2);
  if (!Options().CreateDirs) name = FilePart(name);
  std::string target = ExpandPathInFolder(base, name);
  const std::string root = ExcludeTrailingSlash(ExpandPathInFolder(base, ""));
  if (target.size() <= root.size()) return;  // the destination itself: nothing to write
  const std::string relative = target.substr(root.size() + 1);
  const std::string relativeFolder = directory ? relative : FolderPart(relative);

  {
    const std::string folder =
        relativeFolder.empty() ? root : root + "/" + ExcludeTrailingSlash(relativeFolder);
    const std::string linked = LinkedFolderBelow(root, relativeFolder);
    if (!linked.empty()) throw EZipException(20, this, linked);
    bool made = false;
    try {
      made = ForceFolders(folder);
    } catch (...) {
      made = false;
    }
    if (!made || !FolderExists(folder)) throw EZipException(20, this, folder);
    if (!LinkedFolderBelow(root, relativeFolder).empty()) throw EZipException(20, this, folder);
  }
  if (directory) return;

  if (LinkExists(target)) {
    const std::uint32_t existing = platform::GetFileAttributes(target);
    if (!Options().ReplaceReadOnly && existing != platform::INVALID_FILE_ATTRIBUTES &&
        (existing & platform::faReadOnly))
      return;
    switch (Options().OverwriteMode) {
      case omPrompt: {
        bool confirm = false;
        DoOnConfirmOverwrite(WithBackslashes(name), target, confirm);
        if (!confirm) return;
        break;
      }
      case omNever:
        return;
      case omIfNewer:
        if (!(dosTime > platform::FileAgeDos(target))) return;
        break;
      case omIfOlder:
        if (!(dosTime < platform::FileAgeDos(target))) return;
        break;
      default:
        break;
    }
  }
  // A member without a Unix mode keeps the permissions of the file it replaces, so a program
  // updated from an archive made elsewhere stays executable.
  std::uint32_t replacedMode = 0;
  if (!IsSymlink(target) && LinkExists(target)) replacedMode = platform::GetUnixMode(target) & 0777;
  if (IsSymlink(target)) {
    ::unlink(target.c_str());  // replace the link itself, never what it points to
  } else if (LinkExists(target)) {
    platform::SetFileAttributes(target, 0);
    ::unlink(target.c_str());
  }
  std::unique_ptr<toolkit::TFileStream> file;
  try {
    file = std::make_unique<toolkit::TFileStream>(target, platform::fmCreate);
  } catch (const toolkit::Exception&) {
    throw EZipException(19, this, target);
  }
  bool failed = true;
  try {
    DecompressItem(index, *file);
    failed = false;
  } catch (...) {
    if (Options().FlushBuffers && IsRemovableDrive(target)) file->FlushBuffers();
    file.reset();
    ::unlink(target.c_str());
    throw;
  }
  if (Options().FlushBuffers && IsRemovableDrive(target)) file->FlushBuffers();
  file.reset();
  platform::SetFileDosDateTime(target, dosTime);
  if (failed || batch_.SkipFile || batch_.ProgressCancel) {
    ::unlink(target.c_str());
    return;
  }
  if (unixMode == 0 && replacedMode != 0) platform::SetUnixMode(target, replacedMode);
  if (Options().SetAttributes) {
    // Permission bits only: set-id bits from an archive are not honoured.
    if (unixMode != 0 && (unixMode & 0170000) == 0100000) platform::SetUnixMode(target, unixMode & 0777);
    else if (unixMode != 0 && (unixMode & 0170000) == 0) platform::SetUnixMode(target, unixMode & 0777);
    if (attributes & platform::faReadOnly) platform::SetFileAttributes(target, attributes);
  }
}

void TZipBaseArchiver::TestItem(int index) {
  const TDirItem& item = *dir_->Items().ItemPtr(index);
  if (item.IsDirectory()) return;
  const std::string temp = MakeTempFileName();
  std::unique_ptr<toolkit::TFileStream> file;
  try {
    if (temp.empty()) throw EZipException(19, this, temp);
    file = std::make_unique<toolkit::TFileStream>(temp, platform::fmCreate);
  } catch (const toolkit::Exception&) {
    if (!temp.empty()) ::unlink(temp.c_str());
    throw EZipException(19, this, temp);
  }
  try {
    DecompressItem(index, *file);
  } catch (...) {
    file.reset();
    ::unlink(temp.c_str());
    throw;
  }
  file.reset();
  ::unlink(temp.c_str());
}

void TZipBaseArchiver::DeleteItem(int index) {
  if (updateCount_ <= 0) throw EZipException(22, this);
  if (index < 0 || index >= dir_->Items().Count()) throw EZipException(21, this);
  dir_->Items().Delete(index);
}

void TZipBaseArchiver::UpdateItem(int index, const std::string& name, const std::string& base) {
  const TDirItem& item = *dir_->Items().ItemPtr(index);
  if (item.IsDirectory()) return;
  const std::string source = ExpandPathInFolder(base, WithSlashes(name));
  if (!ZipFileExists(source)) return;
  if (!Options().ReplaceReadOnly && (item.Header.ExternalAttributes & platform::faReadOnly)) return;
  const std::uint32_t dosTime = std::uint32_t(item.Header.Date) << 16 | item.Header.Time;
  switch (Options().OverwriteMode) {
    case omPrompt: {
      bool confirm = false;
      std::string stored = name;
      DoOnConfirmOverwrite(source, stored, confirm);
      if (!confirm) return;
      break;
    }
    case omNever:
      return;
    case omIfNewer:
      if (!(dosTime < platform::FileAgeDos(source))) return;
      break;
    case omIfOlder:
      if (!(dosTime > platform::FileAgeDos(source))) return;
      break;
    default:
      break;
  }
  ReplaceItemFromFile(index, source);
}

void TZipBaseArchiver::ReplaceItemFromFile(int index, const std::string& fileName) {
  if (index < 0 || index >= dir_->Items().Count()) throw EZipException(24, this);
  if (updateCount_ <= 0) throw EZipException(25, this);
  // The new data comes with the file's own date and attributes; the stored name stays.
  const std::string name = dir_->Items().ItemPtr(index)->Name;
  const std::string comment = dir_->Items().ItemPtr(index)->Comment;
  PrepareItem(index, fileName, true);
  TDirItem& item = *dir_->Items().ItemPtr(index);
  item.Name = name;
  item.Comment = comment;
  item.Header.NameLength = std::uint16_t(std::min<std::size_t>(name.size(), 0xFFFF));
  item.ExternalName = fileName;
  item.Added = true;
  item.Operation = poUpdate;
}

}  // namespace zip
