#pragma once
// The archive component: opens an archive file (or one held in memory), lists and selects its
// items, and runs batches over them (extract, test, delete) with progress and question events.
// TZipArchiver is the ZIP flavour an application places on its window.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "zip/archiver_props.h"
#include "zip/codec.h"
#include "zip/dir_manager.h"
#include "zip/extract_targets.h"
#include "zip/options.h"
#include "zip/types.h"

namespace toolkit {
class TStream;
}

namespace zip {

class TZipBaseArchiver;

using TZipFileProgressEvent = std::function<void(TZipBaseArchiver* sender, const std::string& fileName,
                                                 double progress, TZipProcessOperation operation,
                                                 TZipProgressPhase phase, bool& cancel)>;
using TZipProgressEvent = std::function<void(TZipBaseArchiver* sender, double progress,
                                             TZipProcessOperation operation, TZipProgressPhase phase, bool& cancel)>;
using TZipCopyTempFileProgressEvent =
    std::function<void(TZipBaseArchiver* sender, double progress, TZipProgressPhase phase, bool& cancel)>;
using TZipConfirmOverwriteEvent = std::function<void(TZipBaseArchiver* sender, const std::string& sourceFileName,
                                                     std::string& destFileName, bool& confirm)>;
using TZipConfirmProcessFileEvent = std::function<void(TZipBaseArchiver* sender, const std::string& fileName,
                                                       TZipProcessOperation operation, bool& confirm)>;
using TZipNotifyEvent = std::function<void(TZipBaseArchiver* sender)>;
using TZipOnPasswordEvent = std::function<void(TZipBaseArchiver* sender, const std::string& fileName,
                                               std::string& newPassword, bool& skipFile)>;
using TZipProcessFileFailureEvent =
    std::function<void(TZipBaseArchiver* sender, const std::string& fileName, TZipProcessOperation operation,
                       int nativeError, int errorCode, const std::string& errorMessage, TZipAction& action)>;
using TZipOnRequestBlankVolumeEvent =
    std::function<void(TZipBaseArchiver* sender, int volumeNumber, std::string& volumeFileName, bool& cancel)>;
using TZipOnRequestFirstVolumeEvent =
    std::function<void(TZipBaseArchiver* sender, std::string& volumeFileName, bool& cancel)>;
using TZipOnRequestLastVolumeEvent = TZipOnRequestFirstVolumeEvent;
using TZipOnRequestMiddleVolumeEvent = TZipOnRequestBlankVolumeEvent;
using TZipOnDiskFullEvent =
    std::function<void(TZipBaseArchiver* sender, int volumeNumber, const std::string& volumeFileName, bool& cancel)>;
using TZipOnStoreFileEvent = std::function<void(TZipBaseArchiver* sender, std::string& fileName,
                                                std::uint32_t& fileAttr, std::string& comment,
                                                const std::string& originalFileName)>;
using TZipOnExtractFileEvent = std::function<void(TZipBaseArchiver* sender, std::string& fileName,
                                                  std::uint32_t& fileAttr, const std::string& comment)>;
using TZipVolumeFailureHandler =
    std::function<void(TZipBaseArchiver* sender, int a, int b, int c, const std::string& d)>;

// The search record of FindFirstItem / FindNextItem.
struct TZipArchiveItem {
  std::string FileName;  // name part, '\' separators
  std::string StoredPath;  // folder part with a trailing '\'
  std::uint64_t CompressedSize = 0;
  std::uint64_t UncompressedSize = 0;
  double CompressionRate = 0;
  bool Encrypted = false;
  std::uint16_t LastModFileTime = 0;
  std::uint16_t LastModFileDate = 0;
  std::uint32_t CRC = 0;
  std::uint32_t ExternalFileAttributes = 0;
  std::string Comment;
  // search state
  std::string Mask;  // '/' separators, at most 260 characters
  std::string ExclusionMask;
  bool UseProperties = false;  // match the component's FileMasks and ExclusionMasks
  int SearchAttr = 0;
  int Index = 0;
};

class TZipBaseArchiver : public TZipArchiverProperties, public TZipCodecHost {
 public:
  explicit TZipBaseArchiver(toolkit::TComponent* owner = nullptr);
  ~TZipBaseArchiver() override;

  // --- published properties (plain fields where nothing runs on a write) ---
  bool ExtractCorruptedFiles = false;
  std::string BaseDir;
  std::string TempDir;
  std::string SFXStub;
  TZipOptions& Options() { return options_; }
  TZipSpanningOptions& SpanningOptions() { return spanningOptions_; }
  const TZipSpanningOptions& SpanningOptions() const { return spanningOptions_; }
  const TZipOptions& Options() const { return options_; }
  TZip64Mode Zip64Mode() const override { return zip64Mode_; }
  void SetZip64Mode(TZip64Mode mode) { zip64Mode_ = mode; }
  std::string Password() const override { return password_; }
  void SetPassword(const std::string& password) override { password_ = password; }

