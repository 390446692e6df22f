/*
 * Opens, closes and reports on the archive component. OpenArchive picks a file mode and calls
 * InternalOpenArchive, which either starts an empty directory (a new file or an archive in memory)
 * or finds the end record through OpenOrdinary or OpenSelfExtracting and then reads the central
 * directory. stream_ and dir_ are shared state: FreeStream drops the stream and detaches the
 * directory manager from it, and CloseArchive commits pending changes before freeing both. Each
 * Do* dispatcher calls the assigned event handler, or else falls back to a default dialog or a
 * fixed answer.
 */
#include "zip/archiver.h"

#include <algorithm>

#include "toolkit/classes.h"
#include "zip/exceptions.h"
#include "zip/prompts.h"
#include "zip/records.h"
#include "zip/stored_names.h"
#include "zip/volumes.h"

namespace zip {

namespace {

// True when the part after the last '/' or '\' is empty: "" and "dir/" give true, "dir/a.zip"
// gives false.
bool BlankFileNamePart(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return (slash == std::string::npos ? path : path.substr(slash + 1)).empty();
}

// Event handlers see '\' separators. DoOnStoreFile turns them back to '/' after its handler
// returns.
void SlashesToBackslashes(std::string& s) { std::replace(s.begin(), s.end(), '/', '\\'); }

}  // namespace

// A virtual call inside a constructor runs this class's version, so TZipArchiver's constructor
// repeats the call to reach its override.
TZipBaseArchiver::TZipBaseArchiver(toolkit::TComponent* owner) : TZipArchiverProperties(owner) {
  InternalSetCompressionMethod();
}

TZipBaseArchiver::~TZipBaseArchiver() { CloseArchive(); }

TZipArchiver::TZipArchiver(toolkit::TComponent* owner) : TZipBaseArchiver(owner) {
  zipFormat_ = true;
  zip64Mode_ = zmDisabled;
  InternalSetCompressionMethod();
}

// A CompressionMode of 0 or below stores members; anything above 0 deflates them.
void TZipArchiver::InternalSetCompressionMethod() {
  compressionMethod_ = CompressionMode() > 0 ? kMethodDeflate : kMethodStored;
}

// The callbacks capture a non-const this so the directory manager can make the archiver change
// volumes. SwitchVolume hands back whatever stream_ holds after the switch.
TZipDirSettings TZipBaseArchiver::MakeSettings() const {
  TZipDirSettings s;
  s.Archiver = this;
  s.OEMFileNames = options_.OEMFileNames;
  s.OpenCorruptedArchives = openCorrupted_;
  s.SpanningMode = SpanningMode();
  auto* self = const_cast<TZipBaseArchiver*>(this);
  s.SwitchVolume = [self](TZipVolumeNumberInfo& v) -> toolkit::TStream* {
    self->SwitchToVolume(v);
    return self->stream_;
  };
  s.WriteAcrossVolumes = [self](const void* data, std::int64_t size, toolkit::TStream*& stream,
                                TZipVolumeNumberInfo& v) { self->WriteAllAcrossVolumes(data, size, nullptr, -1, v, stream); };
  return s;
}

void TZipBaseArchiver::NewDirManager(bool creating) {
  // Replaces any previous manager. creating is true only for a new, empty archive.
  dir_ = std::make_unique<TZipDirManager>(stream_, MakeSettings(), creating, customStream_);
}

void TZipBaseArchiver::FreeStream() {
  // A custom stream belongs to the caller, so it is forgotten but not deleted. Detaching dir_
  // keeps it from holding a freed stream.
  if (stream_ && !customStream_) delete stream_;
  stream_ = nullptr;
  if (dir_) dir_->SetStream(nullptr);
}

int TZipBaseArchiver::FileCount() const { return dir_ ? dir_->Items().Count() : 0; }

std::string TZipBaseArchiver::Comment() const { return dir_ ? dir_->Comment() : std::string(); }

TDirItem TZipBaseArchiver::Item(int index) const {
  // Throws code 16 when no archive is open or the index lies outside 0..Count-1.
  if (!dir_ || index < 0 || index >= dir_->Items().Count()) throw EZipException(16, this);
  return dir_->Items().GetItem(index);
}

// --- open and close ---------------------------------------------------------------------------

void TZipBaseArchiver::OpenArchive(int mode) {
  // The checks run in order: a blank name gives 10; a missing file gives 12 unless mode is -1
  // (create), spanning is on or the drive is removable; an in-memory archive with any mode but -1
  // gives 28.
  if (!InMemory() && BlankFileNamePart(FileName)) throw EZipException(10, this);
  if (!(mode == -1 || ZipFileExists(FileName) || SpanningMode() == smSpanning || IsRemovableDrive(FileName)))
    throw EZipException(12, this, FileName);
  if (mode != -1 && InMemory()) throw EZipException(28, this, FileName);
  CloseArchive();
  customStream_ = false;
  fileOpenMode_ = mode;
  // A failed open leaves no stream, no directory and an inactive component; AfterOpen fires only
  // after a successful open.
  try {
    InternalOpenArchive();
  } catch (...) {
    FreeStream();
    dir_.reset();
    active_ = false;
    throw;
  }
  active_ = true;
  if (AfterOpen) AfterOpen(this);
}

void TZipBaseArchiver::OpenArchive() {
  if (!InMemory() && BlankFileNamePart(FileName)) throw EZipException(9, this);
  // -1 is kept for an in-memory archive or a missing file, so the archive is created. An existing
  // file gets 34 when it can be opened read-write while denying others writes, and 64 when that
  // probe throws. The probe stream closes at the end of its scope.
  int mode = -1;
  if (!InMemory() && ZipFileExists(FileName)) {
    try {
      toolkit::TFileStream probe(FileName, platform::fmOpenReadWrite | platform::fmShareDenyWrite);
      mode = 34;
    } catch (const toolkit::Exception&) {
      mode = 64;
    }
  }
  OpenArchive(mode);
}

void TZipBaseArchiver::InternalOpenArchive() {
  // Creating needs no end record. An in-memory archive has no volume file name, and a file archive
  // starts at its first volume.
  if (fileOpenMode_ == -1 || InMemory()) {
    volume_.Reset();
    if (InMemory()) {
      stream_ = new toolkit::TMemoryStream();
      volumeFileName_.clear();
    } else {
      volume_.SetFirst(true);
      SwitchToVolume(volume_);
    }
    NewDirManager(true);
    return;
  }
  SetSpanningMode(smNone);
  volume_.Reset();
  if (HasExeExtension(FileName)) OpenSelfExtracting();
  else OpenOrdinary();
  // The CorruptedFlagOff guards cleared this flag only during the search, so the caller's setting
  // is copied back into the settings here.
  dir_->Settings().OpenCorruptedArchives = openCorrupted_;
  dir_->Settings().SpanningMode = SpanningMode();
  // The snapshot in PreviousItems keeps the directory as it was read, before any change. A file
  // without an end record is closed and rejected with 48.
  if (dir_->CheckEndRecord()) {
    dir_->ReadCentralDirectory();
    dir_->RefuseOverlaps();
    dir_->PreviousItems().Assign(dir_->Items());
  } else {
    FreeStream();
    throw EZipException(48, this);
  }
}

namespace {
// Clears the open-corrupted flag for a scope.
struct CorruptedFlagOff {
  bool& flag;
  bool saved;
  explicit CorruptedFlagOff(bool& f) : flag(f), saved(f) { flag = false; }
  ~CorruptedFlagOff() { flag = saved; }
};
}  // namespace

void TZipBaseArchiver::OpenOrdinary() {
  CorruptedFlagOff off(openCorrupted_);
  // Repeats only while no end record has been found and spanning mode is not none, for example
  // while disks in a removable drive are being asked for. A missing file on a removable drive
  // switches to spanning first, so the last-volume request prompts for a disk.
  for (;;) {
    dir_.reset();
    volume_.Reset();
    if (!ZipFileExists(FileName) && IsRemovableDrive(FileName)) SetSpanningMode(smSpanning);
    TZipVolumeNumberInfo last;
    last.SetLast(true);
    FreeStream();
    SwitchToVolume(last);
    NewDirManager(false);
    const bool found = dir_->CheckEndRecord();
    if (found) DetectSpanningMode();
    else SetSpanningMode(IsRemovableDrive(FileName) ? smSpanning : smNone);
    if (found || SpanningMode() == smNone) break;
  }
}

void TZipBaseArchiver::OpenSelfExtracting() {
  CorruptedFlagOff off(openCorrupted_);
  TZipVolumeNumberInfo last;
  last.SetLast(true);
  FreeStream();
  SwitchToVolume(last);
  NewDirManager(false);
  // The .exe is tried first as the archive's last part. When that fails, the last split volume's
  // name is built from it, and that volume is opened only if the file exists.
  if (dir_->CheckEndRecord()) {
    DetectSpanningMode();
    return;
  }
  dir_.reset();
  SetSpanningMode(smSplitting);
  std::string name = FileName;
  BuildVolumeName(name, -1, false);
  if (ZipFileExists(name)) {
    volume_.Reset();
    TZipVolumeNumberInfo lastVolume;
    lastVolume.SetLast(true);
    SwitchToVolume(lastVolume);
  }
  SetSpanningMode(smNone);
  NewDirManager(false);
  // If no end record turns up, dir_ stays without one, and InternalOpenArchive then throws 48.
  for (;;) {
    const bool found = dir_->CheckEndRecord();
    if (found) DetectSpanningMode();
    if (found || SpanningMode() == smNone) break;
    dir_.reset();
    volume_.Reset();
    TZipVolumeNumberInfo lastVolume;
    lastVolume.SetLast(true);
    FreeStream();
    SwitchToVolume(lastVolume);
    NewDirManager(false);
  }
}

// Disk number 0 means a single-file archive. Otherwise the volume before the last is looked for,
// e.g. DiskNumber 3 looks for volume 2's name, first under the current naming scheme and then
// under the toggled AdvancedNaming. If neither name exists, the scheme is restored and spanning is
// chosen, or none for an .exe.
void TZipBaseArchiver::DetectSpanningMode() {
  const int disk = dir_->EndRecord().DiskNumber;
  if (disk == 0) {
    SetSpanningMode(smNone);
    return;
  }
  SetSpanningMode(smSplitting);
  std::string name = FileName;
  BuildVolumeName(name, disk - 1, false);
  if (ZipFileExists(name)) return;
  SpanningOptions().AdvancedNaming = !SpanningOptions().AdvancedNaming;
  name = FileName;
  BuildVolumeName(name, disk - 1, false);
  if (ZipFileExists(name)) return;
  SpanningOptions().AdvancedNaming = !SpanningOptions().AdvancedNaming;
  SetSpanningMode(HasExeExtension(FileName) ? smNone : smSpanning);
}

void TZipBaseArchiver::CloseArchive() {
  if (active_) {
    // Failures in Commit and in writing the directory are swallowed, so closing always frees the
    // stream and the directory.
    try {
      Commit();
    } catch (...) {
    }
    // Only an empty stream, such as a created archive with nothing committed, gets a central
    // directory written here. A spanned or split one then has its last volume named.
    if (stream_ && dir_ && stream_->Size() == 0) {
      try {
        dir_->WriteCentralDirectory();
        if (SpanningMode() != smNone) NameTheLastVolume();
      } catch (...) {
      }
    }
    active_ = false;
  }
  FreeStream();
  dir_.reset();
  customStream_ = false;
}

// Copies the whole stream into memory, or into a newly created file named FileName, and then
// adopts the copy. The copy is owned here, so customStream_ is cleared and dir_ is pointed at it.
void TZipBaseArchiver::InternalSwitchStorage(bool toMemory) {
  if (!stream_) return;
  if (toMemory) {
    auto memory = std::make_unique<toolkit::TMemoryStream>();
    stream_->SetPosition(0);
    memory->CopyFrom(*stream_, stream_->Size());
    FreeStream();
    stream_ = memory.release();
  } else {
    auto file = std::make_unique<toolkit::TFileStream>(FileName, platform::fmCreate);
    stream_->SetPosition(0);
    file->CopyFrom(*stream_, stream_->Size());
    FreeStream();
    stream_ = file.release();
    volumeFileName_ = FileName;
  }
  customStream_ = false;
  if (dir_) dir_->SetStream(stream_);
}

// A single-file archive's member data must end where the central directory begins. With volumes,
// or with no directory, no limit applies.
std::uint64_t TZipBaseArchiver::MemberDataLimit() const {
  if (SpanningMode() != smNone || !dir_) return UINT64_MAX;
  return static_cast<std::uint64_t>(dir_->CentralDirOffset());
}

// --- event dispatchers and their default dialogs -----------------------------------------------

void TZipBaseArchiver::DoOnOverallProgress(double progress, TZipProcessOperation operation,
                                           TZipProgressPhase phase, bool& cancel) {
  if (OnOverallProgress) OnOverallProgress(this, progress, operation, phase, cancel);
  else cancel = false;
}

void TZipBaseArchiver::DoOnFileProgress(const std::string& fileName, double progress,
                                        TZipProcessOperation operation, TZipProgressPhase phase, bool& cancel) {
  if (OnFileProgress) {
    std::string name = fileName;
    SlashesToBackslashes(name);
    OnFileProgress(this, name, progress, operation, phase, cancel);
  } else {
    cancel = false;
  }
}

// cancel is cleared before the handler runs, so a handler that leaves it alone lets the work go
// on.
void TZipBaseArchiver::DoOnCopyTempFileProgress(double progress, TZipProgressPhase phase, bool& cancel) {
  cancel = false;
  if (OnCopyTempFileProgress) OnCopyTempFileProgress(this, progress, phase, cancel);
}

void TZipBaseArchiver::DoOnConfirmOverwrite(const std::string& sourceFileName, std::string& destFileName,
                                            bool& confirm) {
  if (OnConfirmOverwrite) {
    OnConfirmOverwrite(this, sourceFileName, destFileName, confirm);
    return;
  }
  // No to All and Yes to All also set OverwriteMode, so later files are not asked about. Any other
  // answer, closing included, declines.
  const std::string text = ZipFormat("Overwrite file \"%s\" with \"%s\"", {destFileName, sourceFileName});
  switch (AskUser(text, {toolkit::mbYes, toolkit::mbNo, toolkit::mbNoToAll, toolkit::mbYesToAll})) {
    case toolkit::mrYes:
      confirm = true;
      break;
    case toolkit::mrNoToAll:
      confirm = false;
      Options().OverwriteMode = omNever;
      break;
    case toolkit::mrYesToAll:
      confirm = true;
      Options().OverwriteMode = omAlways;
      break;
    default:
      confirm = false;
      break;
  }
}

void TZipBaseArchiver::DoOnConfirmProcessFile(const std::string& fileName, TZipProcessOperation operation,
                                              bool& confirm) {
  // Confirmation defaults to true. A handler has to clear it to skip a file.
  confirm = true;
  if (OnConfirmProcessFile) OnConfirmProcessFile(this, fileName, operation, confirm);
}

void TZipBaseArchiver::DoOnPassword(const std::string& fileName, std::string& newPassword, bool& skipFile) {
  if (OnPassword) {
    OnPassword(this, fileName, newPassword, skipFile);
    return;
  }
  const std::string caption = ZipFormat("Password for \"%s\"", {fileName});
  // Cancelling the query skips the file.
  skipFile = !QueryUser(caption, "Enter password: ", newPassword);
}

void TZipBaseArchiver::DoOnProcessFileFailure(const std::string& fileName, TZipProcessOperation operation,
                                              int nativeError, int errorCode, const std::string& errorMessage,
                                              TZipAction& action) {
  if (OnProcessFileFailure) {
    // A handler starts from ignore. Without a handler, any answer other than Retry or Ignore
    // aborts.
    action = fxaIgnore;
    OnProcessFileFailure(this, fileName, operation, nativeError, errorCode, errorMessage, action);
    return;
  }
  const std::string text = ZipFormat("%s. File processing error, possibly disk is full", {errorMessage});
  switch (AskUser(text, {toolkit::mbAbort, toolkit::mbRetry, toolkit::mbIgnore})) {
    case toolkit::mrRetry:
      action = fxaRetry;
      break;
    case toolkit::mrIgnore:
      action = fxaIgnore;
      break;
    default:
      action = fxaAbort;
      break;
  }
}

namespace {
bool AskOkCancel(const std::string& text) {
  return AskUser(text, {toolkit::mbOK, toolkit::mbCancel}) == toolkit::mrOk;
}
}  // namespace

// volumeNumber counts from 0 and is clamped at 0 for the name. The handler and the message get
// volumeNumber + 1, so 0 shows as disk #1.
void TZipBaseArchiver::DoOnRequestBlankVolume(int volumeNumber, std::string& volumeFileName, bool& cancel) {
  BuildVolumeName(volumeFileName, std::max(volumeNumber, 0), false);
  if (OnRequestBlankVolume) {
    cancel = false;
    OnRequestBlankVolume(this, volumeNumber + 1, volumeFileName, cancel);
  } else if (SpanningMode() == smSpanning) {
    cancel = !AskOkCancel(ZipFormat("Please insert a blank disk #%d", {std::int64_t(volumeNumber + 1)}));
  } else {
    cancel = false;
  }
}

void TZipBaseArchiver::DoOnRequestFirstVolume(std::string& volumeFileName, bool& cancel) {
  // The spanning prompt rebuilds the name from the untouched copy, this time allowing the other
  // naming scheme. Otherwise a missing first volume cancels only when an existing archive is being
  // opened (mode not -1).
  const std::string held = volumeFileName;
  BuildVolumeName(volumeFileName, 0, !OnRequestFirstVolume);
  if (OnRequestFirstVolume) {
    cancel = false;
    OnRequestFirstVolume(this, volumeFileName, cancel);
  } else if (SpanningMode() == smSpanning) {
    cancel = !AskOkCancel("Please insert the first disk");
    volumeFileName = held;
    BuildVolumeName(volumeFileName, 0, true);
  } else {
    cancel = !ZipFileExists(volumeFileName) && fileOpenMode_ != -1;
  }
}

void TZipBaseArchiver::DoOnRequestLastVolume(std::string& volumeFileName, bool& cancel) {
  BuildVolumeName(volumeFileName, -1, false);
  if (OnRequestLastVolume) {
    cancel = false;
    OnRequestLastVolume(this, volumeFileName, cancel);
  } else if (SpanningMode() == smSpanning) {
    cancel = !AskOkCancel("Please insert the last disk");
    // Keeps asking until the last volume's file is on the inserted disk or the user cancels.
    while (!cancel && !ZipFileExists(volumeFileName)) {
      cancel = !AskOkCancel(ZipFormat(
          "File '%s' not found on inserted disk. Please insert last disk with required file", {volumeFileName}));
    }
  } else {
    cancel = !ZipFileExists(volumeFileName);
  }
}

void TZipBaseArchiver::DoOnRequestMiddleVolume(int volumeNumber, std::string& volumeFileName, bool& cancel) {
  const std::string held = volumeFileName;
  BuildVolumeName(volumeFileName, volumeNumber, !OnRequestMiddleVolume);
  if (OnRequestMiddleVolume) {
    cancel = false;
    OnRequestMiddleVolume(this, volumeNumber + 1, volumeFileName, cancel);
    return;
  }
  if (SpanningMode() == smSpanning) {
    cancel = !AskOkCancel(ZipFormat("Please insert disk #%d", {std::int64_t(volumeNumber + 1)}));
  }
  // Without a handler, the name is rebuilt from the copy with the other naming scheme allowed.
  // Outside spanning, the request cancels when that file is missing.
  volumeFileName = held;
  BuildVolumeName(volumeFileName, volumeNumber, true);
  if (SpanningMode() != smSpanning) cancel = !ZipFileExists(volumeFileName);
}

void TZipBaseArchiver::DoOnDiskFull(int volumeNumber, const std::string& volumeFileName, bool& cancel) {
  if (OnDiskFull) {
    cancel = false;
    OnDiskFull(this, volumeNumber + 1, volumeFileName, cancel);
  } else if (SpanningMode() == smSpanning) {
    TZipVolumeNumberInfo v;
    v.SetNumber(volumeNumber);
    // The required space is the size limit set for this volume, shown next to the free space found
    // at volumeFileName.
    const std::int64_t required = SpanningOptions().VolumeSizeLimit(v);
    cancel = !AskOkCancel(ZipFormat(
        "Disk is full. Required free space: %d bytes, but available only: %d bytes. Clean the disk or find "
        "another blank disk",
        {required, FreeSpaceOf(volumeFileName)}));
  } else {
    cancel = true;
  }
}

void TZipBaseArchiver::DoOnProcessVolumeFailure(int a, int b, int c, const std::string& d) {
  if (VolumeFailureHandler) VolumeFailureHandler(this, a, b, c, d);
}

void TZipBaseArchiver::DoOnStoreFile(std::string& fileName, std::uint32_t& fileAttr, std::string& comment,
                                     const std::string& originalFileName) {
  // With no handler, the name keeps its '/' separators.
  if (!OnStoreFile) return;
  SlashesToBackslashes(fileName);
  OnStoreFile(this, fileName, fileAttr, comment, originalFileName);
  std::replace(fileName.begin(), fileName.end(), '\\', '/');
}

void TZipBaseArchiver::DoOnExtractFile(std::string& fileName, std::uint32_t& fileAttr, const std::string& comment) {
  SlashesToBackslashes(fileName);
  if (OnExtractFile) OnExtractFile(this, fileName, fileAttr, comment);
}

}  // namespace zip
