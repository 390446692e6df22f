#pragma once
// The per-member codec: moves one member's data between a source or destination stream and the
// archive stream. Adding reads the source block by block, computes the CRC-32, deflates (or
// copies a stored member), encrypts when a password is set and writes behind the local header.
// Extracting reads the member's data (across volumes when needed), decrypts, inflates through a
// fixed output buffer and checks size and CRC. Both report per-block progress and stop when a
// handler cancels.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zip/types.h"

namespace toolkit {
class TComponent;
class TStream;
}  // namespace toolkit

namespace zip {

// Output buffer of inflate and deflate, and the input chunk of inflate: fixed, whatever sizes
// an archive declares.
constexpr std::size_t kCodecOutputBlock = 256 * 1024;
constexpr std::size_t kInflateInputBlock = 256 * 1024;
// Room read beyond a local header for its name and extra field when a small member is read
// in one go with it.
constexpr std::size_t kNameExtraGuess = 1024;

// CRC-32 of n more bytes, in zlib's form (start from 0, the result is the stored value);
// through ISA-L where the build has it, so checking the output costs little beside inflate.
std::uint32_t CodecCRC32(std::uint32_t crc, const void* data, std::size_t n);

// Read block of the compress side by compression mode: 512 KiB for 1-3, 1.5 MiB for 7-9,
// 1 MiB otherwise.
std::size_t BufferSizeForMode(int mode);

// One member as the codec sees it. The item writer and the extraction copy these from the
// directory item and (compress side) back; sizes are the full 64-bit values.
struct TZipCodecItem {
  std::string FileName;   // progress and prompts: the source file (adding) or the stored name
  std::string Password;   // adding: encrypt when not empty
  int CompressionMode = 1;  // 0-9
  std::uint16_t Method = 8;
  std::uint16_t Flags = 0;
  std::uint16_t VersionNeeded = 20;
  std::uint16_t DosTime = 0;
  std::uint32_t Crc32 = 0;
  std::uint64_t CompressedSize = 0;
  std::uint64_t UncompressedSize = 0;
  bool Zip64 = false;     // set by adding when a size needs the Zip64 fields
  // Extracting: the local header's position in the archive stream, where the codec goes
  // first; -1: the stream stands at the header already.
  std::int64_t HeaderOffset = -1;
  TZipProcessOperation Operation = poAdd;
};

// Batch counters of the archiver that the codec reads and sets.
struct TZipBatchState {
  int ProcessedFileNo = 0;
  int ProcessedFileCount = 0;
  bool ProgressEnabled = false;
  bool ProgressCancel = false;
  bool SkipFile = false;  // the password prompt said to skip the member
};

// What the codec needs from the archiver; the archiver implements it with its own dispatchers
// and properties.
class TZipCodecHost {
 public:
  virtual ~TZipCodecHost() = default;
  virtual TZipBatchState& BatchState() = 0;
  virtual void DoOnFileProgress(const std::string& fileName, double progress, TZipProcessOperation operation,
                                TZipProgressPhase phase, bool& cancel) = 0;
  virtual void DoOnOverallProgress(double progress, TZipProcessOperation operation, TZipProgressPhase phase,
                                   bool& cancel) = 0;
  virtual void DoOnPassword(const std::string& fileName, std::string& newPassword, bool& skipFile) = 0;
  // The archive password used to decrypt; a new one from the prompt is stored back.
  virtual std::string Password() const = 0;
  virtual void SetPassword(const std::string& password) = 0;
  virtual bool SuppressPasswordEvent() const { return false; }
  virtual TZip64Mode Zip64Mode() const = 0;
  // Where member data must end (the central directory's offset); no limit when spanning.
  virtual std::uint64_t MemberDataLimit() const { return UINT64_MAX; }
  // A spanned archive's next volume, positioned at its start; nullptr when there is none.
  virtual toolkit::TStream* NextReadVolume() { return nullptr; }
  // The component named in exception messages.
  virtual const toolkit::TComponent* ErrorSource() const { return nullptr; }
};

// Compresses source (from its current position to its end) into archive at its position.
// True when the whole source was consumed; then item's CRC-32, sizes, method (0 for an empty
// source) and Zip64 flag are settled. False when the user cancelled. Raises EZipException 34
// when the source is shorter than announced, 41 when Zip64 is needed while disabled,
// ECompressionError when zlib fails.
bool ZipCompressItem(toolkit::TStream& source, toolkit::TStream& archive, TZipCodecItem& item,
                     TZipCodecHost& host);

// Extracts the member whose local header stands at archive's position into destination. True
// when the output has the item's size and CRC-32. False for damaged data, a cancel, or a file
// skipped at the password prompt (the batch's SkipFile is then set). Output beyond the
// declared size fails at once, so a member never writes more than it declares. Raises
// EZipException 55 for Deflate64 and 8 for any other method than stored and deflate (nothing
// of the member is read); 46 carrying the system's errno when destination refuses data;
// EDecompressionError when the inflater cannot start.
bool ZipDecompressItem(toolkit::TStream& archive, toolkit::TStream& destination, const TZipCodecItem& item,
                       TZipCodecHost& host);

// The same over directory items. Adding takes the source file name, password, mode, method
// and flags from the item and settles its CRC-32, sizes (escaped into the Zip64 fields when
// they need it or Zip64Mode is zmAlways), method and Zip64 flag; extracting reads its stored
// name, method, flags, time, CRC-32 and 64-bit sizes.
struct TDirItem;
TZipCodecItem CodecItemOf(const TDirItem& item, bool adding);
bool ZipCompressItem(toolkit::TStream& source, toolkit::TStream& archive, TDirItem& item, TZipCodecHost& host);
bool ZipDecompressItem(toolkit::TStream& archive, toolkit::TStream& destination, const TDirItem& item,
                       TZipCodecHost& host);

}  // namespace zip
