// Files and folders on disk, and file-name parts.
#include "toolkit/sysutils.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "toolkit/sysutils_detail.h"

namespace toolkit {

using detail::FromTimespec;
using detail::ToTimespec;

bool FileExists(const std::string& name) {
  struct stat st;
  // stat follows symbolic links, so a link to a file counts and a dangling link does not.
  // Directories are excluded.
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& name) {
  struct stat st;
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& dir) {
  // The trailing delimiter is dropped so that ExtractFileDir yields the parent: "a/b/" becomes
  // "a/b", whose parent is "a".
  std::string d = ExcludeTrailingPathDelimiter(dir);
  if (d.empty()) return false;
  if (DirectoryExists(d)) return true;
  std::string parent = ExtractFileDir(d);
  // Parents are created first. The parent != d test ends the recursion at the root, where
  // ExtractFileDir("/") gives "/" again.
  if (!parent.empty() && parent != d && !ForceDirectories(parent)) return false;
  // EEXIST with a directory in place counts as success, so a directory made by another process
  // between the check and mkdir is not an error. The process umask reduces the mode 0777.
  return ::mkdir(d.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(d));
}

bool DeleteFile(const std::string& name) {
  struct stat st;
  // lstat does not follow links, so a symbolic link to a directory is removed itself, while a real
  // directory is refused.
  if (::lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(name.c_str()) == 0;
}

bool RemoveDir(const std::string& dir) { return ::rmdir(dir.c_str()) == 0; }

bool RenameFile(const std::string& oldName, const std::string& newName) {
  // RENAME_NOREPLACE makes the call fail with EEXIST instead of overwriting newName.
  if (::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace flag: link then unlink keeps the same guarantee.
  if (::link(oldName.c_str(), newName.c_str()) != 0) return false;
  // If the unlink fails, false is returned and the file stays reachable under both names.
  return ::unlink(oldName.c_str()) == 0;
}

bool FileAge(const std::string& name, TDateTime& age) {
  struct stat st;
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  age = FromTimespec(st.st_mtim);
  return true;
}

TDateTime FileAge(const std::string& name) {
  TDateTime a;
  // Gives -1 when the file is missing or is a directory.
  return FileAge(name, a) ? a : -1;
}

int FileSetDate(const std::string& name, TDateTime age) {
  struct timespec ts[2];
  // ts[0] is the access time and ts[1] the modification time, and both get the same value. EINVAL
  // comes back for dates that ToTimespec refuses; otherwise the result is 0 or errno.
  if (!ToTimespec(age, ts[1])) return EINVAL;
  ts[0] = ts[1];
  return ::utimensat(AT_FDCWD, name.c_str(), ts, 0) == 0 ? 0 : errno;
}

std::int64_t FileSize(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return st.st_size;
}

std::string ExtractFilePath(std::string_view name) {
  size_t p = name.rfind(PathDelim);
  // Keeps the trailing delimiter: "/a/b.txt" gives "/a/", and a bare name gives "".
  return p == std::string_view::npos ? std::string() : std::string(name.substr(0, p + 1));
}

std::string ExtractFileDir(std::string_view name) {
  size_t p = name.rfind(PathDelim);
  if (p == std::string_view::npos) return std::string();
  if (p == 0) return "/";  // the root keeps its delimiter
  // Drops the delimiter: "/a/b.txt" gives "/a".
  return std::string(name.substr(0, p));
}

std::string ExtractFileName(std::string_view name) {
  size_t p = name.rfind(PathDelim);
  return std::string(p == std::string_view::npos ? name : name.substr(p + 1));
}

std::string ExtractFileExt(std::string_view name) {
  size_t slash = name.rfind(PathDelim);
  size_t dot = name.rfind('.');
  // A dot counts only after the last delimiter: "/a.b/c" has no extension, and "x.tar.gz" gives
  // ".gz".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string();
  return std::string(name.substr(dot));
}

std::string ChangeFileExt(std::string_view name, std::string_view ext) {
  std::string cur = ExtractFileExt(name);
  // ext replaces the old extension together with its dot, so it should carry one: ("a.txt", ".md")
  // gives "a.md".
  return std::string(name.substr(0, name.size() - cur.size())) + std::string(ext);
}

std::string IncludeTrailingPathDelimiter(std::string_view s) {
  std::string r(s);
  if (r.empty() || r.back() != PathDelim) r += PathDelim;
  return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view s) {
  std::string r(s);
  // A lone "/" is kept, so the root is never emptied.
  if (r.size() > 1 && r.back() == PathDelim) r.pop_back();
  return r;
}

}  // namespace toolkit
