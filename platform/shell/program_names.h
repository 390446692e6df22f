#pragma once

namespace platform {

// The two programs' file names on this platform; they lie in one folder.
inline constexpr const char* kNavigatorExe = "ostrel";
inline constexpr const char* kUpdaterExe = "Update";

}  // namespace platform
