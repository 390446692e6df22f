#pragma once
// Test support: the peer programs, the fixture scripts, and a small
// writer that lays stored members out with the engine's own records, cipher and directory.
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/files.h"
#include "zip/dir_manager.h"

namespace ziptest {

using testsupport::CommandResult;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::WriteFile;
using ScratchDir = testsupport::Folder;
inline CommandResult Run(const std::string& command) { return testsupport::RunCommand(command); }
// The Debian python3 with the fixture scripts' folder.
std::string FixtureScript(const std::string& name);
std::string Python();

struct TestMember {
  std::string name;
  std::string data;
  std::string password{};
  bool directory = false;
  bool forceZip64 = false;
  std::uint32_t unixMode = 0;       // non-zero: host Unix, mode in the high bits
  std::vector<zip::TZipExtraBlock> extra{};  // central extra blocks
  std::string comment{};
  std::uint16_t dosTime = 0x6D12, dosDate = 0x5D8C;
};

// Writes the members stored, then the directory, into file; returns the directory manager's
// view (count, Zip64) through the out parameters when given.
void WriteStoredArchive(const std::string& file, const std::vector<TestMember>& members,
                        const std::string& comment = "", bool oemFileNames = true, bool* zip64 = nullptr);

// Opens file and reads its directory with the given settings.
struct ReadResult {
  std::vector<zip::TDirItem> items;
  std::string comment;
  std::int64_t stubSize = 0;
  bool zip64 = false;
  bool rebuilt = false;
  std::int64_t dirOffset = 0;
};
ReadResult ReadArchive(const std::string& file, bool oemFileNames = true);

// The member's stored bytes (after the local header), read through the local header.
std::string MemberBytes(const std::string& file, const zip::TDirItem& item);

}  // namespace ziptest
