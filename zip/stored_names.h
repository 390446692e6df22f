#pragma once
// Paths of the archive engine: the name a file is stored under (by the StorePath option),
// names resolved inside a folder, and the drive tests that decide flushing. Everything is
// worked out on the text of the paths: the process's current folder is read, never changed.
#include <string>

#include "zip/types.h"

namespace zip {

// The stored name of fileName ('/' separators, never a leading '/', never a "." or ".."
// component), relative to baseFolder (the current folder when empty) as mode says; "" when
// nothing is left (the root folder).
std::string MakeStoredName(const std::string& fileName, const std::string& baseFolder,
                           TZipStorePathMode mode);

// With a file name: the absolute path of fileName inside folder (the current folder when
// empty). A leading '/' and ".." components never lead out of the folder: ".." stops at the
// folder and an absolute name counts from the folder. Without one: the folder made absolute.
std::string ExpandPathInFolder(const std::string& folder, const std::string& fileName);

// path with a trailing '/'; the current folder with one when path is empty.
std::string FolderOfPath(const std::string& path);

// The path's drive is "A:" or "B:" (any case); no system call.
bool IsFloppyDrive(const std::string& path);
// A floppy drive, or the system reports the path's device removable.
bool IsRemovableDrive(const std::string& path);

// Thin forms of the file routines the engine uses.
std::string IncludeTrailingSlash(const std::string& path);
std::string ExcludeTrailingSlash(const std::string& path);
bool FolderExists(const std::string& path);
bool ForceFolders(const std::string& path);  // creates the folder with all its parents

}  // namespace zip
