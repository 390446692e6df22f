/*
 * Builds the file names of spanned and split archive volumes and moves the archiver's stream from
 * one volume to the next while reading or writing. A name goes through Split, then Build, then
 * ExistingSpelling, and VolumeFileName can fall back to the other naming scheme. SwitchToVolume
 * opens a volume through the DoOnRequest… events, checking free space first when creating
 * (fileOpenMode_ == -1). NextReadVolume, WriteAcrossVolumes and CopyToVolumes call it when a
 * volume is used up. OpenVolumeFile keeps stream_, volumeFileName_ and dir_'s stream in step, and
 * volume_ records which volume is open.
 */
#include "zip/volumes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/files/files.h"
#include "toolkit/classes.h"
#include "zip/archiver.h"
#include "zip/exceptions.h"
#include "zip/stored_names.h"

namespace zip {

namespace {

// folder keeps its trailing separator and ext its leading dot, so folder + base + ext gives back
// the name.
struct SplitName {
  std::string folder, base, ext;
};

// Example: "a/b.c.zip" gives folder "a/", base "b.c", ext ".zip". A file part with no dot leaves
// ext empty.
SplitName Split(const std::string& name) {
  SplitName s;
  const auto slash = name.find_last_of("/\\");
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  s.folder = name.substr(0, start);
  const std::string file = name.substr(start);
  const auto dot = file.find_last_of('.');
  if (dot == std::string::npos) {
    s.base = file;
  } else {
    s.base = file.substr(0, dot);
    s.ext = file.substr(dot);
  }
  return s;
}

std::string Number(const char* format, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, n);
  return buf;
}

// Example with name "d/arc.zip" and n = 1 when splitting: "d/arc.Z02", or "d/arc_002.zip" when
// advanced. n < 0 is the last volume, which keeps the archive name unless it is a split
// self-extractor, which gets ".ZIP". Spanning without advanced naming gives every volume the same
// name.
std::string Build(const std::string& name, int n, const TZipVolumeNaming& naming, bool advanced) {
  const SplitName s = Split(name);
  if (n < 0) {
    if (naming.SelfExtractor && naming.Mode == smSplitting) return s.folder + s.base + ".ZIP";
    return name;
  }
  switch (naming.Mode) {
    case smSpanning: {
      const std::string ext = naming.SelfExtractor ? ".exe" : s.ext;
      if (advanced) return s.folder + s.base + "_" + Number("%.3u", n + 1) + ext;
      return s.folder + s.base + ext;
    }
    case smSplitting:
      if (n == 0 && naming.SelfExtractor) return s.folder + s.base + ".exe";
      if (advanced) return s.folder + s.base + "_" + Number("%.3u", n + 1) + s.ext;
      return s.folder + s.base + ".Z" + Number("%.2d", n + 1);
    case smNone:
    default:
      return name;
  }
}

// Volume names are matched without regard to case, as the archives' home systems do: a split
// archive written here as data.z01 is the data.Z01 the naming rules build.
std::string ExistingSpelling(const std::string& name) {
  // With no slash the folder "." is searched, but the match is returned without a folder so the
  // name stays relative. The first entry matching case-insensitively wins, and an unreadable
  // folder leaves the name unchanged.
  if (ZipFileExists(name)) return name;
  const auto slash = name.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
  };
  const std::string wanted = lower(file);
  std::string found;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (lower(e->d_name) == wanted) {
        found = e->d_name;
        break;
      }
    }
    ::closedir(d);
  }
  if (found.empty()) return name;
  const std::string candidate = (slash == std::string::npos ? std::string() : folder) + found;
  // Checked again because the matching entry may be a directory or other non-regular file.
  return ZipFileExists(candidate) ? candidate : name;
}

}  // namespace

