// Item search and batch operations: extract, test, delete, update.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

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

// An item's name as a path below the destination: a drive never counts, nor the folders when
// they are not made.
std::string PathOfName(std::string name, bool createDirs) {
  name = WithSlashes(name);
  if (HasDrivePart(name)) name.erase(0, 2);
  if (!createDirs) name = FilePart(name);
  return name;
}

// Whether a link at relative (a path below root) to linkTarget, once followed, stays inside
// root: a relative target whose ".." only climb from the link's own folder and not above root,
// and whose way does not pass through another link (which could lead anywhere).
bool LinkStaysInside(const std::string& root, const std::string& relative, const std::string& linkTarget) {
  if (linkTarget.empty() || linkTarget[0] == '/' || linkTarget.find('\0') != std::string::npos) return false;
  auto split = [](const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
      std::size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      const std::string part = path.substr(start, slash - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = slash + 1;
    }
    return parts;
  };
  std::vector<std::string> at = split(FolderPart(relative));
  const std::vector<std::string> parts = split(linkTarget);
  bool climbing = true;
  std::string path = root;
  for (const std::string& c : at) path += "/" + c;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") {
      if (!climbing || at.empty()) return false;
      at.pop_back();
      path.erase(path.find_last_of('/'));
      continue;
    }
    climbing = false;
    at.push_back(parts[i]);
    path += "/" + parts[i];
    struct stat st;
    if (i + 1 < parts.size() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  }
  return true;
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
  if (all != std::string::npos) mask.erase(all + 1, 2);  // "*.*" -> "*"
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
  targets_.Reset();
  lastOsError_ = 0;
  // The current folder is read once per batch; a BaseDir set by a handler still counts.
  const std::string currentBase = BaseDir.empty() ? FolderOfPath(BaseDir) : std::string();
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
        const std::string base = BaseDir.empty() && !currentBase.empty() ? currentBase : FolderOfPath(BaseDir);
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
        lastOsError_ = e.OsError();
        DoOnProcessFileFailure(name, operation, e.NativeError(), e.ErrorCode(), e.Message(), action);
        if (action == fxaAbort) aborted = true;
      }
    } while (action == fxaRetry);
    if (!deleted) ++i;
  }
  // Folders take their times once what they hold is written.
  if (operation == poExtract) targets_.ApplyFolderTimes();
  // A rebuilt directory stands for one that was lost, with whatever it held beyond the members
  // found: the caller hears of it, whatever the members said.
  if (reading && !cancel && !aborted && dir_->Rebuilt()) {
    const EZipException damaged(48, this);
    TZipAction action = fxaIgnore;
    DoOnProcessFileFailure(WithBackslashes(FileName), operation, damaged.NativeError(), damaged.ErrorCode(),
                           damaged.Message(), action);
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
  TZipCodecItem codecItem = CodecItemOf(item, false);
  codecItem.HeaderOffset = static_cast<std::int64_t>(item.LocalHeaderOffset());  // the codec goes there
  // A member of a rebuilt directory found cut short is never called good.
  const bool ok = ZipDecompressItem(*stream_, destination, codecItem, *this) && !item.Unrecovered;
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
  name = PathOfName(name, Options().CreateDirs);
  const std::string root = targets_.Root(base);
  if (root.empty()) throw EZipException(20, this, ExcludeTrailingSlash(ExpandPathInFolder(base, "")));
  std::string target = ExpandPathInFolder(root, name);
  if (target.size() <= root.size()) {
    if (directory) return;  // the destination itself
    throw EZipException(19, this, WithBackslashes(name));  // a file without a name has no place
  }
  // The time in UTC when the archive has it, else the DOS time as local time.
  struct timespec modified {};
  if (item.HasUtcTime) {
    modified.tv_sec = static_cast<time_t>(item.UtcTime.Seconds);
    modified.tv_nsec = static_cast<long>(item.UtcTime.Nanoseconds);
  } else {
    modified.tv_sec = targets_.TimeOf(dosTime);
  }
  const std::string relative = target.substr(root.size() + 1);
  const std::string relativeFolder = ExcludeTrailingSlash(directory ? relative : FolderPart(relative));
  const std::string failed = targets_.PrepareFolder(root, relativeFolder);
  if (!failed.empty()) throw EZipException(20, this, failed);
  if (directory) {
    if (!relativeFolder.empty()) targets_.NoteFolderTime(root + "/" + relativeFolder, modified);
    return;
  }
  const std::uint32_t unixType = unixMode & 0170000;
  if (unixType == 0120000) {
    ExtractLink(index, name, root, relative, target, modified);
    return;
  }

  // The permissions the new file ends with (-1: as created). A member without a Unix mode
  // keeps those of the file it replaces, so a program updated from an archive made elsewhere
  // stays executable; set-id bits from an archive are not honoured.
  auto finalMode = [&](std::uint32_t replacedMode) {
    int mode = -1;
    if (unixMode == 0 && replacedMode != 0) mode = int(replacedMode);
    if (Options().SetAttributes) {
      if (unixMode != 0 && (unixType == 0100000 || unixType == 0)) mode = int(unixMode & 0777);
      if ((attributes & platform::faReadOnly) && unixType == 0) {  // a Unix mode decides
        if (mode < 0) mode = int(0666 & ~targets_.Umask());
        mode &= ~0222;
      }
    }
    return mode;
  };
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  auto create = [&](const std::string& path, int mode) {
    return ::open(path.c_str(), kFlags, mode_t(mode >= 0 ? mode : 0666));
  };

  // Most targets are new: creating one exclusively finds that out in the same call.
  int mode = finalMode(0);
  std::string written = target;
  int fd = create(target, mode);
  struct stat st {};
  bool present = false;
  if (fd < 0 && errno == EEXIST) present = ::lstat(target.c_str(), &st) == 0;
  if (present) {
    bool readOnly = !(st.st_mode & S_IWUSR);
    if (S_ISLNK(st.st_mode)) {  // as the file it points to says
      const std::uint32_t pointed = platform::GetFileAttributes(target);
      readOnly = pointed != platform::INVALID_FILE_ATTRIBUTES && (pointed & platform::faReadOnly);
    }
    if (!Options().ReplaceReadOnly && readOnly) return;
    const std::string asked = target;
    if (!MayReplace(name, target, dosTime, st)) return;
    if (target != asked) {
      written = target;
      fd = create(target, mode);
      present = fd < 0 && errno == EEXIST && ::lstat(target.c_str(), &st) == 0;
    }
  }
  if (present) {
    if (S_ISDIR(st.st_mode)) throw EZipException(19, this, target);
    if (!S_ISLNK(st.st_mode)) {
      // A file this process holds open without sharing writes stays as it is; readers that
      // share keep reading the old data after the rename.
      const platform::ShareResult share =
          platform::ShareRegistry::Acquire(target, platform::fmOpenWrite | platform::fmShareDenyNone);
      if (!share) throw EZipException(19, this, target);
      platform::ShareRegistry::Release(share.token);
    }
    mode = finalMode(S_ISREG(st.st_mode) ? st.st_mode & 0777 : 0);
    // An existing file (or link) is replaced only by a complete, checked file: the data goes
    // to a new file beside it, renamed over it at the end. The link itself is replaced, never
    // what it points to.
    fd = -1;
    errno = EEXIST;
    for (int attempt = 0; fd < 0 && errno == EEXIST && attempt < 100; ++attempt) {
      written = targets_.TemporaryBeside(target);
      fd = create(written, mode);
    }
  }
  if (fd < 0) throw EZipException(19, this, target).WithOsError(errno);

  auto discard = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
    ::unlink(written.c_str());
  };
  bool complete = false;
  try {
    toolkit::THandleStream out(fd);
    complete = DecompressItem(index, out);
  } catch (...) {
    discard();
    throw;
  }
  // Damaged output is kept only where ExtractCorruptedFiles asks for it and no file is lost.
  const bool keep = (complete || (ExtractCorruptedFiles && !present)) && !batch_.SkipFile && !batch_.ProgressCancel;
  if (!keep) {
    discard();
    return;
  }

  // Created with the final permissions; only what the umask took away needs a call.
  if (mode >= 0 && (mode & ~int(targets_.Umask())) != mode) ::fchmod(fd, mode_t(mode));
  if (Options().FlushBuffers && targets_.Removable(FolderPart(target))) ::fsync(fd);
  const struct timespec times[2] = {modified, modified};
  ::futimens(fd, times);
  if (::close(fd) != 0) {
    const int error = errno;
    fd = -1;
    discard();
    throw EZipException(46, this).WithOsError(error);
  }
  fd = -1;
  if (present && ::rename(written.c_str(), target.c_str()) != 0) {
    const int error = errno;
    discard();
    throw EZipException(19, this, target).WithOsError(error);
  }
}

