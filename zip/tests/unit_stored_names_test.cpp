#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files/files.h"
#include "zip/stored_names.h"

namespace {

namespace fs = std::filesystem;
using zip::TZipStorePathMode;

// A scratch folder that is also the current folder while the test runs; the test checks that
// the routines never change the current folder themselves.
class StoredNamePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zipnamesXXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ + "/data/Sub");
    fs::create_directories(root_ + "/other");
    saved_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(saved_);
    fs::remove_all(root_);
  }
  std::string root_;
  fs::path saved_;
};

TEST_F(StoredNamePaths, FourStorePathModes) {
  const std::string base = root_ + "/data";
  const std::string file = root_ + "/data/Sub/file.txt";
  const std::string rootNoSlash = root_.substr(1);
  struct Case {
    TZipStorePathMode mode;
    std::string fileName;
    std::string baseFolder;
    std::string expected;
  } cases[] = {
      {TZipStorePathMode::spRelativePath, file, base, "Sub/file.txt"},
      {TZipStorePathMode::spNoPath, file, base, "file.txt"},
      {TZipStorePathMode::spFullPath, file, base, rootNoSlash + "/data/Sub/file.txt"},
      {TZipStorePathMode::spFullPathWithDrive, file, base, rootNoSlash + "/data/Sub/file.txt"},
      // base given with a trailing slash, or relative to the current folder
      {TZipStorePathMode::spRelativePath, file, base + "/", "Sub/file.txt"},
      {TZipStorePathMode::spRelativePath, file, "data", "Sub/file.txt"},
      // a relative file name counts from the base folder
      {TZipStorePathMode::spRelativePath, "Sub/file.txt", base, "Sub/file.txt"},
      {TZipStorePathMode::spRelativePath, "./Sub/../Sub/file.txt", base, "Sub/file.txt"},
      // empty base: the current folder
      {TZipStorePathMode::spRelativePath, "data/Sub/file.txt", "", "data/Sub/file.txt"},
      // outside the base folder: the full path without its root
      {TZipStorePathMode::spRelativePath, root_ + "/other/x.txt", base, rootNoSlash + "/other/x.txt"},
      {TZipStorePathMode::spRelativePath, "../other/x.txt", base, rootNoSlash + "/other/x.txt"},
      // a base folder whose name is a prefix of the file's folder is not its parent
      {TZipStorePathMode::spRelativePath, root_ + "/database/y", base, rootNoSlash + "/database/y"},
      // a folder given with a trailing slash is stored without it
      {TZipStorePathMode::spRelativePath, root_ + "/data/Sub/", base, "Sub"},
      {TZipStorePathMode::spNoPath, root_ + "/data/Sub/", base, "Sub"},
      // the base folder itself and the root leave nothing
      {TZipStorePathMode::spRelativePath, base, base, rootNoSlash + "/data"},
      {TZipStorePathMode::spFullPath, "/", base, ""},
      // backslashes in a file's name become separators of the stored name
      {TZipStorePathMode::spRelativePath, root_ + "/data/a\\b.txt", base, "a/b.txt"},
      // dot and dot-dot components never reach a stored name
      {TZipStorePathMode::spFullPath, "/../../etc/./passwd", base, "etc/passwd"},
      {TZipStorePathMode::spRelativePath, "//" + root_ + "//data//Sub//file.txt", base, "Sub/file.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zip::MakeStoredName(c.fileName, c.baseFolder, c.mode), c.expected)
        << "file '" << c.fileName << "' base '" << c.baseFolder << "' mode "
        << static_cast<int>(c.mode);
  }
  EXPECT_EQ(fs::current_path(), fs::path(root_));
}

TEST_F(StoredNamePaths, ExpandPathInFolderStaysInsideTheFolder) {
  const std::string data = root_ + "/data";
  struct Case {
    std::string folder;
    std::string fileName;
    std::string expected;
  } cases[] = {
      {data, "Sub/file.txt", data + "/Sub/file.txt"},
      {data, "file.txt", data + "/file.txt"},
      {data + "/", "./Sub/./file.txt", data + "/Sub/file.txt"},
      {data, "Sub/../file.txt", data + "/file.txt"},
      // ".." cannot climb above the folder, an absolute name counts from it
      {data, "../../etc/passwd", data + "/etc/passwd"},
      {data, "Sub/../../../x", data + "/x"},
      {data, "/etc/passwd", data + "/etc/passwd"},
      {data, "//etc//passwd", data + "/etc/passwd"},
      {data, "..", data},
      // relative and empty folders count from the current folder
      {"data", "Sub/f", data + "/Sub/f"},
      {"", "data/f", root_ + "/data/f"},
      {"", "../f", root_ + "/f"},
      // without a file name: the folder made absolute, existing or not
      {data, "", data},
      {"data/Sub/", "", data + "/Sub"},
      {"", "", root_},
      {"missing/../data", "", data},
      {"/", "", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zip::ExpandPathInFolder(c.folder, c.fileName), c.expected)
        << "folder '" << c.folder << "' file '" << c.fileName << "'";
  }
  EXPECT_EQ(fs::current_path(), fs::path(root_));
}

TEST_F(StoredNamePaths, FolderOfPath) {
  EXPECT_EQ(zip::FolderOfPath(""), root_ + "/");
  EXPECT_EQ(zip::FolderOfPath("/a/b"), "/a/b/");
  EXPECT_EQ(zip::FolderOfPath("/a/b/"), "/a/b/");
}

TEST_F(StoredNamePaths, ThinFolderRoutines) {
  EXPECT_EQ(zip::IncludeTrailingSlash("a"), "a/");
  EXPECT_EQ(zip::IncludeTrailingSlash("a/"), "a/");
  EXPECT_EQ(zip::ExcludeTrailingSlash("a/"), "a");
  EXPECT_EQ(zip::ExcludeTrailingSlash("/"), "/");
  EXPECT_TRUE(zip::FolderExists(root_ + "/data"));
  EXPECT_FALSE(zip::FolderExists(root_ + "/nope"));
  EXPECT_FALSE(zip::FolderExists(""));
  EXPECT_TRUE(zip::ForceFolders(root_ + "/n1/n2/n3/"));
  EXPECT_TRUE(fs::is_directory(root_ + "/n1/n2/n3"));
  // a file in the way: the folder cannot be made
  { FILE* f = fopen((root_ + "/plain").c_str(), "w"); ASSERT_NE(f, nullptr); fclose(f); }
  EXPECT_FALSE(zip::ForceFolders(root_ + "/plain/sub"));
}

TEST(StoredNameDrives, FloppyAndRemovable) {
  platform::FakeSystemInfo fake;
  fake.removablePrefix = "/media/usb";
  platform::SystemInfoOverride guard(&fake);
  struct Case {
    const char* path;
    bool floppy;
    bool removable;
  } cases[] = {
      {"A:\\x", true, true},  {"b:/x", true, true},       {"C:\\x", false, false},
      {"B", false, false},    {"/media/usb/f", false, true}, {"/home/f", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zip::IsFloppyDrive(c.path), c.floppy) << c.path;
    EXPECT_EQ(zip::IsRemovableDrive(c.path), c.removable) << c.path;
  }
}

}  // namespace