bool ZipFileExists(const std::string& name) {
  struct stat st;
  // Only regular files count, and an empty name is never found.
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasExeExtension(const std::string& name) {
  std::string ext = Split(name).ext;
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // ext starts at the last dot, so this matches ".exe" and extensions that begin with it.
  return ext.find(".exe") != std::string::npos;
}

std::string VolumeFileName(const std::string& name, int n, const TZipVolumeNaming& naming, bool tryOtherScheme) {
  // The first try uses the configured scheme and the second flips AdvancedNaming. If neither file
  // exists, the first name is returned.
  const std::string first = ExistingSpelling(Build(name, n, naming, naming.AdvancedNaming));
  if (!tryOtherScheme || ZipFileExists(first)) return first;
  const std::string other = ExistingSpelling(Build(name, n, naming, !naming.AdvancedNaming));
  return ZipFileExists(other) ? other : first;
}

// Volume numbers are 0-based here, so volume 0 gets "pkback# 001".
std::string SpannedVolumeLabel(int n) { return "pkback# " + Number("%.3d", n + 1); }

// --- the archiver's volume handling ---------------------------------------------------------

bool TZipBaseArchiver::SelfExtractorName(const std::string& name) const {
  return (dir_ && dir_->StubSize() > 0) || !SFXStub.empty() || HasExeExtension(name);
}

void TZipBaseArchiver::BuildVolumeName(std::string& name, int volumeNumber, bool tryOtherScheme) const {
  TZipVolumeNaming naming;
  naming.Mode = SpanningMode();
  naming.AdvancedNaming = SpanningOptions().AdvancedNaming;
  naming.SelfExtractor = SelfExtractorName(name);
  name = VolumeFileName(name, volumeNumber, naming, tryOtherScheme);
}

void TZipBaseArchiver::OpenVolumeFile(const std::string& name) {
  FreeStream();
  // Only the low 16 bits of fileOpenMode_ reach the stream. FreeStream drops the old stream first,
  // and dir_ is pointed at the new one.
  stream_ = new toolkit::TFileStream(name, static_cast<std::uint32_t>(fileOpenMode_) & 0xFFFF);
  customStream_ = false;
  volumeFileName_ = name;
  if (dir_) dir_->SetStream(stream_);
}

std::int64_t TZipBaseArchiver::FreeSpaceOf(const std::string& name) const {
  const auto slash = name.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
  return platform::System().FreeSpace(folder);
}

void TZipBaseArchiver::SwitchToVolume(TZipVolumeNumberInfo& v) {
  // Without spanning there is one file, opened once, and only volume_ changes.
  if (SpanningMode() == smNone) {
    if (!stream_) OpenVolumeFile(FileName);
    volume_ = v;
    return;
  }
  bool cancel = false;
  if (fileOpenMode_ == -1) {
    // Creating: each new volume needs a medium with room for it.
    FreeStream();
    const std::int64_t limit = SpanningOptions().VolumeSizeLimit(v);
    std::string name;
    for (;;) {
      name = FileName;
      DoOnRequestBlankVolume(v.Number(), name, cancel);
      if (cancel) break;
      const std::int64_t free = FreeSpaceOf(name);
      // A medium is accepted with more than 64 KiB free and, when a size limit is set, at least
      // that limit free. Otherwise the disk-full event fires and the blank-volume request repeats
      // until it fits or is cancelled.
      if (free > 65536 && (limit <= 0 || free >= limit)) break;
      DoOnDiskFull(v.Number(), name, cancel);
      if (cancel) break;
    }
    if (!cancel) {
      OpenVolumeFile(name);
      volume_ = v;
      // Only spanned volumes get a disk label.
      if (SpanningMode() == smSpanning) platform::System().SetVolumeLabel(name, SpannedVolumeLabel(v.Number()));
    }
  } else {
    // The wanted volume is already open, so nothing is asked.
    if (stream_ && volume_.SameVolume(v)) return;
    for (;;) {
      std::string name = FileName;
      // cancel starts true so a handler that leaves it untouched aborts the switch.
      cancel = true;
      if (v.IsFirst()) DoOnRequestFirstVolume(name, cancel);
      else if (v.IsLast()) DoOnRequestLastVolume(name, cancel);
      else DoOnRequestMiddleVolume(v.Number(), name, cancel);
      if (cancel) break;
      // Outside spanning, an empty name stops asking without throwing, leaving stream_ and volume_
      // as they were. A name whose file does not exist makes the request repeat.
      if (name.empty() && SpanningMode() != smSpanning) break;
      if (ZipFileExists(name)) {
        OpenVolumeFile(name);
        volume_ = v;
        break;
      }
    }
  }
  // Any cancel, while creating or reading, ends in exception 45.
  if (cancel) throw EZipException(45, this);
}

toolkit::TStream* TZipBaseArchiver::NextReadVolume() {
  if (SpanningMode() == smNone || !dir_) return nullptr;
  TZipVolumeNumberInfo next;
  next.SetLastNumber(dir_->Volume().LastNumber());
  // When the current volume is -1 (last), LastNumber is used, so n + 1 exceeds it and nullptr is
  // returned. Example: with LastNumber 3 and current volume 2, volume 3 is opened and rewound.
  const int n = volume_.Number() < 0 ? dir_->Volume().LastNumber() : volume_.Number();
  if (n + 1 > next.LastNumber()) return nullptr;
  next.SetNumber(n + 1);
  SwitchToVolume(next);
  stream_->SetPosition(0);
  return stream_;
}

std::int64_t TZipBaseArchiver::WriteAcrossVolumes(const void* buffer, std::int64_t count, toolkit::TStream* pending,
                                                  std::int64_t reserve, TZipVolumeNumberInfo& v,
                                                  toolkit::TStream*& stream) {
  // Without spanning this is one plain write, and a negative result counts as 0.
  if (SpanningMode() == smNone) return std::max<std::int64_t>(stream->Write(buffer, count), 0);
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t pendingSize = pending ? pending->Size() : 0;
    // Room is the disk's free space minus what pending holds, further capped by the size limit.
    // Example: limit 1000, stream 700 and pending 100 give room at most 200.
    std::int64_t room = FreeSpaceOf(volumeFileName_) - pendingSize;
    const std::int64_t limit = SpanningOptions().VolumeSizeLimit(v);
    if (limit > 0) room = std::min(room, limit - stream->Size() - pendingSize);
    if (room < 0) return done;
    const std::int64_t left = count - done;
    // reserve -1 writes whatever fits. Otherwise the rest is written only if it fits together with
    // reserve. Example: left 300, reserve 50 and room 200 write nothing here and move to the next
    // volume.
    if (reserve == -1 || left + reserve <= room) {
      const std::int64_t n = std::min(left, room);
      toolkit::TStream* target = pending ? pending : stream;
      const std::int64_t w = n > 0 ? target->Write(p + done, n) : 0;
      if (w < 0) return done;
      done += w;
      if (w < n) return done;
    }
    if (done < count) {
      // Pending bytes are copied into the current volume and emptied before it is left.
      if (pending) {
        pending->SetPosition(0);
        stream->CopyFrom(*pending, pending->Size());
        pending->SetSize(0);
      }
      if (SpanningMode() == smSpanning) {
        if (auto* h = dynamic_cast<toolkit::THandleStream*>(stream)) h->FlushBuffers();
      }
      // v and stream are updated through the references, so the caller continues on the new
      // volume.
      v.SetNumber(v.Number() + 1);
      SwitchToVolume(v);
      stream = stream_;
    }
  }
  return done;
}

