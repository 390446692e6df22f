#pragma once
// Enumerations shared by the archive engine; ordinal order matters (stored with the items and
// in the window descriptions).
#include <cstdint>

namespace zip {

enum TZipStorePathMode { spNoPath, spRelativePath, spFullPath, spFullPathWithDrive };
enum TZipFileShareMode { smShareCompat, smShareExclusive, smShareDenyWrite, smShareDenyRead, smShareDenyNone };
enum TZipOverwriteMode { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };
enum TZipSpanningMode { smNone, smSpanning, smSplitting };
enum TZipVolumeSize { vsAutoDetect, vsCustom, vs1_44MB, vs100MB, vs200MB, vs250MB, vs600MB, vs650MB, vs700MB, vs4700MB };
enum TZip64Mode { zmDisabled, zmAuto, zmAlways };
enum TZipCompressionLevel { clNone, clFastest, clNormal, clMax };
enum TZipProcessOperation { poAdd, poMove, poDelete, poUpdate, poExtract, poTest, poRename, poChangeAttr, poChangeComment, poMakeSFX };
enum TZipProgressPhase { ppStart, ppProcess, ppEnd };
enum TZipAction { fxaRetry, fxaIgnore, fxaAbort };

}  // namespace zip
