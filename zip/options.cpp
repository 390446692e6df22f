/*
 * Maps a volume-size choice to a byte limit and tells whether two volume states name the same
 * volume. FirstVolumeSize, when positive, overrides the limit for the first volume only.
 */
#include "zip/options.h"

namespace zip {

std::int64_t TZipSpanningOptions::LimitOf(TZipVolumeSize size) const {
  switch (size) {
    case vsAutoDetect: return -1;
    case vsCustom: return customVolumeSize_;
    // The megabyte sizes are the named count times 1048576, e.g. 100 × 1048576 = 104857600.
    // vsCustom yields the clamped custom size.
    case vs1_44MB: return 1457664;
    case vs100MB: return 104857600;
    case vs200MB: return 209715200;
    case vs250MB: return 262144000;
    case vs600MB: return 629145600;
    case vs650MB: return 681574400;
    case vs700MB: return 734003200;
    case vs4700MB: return 4928307200LL;
  }
  return -1;
}

std::int64_t TZipSpanningOptions::VolumeSizeLimit(const TZipVolumeNumberInfo& volume) const {
  if (volume.IsFirst() && FirstVolumeSize > 0) return FirstVolumeSize;
  return LimitOf(VolumeSize);
}

bool TZipVolumeNumberInfo::SameVolume(const TZipVolumeNumberInfo& other) const {
  // Roles are matched before numbers, so two states both marked last match whatever their numbers.
  if (IsLast()) return other.IsLast();
  if (IsFirst()) return other.IsFirst();
  if (number_ < 0) return kind_ == other.kind_;
  return number_ == other.number_;
}

}  // namespace zip
