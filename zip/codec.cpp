#include "zip/codec.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "toolkit/classes.h"
#include "zip/crc32.h"
#include "zip/crypt.h"
#include "zip/dir_manager.h"
#include "zip/exceptions.h"
#include "zip/inflater.h"
#include "zip/records.h"

namespace zip {

namespace {

constexpr std::uint64_t kZip64Threshold = 0xFFFFFFFFull;
constexpr std::uint16_t kMethodDeflate64 = 9;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;

// Reports one block: file progress, then overall progress; true when either handler cancels.
bool ReportBlock(TZipCodecHost& host, const TZipCodecItem& item, std::uint64_t done, std::uint64_t total) {
  TZipBatchState& batch = host.BatchState();
  if (!batch.ProgressEnabled) return false;
  const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
  bool cancel = false;
  host.DoOnFileProgress(item.FileName, part * 100.0, item.Operation, ppProcess, cancel);
  bool cancelOverall = false;
  const int count = std::max(batch.ProcessedFileCount, 1);
  host.DoOnOverallProgress((part + batch.ProcessedFileNo) / count * 100.0, item.Operation, ppProcess,
                           cancelOverall);
  if (cancel || cancelOverall) batch.ProgressCancel = true;
  return batch.ProgressCancel;
}

// Ends a zlib stream when it goes out of scope, whatever the way out.
struct DeflateGuard {
  z_stream* s = nullptr;
  ~DeflateGuard() {
    if (s) deflateEnd(s);
  }
};

std::uint32_t CrcOf(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
  return CodecCRC32(crc, data, n);
}

// Reads member data from the archive stream, going on to the next volume of a spanned
// archive when one ends.
class VolumeReader {
 public:
  VolumeReader(toolkit::TStream& first, TZipCodecHost& host) : stream_(&first), host_(host) {}
  bool Read(std::uint8_t* buffer, std::size_t n) {
    std::size_t got = static_cast<std::size_t>(std::max<std::int64_t>(stream_->Read(buffer, static_cast<std::int64_t>(n)), 0));
    while (got < n) {
      toolkit::TStream* next = host_.NextReadVolume();
      if (!next) return false;
      stream_ = next;
      const std::int64_t more = stream_->Read(buffer + got, static_cast<std::int64_t>(n - got));
      if (more <= 0) return false;  // an empty volume: nothing more to come
      got += static_cast<std::size_t>(more);
    }
    return true;
  }

