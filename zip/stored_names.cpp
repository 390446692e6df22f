/*
 * Resolves paths purely as text. Split breaks a path into components, Apply applies "." and ".."
 * to a stack of them, and Join writes the stack back with a leading '/'. ExpandPathInFolder
 * resolves a file inside a folder. MakeStoredName builds the archive name for a file according to
 * the store-path mode. The rest are small folder and drive helpers over std::filesystem and the
 * platform layer.
 */
#include "zip/stored_names.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/files/files.h"

namespace zip {

namespace {

std::string CurrentFolder() {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  // An error or empty result falls back to the root.
  return ec || cwd.empty() ? std::string("/") : cwd;
}

// Repeated and trailing slashes vanish: "a//b/" gives {"a", "b"}.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

std::string Join(const std::vector<std::string>& parts) {
  // An empty stack is the root, never an empty string.
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

// Applies the components of path to stack; ".." never pops below floor.
void Apply(std::vector<std::string>& stack, const std::string& path, std::size_t floor) {
  for (auto& part : Split(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // Example: floor 1 on stack {"data"} keeps "data" however many ".." follow.
      if (stack.size() > floor) stack.pop_back();
      continue;
    }
    stack.push_back(part);
  }
}

// Components of folder made absolute against the current folder.
std::vector<std::string> AbsoluteParts(const std::string& folder) {
  std::vector<std::string> stack;
  // A relative or empty folder is taken from the current folder's components first.
  if (folder.empty() || folder[0] != '/') Apply(stack, CurrentFolder(), 0);
  Apply(stack, folder, 0);
  return stack;
}

}  // namespace

std::string ExpandPathInFolder(const std::string& folder, const std::string& fileName) {
  std::vector<std::string> stack = AbsoluteParts(folder);
  if (fileName.empty()) return Join(stack);
  // The floor is the folder's depth, so with folder "/data" the name "../../x" gives "/data/x".
  const std::size_t floor = stack.size();
  Apply(stack, fileName, floor);
  return Join(stack);
}

std::string MakeStoredName(const std::string& fileName, const std::string& baseFolder,
                           TZipStorePathMode mode) {
  const std::vector<std::string> base = AbsoluteParts(baseFolder);
  // The file itself is a file on disk named by the program: it may lie outside the base.
  std::vector<std::string> full;
  // An absolute file name ignores the base; a relative one starts from it and may climb out with
  // "..".
  if (fileName.empty() || fileName[0] != '/') full = base;
  Apply(full, fileName, 0);
  // Returns empty when no component is left, e.g. for "/" or "..".
  if (full.empty()) return "";

  std::vector<std::string> kept;
  switch (mode) {
    case TZipStorePathMode::spNoPath:
      kept.push_back(full.back());
      break;
    case TZipStorePathMode::spRelativePath: {
      // Inside means strictly deeper: base /home/u with /home/u/docs/a.txt keeps "docs/a.txt",
      // while /tmp/a keeps "tmp/a".
      bool inside = full.size() > base.size();
      for (std::size_t i = 0; inside && i < base.size(); ++i) inside = full[i] == base[i];
      if (inside) kept.assign(full.begin() + static_cast<std::ptrdiff_t>(base.size()), full.end());
      else kept = full;
      break;
    }
    case TZipStorePathMode::spFullPath:
    case TZipStorePathMode::spFullPathWithDrive:
    default:
      kept = full;  // no drive on this system: the full path without its root
      break;
  }
  std::string out;
  for (const auto& part : kept) {
    if (!out.empty()) out.push_back('/');
    // A backslash in a component is stored as '/', so "a\b" reads back as two components.
    for (char c : part) out.push_back(c == '\\' ? '/' : c);
  }
  return out;
}

std::string FolderOfPath(const std::string& path) {
  return IncludeTrailingSlash(path.empty() ? CurrentFolder() : path);
}

bool IsFloppyDrive(const std::string& path) {
  // Only the drive-letter form is recognised, e.g. "a:" or "B:\"; any other path gives false.
  if (path.size() < 2 || path[1] != ':') return false;
  const char d = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  return d == 'A' || d == 'B';
}

bool IsRemovableDrive(const std::string& path) {
  if (IsFloppyDrive(path)) return true;
  return platform::System().GetDriveType(path) == platform::DriveType::Removable;
}

std::string IncludeTrailingSlash(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

std::string ExcludeTrailingSlash(const std::string& path) {
  // A lone "/" is kept rather than becoming empty.
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

bool FolderExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool ForceFolders(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // The error is ignored; the result comes from FolderExists, so a folder that already exists
  // gives true.
  std::filesystem::create_directories(ExcludeTrailingSlash(path), ec);
  return FolderExists(path);
}

}  // namespace zip
