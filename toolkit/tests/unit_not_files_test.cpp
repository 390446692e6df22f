// Every way the programs open a named file for reading or writing (the file layer's open, its
// File, the toolkit's file streams, the INI files) when the name is not a regular file: a FIFO
// that nobody uses, a device or a socket is refused at once and never waited on; a link to a
// regular file is followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "testsupport/files.h"
#include "testsupport/odd_files.h"
#include "toolkit/classes.h"
#include "toolkit/inifiles.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;

// What an opener got: the first line of the file, or "<refused>".
using Opener = std::function<std::string(const std::string& path)>;

std::string FirstLineOf(int fd) {
  if (fd < 0) return "<refused>";
  char buf[64] = {};
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  const std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return text.substr(0, text.find('\n'));
}

std::string FromStream(const std::string& path, std::uint32_t mode) {
  try {
    toolkit::TFileStream s(path, mode);
    char buf[64] = {};
    const std::int64_t n = s.Read(buf, sizeof buf - 1);
    const std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return text.substr(0, text.find('\n'));
  } catch (const toolkit::Exception&) {
    return "<refused>";
  }
}

TEST(NamesThatAreNotFiles, AFifoADeviceOrASocketIsRefusedAtOnceAndALinkToAFileIsFollowed) {
  ts::Folder dir;
  const std::string target = dir / "target.ini";
  const struct {
    const char* name;
    Opener open;
    std::string viaLink;  // what it gets through a link to a file that starts with "[S]"
  } openers[] = {
      {"open for reading", [](const std::string& p) { return FirstLineOf(platform::OpenRegularFile(p, O_RDONLY)); },
       "[S]"},
      {"open for appending",
       [](const std::string& p) {
         const int fd = platform::OpenRegularFile(p, O_WRONLY | O_APPEND);
         if (fd >= 0) ::close(fd);
         return std::string(fd >= 0 ? "[S]" : "<refused>");
       },
       "[S]"},
      {"open, creating", [](const std::string& p) {
         return FirstLineOf(platform::OpenRegularFile(p, O_RDWR | O_CREAT | O_TRUNC));
       },
       ""},
      {"File, for reading",
       [](const std::string& p) {
         platform::File f;
         return FirstLineOf(f.Open(p, platform::fmOpenRead) == 0 ? ::dup(f.Handle()) : -1);
       },
       "[S]"},
      {"File, for writing",
       [](const std::string& p) {
         platform::File f;
         return std::string(f.Open(p, platform::fmOpenWrite) == 0 ? "[S]" : "<refused>");
       },
       "[S]"},
      {"file stream, for reading", [](const std::string& p) { return FromStream(p, platform::fmOpenRead); }, "[S]"},
      {"file stream, created", [](const std::string& p) { return FromStream(p, platform::fmCreate); }, ""},
      {"INI file, read",
       [](const std::string& p) { return toolkit::TIniFile(p).ReadString("S", "K", "<refused>"); }, "v"},
      {"INI file, written",
       [](const std::string& p) {
         try {
           toolkit::TIniFile(p).WriteString("S", "K", "w");
           return std::string("[S]");
         } catch (const toolkit::Exception&) {
           return std::string("<refused>");
         }
       },
       "[S]"},
  };
  enum Kind { Fifo, Device, Socket, LinkToFile };
  const struct {
    const char* name;
    Kind kind;
  } kinds[] = {{"a FIFO", Fifo}, {"a link to a device", Device}, {"a socket", Socket}, {"a link to a file", LinkToFile}};
  for (const auto& o : openers)
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(o.name) + ", " + k.name);
      const std::string path = dir / "serie.ini";
      fs::remove(path);
      std::unique_ptr<ts::SocketFile> socket;
      switch (k.kind) {
        case Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Device:
          // A device node of the test's own (the null device's numbers): a save that replaced
          // what the link names must not take the machine's /dev/null with it.
          fs::remove(dir / "null");
          ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << std::strerror(errno);
          fs::create_symlink(dir / "null", path);
          break;
        case Socket:
          socket = std::make_unique<ts::SocketFile>(path);
          ASSERT_TRUE(socket->Ok());
          break;
        case LinkToFile:
          ts::WriteFile(target, "[S]\nK=v\n");
          fs::create_symlink(target, path);
          break;
      }
      ts::FifoRescue rescue(path);
      const std::string got = o.open(path);
      EXPECT_FALSE(rescue.Rescued()) << "waited on the file";
      if (k.kind != LinkToFile) {
        EXPECT_EQ(got, "<refused>");
        // A refused name stays what it was, and so does what it names.
        EXPECT_FALSE(fs::is_regular_file(path));
        if (k.kind == Device) {
          EXPECT_TRUE(fs::is_character_file(dir / "null")) << "the device was replaced";
        }
      } else {
        EXPECT_EQ(got, o.viaLink);
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_TRUE(fs::is_regular_file(target));
      }
    }
}

}  // namespace
