#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

// --- share registry ------------------------------------------------------------------------

ShareAccess ShareAccessOfMode(std::uint32_t mode) {
  ShareAccess a;
  if ((mode & 0xFFFF) == fmCreate) {
    a.read = a.write = true;
    return a;
  }
  switch (mode & 3) {
    case fmOpenWrite: a.write = true; break;
    case fmOpenReadWrite: a.read = a.write = true; break;
    default: a.read = true; break;
  }
  switch (mode & 0xF0) {
    case fmShareDenyWrite: a.shareRead = true; break;
    case fmShareDenyRead: a.shareWrite = true; break;
    case fmShareDenyNone: a.shareRead = a.shareWrite = true; break;
    default: break;  // compat and exclusive: nothing shared
  }
  return a;
}

namespace {

struct ShareEntry {
  ShareToken token;
  ShareAccess access;
};

struct ShareTable {
  std::mutex mutex;
  std::map<std::string, std::vector<ShareEntry>> byPath;
  std::map<ShareToken, std::string> pathOf;
  ShareToken next = 1;
};

ShareTable& Table() {
  static ShareTable* t = new ShareTable;  // lives until exit: streams may close in static dtors
  return *t;
}

bool Compatible(const ShareAccess& held, const ShareAccess& wanted) {
  if (wanted.read && !held.shareRead) return false;
  if (wanted.write && !held.shareWrite) return false;
  if (held.read && !wanted.shareRead) return false;
  if (held.write && !wanted.shareWrite) return false;
  return true;
}

std::string AbsoluteLexical(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[PATH_MAX];
  std::string cwd = getcwd(buf, sizeof buf) ? buf : "/";
  return cwd + "/" + path;
}

}  // namespace

namespace {

// The old way: the real path of the file, or of its folder plus the name.
std::string RealPathKey(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  std::string abs = AbsoluteLexical(path);
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  auto slash = abs.rfind('/');
  std::string dir = slash == 0 ? "/" : abs.substr(0, slash);
  std::string name = abs.substr(slash + 1);
  if (realpath(dir.c_str(), buf)) {
    std::string d = buf;
    return (d == "/" ? "" : d) + "/" + name;
  }
  return abs;
}

}  // namespace

std::string ShareRegistry::CanonicalPath(const std::string& path) {
  // The folder's device and inode number with the name: two system calls, where resolving
  // the real path looks at every component of it. Any spelling of the folder (relative,
  // "..", links) gives the same key; a link as the file itself is followed first.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return RealPathKey(path);
    return CanonicalPath(buf);
  }
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (name.empty() || name == "." || name == ".." || ::stat(dir.c_str(), &st) != 0) return RealPathKey(path);
  return "@" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + name;
}

ShareResult ShareRegistry::Acquire(const std::string& path, const ShareAccess& access) {
  std::string key = CanonicalPath(path);
  ShareTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto& list = t.byPath[key];
  for (const auto& e : list) {
    if (!Compatible(e.access, access)) return ShareResult{0, ERROR_SHARING_VIOLATION};
  }
  ShareToken token = t.next++;
  list.push_back({token, access});
  t.pathOf[token] = key;
  return ShareResult{token, 0};
}

void ShareRegistry::Release(ShareToken token) {
  if (!token) return;
  ShareTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.pathOf.find(token);
  if (it == t.pathOf.end()) return;
  auto& list = t.byPath[it->second];
  list.erase(std::remove_if(list.begin(), list.end(), [&](const ShareEntry& e) { return e.token == token; }),
             list.end());
  if (list.empty()) t.byPath.erase(it->second);
  t.pathOf.erase(it);
}

int ShareRegistry::OpenCount(const std::string& path) {
  std::string key = CanonicalPath(path);
  ShareTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.byPath.find(key);
  return it == t.byPath.end() ? 0 : static_cast<int>(it->second.size());
}

// --- file ------------------------------------------------------------------------------------

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_), share_(other.share_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.share_ = 0;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    share_ = other.share_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.share_ = 0;
  }
  return *this;
}

