// The floor of the extraction benchmark: a plain extractor with no safety rule at all. It
// reads the central directory, and for each member opens, inflates with ISA-L (CRC-32 as it
// goes), writes and closes the file, making folders as it meets them. Deflate and stored
// members only; no links, no modes, no dates, no name checks.
#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads a little-endian 32-bit value; the top byte is widened to unsigned before the shift by 24
// so it never shifts into the sign bit of an int.
std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// Creates every prefix that ends before a '/', then the whole path; starting at index 1 skips an
// empty prefix for absolute paths, and mkdir failures (folder already there) are ignored.
void MakeFolders(const std::string& path) {
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0777);
  ::mkdir(path.c_str(), 0777);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE DEST\n", argv[0]);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
  const auto* z = static_cast<const std::uint8_t*>(::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0));
  const std::size_t size = std::size_t(st.st_size);
  // The end-of-central-directory record is at least 22 bytes, so the backward scan for its
  // signature starts there and steps over any trailing archive comment.
  std::size_t end = size - 22;
  while (end > 0 && Le32(z + end) != 0x06054B50) --end;
  // In that record, offset 16 holds the central directory's start and offset 10 its entry count.
  std::size_t p = Le32(z + end + 16);
  const unsigned count = Le16(z + end + 10);
  const std::string dest = argv[2];
  MakeFolders(dest);
  std::string lastFolder;
  std::vector<std::uint8_t> out(256 * 1024);
  inflate_state state;
  int bad = 0;
  // Each central entry is 46 fixed bytes plus its name, extra and comment lengths (offsets 28, 30,
  // 32).
  for (unsigned n = 0; n < count; ++n, p += 46 + Le16(z + p + 28) + Le16(z + p + 30) + Le16(z + p + 32)) {
    const std::uint16_t method = Le16(z + p + 10);
    const std::uint32_t crc = Le32(z + p + 16), csize = Le32(z + p + 20);
    const std::string name(reinterpret_cast<const char*>(z + p + 46), Le16(z + p + 28));
    const std::uint8_t* local = z + Le32(z + p + 42);
    // The data start comes from the local header's own name and extra lengths, which can differ
    // from the central entry's.
    const std::uint8_t* data = local + 30 + Le16(local + 26) + Le16(local + 28);
    const std::string path = dest + "/" + name;
    const auto slash = path.find_last_of('/');
    if (name.back() == '/') {
      MakeFolders(path.substr(0, path.size() - 1));
      continue;
    }
    // Folders are made only when the parent changes: "dest/a/b" then "dest/a/c" gives slash 6 and
    // lastFolder "dest/a" both times, so the second skips MakeFolders.
    if (path.compare(0, slash, lastFolder) != 0 || lastFolder.size() != slash) {
      lastFolder = path.substr(0, slash);
      MakeFolders(lastFolder);
    }
    const int o = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (o < 0) return 1;
    std::uint32_t got = 0;
    if (method == 0) {
      got = crc32_gzip_refl(0, data, csize);
      if (::write(o, data, csize) != ssize_t(csize)) return 1;
    } else {
      isal_inflate_init(&state);
      // Raw deflate with a gzip-style CRC-32, so state.crc compares directly with the archive's
      // CRC.
      state.crc_flag = ISAL_GZIP_NO_HDR;
      state.next_in = const_cast<std::uint8_t*>(data);
      state.avail_in = csize;
      do {
        state.next_out = out.data();
        state.avail_out = std::uint32_t(out.size());
        if (isal_inflate(&state) < 0) break;
        const std::size_t k = out.size() - state.avail_out;
        if (k && ::write(o, out.data(), k) != ssize_t(k)) return 1;
      } while (state.block_state != ISAL_BLOCK_FINISH && (state.avail_in > 0 || state.avail_out == 0));
      got = state.crc;
    }
    ::close(o);
    if (got != crc) ++bad;
  }
  if (bad) std::fprintf(stderr, "%d members with a bad CRC-32\n", bad);
  return bad ? 1 : 0;
}