 private:
  toolkit::TStream* stream_;
  TZipCodecHost& host_;
};

}  // namespace

std::uint32_t CodecCRC32(std::uint32_t crc, const void* data, std::size_t n) {
  if (!data) return crc;
  return ~UpdateCRC32(~crc, data, n);
}

std::size_t BufferSizeForMode(int mode) {
  if (mode >= 1 && mode <= 3) return 0x80000;
  if (mode >= 7 && mode <= 9) return 0x180000;
  return 0x100000;
}

bool ZipCompressItem(toolkit::TStream& source, toolkit::TStream& archive, TZipCodecItem& item,
                     TZipCodecHost& host) {
  TZipBatchState& batch = host.BatchState();
  const std::int64_t start = source.Position();
  const std::uint64_t total = static_cast<std::uint64_t>(std::max<std::int64_t>(source.Size() - start, 0));
  const bool encrypted = !item.Password.empty();
  const bool deflating = item.Method == kMethodDeflate && total > 0;
  const int level = std::clamp(item.CompressionMode, 0, 9);

  std::vector<std::uint8_t> in(BufferSizeForMode(item.CompressionMode));
  std::vector<std::uint8_t> out(deflating ? kCodecOutputBlock : 0);
  std::uint64_t bytesRead = 0, bytesWritten = 0;
  std::uint32_t crc = CrcOf(0, nullptr, 0);
  TZipKeys keys;

  auto emit = [&](std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    if (encrypted) ZipCryptEncodeBuffer(n, 0, data, keys);
    if (archive.Write(data, static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n))
      throw EZipException(46, host.ErrorSource());
    bytesWritten += n;
  };

  z_stream zs{};
  DeflateGuard guard;
  if (deflating) {
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw ECompressionError();
    guard.s = &zs;
  }

  if (encrypted) {
    // The header carries the CRC, so the source is read once before compressing.
    std::uint64_t seen = 0;
    while (seen < total) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), total - seen));
      const std::int64_t got = source.Read(in.data(), static_cast<std::int64_t>(n));
      if (got <= 0) break;
      crc = CrcOf(crc, in.data(), static_cast<std::size_t>(got));
      seen += static_cast<std::uint64_t>(got);
    }
    source.SetPosition(start);
    std::uint8_t header[kEncryptionHeaderSize];
    ZipMakeEncryptionHeader(item.Password, crc, keys, header);
    if (archive.Write(header, kEncryptionHeaderSize) != static_cast<std::int64_t>(kEncryptionHeaderSize))
      throw EZipException(46, host.ErrorSource());
    bytesWritten += kEncryptionHeaderSize;
  }

  while (bytesRead < total) {
    if (ReportBlock(host, item, bytesRead, total)) break;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), total - bytesRead));
    if (source.Read(in.data(), static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n)) break;
    if (!encrypted) crc = CrcOf(crc, in.data(), n);
    bytesRead += n;
    if (!deflating) {
      emit(in.data(), n);
      continue;
    }
    const int flush = bytesRead == total ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = in.data();
    zs.avail_in = static_cast<uInt>(n);
    int r;
    do {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      r = deflate(&zs, flush);
      if (r == Z_STREAM_ERROR) throw ECompressionError();
      emit(out.data(), out.size() - zs.avail_out);
    } while (zs.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
  }

  if (bytesRead != total) {
    if (batch.ProgressCancel) return false;
    throw EZipException(34, host.ErrorSource(), static_cast<std::int64_t>(total),
                        static_cast<std::int64_t>(bytesRead));
  }
  const bool always = host.Zip64Mode() == zmAlways;
  item.CompressedSize = bytesWritten;
  item.UncompressedSize = total;
  item.Crc32 = crc;
  if (always || bytesWritten >= kZip64Threshold || total >= kZip64Threshold) item.Zip64 = true;
  if (item.Zip64 && host.Zip64Mode() == zmDisabled) throw EZipException(41, host.ErrorSource(), item.FileName);
  // Only deflate compresses here; anything else was copied as it stands.
  if (total == 0 || item.Method != kMethodDeflate) item.Method = kMethodStored;
  return true;
}

