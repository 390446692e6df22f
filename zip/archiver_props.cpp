/*
 * Holds the archiver's settings in a base component. Compression level and mode stay matched
 * whichever one is set, and each change ends by re-running the virtual method choice. Spanning
 * mode and the in-memory flag consult active_ before changing. The guards raise numbered
 * EZipException values, and one recursive mutex shared by every instance serves Lock and Unlock.
 */
#include "zip/archiver_props.h"

#include <charconv>
#include <mutex>

#include "zip/exceptions.h"

namespace zip {

namespace {

// Built on first use and shared process-wide. Being recursive, it lets a thread that already holds
// it lock again, and each Lock needs a matching Unlock on the same thread.
std::recursive_mutex& BatchLock() {
  static std::recursive_mutex lock;
  return lock;
}

// "" and "dir/" count as blank; "a/b.zip" does not.
bool BlankFileNamePart(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return (slash == std::string::npos ? path : path.substr(slash + 1)).empty();
}

}  // namespace

TZipArchiverProperties::TZipArchiverProperties(toolkit::TComponent* owner) : TComponent(owner) {
  // A descendant's own method choice runs again from its constructor.
  SetCompressionLevel(clFastest);
}

TZipArchiverProperties::~TZipArchiverProperties() = default;

void TZipArchiverProperties::SetCompressionLevel(TZipCompressionLevel level) {
  static const int kModes[] = {0, 1, 6, 9};
  const int index = static_cast<int>(level);
  compressionLevel_ = level;
  // Index 2 gives mode 6; an index outside 0-3 falls back to mode 1.
  compressionMode_ = index >= 0 && index < 4 ? kModes[index] : 1;
  InternalSetCompressionMethod();
}

void TZipArchiverProperties::SetCompressionMode(int mode) {
  if (mode < 0 || mode > 9) throw EZipException(5, this);
  compressionMode_ = mode;
  // Mode 5 maps to clNormal, so reading the level back and setting it yields mode 6, not 5.
  if (mode == 0) compressionLevel_ = clNone;
  else if (mode <= 3) compressionLevel_ = clFastest;
  else if (mode <= 6) compressionLevel_ = clNormal;
  else compressionLevel_ = clMax;
  InternalSetCompressionMethod();
}

std::string TZipArchiverProperties::CurrentVersion() const {
  // Fixed two decimals with '.', whatever the locale's decimal separator.
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, 2.65, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr) + " ";
}

void TZipArchiverProperties::SetCurrentVersion(const std::string&) {}

void TZipArchiverProperties::SetSpanningMode(TZipSpanningMode mode) {
  if (active_) throw toolkit::Exception("Cannot set spanning mode on open archive");
  spanningMode_ = mode;
}

void TZipArchiverProperties::SetInMemory(bool flag) {
  if (flag == inMemory_) return;
  // Checked before the flag changes, so a refused switch leaves everything as it was.
  if (active_ && !flag && BlankFileNamePart(FileName)) throw EZipException(29, this);
  const bool previous = inMemory_;
  inMemory_ = flag;
  if (!active_) return;
  try {
    InternalSwitchStorage(flag);
  } catch (...) {
    // Any failure puts the old flag back before rethrowing.
    inMemory_ = previous;
    throw;
  }
}

void TZipArchiverProperties::CheckActive() const {
  if (!active_) throw EZipException(13, this);
}

void TZipArchiverProperties::CheckNotUpdating() const {
  if (IsUpdating()) throw EZipException(26, this);
}

void TZipArchiverProperties::Lock() { BatchLock().lock(); }

void TZipArchiverProperties::Unlock() { BatchLock().unlock(); }

void TZipArchiverProperties::InternalSetCompressionMethod() { compressionMethod_ = -1; }

void TZipArchiverProperties::InternalSwitchStorage(bool) {}

}  // namespace zip