  // --- events ---
  TZipFileProgressEvent OnFileProgress;
  TZipProgressEvent OnOverallProgress;
  TZipCopyTempFileProgressEvent OnCopyTempFileProgress;
  TZipConfirmOverwriteEvent OnConfirmOverwrite;
  TZipConfirmProcessFileEvent OnConfirmProcessFile;
  TZipNotifyEvent AfterOpen;
  TZipOnPasswordEvent OnPassword;
  TZipProcessFileFailureEvent OnProcessFileFailure;
  TZipOnRequestBlankVolumeEvent OnRequestBlankVolume;
  TZipOnRequestFirstVolumeEvent OnRequestFirstVolume;
  TZipOnRequestLastVolumeEvent OnRequestLastVolume;
  TZipOnRequestMiddleVolumeEvent OnRequestMiddleVolume;
  TZipOnDiskFullEvent OnDiskFull;
  TZipOnStoreFileEvent OnStoreFile;
  TZipOnExtractFileEvent OnExtractFile;
  TZipVolumeFailureHandler VolumeFailureHandler;  // unpublished

  // --- open, close ---
  void OpenArchive(int mode);
  void OpenArchive();
  void CloseArchive();

  // --- archive contents ---
  int FileCount() const;
  std::string Comment() const;
  TDirItem Item(int index) const;  // the current directory's item; native 16 outside it
  TZipDirManager* DirManager() const { return dir_.get(); }
  toolkit::TStream* ArchiveStream() const { return stream_; }

  // --- batches ---
  void ExtractFiles(const std::string& fileMask = "*.*", int searchAttr = 10431,
                    const std::string& exclusionMask = "");
  // Where extraction puts an item of that name, relative to the destination: '/' separators,
  // without a drive, an empty, "." or ".." component ("" for the destination itself).
  std::string ExtractedPath(const std::string& name) const;
  void TestFiles(const std::string& fileMask = "*.*", int searchAttr = 10431,
                 const std::string& exclusionMask = "");
  bool FindFirstItem(const std::string& fileMask, TZipArchiveItem& item, const std::string& exclusionMask = "",
                     int searchAttr = 10431);
  bool FindNextItem(TZipArchiveItem& item);
  void ProcessFiles(TZipProcessOperation operation);
  // The system's errno behind the failure last reported to OnProcessFileFailure in the
  // current or last batch (ENOSPC: the disk is full); 0 when it did not come from the system.
  int LastFailureOsError() const { return lastOsError_; }
  // An update gathers additions, replacements and deletions; the last EndUpdate (or
  // CloseArchive) commits them in one pass.
  void BeginUpdate();
  void EndUpdate();
  // Adds the files under BaseDir that match fileMask (folders too when Options.Recurse), stored
  // by Options.StorePath; a file already in the archive under the same name is replaced.
  void AddFiles(const std::string& fileMask = "*.*", int searchAttr = 10431, const std::string& exclusionMask = "");
  // Marks the matching items for deletion (or replacement from BaseDir) at the commit.
  void DeleteFiles(const std::string& fileMask, int searchAttr = 10431, const std::string& exclusionMask = "");
  void UpdateFiles(const std::string& fileMask = "*.*", int searchAttr = 10431,
                   const std::string& exclusionMask = "");

  // --- volumes ---
  // The file name of volume n (-1: the last one) of the archive named name.
  void BuildVolumeName(std::string& name, int volumeNumber, bool tryOtherScheme) const;
  void SwitchToVolume(TZipVolumeNumberInfo& volume);
  void OpenVolumeFile(const std::string& name);
  std::int64_t FreeSpaceOf(const std::string& name) const;
  std::int64_t WriteAcrossVolumes(const void* buffer, std::int64_t count, toolkit::TStream* pending,
                                  std::int64_t reserve, TZipVolumeNumberInfo& volume, toolkit::TStream*& stream);
  void WriteAllAcrossVolumes(const void* buffer, std::int64_t count, toolkit::TStream* pending,
                             std::int64_t reserve, TZipVolumeNumberInfo& volume, toolkit::TStream*& stream);
  void CopyToVolumes(toolkit::TStream& source, toolkit::TStream*& stream, bool showProgress,
                     toolkit::TStream* pending, std::int64_t reserve, std::int64_t count, bool& cancel,
                     TZipVolumeNumberInfo& volume);
  std::string MakeTempFileName() const;
  const std::string& CurrentVolumeFileName() const { return volumeFileName_; }
  const TZipVolumeNumberInfo& VolumeInfo() const { return volume_; }