std::string TZipBaseArchiver::ExtractedPath(const std::string& name) const {
  // As ExtractItem places it, inside a destination at the root.
  return ExpandPathInFolder("/", PathOfName(name, Options().CreateDirs)).substr(1);
}

bool TZipBaseArchiver::MayReplace(const std::string& name, std::string& target, std::uint32_t dosTime,
                                  const struct stat& present) {
  switch (Options().OverwriteMode) {
    case omPrompt: {
      bool confirm = false;
      DoOnConfirmOverwrite(WithBackslashes(name), target, confirm);
      return confirm;
    }
    case omNever:
      return false;
    case omIfNewer:
      return dosTime > platform::TimeToDosDateTime(present.st_mtim.tv_sec);
    case omIfOlder:
      return dosTime < platform::TimeToDosDateTime(present.st_mtim.tv_sec);
    default:
      return true;
  }
}

void TZipBaseArchiver::ExtractLink(int index, const std::string& name, const std::string& root,
                                   const std::string& relative, const std::string& target,
                                   const struct timespec& modified) {
  const TDirItem& item = *dir_->Items().ItemPtr(index);
  // A link's data is its target: a path, never longer than the system takes.
  if (item.UncompressedSize() >= PATH_MAX) throw EZipException(8, this);
  toolkit::TMemoryStream data;
  if (!DecompressItem(index, data) || batch_.SkipFile || batch_.ProgressCancel) return;
  const std::string linkTarget(reinterpret_cast<const char*>(data.Memory()), std::size_t(data.Size()));
  if (!LinkStaysInside(root, relative, linkTarget))
    throw EZipException(19, this, WithBackslashes(name) + " -> " + linkTarget);

  struct stat st {};
  const bool present = ::lstat(target.c_str(), &st) == 0;
  if (present) {
    const std::uint32_t dosTime = std::uint32_t(item.Header.Date) << 16 | item.Header.Time;
    // The link goes where it was checked for, whatever the handler answers as a path.
    std::string asked = target;
    if (!MayReplace(name, asked, dosTime, st)) return;
    if (S_ISDIR(st.st_mode)) throw EZipException(19, this, target);
  }
  // What stands there (or appeared meanwhile) is replaced in one step, by a link made beside it.
  std::string made = target;
  int result = present ? -1 : ::symlink(linkTarget.c_str(), target.c_str());
  int error = result == 0 ? 0 : present ? EEXIST : errno;
  const bool replacing = error == EEXIST;
  for (int attempt = 0; result != 0 && error == EEXIST && attempt < 100; ++attempt) {
    made = targets_.TemporaryBeside(target);
    result = ::symlink(linkTarget.c_str(), made.c_str());
    error = result == 0 ? 0 : errno;
  }
  if (result != 0) throw EZipException(19, this, target).WithOsError(error);
  const struct timespec times[2] = {modified, modified};
  ::utimensat(AT_FDCWD, made.c_str(), times, AT_SYMLINK_NOFOLLOW);
  if (replacing && ::rename(made.c_str(), target.c_str()) != 0) {
    error = errno;
    ::unlink(made.c_str());
    throw EZipException(19, this, target).WithOsError(error);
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
