/*
 * Holds the archiver's settings as public fields copied whole by Assign, and spanning settings
 * with a clamped custom volume size. Also holds TZipVolumeNumberInfo, which tracks the current
 * volume as a kind plus a number. IsFirst reads the number alone. IsLast compares the number with
 * the last number once that is known, and falls back to the kind while it is -1.
 */
#pragma once
// The archiver's settings (Options, SpanningOptions) and its notion of the current volume.
#include <cstdint>

#include "zip/types.h"

namespace zip {

class TZipOptions {
 public:
  TZipOptions() = default;
  void Assign(const TZipOptions& source) { *this = source; }

  TZipStorePathMode StorePath = spRelativePath;
  bool Recurse = true;
  TZipFileShareMode ShareMode = smShareDenyNone;
  TZipOverwriteMode OverwriteMode = omAlways;
  bool CreateDirs = true;
  bool ReplaceReadOnly = true;
  bool SetAttributes = true;
  std::int32_t SearchAttr = 10431;  // 0x28BF
  bool FlushBuffers = true;
  bool OEMFileNames = true;
};

class TZipVolumeNumberInfo;

class TZipSpanningOptions {
 public:
  static constexpr std::int64_t kMinCustomVolumeSize = 65536;

  TZipSpanningOptions() = default;
  void Assign(const TZipSpanningOptions& source) { *this = source; }

  bool AdvancedNaming = true;
  std::int64_t FirstVolumeSize = 0;
  TZipVolumeSize VolumeSize = vsAutoDetect;

  std::int64_t CustomVolumeSize() const { return customVolumeSize_; }
  void SetCustomVolumeSize(std::int64_t size) {
    // Values below 65536 are raised, e.g. 1000 becomes 65536; larger values are kept as given.
    customVolumeSize_ = size < kMinCustomVolumeSize ? kMinCustomVolumeSize : size;
  }
  // Size limit of the volume the state describes; -1: no fixed limit (the medium decides).
  std::int64_t VolumeSizeLimit(const TZipVolumeNumberInfo& volume) const;
  // The limit of a VolumeSize value (vsCustom: CustomVolumeSize).
  std::int64_t LimitOf(TZipVolumeSize size) const;

 private:
  // Stays 0 until SetCustomVolumeSize is called, so LimitOf(vsCustom) returns 0 before then.
  std::int64_t customVolumeSize_ = 0;
};

enum TZipVolumeKind { vkFirst, vkLast, vkNumbered, vkUnknown };

class TZipVolumeNumberInfo {
 public:
  TZipVolumeNumberInfo() = default;
  void Reset() { kind_ = vkUnknown; number_ = -1; lastNumber_ = -1; }

  bool IsFirst() const { return number_ == 0; }
  void SetFirst(bool flag) {
    if (flag) { number_ = 0; kind_ = vkFirst; }
  }
  // With lastNumber_ 3, a state numbered 3 is last even though its kind is vkNumbered.
  bool IsLast() const { return lastNumber_ == -1 ? kind_ == vkLast : number_ == lastNumber_; }
  void SetLast(bool flag) {
    // Before SetLastNumber this sets number_ to -1, so IsFirst is false; a false flag changes
    // nothing here or in SetFirst.
    if (flag) { number_ = lastNumber_; kind_ = vkLast; }
  }
  void SetNumber(std::int32_t n) { kind_ = vkNumbered; number_ = n; }
  bool SameVolume(const TZipVolumeNumberInfo& other) const;

  TZipVolumeKind Kind() const { return kind_; }
  std::int32_t Number() const { return number_; }
  std::int32_t LastNumber() const { return lastNumber_; }
  void SetLastNumber(std::int32_t n) { lastNumber_ = n; }

 private:
  TZipVolumeKind kind_ = vkUnknown;
  // -1 means no number known; SameVolume then compares kinds.
  std::int32_t number_ = -1;
  std::int32_t lastNumber_ = -1;
};

}  // namespace zip