void TZipBaseArchiver::WriteAllAcrossVolumes(const void* buffer, std::int64_t count, toolkit::TStream* pending,
                                             std::int64_t reserve, TZipVolumeNumberInfo& v,
                                             toolkit::TStream*& stream) {
  // A short write becomes exception 46.
  if (WriteAcrossVolumes(buffer, count, pending, reserve, v, stream) < count) throw EZipException(46, this);
}

void TZipBaseArchiver::CopyToVolumes(toolkit::TStream& source, toolkit::TStream*& stream, bool showProgress,
                                     toolkit::TStream* pending, std::int64_t reserve, std::int64_t count,
                                     bool& cancel, TZipVolumeNumberInfo& v) {
  constexpr std::int64_t kChunk = 1000000;
  cancel = false;
  if (count < 0) count = source.Size() - source.Position();
  if (showProgress) {
    DoOnCopyTempFileProgress(0, ppStart, cancel);
    if (cancel) return;
  }
  // The buffer holds between 1 and 1,000,000 bytes.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(kChunk, std::max<std::int64_t>(count, 1))));
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t n = source.Read(buf.data(), std::min<std::int64_t>(kChunk, count - done));
    // A source that ends before count bytes is an error, not a partial copy.
    if (n <= 0) throw EZipException(46, this);
    WriteAllAcrossVolumes(buf.data(), n, pending, reserve, v, stream);
    done += n;
    // ppProcess is skipped after the last chunk, and ppEnd always reports 100.
    if (showProgress && done < count) {
      DoOnCopyTempFileProgress(double(done) / double(count) * 100.0, ppProcess, cancel);
      if (cancel) return;
    }
  }
  if (showProgress) DoOnCopyTempFileProgress(100, ppEnd, cancel);
}

std::string TZipBaseArchiver::MakeTempFileName() const {
  std::string folder = TempDir.empty() ? platform::TempFolder() : IncludeTrailingSlash(TempDir);
  // Folders longer than 255 characters are cut to 255 before the temp file with prefix "FC" is
  // made.
  if (folder.size() > 255) folder.resize(255);
  return platform::CreateTempFile(folder, "FC");
}

}  // namespace zip
