#pragma once
// Volume file names of spanned and split archives.
#include <string>

#include "zip/types.h"

namespace zip {

// What the name of a volume depends on.
struct TZipVolumeNaming {
  TZipSpanningMode Mode = smNone;
  bool AdvancedNaming = true;
  bool SelfExtractor = false;  // the archive has or gets a self-extractor stub
};

// The file name of volume n (counted from 0; -1 is the last volume) of the archive named name.
// With tryOtherScheme, when the built file does not exist, the other naming scheme is tried
// and kept when its file exists.
std::string VolumeFileName(const std::string& name, int volumeNumber, const TZipVolumeNaming& naming,
                           bool tryOtherScheme = false);

// "pkback# 001" for the first disk.
std::string SpannedVolumeLabel(int volumeNumber);

// The name's extension, in lower case, contains ".exe".
bool HasExeExtension(const std::string& name);

bool ZipFileExists(const std::string& name);

}  // namespace zip
