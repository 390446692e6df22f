#pragma once
// The archiver's properties that have setters, its read-only version text, and the guards and
// the process-wide lock its public operations run first. The archiver component derives from
// this class and keeps `active_`, `updateCount_` and `FileName` up to date.
#include <cstdint>
#include <string>

#include "toolkit/classes.h"
#include "toolkit/component.h"
#include "zip/types.h"

namespace zip {

class TZipArchiverProperties : public toolkit::TComponent {
 public:
  explicit TZipArchiverProperties(toolkit::TComponent* owner = nullptr);
  ~TZipArchiverProperties() override;

  TZipCompressionLevel CompressionLevel() const { return compressionLevel_; }
  // Stores the level, sets the matching mode (0, 1, 6, 9) and selects the method.
  void SetCompressionLevel(TZipCompressionLevel level);
  int CompressionMode() const { return compressionMode_; }
  // Modes 0-9; anything else raises native 5 and changes nothing.
  void SetCompressionMode(int mode);
  // The method new items get: set by InternalSetCompressionMethod.
  int CompressionMethod() const { return compressionMethod_; }

  std::string CurrentVersion() const;          // always "2.65 "
  void SetCurrentVersion(const std::string&);  // ignored

  TZipSpanningMode SpanningMode() const { return spanningMode_; }
  // Refused (plain Exception) while an archive is open.
  void SetSpanningMode(TZipSpanningMode mode);

  bool InMemory() const { return inMemory_; }
  // While open, moves the archive between memory and the file FileName (native 29 when
  // FileName is blank); closed, only stores the flag.
  void SetInMemory(bool flag);

  // Each mask property keeps its own list object; the setters copy the given list into it.
  toolkit::TStrings& FileMasks() { return fileMasks_; }
  void SetFileMasks(const toolkit::TStrings& masks) { fileMasks_.Assign(masks); }
  toolkit::TStrings& ExclusionMasks() { return exclusionMasks_; }
  void SetExclusionMasks(const toolkit::TStrings& masks) { exclusionMasks_.Assign(masks); }
  toolkit::TStrings& NoCompressionMasks() { return noCompressionMasks_; }
  void SetNoCompressionMasks(const toolkit::TStrings& masks) { noCompressionMasks_.Assign(masks); }

  bool Active() const { return active_; }
  bool IsUpdating() const { return updateCount_ > 0; }
  void CheckActive() const;       // native 13 when no archive is open
  void CheckNotUpdating() const;  // native 26 while an update is in progress

  // The one process-wide lock that each batch operation holds; re-entrant for its thread.
  static void Lock();
  static void Unlock();

  std::string FileName;  // archive file name (a plain field, set directly)

 protected:
  // Chooses the method from the mode; this class knows no container: -1.
  virtual void InternalSetCompressionMethod();
  // Called while open, with the new flag already stored: move the open archive's bytes to
  // memory (toMemory) or into the file FileName, and reopen it there. May raise; the flag is
  // then put back.
  virtual void InternalSwitchStorage(bool toMemory);

  bool active_ = false;
  int updateCount_ = 0;
  int compressionMethod_ = -1;

 private:
  TZipCompressionLevel compressionLevel_ = clFastest;
  int compressionMode_ = 1;
  TZipSpanningMode spanningMode_ = smNone;
  bool inMemory_ = false;
  toolkit::TStringList fileMasks_, exclusionMasks_, noCompressionMasks_;
};

}  // namespace zip