bool ZipDecompressItem(toolkit::TStream& archive, toolkit::TStream& destination, const TZipCodecItem& item,
                       TZipCodecHost& host) {
  TZipBatchState& batch = host.BatchState();
  batch.SkipFile = false;

  // Methods other than stored and deflate are refused before any of their data is read.
  if (item.Method == kMethodDeflate64) throw EZipException(55, host.ErrorSource());
  if ((item.Method != kMethodStored && item.Method != kMethodDeflate) || (item.Flags & kFlagStrongEncryption))
    throw EZipException(8, host.ErrorSource());

  TCodecBuffers& buffers = TCodecBuffers::ForThread();
  std::uint8_t* const in = buffers.in.get();
  std::uint8_t* const out = buffers.out.get();
  const bool encrypted = (item.Flags & kFlagEncrypted) != 0;
  auto* memory = encrypted || &destination == &archive ? nullptr : dynamic_cast<toolkit::TMemoryStream*>(&archive);

  // A small plain member whose position is known comes in one read with its local header
  // (guessing room for the name and extra field); otherwise header and data are read apart.
  const bool oneRead = item.HeaderOffset >= 0 && !encrypted && !memory &&
                       item.CompressedSize <= kInflateInputBlock - kLocalHeaderSize - kNameExtraGuess;
  std::int64_t got = 0;
  std::uint8_t raw[kLocalHeaderSize];
  auto* file = oneRead ? dynamic_cast<toolkit::THandleStream*>(&archive) : nullptr;
  if (item.HeaderOffset >= 0 && !file) archive.SetPosition(item.HeaderOffset);
  if (oneRead) {
    const std::size_t want = kLocalHeaderSize + kNameExtraGuess + static_cast<std::size_t>(item.CompressedSize);
    if (file) {
      // One positioned read; the stream's own position is set below when more is read.
      ssize_t n;
      do n = ::pread(file->Handle(), in, want, static_cast<off_t>(item.HeaderOffset));
      while (n < 0 && errno == EINTR);
      got = n;
    } else {
      got = archive.Read(in, static_cast<std::int64_t>(want));
    }
    if (got < static_cast<std::int64_t>(kLocalHeaderSize)) return false;
    std::memcpy(raw, in, kLocalHeaderSize);
  } else if (archive.Read(raw, kLocalHeaderSize) != static_cast<std::int64_t>(kLocalHeaderSize)) {
    return false;
  }
  const TLocalFileHeader local = TLocalFileHeader::Unpack(raw);
  if (!local.Valid()) return false;
  const std::int64_t skip = static_cast<std::int64_t>(kLocalHeaderSize) + local.NameLength + local.ExtraLength;
  std::uint64_t dataStart;
  if (oneRead) dataStart = static_cast<std::uint64_t>(item.HeaderOffset + skip);
  else dataStart = static_cast<std::uint64_t>(archive.Seek(skip - std::int64_t(kLocalHeaderSize), toolkit::soCurrent));

  std::uint64_t compressed = item.CompressedSize;
  const std::uint64_t limit = host.MemberDataLimit();
  if (limit != UINT64_MAX) compressed = std::min(compressed, limit > dataStart ? limit - dataStart : 0);
  // The whole member came with the header: no more reading; else read from its data's start.
  const bool loaded = oneRead && got - skip >= static_cast<std::int64_t>(compressed);
  if (!loaded && oneRead) archive.SetPosition(static_cast<std::int64_t>(dataStart));

  VolumeReader reader(archive, host);
  TZipKeys keys;
  if (encrypted) {
    if (compressed < kEncryptionHeaderSize) return false;
    compressed -= kEncryptionHeaderSize;
    std::uint8_t header[kEncryptionHeaderSize];
    if (!reader.Read(header, kEncryptionHeaderSize)) return false;
    std::string password = host.Password();
    std::set<std::string> tried;
    for (;;) {
      const bool right = ZipCryptCheckPassword(password, header, item.Flags, item.Crc32, item.DosTime, keys);
      if (right || host.SuppressPasswordEvent()) break;
      tried.insert(password);
      bool skip = false;
      std::string asked = password;
      host.DoOnPassword(item.FileName, asked, skip);
      // A prompt that answers a password already refused would ask for ever: skip instead.
      if (skip || tried.count(asked)) {
        batch.SkipFile = true;
        return false;
      }
      password = asked;
      host.SetPassword(password);
    }
  }

  const bool inflating = item.Method == kMethodDeflate;
  std::unique_ptr<TRawInflater> inflater;
  if (inflating) inflater = std::make_unique<TRawInflater>();
  const bool inflaterCrc = inflating && TRawInflater::ComputesCrc();

  // A plain member held whole in a memory archive is read where it lies, without a copy into
  // the input buffer (decryption works in place, so encrypted members take the copy).
  const std::int64_t memoryAt = memory ? archive.Position() : 0;
  const bool direct = memory && memoryAt <= memory->Size() &&
                      compressed <= static_cast<std::uint64_t>(memory->Size() - memoryAt);

  const std::uint64_t declared = item.UncompressedSize;
  std::uint64_t consumed = 0, written = 0;
  std::uint32_t crc = CrcOf(0, nullptr, 0);
  bool ended = false;
  // Inflated output is gathered across input chunks and written a full buffer at a time.
  std::size_t pending = 0;

  // Writes output unless it would pass the declared size.
  auto deliver = [&](const std::uint8_t* data, std::size_t n) {
    if (n == 0) return true;
    if (n > declared - written) return false;
    if (!inflaterCrc) crc = CrcOf(crc, data, n);
    errno = 0;
    if (destination.Write(data, static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n)) {
      // The destination refused the data (a full disk, a quota): that is no fault of the
      // archive, and the caller needs the system's reason.
      const int error = errno ? errno : EIO;
      throw EZipException(46, host.ErrorSource()).WithOsError(error);
    }
    written += n;
    return true;
  };

  while (consumed < compressed && !ended) {
    if (ReportBlock(host, item, consumed, compressed)) break;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kInflateInputBlock, compressed - consumed));
    const std::uint8_t* chunk = in;
    if (direct) {
      chunk = memory->Memory() + memoryAt + consumed;
      archive.Seek(static_cast<std::int64_t>(n), toolkit::soCurrent);  // where a read would leave it
    } else if (loaded) {
      chunk = in + skip;  // already read with the header (a member this small is one chunk)
    } else if (!reader.Read(in, n)) {
      return false;
    }
    consumed += n;
    if (encrypted) ZipCryptDecodeBuffer(in, n, keys);
    if (!inflating) {
      if (!deliver(chunk, n)) return false;
      continue;
    }
    inflater->Input(chunk, n);
    std::size_t room, produced;
    do {
      room = kCodecOutputBlock - pending;
      const TRawInflater::Result r = inflater->Output(out + pending, room, produced);
      pending += produced;
      if (r == TRawInflater::kDamaged) {
        deliver(out, pending);  // what came before the damage is written, as it always was
        return false;
      }
      ended = r == TRawInflater::kEnded;
      if (pending == kCodecOutputBlock || ended) {
        if (!deliver(out, pending)) return false;
        pending = 0;
      }
    } while (!ended && (inflater->InputLeft() || produced == room));
  }
  // A cancel or a member cut short leaves some output gathered.
  if (!deliver(out, pending)) return false;
  if (inflaterCrc) crc = inflater->Crc();

  return written == declared && crc == item.Crc32;
}

