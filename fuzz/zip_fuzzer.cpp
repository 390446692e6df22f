// ZIP archives: the input is the archive, opened read-only by the archiver component as the
// updater opens the one it downloaded. Every item is listed, tested and extracted into a
// scratch folder, and nothing may land outside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/support.h"
#include "zip/archiver.h"
#include "zip/exceptions.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsupport::StartApplication(argc, argv);
  return 0;
}

namespace {

// Only the destination folder may exist beside the archive (and in the deeper folders).
void CheckNothingEscaped(const std::string& scratch) {
  for (const auto& e : std::filesystem::directory_iterator(scratch)) {
    const std::string n = e.path().filename().string();
    if (n != "update.zip" && n != "out") __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& scratch = fuzzsupport::ScratchFolder();
  fuzzsupport::EmptyFolder(scratch);
  const std::string archive = scratch + "update.zip";
  {
    std::ofstream f(archive, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  std::filesystem::create_directories(scratch + "out/a/b");

  zip::TZipArchiver a;
  a.FileName = archive;
  a.BaseDir = scratch + "out/a/b";
  a.SetSpanningMode(zip::smNone);
  a.SetZip64Mode(zip::zmAuto);
  // No dialog may open: every question gets an answer here.
  int passwords = 0;
  a.OnPassword = [&](zip::TZipBaseArchiver*, const std::string&, std::string& pw, bool& skip) {
    pw = "secret";
    skip = ++passwords > 2;
  };
  a.OnProcessFileFailure = [](zip::TZipBaseArchiver*, const std::string&, zip::TZipProcessOperation, int, int,
                              const std::string&, zip::TZipAction& action) { action = zip::fxaIgnore; };
  a.OnRequestFirstVolume = [](zip::TZipBaseArchiver*, std::string&, bool& cancel) { cancel = true; };
  a.OnRequestLastVolume = [](zip::TZipBaseArchiver*, std::string&, bool& cancel) { cancel = true; };
  a.OnRequestMiddleVolume = [](zip::TZipBaseArchiver*, int, std::string&, bool& cancel) { cancel = true; };
  a.OnRequestBlankVolume = [](zip::TZipBaseArchiver*, int, std::string&, bool& cancel) { cancel = true; };
  a.OnDiskFull = [](zip::TZipBaseArchiver*, int, const std::string&, bool& cancel) { cancel = true; };
  a.OnConfirmOverwrite = [](zip::TZipBaseArchiver*, const std::string&, std::string&, bool& confirm) {
    confirm = true;
  };
  a.VolumeFailureHandler = [](zip::TZipBaseArchiver*, int, int, int, const std::string&) {};
  try {
    a.OpenArchive(32);  // read, deny write
  } catch (const toolkit::Exception&) {
    return 0;
  }
  try {
    zip::TZipArchiveItem item;
    int listed = 0;
    for (bool more = a.FindFirstItem("*.*", item); more && listed < 100000; more = a.FindNextItem(item)) ++listed;
    a.Comment();
    for (int i = 0; i < a.FileCount(); ++i) a.Item(i);
  } catch (const toolkit::Exception&) {
  }
  try {
    a.TestFiles("*.*", 10431, "");
  } catch (const toolkit::Exception&) {
  }
  try {
    a.ExtractFiles("*.*", 10431, "");
  } catch (const toolkit::Exception&) {
  }
  a.CloseArchive();
  CheckNothingEscaped(scratch);
  for (const auto& e : std::filesystem::directory_iterator(scratch + "out"))
    if (e.path().filename() != "a") __builtin_trap();
  for (const auto& e : std::filesystem::directory_iterator(scratch + "out/a"))
    if (e.path().filename() != "b") __builtin_trap();
  return 0;
}
