#include "updater/staged_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "zip/exceptions.h"

namespace updater {

namespace fs = std::filesystem;
using Entry = TStagedInstall::Entry;

namespace {

struct Paths {
  explicit Paths(const std::string& folder)
      : root(toolkit::IncludeTrailingPathDelimiter(folder)),
        work(root + kWorkFolder + "/"),
        staged(work + "new/"),
        kept(work + "old/"),
        journal(work + "journal"),
        undo(work + "undo") {}
  std::string root, work, staged, kept, journal, undo;
};

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRealFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes out everything of the file system that holds path.
void SyncDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Parent folders of a kept file, made on demand.
bool MakeParents(const std::string& path) {
  const std::string parent = path.substr(0, path.find_last_of('/'));
  if (IsRealFolder(parent)) return true;
  std::error_code ec;
  fs::create_directories(parent, ec);
  return !ec;
}

std::int64_t SizeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// Every unpacked folder and file below staged, parents before what they hold.
std::vector<Entry> Survey(const Paths& p) {
  std::vector<Entry> out;
  for (auto it = fs::recursive_directory_iterator(p.staged); it != fs::recursive_directory_iterator(); ++it) {
    Entry e;
    e.directory = it->is_directory() && !it->is_symlink();
    e.path = it->path().string().substr(p.staged.size());
    e.existed = Exists(p.root + e.path);
    if (!e.directory) e.size = SizeOf(p.staged + e.path);
    out.push_back(e);
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return out;
}

// A file without a Unix mode in the archive takes the permissions of the file it replaces, so
// a navigator updated from an archive made on another system stays executable. Only a regular
// file unpacked at that path takes them: a link unpacked there (a later item of the same name)
// is never followed, so what it points to keeps its own.
void KeepModes(const Paths& p, const std::vector<Entry>& entries, const std::map<std::string, std::uint32_t>& noMode) {
  for (const Entry& e : entries) {
    if (e.directory || !e.existed) continue;
    const auto it = noMode.find(e.path);
    struct stat st;
    if (it == noMode.end() || ::lstat((p.root + e.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    mode_t mode = st.st_mode & 0777;
    if (it->second & 1) mode &= ~mode_t(0222);  // read-only in the archive
    const int fd = ::open((p.staged + e.path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // a link (ELOOP), or nothing to read
    struct stat staged;
    if (::fstat(fd, &staged) == 0 && S_ISREG(staged.st_mode)) ::fchmod(fd, mode);
    ::close(fd);
  }
}

// One line per entry: "d" or "f", "1" when something stood there, the size, the path.
bool WriteJournal(const Paths& p, const std::vector<Entry>& entries) {
  const std::string temp = p.journal + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    for (const Entry& e : entries)
      out << (e.directory ? 'd' : 'f') << ' ' << (e.existed ? '1' : '0') << ' ' << e.size << ' ' << e.path << '\n';
    out.flush();
    if (!out) return false;
  }
  return ::rename(temp.c_str(), p.journal.c_str()) == 0;
}

std::vector<Entry> ReadJournal(const Paths& p) {
  std::vector<Entry> out;
  std::ifstream in(p.journal, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ', 4);
    if (line.size() < 7 || line[1] != ' ' || line[3] != ' ' || space == std::string::npos) continue;
    Entry e;
    e.directory = line[0] == 'd';
    e.existed = line[2] == '1';
    e.size = std::strtoll(line.c_str() + 4, nullptr, 10);
    e.path = line.substr(space + 1);
    out.push_back(e);
  }
  return out;
}

// Moves one entry into place, from wherever an earlier attempt left it; 0 or the errno.
int Place(const Paths& p, const Entry& e) {
  const std::string target = p.root + e.path;
  if (e.directory) {
    if (IsRealFolder(target)) return 0;
    // A file or a link where a folder goes is not replaced: the link could lead out of the
    // folder, the file is not the update's to remove.
    if (Exists(target)) return ENOTDIR;
    return ::mkdir(target.c_str(), 0777) == 0 ? 0 : errno;
  }
  const std::string kept = p.kept + e.path, staged = p.staged + e.path;
  if (e.existed && !Exists(kept) && Exists(staged)) {
    if (IsRealFolder(target)) return EISDIR;  // a folder is never taken for a file to replace
    if (Exists(target)) {
      if (!MakeParents(kept)) return errno ? errno : EIO;
      if (::rename(target.c_str(), kept.c_str()) != 0) return errno;
    }
  }
  if (Exists(staged) && ::rename(staged.c_str(), target.c_str()) != 0) return errno;
  return 0;
}

// Once what the install left is written out, the journal goes, then the kept and unpacked files.
void Finish(const Paths& p) {
  SyncDisk(p.work);
  ::unlink(p.journal.c_str());
  RemoveTree(p.work);
}

// Puts back what the moves changed; true when everything is as it was.
bool Undo(const Paths& p, const std::vector<Entry>& entries) {
  if (!Exists(p.undo)) std::ofstream(p.undo).flush();
  bool whole = true;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string target = p.root + it->path;
    if (it->directory) {
      if (!it->existed && IsRealFolder(target)) ::rmdir(target.c_str());
      continue;
    }
    const std::string kept = p.kept + it->path, staged = p.staged + it->path;
    if (it->existed) {
      if (Exists(kept) && ::rename(kept.c_str(), target.c_str()) != 0) whole = false;
    } else if (!Exists(staged) && Exists(target) && !IsRealFolder(target)) {
      if (::unlink(target.c_str()) != 0) whole = false;
    }
  }
  if (!whole) return false;
  Finish(p);
  return true;
}

bool DiskFullError(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace

TStagedInstall::TStagedInstall(std::string folder, TUpdateArchiver& archiver)
    : folder_(std::move(folder)), archiver_(archiver) {}

TRecovery TStagedInstall::Recover(const std::string& folder) {
  const Paths p(folder);
  // A folder of that name that is not an install's is not touched.
  if (!IsRealFolder(p.work) || !(Exists(p.staged) || Exists(p.journal) || Exists(p.kept))) return TRecovery::None;
  if (!Exists(p.journal)) {
    RemoveTree(p.work);
    return Exists(p.work) ? TRecovery::Failed : TRecovery::Cleared;
  }
  const std::vector<Entry> entries = ReadJournal(p);
  // A file cut short (by a power loss before the file system wrote it out) is not installed.
  bool whole = !Exists(p.undo) && !entries.empty();
  for (const Entry& e : entries) {
    if (!whole) break;
    const std::string staged = p.staged + e.path;
    if (!e.directory) whole = SizeOf(Exists(staged) ? staged : p.root + e.path) == e.size;
  }
  if (whole) {
    // Everything was unpacked and checked: the install is completed.
    for (const Entry& e : entries) {
      if (Place(p, e) != 0) {
        whole = false;
        break;
      }
    }
    if (whole) {
      Finish(p);
      return TRecovery::Finished;
    }
  }
  return Undo(p, entries) ? TRecovery::Undone : TRecovery::Failed;
}

void TStagedInstall::Run() {
  const Paths p(folder_);
  // What is still there could not be finished nor undone, or is not an install's: left alone.
  if (Recover(folder_) == TRecovery::Failed || Exists(p.work)) throw zip::EZipException(20, &archiver_, {p.work});
  std::error_code ec;
  fs::create_directories(p.staged, ec);
  if (ec) {
    if (DiskFullError(ec.value())) throw EDiskFull(p.root);
    throw zip::EZipException(20, &archiver_, {p.staged});
  }

  std::vector<Entry> entries;
  try {
    archiver_.Stage(p.staged);
    entries = Survey(p);
    KeepModes(p, entries, archiver_.FilesWithoutMode());
    // The work folder's own name cannot be installed over.
    for (const Entry& e : entries) {
      if (e.path == kWorkFolder || e.path.rfind(std::string(kWorkFolder) + "/", 0) == 0 ||
          e.path.find('\n') != std::string::npos)
        throw zip::EZipException(19, &archiver_, {p.root + e.path});
    }
    if (!WriteJournal(p, entries)) {
      if (DiskFullError(errno)) throw EDiskFull(p.root);
      throw zip::EZipException(19, &archiver_, {p.journal});
    }
  } catch (const EDiskFull&) {
    RemoveTree(p.work);
    throw EDiskFull(p.root);  // the operator knows the program folder, not the work folder
  } catch (...) {
    RemoveTree(p.work);
    throw;
  }

  int moved = 0;
  for (const Entry& e : entries) {
    for (;;) {
      const int error = Place(p, e);
      if (error == 0) break;
      if (DiskFullError(error)) {
        Undo(p, entries);
        throw EDiskFull(p.root);
      }
      const zip::EZipException failure(19, &archiver_, {p.root + e.path});
      std::string name = e.path;
      std::replace(name.begin(), name.end(), '/', '\\');
      zip::TZipAction action = zip::fxaAbort;
      archiver_.DoOnProcessFileFailure(name, zip::poExtract, failure.NativeError(), failure.ErrorCode(),
                                       failure.Message(), action);
      if (action == zip::fxaRetry) continue;
      Undo(p, entries);
      throw failure;
    }
    if (!e.directory) {
      ++moved;
      if (AfterMove) AfterMove(moved);
    }
  }
}

void TStagedInstall::Complete(const std::string& folder) {
  const Paths p(folder);
  if (Exists(p.work)) Finish(p);
}

}  // namespace updater