TZipCodecItem CodecItemOf(const TDirItem& item, bool adding) {
  TZipCodecItem c;
  c.FileName = adding ? item.ExternalName : item.Name;
  c.Password = adding ? item.Password : std::string();
  c.CompressionMode = item.CompressionMode;
  c.Method = item.Header.Method;
  c.Flags = item.Header.Flags;
  c.VersionNeeded = item.Header.VersionNeeded;
  c.DosTime = item.Header.Time;
  c.Crc32 = item.Header.Crc32;
  c.CompressedSize = item.CompressedSize();
  c.UncompressedSize = item.UncompressedSize();
  c.Zip64 = item.Zip64;
  c.Operation = item.Operation;
  return c;
}

bool ZipCompressItem(toolkit::TStream& source, toolkit::TStream& archive, TDirItem& item, TZipCodecHost& host) {
  TZipCodecItem c = CodecItemOf(item, true);
  if (!ZipCompressItem(source, archive, c, host)) return false;
  const bool always = host.Zip64Mode() == zmAlways;
  item.SetCompressedSize(c.CompressedSize, always);
  item.SetUncompressedSize(c.UncompressedSize, always);
  item.Header.Crc32 = c.Crc32;
  item.Header.Method = c.Method;
  item.Zip64 = item.Zip64 || c.Zip64;
  return true;
}

bool ZipDecompressItem(toolkit::TStream& archive, toolkit::TStream& destination, const TDirItem& item,
                       TZipCodecHost& host) {
  return ZipDecompressItem(archive, destination, CodecItemOf(item, false), host);
}

}  // namespace zip
