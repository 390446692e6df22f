// The commit: every pending change written in one pass. The new archive is built in a file
// beside the old one (or a fresh memory stream) and put in its place only once complete, so a
// failure, a cancel or a crash half-way never leaves a half-written archive behind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/files/files.h"
#include "toolkit/classes.h"
#include "zip/archiver.h"
#include "zip/exceptions.h"
#include "zip/records.h"
#include "zip/stored_names.h"
#include "zip/volumes.h"

namespace zip {

namespace {

// Holds the TZipArchiverProperties lock for the whole scope of Commit; the destructor unlocks on
// every exit, including a throw.
struct LockGuard {
  LockGuard() { TZipArchiverProperties::Lock(); }
  ~LockGuard() { TZipArchiverProperties::Unlock(); }
};

// Items whose operation only renames or changes attributes or a comment keep their stored block:
// Commit copies it from the old archive instead of writing it again.
bool DataOnlyChange(TZipProcessOperation op) { return op == poRename || op == poChangeAttr || op == poChangeComment; }

// Keeps the trailing slash, so "a/b.zip" gives "a/" and a bare "b.zip" gives "./".
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// The new archive's file until it replaces the old one; removed unless kept.
struct TempFile {
  std::string name;
  std::unique_ptr<toolkit::TFileStream> stream;
  // The stream is closed before the unlink; Commit clears name once the rename has put the file in
  // place, so the installed archive is not deleted.
  ~TempFile() {
    stream.reset();
    if (!name.empty()) ::unlink(name.c_str());
  }
};

}  // namespace

// Restores the item list to the last committed state; bytes already written to a stream are not
// undone.
void TZipBaseArchiver::RollBack() {
  if (dir_) dir_->Items().Assign(dir_->PreviousItems());
}

// Copies an item's whole stored block (local header, name, extra field, data and any data
// descriptor) from the old stream to commitOutput_, looked up by name in previousIndex_, which
// Commit must build first.
void TZipBaseArchiver::CopyItemFromPrevious(int index) {
  TDirItem& item = *dir_->Items().ItemPtr(index);
  const auto found = previousIndex_.find(item.Name);
  if (found == previousIndex_.end()) throw EZipException(7, this);
  const TDirItem& old = *dir_->PreviousItems().ItemPtr(found->second);
  // A failed new write for a name that already existed falls back to the old entry completely,
  // offsets included.
  if (item.Added) item = old;  // new data that was not written

  // The block's length comes from its own local header: the central extra field may differ.
  const std::int64_t from = std::int64_t(old.LocalHeaderOffset());
  std::uint8_t fixed[kLocalHeaderSize];
  stream_->SetPosition(from);
  if (stream_->Read(fixed, kLocalHeaderSize) != std::int64_t(kLocalHeaderSize)) throw EZipException(46, this);
  const TLocalFileHeader local = TLocalFileHeader::Unpack(fixed);
  if (!local.Valid()) throw EZipException(7, this);
  // For example, a name of 8 bytes, no extra field and 100 compressed bytes give kLocalHeaderSize
  // + 108.
  std::int64_t block = std::int64_t(kLocalHeaderSize) + local.NameLength + local.ExtraLength +
                       std::int64_t(old.CompressedSize());
  // The descriptor may or may not begin with its signature: it holds 12 bytes of CRC and sizes, or
  // 20 with 64-bit sizes, plus 4 if signed.
  if (old.Header.Flags & kFlagDataDescriptor) {
    std::uint8_t sig[4] = {};
    stream_->SetPosition(from + block);
    const bool signed_ = stream_->Read(sig, 4) == 4 && GetLE32(sig) == kDataDescriptorSignature;
    block += (signed_ ? 4 : 0) + (old.Zip64 ? 20 : 12);
  }
  // A block running past the end of the old file means the entry cannot be copied whole.
  if (from + block > stream_->Size()) throw EZipException(46, this);
  const std::uint64_t offset = std::uint64_t(commitOutput_->Position());
  // The new offset is the output position before the copy, so the central directory points at the
  // copied header.
  TDirItem& target = *dir_->Items().ItemPtr(index);
  target.SetLocalHeaderOffset(offset, Zip64Mode() == zmAlways);
  stream_->SetPosition(from);
  if (commitOutput_->CopyFrom(*stream_, block) != block) throw EZipException(46, this);
}

// Writes every item in order from the first, with no copying from an older archive, then the
// central directory and the final volume name.
void TZipBaseArchiver::CommitToVolumes(TZipProcessOperation operation) {
  TZipDirArray& current = dir_->Items();
  bool cancel = false, aborted = false;
  try {
    if (!stream_) SwitchToVolume(volume_);
    // The index moves on only when the item stays, because Delete shifts later items down one
    // place.
    for (int i = 0; i < current.Count() && !cancel && !aborted;) {
      bool removed = false;
      TZipAction action = fxaIgnore;
      do {
        action = fxaIgnore;
        try {
          if (WriteItem(i)) ++batch_.ProcessedFileNo;
          else cancel = true;
        } catch (const EZipException& e) {
          // Without an open volume there is nothing to continue into, so the error goes straight
          // to the outer handler.
          if (!stream_) throw;
          const TDirItem& failed = *current.ItemPtr(i);
          DoOnProcessFileFailure(failed.ExternalName, failed.Operation, e.NativeError(), e.ErrorCode(), e.Message(),
                                 action);
          if (action == fxaAbort) {
            aborted = true;
          } else if (action == fxaIgnore) {
            current.Delete(i);
            removed = true;
          }
        }
      } while (action == fxaRetry);
      if (!removed) ++i;
    }
    // A progress handler may have asked to cancel while items were written.
    cancel = cancel || batch_.ProgressCancel;
    if (!cancel && !aborted) {
      // Writing the directory can move on to a later volume; volume_ takes up the volume where it
      // ended.
      dir_->Volume() = volume_;
      dir_->WriteCentralDirectory(true, stream_);
      volume_ = dir_->Volume();
      if (auto* file = dynamic_cast<toolkit::THandleStream*>(stream_)) file->FlushBuffers();
      NameTheLastVolume();
    }
  } catch (...) {
    RollBack();
    throw;
  }
  if (cancel || aborted) {
    RollBack();
    return;
  }
  // The written list becomes the new baseline for RollBack and for later commits.
  for (int i = 0; i < current.Count(); ++i) current.ItemPtr(i)->Added = false;
  dir_->PreviousItems().Assign(current);
  bool endCancel = false;
  DoOnOverallProgress(100, operation, ppEnd, endCancel);
}

// The volume that holds the directory takes the archive's own name, so that opening FileName
// finds it (data.Z03 of data.zip becomes data.zip); an older file of that name goes first.
void TZipBaseArchiver::NameTheLastVolume() {
  // Nothing to rename for a caller's stream, a closed stream, a volume without a file name, or one
  // that already has the archive's name.
  if (customStream_ || !stream_ || volumeFileName_.empty() || volumeFileName_ == FileName) return;
  std::string last = FileName;
  BuildVolumeName(last, -1, false);
  const std::string current = volumeFileName_;
  // The volume's stream is closed before the file is removed or renamed.
  FreeStream();
  if (last != current) {
    ::unlink(last.c_str());
    // On failure the volume is reopened under its old name so the archiver still holds a stream,
    // and the OS error goes with the exception.
    if (::rename(current.c_str(), last.c_str()) != 0) {
      const int error = errno;
      stream_ = new toolkit::TFileStream(current, toolkit::fmOpenReadWrite | toolkit::fmShareDenyNone);
      dir_->SetStream(stream_);
      throw EZipException(46, this).WithOsError(error);
    }
  }
  stream_ = new toolkit::TFileStream(last, toolkit::fmOpenReadWrite | toolkit::fmShareDenyNone);
  customStream_ = false;
  volumeFileName_ = last;
  dir_->SetStream(stream_);
}

void TZipBaseArchiver::Commit() {
  // The counter is reset before any work, so a throw further on does not leave the update pending.
  if (updateCount_ <= 0) return;
  updateCount_ = 0;
  if (!dir_) return;
  LockGuard lock;
  TZipDirArray& current = dir_->Items();
  TZipDirArray& previous = dir_->PreviousItems();

  batch_.ProcessedFileNo = 0;
  batch_.ProcessedFileCount = 0;
  batch_.ProgressCancel = false;
  batch_.ProgressEnabled = true;
  int firstModified = -1;
  // Added items set the progress total; the first one's operation names the whole commit, with
  // poDelete used when nothing was added.
  for (int i = 0; i < current.Count(); ++i) {
    if (current.ItemPtr(i)->Added) {
      ++batch_.ProcessedFileCount;
      if (firstModified < 0) firstModified = i;
    }
  }
  const int common = std::min(current.Count(), previous.Count());
  // first is the earliest index whose name differs from the old list or that was added: old
  // [a,b,c] and new [a,c] give 1, while new [a,b] of old [a,b,c] gives 2.
  int first = common;
  for (int i = 0; i < common; ++i) {
    if (current.ItemPtr(i)->Name != previous.ItemPtr(i)->Name || current.ItemPtr(i)->Added) {
      first = i;
      break;
    }
  }
  // Same count and no difference up to the end: no progress events are sent.
  if (first == current.Count() && current.Count() == previous.Count()) return;  // nothing changed
  const TZipProcessOperation operation = firstModified >= 0 ? current.ItemPtr(firstModified)->Operation : poDelete;
  bool cancel = false;
  DoOnOverallProgress(0, operation, ppStart, cancel);
  if (cancel) {
    RollBack();
    return;
  }
  if (SpanningMode() != smNone) {
    // Volumes are written as they fill, so a half-done change of an archive could not be
    // undone: only a new one is written across volumes.
    if (previous.Count() > 0 || fileOpenMode_ != -1) {
      RollBack();
      throw EZipException(52, this);
    }
    CommitToVolumes(operation);
    return;
  }
  if (!stream_) SwitchToVolume(volume_);

  // Bytes of the old file kept verbatim: up to the first changed item's header, the stub alone for
  // an empty archive, or everything before the central directory when items are only appended;
  // clamped to the file's size.
  std::int64_t truncation = 0;
  if (first < previous.Count()) truncation = std::int64_t(previous.ItemPtr(first)->LocalHeaderOffset());
  else if (previous.Count() == 0) truncation = dir_->StubSize();
  else truncation = dir_->CentralDirOffset();
  truncation = std::clamp<std::int64_t>(truncation, 0, stream_->Size());

  // Name-to-index map of the old list, used by CopyItemFromPrevious and to tell new names from
  // replaced ones.
  previousIndex_.clear();
  previousIndex_.reserve(std::size_t(previous.Count()) * 2);
  for (int i = 0; i < previous.Count(); ++i) previousIndex_.emplace(previous.ItemPtr(i)->Name, i);

  // Declared outside the try so its destructor removes the temporary file on any exit, unless its
  // name is cleared.
  TempFile temp;
  std::unique_ptr<toolkit::TMemoryStream> memory;
  bool aborted = false;
  try {
    if (InMemory()) {
      memory = std::make_unique<toolkit::TMemoryStream>();
      commitOutput_ = memory.get();
    } else {
      temp.name = platform::CreateTempFile(FolderOf(FileName), "FC");
      if (temp.name.empty()) throw EZipException(19, this, FolderOf(FileName));
      try {
        temp.stream = std::make_unique<toolkit::TFileStream>(
            temp.name, platform::fmOpenReadWrite | platform::fmShareExclusive);
      } catch (const toolkit::Exception&) {
        throw EZipException(19, this, temp.name);
      }
      commitOutput_ = temp.stream.get();
    }
    // Everything in front of the first change is kept byte for byte.
    stream_->SetPosition(0);
    if (truncation > 0 && commitOutput_->CopyFrom(*stream_, truncation) != truncation)
      throw EZipException(46, this);

    for (int i = first; i < current.Count() && !cancel && !aborted;) {
      const TDirItem& item = *current.ItemPtr(i);
      // Only added items with new data are written; all others, changed or not, are copied from
      // the old archive.
      const bool write = item.Added && !DataOnlyChange(item.Operation);
      bool removed = false;
      TZipAction action = fxaIgnore;
      do {
        action = fxaIgnore;
        // Position before this item, used to cut away a partly written item.
        const std::int64_t mark = commitOutput_->Position();
        if (!write) {
          CopyItemFromPrevious(i);
          ++batch_.ProcessedFileNo;
          // A copy failure is not offered to the failure handler; it reaches the outer catch and
          // rolls the whole commit back.
          break;
        }
        try {
          if (WriteItem(i)) ++batch_.ProcessedFileNo;
          else cancel = true;
        } catch (const EZipException& e) {
          commitOutput_->SetSize(mark);  // no trace of the failed item
          commitOutput_->SetPosition(mark);
          const TDirItem& failed = *current.ItemPtr(i);
          // Updates report the stored name, other operations the external file's path.
          const std::string name = failed.Operation == poUpdate ? failed.Name : failed.ExternalName;
          DoOnProcessFileFailure(name, failed.Operation, e.NativeError(), e.ErrorCode(), e.Message(), action);
          if (action == fxaAbort) {
            aborted = true;
          } else if (action == fxaIgnore) {
            // A new item goes; one that replaces an archived item keeps the old data.
            if (!previousIndex_.count(failed.Name)) {
              current.Delete(i);
              removed = true;
            } else {
              CopyItemFromPrevious(i);  // the old data stays
            }
          }
        }
      } while (action == fxaRetry);
      if (!removed) ++i;
    }
    cancel = cancel || batch_.ProgressCancel;
    if (!cancel && !aborted) {
      dir_->WriteCentralDirectory(true, commitOutput_);
      // The directory is pointed back at the archive's own stream once the new directory has been
      // written to the output.
      dir_->SetStream(stream_);
      // In memory the new image overwrites the old stream in place.
      if (memory) {
        stream_->SetSize(0);
        stream_->SetPosition(0);
        memory->SetPosition(0);
        stream_->CopyFrom(*memory, memory->Size());
      } else {
        // On disk before the name: a crash then leaves the old archive or the whole new one.
        temp.stream->FlushBuffers();
        // The new file takes the old archive's permission bits, or 0666 less the umask for a new
        // archive; umask can only be read by setting it, so it is restored at once.
        struct stat st;
        if (::stat(FileName.c_str(), &st) == 0) {
          ::chmod(temp.name.c_str(), st.st_mode & 07777);
        } else {
          const mode_t mask = ::umask(0);
          ::umask(mask);
          ::chmod(temp.name.c_str(), 0666 & ~mask);
        }
        // Both streams are closed before the rename.
        temp.stream.reset();
        FreeStream();
        // On failure the old archive, still in place, is reopened, and TempFile removes the new
        // file.
        if (std::rename(temp.name.c_str(), FileName.c_str()) != 0) {
          OpenVolumeFile(FileName);
          throw EZipException(46, this);
        }
        temp.name.clear();
        // The file now exists: later opens must never truncate it again.
        fileOpenMode_ = int(platform::fmOpenReadWrite | platform::fmShareDenyWrite);
        OpenVolumeFile(FileName);
      }
    }
  } catch (...) {
    // On any error the output is detached, the directory gets back its stream and the item list is
    // rolled back; TempFile deletes an uninstalled new file.
    commitOutput_ = nullptr;
    if (dir_) dir_->SetStream(stream_);
    RollBack();
    throw;
  }
  commitOutput_ = nullptr;
  dir_->SetStream(stream_);
  if (cancel || aborted) {
    RollBack();
    return;
  }
  // Committed items lose their pending flags, selection and data source.
  for (int i = 0; i < current.Count(); ++i) {
    TDirItem& item = *current.ItemPtr(i);
    item.Added = false;
    item.Source.reset();
    item.Selected = false;
  }
  previous.Assign(current);

  // Moved files go only once the archive holding them is in place.
  for (int i = 0; i < current.Count() && !aborted; ++i) {
    const TDirItem& item = *current.ItemPtr(i);
    if (item.Operation != poMove || item.IsDirectory() || item.ExternalName.empty()) continue;
    TZipAction action;
    do {
      action = fxaIgnore;
      if (::unlink(item.ExternalName.c_str()) == 0) break;
      const EZipException e(27, this, item.ExternalName);
      DoOnProcessFileFailure(item.ExternalName, poMove, e.NativeError(), e.ErrorCode(), e.Message(), action);
      if (action == fxaAbort) aborted = true;
    } while (action == fxaRetry);
  }
  // A cancel asked for by the end event has nothing left to stop and is ignored.
  bool endCancel = false;
  DoOnOverallProgress(100, operation, ppEnd, endCancel);
}

}  // namespace zip