int OpenRegularFile(const std::string& path, int flags, unsigned mode) {
  // Without O_NONBLOCK, opening a FIFO waits for its other end, for ever when none comes.
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = st.st_mode == 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    ::close(fd);
    errno = code;
    return -1;
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int File::Open(const std::string& path, std::uint32_t mode) {
  Close();
  const bool create = (mode & 0xFFFF) == fmCreate;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!create && !exists) return ERROR_FILE_NOT_FOUND;
  if (exists && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  ShareAccess access = ShareAccessOfMode(mode);
  // A read-only file refuses writers even when the process could override permissions (root).
  if (exists && access.write && !(st.st_mode & S_IWUSR)) return ERROR_ACCESS_DENIED;
  ShareResult share = ShareRegistry::Acquire(path, access);
  if (!share) return share.error;
  int flags = O_CLOEXEC;
  if (create) flags |= O_RDWR | O_CREAT | O_TRUNC;
  else if (access.read && access.write) flags |= O_RDWR;
  else if (access.write) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  int fd = OpenRegularFile(path, flags, 0666);
  if (fd < 0) {
    int e = errno;
    ShareRegistry::Release(share.token);
    if (e == ENOENT) return ERROR_FILE_NOT_FOUND;
    if (e == EACCES || e == EPERM || e == EISDIR || e == EROFS) return ERROR_ACCESS_DENIED;
    return e;
  }
  fd_ = fd;
  share_ = share.token;
  path_ = path;
  return 0;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ShareRegistry::Release(share_);
  share_ = 0;
}

std::int64_t File::Read(void* buffer, std::int64_t count) {
  if (fd_ < 0 || count < 0) return -1;
  auto* p = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, p + done, static_cast<size_t>(std::min<std::int64_t>(count - done, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done ? done : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t File::Write(const void* buffer, std::int64_t count) {
  if (fd_ < 0 || count < 0) return -1;
  auto* p = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, static_cast<size_t>(std::min<std::int64_t>(count - done, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done ? done : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t File::Seek(std::int64_t offset, int origin) {
  if (fd_ < 0) return -1;
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t File::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool File::SetSize(std::int64_t size) { return fd_ >= 0 && size >= 0 && ::ftruncate(fd_, size) == 0; }

bool File::Flush() { return fd_ >= 0 && ::fsync(fd_) == 0; }

// --- attributes -------------------------------------------------------------------------------

std::uint32_t GetFileAttributes(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  std::uint32_t a = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
  if (!(st.st_mode & S_IWUSR)) a |= faReadOnly;
  return a;
}

bool SetFileAttributes(const std::string& path, std::uint32_t attributes) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  mode_t m = st.st_mode & 07777;
  if (attributes & faReadOnly) m &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
  else m |= S_IWUSR;
  return m == (st.st_mode & 07777) || ::chmod(path.c_str(), m) == 0;
}

std::uint32_t GetUnixMode(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint32_t>(st.st_mode);
}

bool SetUnixMode(const std::string& path, std::uint32_t mode) {
  return !path.empty() && ::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0;
}

// --- DOS date and time -------------------------------------------------------------------------

namespace {

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

DosFields Clamp(DosFields f) {
  f.month = std::clamp(f.month, 1, 12);
  f.day = std::clamp(f.day, 1, DaysInMonth(f.year, f.month));
  f.hour = std::clamp(f.hour, 0, 23);
  f.minute = std::clamp(f.minute, 0, 59);
  f.second = std::clamp(f.second, 0, 59);
  return f;
}

}  // namespace

std::uint32_t EncodeDosDateTime(const DosFields& in) {
  DosFields f = in;
  if (f.year < 1980) f = DosFields{1980, 1, 1, 0, 0, 0};
  else if (f.year > 2107) f = DosFields{2107, 12, 31, 23, 59, 58};
  f = Clamp(f);
  std::uint32_t date = std::uint32_t(f.year - 1980) << 9 | std::uint32_t(f.month) << 5 | std::uint32_t(f.day);
  std::uint32_t time = std::uint32_t(f.hour) << 11 | std::uint32_t(f.minute) << 5 | std::uint32_t(f.second / 2);
  return date << 16 | time;
}

DosFields DecodeDosDateTime(std::uint32_t dos) {
  std::uint32_t date = dos >> 16, time = dos & 0xFFFF;
  DosFields f;
  f.year = 1980 + int(date >> 9);
  f.month = int((date >> 5) & 15);
  f.day = int(date & 31);
  f.hour = int(time >> 11);
  f.minute = int((time >> 5) & 63);
  f.second = int(time & 31) * 2;
  f = Clamp(f);
  if (f.second > 58) f.second = 58;
  return f;
}

std::uint32_t TimeToDosDateTime(std::time_t t) {
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return EncodeDosDateTime(DosFields{});
  return EncodeDosDateTime(DosFields{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

std::time_t DosDateTimeToTime(std::uint32_t dos) {
  DosFields f = DecodeDosDateTime(dos);
  struct tm tm {};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

std::uint32_t NowDosDateTime() { return TimeToDosDateTime(std::time(nullptr)); }

std::uint32_t FileAgeDos(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0xFFFFFFFF;
  return TimeToDosDateTime(st.st_mtim.tv_sec);
}

bool SetFileDosDateTime(const std::string& path, std::uint32_t dos) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = DosDateTimeToTime(dos);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

// --- temporary files -------------------------------------------------------------------------

std::string TempFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string t = env && *env ? env : "/tmp";
  if (t.back() != '/') t += '/';
  return t;
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
  std::string dir = folder.empty() ? TempFolder() : folder;
  if (dir.back() != '/') dir += '/';
  std::string templ = dir + prefix + "XXXXXX.tmp";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = ::mkstemps(buf.data(), 4);
  if (fd < 0) return "";
  ::close(fd);
  return std::string(buf.data());
}

// --- drives -------------------------------------------------------------------------------------

namespace {

// The nearest existing path at or above path.
bool StatNearest(const std::string& path, struct stat& st, std::string* found = nullptr) {
  std::string p = path.empty() ? "." : path;
  for (;;) {
    if (::stat(p.c_str(), &st) == 0) {
      if (found) *found = p;
      return true;
    }
    auto slash = p.find_last_of('/');
    if (slash == std::string::npos) p = ".";
    else if (slash == 0) p = "/";
    else p = p.substr(0, slash);
    if (p == "/" || p == ".") {
      if (::stat(p.c_str(), &st) == 0) {
        if (found) *found = p;
        return true;
      }
      return false;
    }
  }
}

std::string ReadFirstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string SysBlockOf(dev_t dev) {
  return "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

}  // namespace

DriveType RealSystemInfo::GetDriveType(const std::string& path) {
  struct stat st {};
  std::string existing;
  if (!StatNearest(path, st, &existing)) return DriveType::NoRootDir;
  struct statfs fs {};
  if (::statfs(existing.c_str(), &fs) == 0) {
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0x01021994UL: case 0x858458F6UL: return DriveType::RamDisk;   // tmpfs, ramfs
      case 0x6969UL: case 0x517BUL: case 0xFF534D42UL: case 0xFE534D42UL: return DriveType::Remote;
      case 0x9660UL: case 0x15013346UL: return DriveType::CdRom;         // iso9660, udf
      default: break;
    }
  }
  std::string sys = SysBlockOf(st.st_dev);
  std::string removable = ReadFirstLine(sys + "/removable");
  if (removable.empty()) removable = ReadFirstLine(sys + "/../removable");  // a partition
  if (removable == "1") return DriveType::Removable;
  return DriveType::Fixed;
}

std::int64_t RealSystemInfo::FreeSpace(const std::string& path) {
  struct stat st {};
  std::string existing;
  if (!StatNearest(path, st, &existing)) return -1;
  struct statvfs vfs {};
  if (::statvfs(existing.c_str(), &vfs) != 0) return -1;
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

std::string RealSystemInfo::VolumeLabel(const std::string& path) {
  struct stat st {};
  if (!StatNearest(path, st)) return "";
  char buf[PATH_MAX];
  std::string sys = SysBlockOf(st.st_dev);
  if (!realpath(sys.c_str(), buf)) return "";
  std::string devName = buf;
  devName = "/dev/" + devName.substr(devName.rfind('/') + 1);
  DIR* d = ::opendir("/dev/disk/by-label");
  if (!d) return "";
  std::string label;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string link = "/dev/disk/by-label/" + n;
    if (realpath(link.c_str(), buf) && devName == buf) {
      for (size_t i = 0; i < n.size(); ++i) {  // udev escapes blanks and the like as \xNN
        if (n[i] == '\\' && i + 3 < n.size() && n[i + 1] == 'x') {
          label += static_cast<char>(std::strtol(n.substr(i + 2, 2).c_str(), nullptr, 16));
          i += 3;
        } else {
          label += n[i];
        }
      }
      break;
    }
  }
  ::closedir(d);
  return label;
}

bool RealSystemInfo::SetVolumeLabel(const std::string&, const std::string&) { return false; }

std::uint64_t RealSystemInfo::AvailableMemory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  long pages = ::sysconf(_SC_AVPHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) : 0;
}

DriveType FakeSystemInfo::GetDriveType(const std::string& path) {
  if (!removablePrefix.empty() && path.compare(0, removablePrefix.size(), removablePrefix) == 0)
    return DriveType::Removable;
  return otherType;
}

std::int64_t FakeSystemInfo::FreeSpace(const std::string&) { return freeSpace; }

bool FakeSystemInfo::SetVolumeLabel(const std::string&, const std::string& l) {
  if (!labelWritable) return false;
  label = l;
  ++labelWrites;
  return true;
}

namespace {
std::atomic<SystemInfo*> g_override{nullptr};
}

SystemInfo& System() {
  static RealSystemInfo real;
  SystemInfo* o = g_override.load();
  return o ? *o : real;
}

SystemInfoOverride::SystemInfoOverride(SystemInfo* info) : previous_(g_override.exchange(info)) {}
SystemInfoOverride::~SystemInfoOverride() { g_override.store(previous_); }

}  // namespace platform