  // --- event dispatchers ---
  virtual void DoOnOverallProgress(double progress, TZipProcessOperation operation, TZipProgressPhase phase,
                                   bool& cancel) override;
  virtual void DoOnFileProgress(const std::string& fileName, double progress, TZipProcessOperation operation,
                                TZipProgressPhase phase, bool& cancel) override;
  virtual void DoOnCopyTempFileProgress(double progress, TZipProgressPhase phase, bool& cancel);
  virtual void DoOnConfirmOverwrite(const std::string& sourceFileName, std::string& destFileName, bool& confirm);
  virtual void DoOnConfirmProcessFile(const std::string& fileName, TZipProcessOperation operation, bool& confirm);
  virtual void DoOnPassword(const std::string& fileName, std::string& newPassword, bool& skipFile) override;
  virtual void DoOnProcessFileFailure(const std::string& fileName, TZipProcessOperation operation, int nativeError,
                                      int errorCode, const std::string& errorMessage, TZipAction& action);
  virtual void DoOnRequestBlankVolume(int volumeNumber, std::string& volumeFileName, bool& cancel);
  virtual void DoOnRequestFirstVolume(std::string& volumeFileName, bool& cancel);
  virtual void DoOnRequestLastVolume(std::string& volumeFileName, bool& cancel);
  virtual void DoOnRequestMiddleVolume(int volumeNumber, std::string& volumeFileName, bool& cancel);
  virtual void DoOnDiskFull(int volumeNumber, const std::string& volumeFileName, bool& cancel);
  virtual void DoOnProcessVolumeFailure(int a, int b, int c, const std::string& d);
  virtual void DoOnStoreFile(std::string& fileName, std::uint32_t& fileAttr, std::string& comment,
                             const std::string& originalFileName);
  virtual void DoOnExtractFile(std::string& fileName, std::uint32_t& fileAttr, const std::string& comment);

  // --- codec host ---
  TZipBatchState& BatchState() override { return batch_; }
  bool SuppressPasswordEvent() const override { return suppressPasswordEvent_; }
  std::uint64_t MemberDataLimit() const override;
  toolkit::TStream* NextReadVolume() override;
  const toolkit::TComponent* ErrorSource() const override { return this; }

 protected:
  void InternalSwitchStorage(bool toMemory) override;
  // Writes pending changes in one pass into a new file that replaces the archive only when
  // complete; a failure or a cancel leaves the archive and the directory as they were.
  virtual void Commit();
  // Fills item index for a disk file or folder.
  void PrepareItem(int index, const std::string& fileName, bool fromDisk);
  // Compresses and writes one prepared item to the commit's output; true when written.
  bool WriteItem(int index);
  // Copies an unchanged item from the archive being replaced to the commit's output.
  void CopyItemFromPrevious(int index);
  void RollBack();
  // A new spanned or split archive: items go straight to the volumes.
  void CommitToVolumes(TZipProcessOperation operation);
  void NameTheLastVolume();

  void InternalOpenArchive();
  void OpenOrdinary();
  void OpenSelfExtracting();
  void DetectSpanningMode();
  void NewDirManager(bool creating);
  void FreeStream();
  bool SearchFromIndex(TZipArchiveItem& item);
  bool NameMatchesMask(const std::string& name, std::string mask) const;
  void ExtractItem(int index, std::string name, std::string base);
  // Whether what stands at target (present) may be replaced, as the overwrite mode says; the
  // confirmation handler may answer another path in target.
  bool MayReplace(const std::string& name, std::string& target, std::uint32_t dosTime, const struct stat& present);
  // A Unix link member at target (relative below root), made only when it leads inside root.
  void ExtractLink(int index, const std::string& name, const std::string& root, const std::string& relative,
                   const std::string& target, const struct timespec& modified);
  void TestItem(int index);
  void DeleteItem(int index);
  void UpdateItem(int index, const std::string& name, const std::string& base);
  // Marks item index to take its data from fileName at the next commit.
  virtual void ReplaceItemFromFile(int index, const std::string& fileName);
  // Decompresses item index from the archive into destination; false when a skip or a cancel
  // left it unfinished.
  bool DecompressItem(int index, toolkit::TStream& destination);
  bool SelfExtractorName(const std::string& name) const;
  TZipDirSettings MakeSettings() const;

  bool zipFormat_ = false;
  int fileOpenMode_ = -1;
  toolkit::TStream* stream_ = nullptr;
  bool customStream_ = false;
  std::unique_ptr<TZipDirManager> dir_;
  TZipVolumeNumberInfo volume_;
  std::string volumeFileName_;
  bool openCorrupted_ = true;
  bool noProgress_ = false;
  bool suppressPasswordEvent_ = false;
  TZipBatchState batch_;
  TExtractTargets targets_;
  int lastOsError_ = 0;
  TZip64Mode zip64Mode_ = zmAuto;
  toolkit::TStream* commitOutput_ = nullptr;   // where the commit writes
  std::unordered_map<std::string, int> previousIndex_;  // stored name -> previous directory index

 private:
  TZipOptions options_;
  TZipSpanningOptions spanningOptions_;
  std::string password_;
};

class TZipArchiver : public TZipBaseArchiver {
 public:
  explicit TZipArchiver(toolkit::TComponent* owner = nullptr);

 protected:
  void InternalSetCompressionMethod() override;
};

}  // namespace zip
