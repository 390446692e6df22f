#pragma once
// Archive failures: EZipException built from a native error code, whose message comes from a
// fixed code-to-text table, and the zlib glue's exceptions.
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "toolkit/exception.h"

namespace toolkit {
class TComponent;
}

namespace zip {

// One argument of a message text's %s or %d.
using ZipFormatArg = std::variant<std::string, std::int64_t>;

// Number of message texts (indexes 0 .. ZipMessageCount - 1).
constexpr int ZipMessageCount = 34;
// The message text of an index; "" outside the table.
const char* ZipMessageText(int index);
// The index of the text a native code selects (0, "Unknown error", for codes not in the table).
int ZipErrorCodeOf(int nativeCode);
// Formats %s and %d (also %%) from args; a missing argument leaves the directive as it is.
std::string ZipFormat(const std::string& text, const std::vector<ZipFormatArg>& args);
// The full message: "<Name>: " when the archiver has a name, the text, " - Native error: 00008".
std::string ZipBuildMessage(int nativeCode, const toolkit::TComponent* archiver,
                            const std::vector<ZipFormatArg>& args);

class EZipException : public toolkit::Exception {
 public:
  EZipException(int nativeCode, const toolkit::TComponent* archiver = nullptr)
      : EZipException(nativeCode, archiver, std::vector<ZipFormatArg>{}) {}
  EZipException(int nativeCode, const toolkit::TComponent* archiver, const std::vector<ZipFormatArg>& args);
  template <class... A>
  EZipException(int nativeCode, const toolkit::TComponent* archiver, const A&... args)
      : EZipException(nativeCode, archiver, std::vector<ZipFormatArg>{Arg(args)...}) {}

  std::int32_t ErrorCode() const { return errorCode_; }
  std::int32_t NativeError() const { return nativeError_; }
  // The system's errno behind a failed file operation (ENOSPC for a full disk); 0 when the
  // failure did not come from the system.
  int OsError() const { return osError_; }
  EZipException& WithOsError(int error) {
    osError_ = error;
    return *this;
  }

 private:
  static ZipFormatArg Arg(const std::string& s) { return s; }
  static ZipFormatArg Arg(const char* s) { return std::string(s ? s : ""); }
  template <class T, class = std::enable_if_t<std::is_integral_v<T>>>
  static ZipFormatArg Arg(T v) { return static_cast<std::int64_t>(v); }
  std::int32_t errorCode_ = 0;
  std::int32_t nativeError_ = 0;
  int osError_ = 0;
};

// zlib glue; both are raised with the message "error".
class EZlibError : public toolkit::Exception {
 public:
  using toolkit::Exception::Exception;
};
class ECompressionError : public EZlibError {
 public:
  ECompressionError() : EZlibError("error") {}
};
class EDecompressionError : public EZlibError {
 public:
  EDecompressionError() : EZlibError("error") {}
};

// zlib result checks: a negative result raises, anything else is returned.
int CCheck(int zlibResult);
int DCheck(int zlibResult);

}  // namespace zip
