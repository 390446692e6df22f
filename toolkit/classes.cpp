/*
 * Implements lists, streams and string lists. TList holds untyped pointers and reports each add,
 * deletion and extraction to Notify, which TObjectList uses to delete the objects it owns. TStream
 * builds ReadBuffer, WriteBuffer, CopyFrom and Size on the Read, Write and Seek of its subclasses:
 * memory in TMemoryStream, a file descriptor in THandleStream, and TFileStream, which adds a
 * process-wide share table. TStrings builds editing, name=value access, line text and comma text
 * on a few virtual primitives, grouping changes between BeginUpdate and EndUpdate. TStringList
 * stores string and object pairs and fires OnChanging and OnChange only outside an update. It also
 * has a sorted mode searched by binary search.
 */
#include "toolkit/classes.h"

#include "toolkit/syserror.h"

#include "platform/files/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "toolkit/sysutils.h"

namespace toolkit {

// --- TList ------------------------------------------------------------------------------

TList::~TList() = default;  // derived lists free their items in their own destructors

void TList::CheckIndex(int index) const {
  // Valid indices run from 0 to Count()-1, so an empty list accepts none.
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
}

int TList::Add(void* item) {
  items_.push_back(item);
  Notify(item, lnAdded);
  return Count() - 1;
}

void TList::Insert(int index, void* item) {
  // Insert also accepts index == Count(), which appends.
  if (index < 0 || index > Count()) throw EListError(Format("List index out of bounds (%d)", index));
  items_.insert(items_.begin() + index, item);
  Notify(item, lnAdded);
}

void TList::Delete(int index) {
  CheckIndex(index);
  void* p = items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  // Notify comes after the erase, so an owner deleting the object never sees it still in the list.
  Notify(p, lnDeleted);
}

int TList::Remove(void* item) {
  int i = IndexOf(item);
  if (i >= 0) Delete(i);
  return i;
}

// This sends lnExtracted rather than lnDeleted, so an owning TObjectList hands the object back
// undeleted. A null result means either absent or a stored null.
void* TList::Extract(void* item) {
  int i = IndexOf(item);
  if (i < 0) return nullptr;
  items_.erase(items_.begin() + i);
  Notify(item, lnExtracted);
  return item;
}

int TList::IndexOf(void* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TList::Clear() {
  // Items leave one at a time from the end, so a notified owner sees a consistent list.
  while (!items_.empty()) Delete(Count() - 1);
  items_.shrink_to_fit();
}

// Exchange and Move send no notification, because the items stay in the list.
void TList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
}

// For [a,b,c,d], Move(0,2) erases a, giving [b,c,d], then inserts it at 2, giving [b,c,a,d].
void TList::Move(int from, int to) {
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  void* p = items_[static_cast<size_t>(from)];
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, p);
}

void TList::Pack() {
  // Null entries are dropped without Notify.
  items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
}

void TList::Sort(const TListSortCompare& compare) {
  // compare returns negative, zero or positive, and the stable sort keeps equal items in their
  // order.
  std::stable_sort(items_.begin(), items_.end(),
                   [&](void* a, void* b) { return compare(a, b) < 0; });
}

void TList::SetCount(int n) {
  // Shrinking deletes from the end with lnDeleted for each item. Growing pads with nulls and
  // notifies nothing.
  if (n < 0) throw EListError(Format("List count out of bounds (%d)", n));
  while (Count() > n) Delete(Count() - 1);
  items_.resize(static_cast<size_t>(n), nullptr);
}

void TList::SetCapacity(int n) {
  // A capacity below the current count is refused. Reserving never shrinks storage.
  if (n < Count()) throw EListError(Format("List capacity out of bounds (%d)", n));
  items_.reserve(static_cast<size_t>(n));
}

void* TList::Items(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)];
}

void TList::SetItems(int index, void* item) {
  CheckIndex(index);
  void* old = items_[static_cast<size_t>(index)];
  // Storing the same pointer notifies nothing. Otherwise the old item is reported deleted before
  // the new one is reported added, and nulls are never reported.
  if (old == item) return;
  items_[static_cast<size_t>(index)] = item;
  if (old) Notify(old, lnDeleted);
  if (item) Notify(item, lnAdded);
}

// Clear runs here because, once ~TList is running, Notify no longer reaches TObjectList and owned
// objects would not be deleted.
TObjectList::~TObjectList() { Clear(); }

void TObjectList::Notify(void* item, TListNotification action) {
  // Only lnDeleted frees an object, so Delete, Clear, a shrinking SetCount and a replacing
  // SetItems free it, while Extract does not.
  if (owns_ && action == lnDeleted) delete static_cast<TObject*>(item);
}

// --- TStream ----------------------------------------------------------------------------

std::int64_t TStream::Size() {
  // Measures the size by seeking to the end, then restores the old position.
  std::int64_t pos = Seek(0, soCurrent);
  std::int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  // A short read is an error. A count of 0 succeeds without calling Read.
  if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count < 0 || (count != 0 && Write(buffer, count) != count)) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // A count of 0 means the whole source from its start. A 100000-byte source gets a 65536-byte
  // buffer and is copied as 65536 then 34464 bytes, returning 100000.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  if (count < 0) throw EReadError("Stream read error");
  const std::int64_t result = count;
  std::vector<std::uint8_t> buf(static_cast<size_t>(std::min<std::int64_t>(count, 1 << 16)));
  while (count > 0) {
    std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(buf.size()));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return result;
}

// --- TMemoryStream ----------------------------------------------------------------------

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  const std::int64_t size = Size();
  // After a Seek past the end, pos_ can exceed the size, and reads there return 0.
  if (count <= 0 || pos_ >= size) return 0;
  std::int64_t n = std::min(count, size - pos_);
  std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  std::int64_t end = pos_ + count;
  if (end > Size()) {
    // Grow geometrically so that many small writes stay linear.
    if (static_cast<size_t>(end) > data_.capacity())
      data_.reserve(std::max(static_cast<size_t>(end), data_.capacity() * 2));
    // resize value-initialises new bytes. With a size of 10 and pos_ at 20, writing 5 bytes gives
    // size 25 with bytes 10 to 19 zero.
    data_.resize(static_cast<size_t>(end));
  }
  std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // soEnd counts from the current size. Seeking past the end is allowed, and a negative result
  // throws.
  std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : Size();
  std::int64_t p = base + offset;
  if (p < 0) throw EStreamError("Position de flux incorrecte");
  pos_ = p;
  return pos_;
}

void TMemoryStream::SetCapacity(std::int64_t capacity) {
  // Capacity only grows; a smaller request is ignored.
  if (capacity > static_cast<std::int64_t>(data_.capacity())) data_.reserve(static_cast<size_t>(capacity));
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) throw EStreamError("Taille de flux incorrecte");
  data_.resize(static_cast<size_t>(newSize));
  // The position is clamped so it never lies past the new end.
  if (pos_ > newSize) pos_ = newSize;
}

void TMemoryStream::Clear() {
  data_.clear();
  // shrink_to_fit also returns the memory, not only the contents.
  data_.shrink_to_fit();
  pos_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // The whole source is read from its start, whatever its position was. The stream's own position
  // ends at 0.
  source.SetPosition(0);
  std::int64_t n = source.Size();
  SetSize(n);
  pos_ = 0;
  if (n) source.ReadBuffer(data_.data(), n);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& dest) const {
  // Writes at dest's current position and leaves this stream's position alone.
  if (!data_.empty()) dest.WriteBuffer(data_.data(), static_cast<std::int64_t>(data_.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

// --- THandleStream / TFileStream ---------------------------------------------------------

std::int64_t THandleStream::Read(void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (done < count) {
    // Each call asks for at most 1 GiB and is retried on EINTR. End of file or an error stops the
    // loop and returns the bytes read so far; ReadBuffer turns that shortfall into an exception.
    ssize_t n = ::read(handle_, p + done, static_cast<size_t>(std::min<std::int64_t>(count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t THandleStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  auto* p = static_cast<const std::uint8_t*>(buffer);
  while (done < count) {
    // Loops the same way as Read, so a partial write is continued, and a failure returns the bytes
    // written so far.
    ssize_t n = ::write(handle_, p + done, static_cast<size_t>(std::min<std::int64_t>(count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(handle_, static_cast<off_t>(offset), whence);
  if (r < 0) throw EStreamError(Format("Position de flux incorrecte (%s)", SysErrorMessage(errno)));
  return r;
}

std::int64_t THandleStream::Size() {
  struct stat st;
  // For a regular file the size comes from fstat without moving the position. Other descriptors
  // fall back to seeking, which throws where lseek fails.
  if (::fstat(handle_, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
  return TStream::Size();
}

void THandleStream::SetSize(std::int64_t newSize) {
  if (newSize < 0 || ::ftruncate(handle_, static_cast<off_t>(newSize)) != 0)
    throw EStreamError(Format("Impossible de modifier la taille du flux (%s)", SysErrorMessage(errno ? errno : EINVAL)));
  // After resizing, the position moves to the new end.
  Seek(newSize, soBeginning);
}

// Returns false when fsync fails; nothing is thrown.
bool THandleStream::FlushBuffers() { return ::fsync(handle_) == 0; }

TFileStream::TFileStream(const std::string& fileName, std::uint32_t mode)
    : THandleStream(-1), fileName_(fileName) {
  // Linux has no share modes: the process keeps its own table so that two openers of one file
  // see each other's share mode as they would on Windows.
  platform::ShareResult share = platform::ShareRegistry::Acquire(fileName, mode);
  if (!share)
    throw EFOpenError(Format("Impossible d'ouvrir le fichier \"%s\". Le fichier est utilisé par un autre processus",
                             fileName));
  shareToken_ = share.token;
  try {
    Open(mode);
  } catch (...) {
    // A throwing constructor skips the destructor, so the share entry is released here.
    platform::ShareRegistry::Release(shareToken_);
    throw;
  }
}

void TFileStream::Open(std::uint32_t mode) {
  const std::string& fileName = fileName_;
  // Only the low 16 bits are compared with fmCreate. fmCreate opens read-write and truncates,
  // whatever the access bits say.
  if ((mode & 0xFFFF) == fmCreate) {
    handle_ = platform::OpenRegularFile(fileName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC);
    if (handle_ < 0)
      throw EFCreateError(Format("Impossible de créer le fichier \"%s\". %s", fileName, SysErrorMessage(errno)));
    return;
  }
  int flags = O_CLOEXEC;
  // The access mode comes from the low two bits. Any value other than the three open modes is
  // refused before any open call.
  switch (mode & 3) {
    case fmOpenRead: flags |= O_RDONLY; break;
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default:
      throw EFOpenError(Format("Impossible d'ouvrir le fichier \"%s\". Mode d'ouverture incorrect", fileName));
  }
  handle_ = platform::OpenRegularFile(fileName, flags);
  if (handle_ < 0) throw EFOpenError(Format("Impossible d'ouvrir le fichier \"%s\". %s", fileName, SysErrorMessage(errno)));
}

TFileStream::~TFileStream() {
  if (handle_ >= 0) ::close(handle_);
  platform::ShareRegistry::Release(shareToken_);
}

// --- TStrings ---------------------------------------------------------------------------

void TStrings::IndexError(int index) const {
  throw EStringListError(Format("List index out of bounds (%d)", index));
}

// Generic replacement deletes and reinserts at the same index, keeping the object. The update
// bracket makes listeners see one change; TStringList overrides this.
void TStrings::Put(int index, const std::string& s) {
  TObject* o = GetObject(index);
  BeginUpdate();
  try {
    Delete(index);
    InsertObject(index, s, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::InsertObject(int index, const std::string& s, TObject* o) {
  // The string goes in first, so PutObject finds index valid.
  Insert(index, s);
  PutObject(index, o);
}

int TStrings::Add(const std::string& s) {
  int i = Count();
  Insert(i, s);
  return i;
}

int TStrings::AddObject(const std::string& s, TObject* o) {
  int i = Add(s);
  PutObject(i, o);
  return i;
}

int TStrings::CompareStrings(const std::string& a, const std::string& b) const {
  // Comparison is case-insensitive unless a subclass overrides it.
  return AnsiCompareText(a, b);
}

int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

void TStrings::Exchange(int a, int b) {
  if (a == b) return;
  BeginUpdate();
  try {
    // Both strings and objects are copied before the first Put overwrites either slot.
    std::string sa = Get(a), sb = Get(b);
    TObject *oa = GetObject(a), *ob = GetObject(b);
    Put(a, sb);
    PutObject(a, ob);
    Put(b, sa);
    PutObject(b, oa);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Move(int from, int to) {
  if (from == to) return;
  BeginUpdate();
  try {
    std::string s = Get(from);
    TObject* o = GetObject(from);
    // For [a,b,c], Move(0,2) deletes a, giving [b,c], then inserts it at 2, giving [b,c,a].
    Delete(from);
    InsertObject(to, s, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::AddStrings(const TStrings& other) {
  if (&other == this) {
    // Copy first: the list grows while it is read.
    std::vector<std::pair<std::string, TObject*>> copy;
    for (int i = 0; i < other.Count(); ++i) copy.emplace_back(other.Get(i), other.GetObject(i));
    BeginUpdate();
    for (auto& [s, o] : copy) AddObject(s, o);
    EndUpdate();
    return;
  }
  BeginUpdate();
  try {
    for (int i = 0, n = other.Count(); i < n; ++i) AddObject(other.Get(i), other.GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Assign(const TStrings& other) {
  // Assigning a list to itself would clear it before copying, so it returns at once.
  if (&other == this) return;
  BeginUpdate();
  try {
    Clear();
    AddStrings(other);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int TStrings::IndexOfName(const std::string& name) const {
  for (int i = 0, n = Count(); i < n; ++i) {
    std::string s = Get(i);
    auto p = s.find('=');
    // The name is the text before the first '='. "a=b=c" has name "a" and value "b=c", and a line
    // without '=' has no name.
    if (p != std::string::npos && CompareStrings(s.substr(0, p), name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* o) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (GetObject(i) == o) return i;
  return -1;
}

bool TStrings::Equals(const TStrings& other) const {
  // Strings are compared exactly, whatever CompareStrings does, and objects are ignored.
  if (Count() != other.Count()) return false;
  for (int i = 0, n = Count(); i < n; ++i)
    if (Get(i) != other.Get(i)) return false;
  return true;
}

std::string TStrings::Names(int index) const {
  std::string s = Get(index);
  auto p = s.find('=');
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStrings::ValueFromIndex(int index) const {
  std::string s = Get(index);
  auto p = s.find('=');
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

std::string TStrings::Values(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStrings::SetValues(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  // An empty value removes the entry. Otherwise the line is replaced in place or appended as
  // name=value.
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  if (i < 0)
    Add(name + "=" + value);
  else
    Put(i, name + "=" + value);
}

std::string TStrings::Text() const {
  std::string r;
  for (int i = 0, n = Count(); i < n; ++i) {
    r += Get(i);
    // Every line ends with CRLF, the last included. An empty list gives an empty string.
    r += "\r\n";
  }
  return r;
}

void TStrings::SetText(const std::string& text) {
  BeginUpdate();
  try {
    Clear();
    size_t p = 0;
    const size_t n = text.size();
    while (p < n) {
      // CR, LF and CRLF each end a line, and a final terminator adds no empty line. "a\r\nb\nc"
      // gives a, b and c, while "\n\n" gives two empty lines.
      size_t e = text.find_first_of("\r\n", p);
      if (e == std::string::npos) e = n;
      Add(text.substr(p, e - p));
      p = e;
      if (p < n && text[p] == '\r') {
        ++p;
        if (p < n && text[p] == '\n') ++p;
      } else if (p < n) {
        ++p;  // LF
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

static bool NeedsQuote(const std::string& s) {
  // Empty strings and strings with a blank or control character, comma or quote are quoted, with
  // inner quotes doubled. ["a b","c"] gives "a b" in quotes, then ,c.
  if (s.empty()) return true;
  for (unsigned char c : s)
    if (c <= ' ' || c == ',' || c == '"') return true;
  return false;
}

std::string TStrings::CommaText() const {
  std::string r;
  for (int i = 0, n = Count(); i < n; ++i) {
    if (i) r += ',';
    std::string s = Get(i);
    // A lone empty string is written bare, so its comma text equals that of an empty list.
    if (NeedsQuote(s) && !(n == 1 && s.empty())) {
      r += '"';
      for (char c : s) {
        if (c == '"') r += '"';
        r += c;
      }
      r += '"';
    } else {
      r += s;
    }
  }
  return r;
}

void TStrings::SetCommaText(const std::string& text) {
  BeginUpdate();
  try {
    Clear();
    size_t p = 0;
    const size_t n = text.size();
    auto skipBlanks = [&] {
      while (p < n && static_cast<unsigned char>(text[p]) <= ' ') ++p;
    };
    skipBlanks();
    while (p < n) {
      std::string item;
      // Inside quotes, a doubled quote stands for one quote, and an unclosed quote runs to the end
      // of the text. Unquoted items stop at a comma or any blank, so a b gives two items.
      if (text[p] == '"') {
        ++p;
        while (p < n) {
          if (text[p] == '"') {
            if (p + 1 < n && text[p + 1] == '"') {
              item += '"';
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          item += text[p++];
        }
      } else {
        while (p < n && text[p] != ',' && static_cast<unsigned char>(text[p]) > ' ') item += text[p++];
      }
      Add(item);
      skipBlanks();
      if (p < n && text[p] == ',') {
        ++p;
        skipBlanks();
        if (p == n) Add("");  // a trailing comma ends with an empty item
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::LoadFromStream(TStream& stream) {
  // Reads from the current position to the end. Read may return less, and the buffer is cut to
  // what arrived.
  std::int64_t n = stream.Size() - stream.Position();
  std::string buf(static_cast<size_t>(std::max<std::int64_t>(n, 0)), '\0');
  if (n > 0) buf.resize(static_cast<size_t>(stream.Read(buf.data(), n)));
  SetText(buf);
}

void TStrings::SaveToStream(TStream& stream) const {
  std::string t = Text();
  // Writes the CRLF form that Text builds.
  stream.WriteBuffer(t.data(), static_cast<std::int64_t>(t.size()));
}

void TStrings::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TStrings::SaveToFile(const std::string& fileName) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

void TStrings::BeginUpdate() {
  // The state changes while the count is still 0, so that OnChanging fires once.
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TStrings::EndUpdate() {
  // Unmatched EndUpdate calls are ignored, so the count never goes below 0.
  if (updateCount_ <= 0) return;
  if (--updateCount_ == 0) SetUpdateState(false);
}

// --- TStringList ------------------------------------------------------------------------

void TStringList::Changing() {
  // Nested edits stay silent. BeginUpdate raises OnChanging while the count is still 0, and
  // EndUpdate raises OnChange after the count is back to 0, so each bracket fires each event once.
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating)
    Changing();
  else
    Changed();
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  return caseSensitive_ ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

std::string TStringList::Get(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return items_[static_cast<size_t>(index)].s;
}

void TStringList::Put(int index, const std::string& s) {
  // Writing at an index could break the order of a sorted list; sorted lists take new strings only
  // through Add.
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  if (index < 0 || index >= Count()) IndexError(index);
  Changing();
  items_[static_cast<size_t>(index)].s = s;
  Changed();
}

TObject* TStringList::GetObject(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return items_[static_cast<size_t>(index)].o;
}

void TStringList::PutObject(int index, TObject* o) {
  if (index < 0 || index >= Count()) IndexError(index);
  Changing();
  items_[static_cast<size_t>(index)].o = o;
  Changed();
}

void TStringList::InsertItem(int index, const std::string& s, TObject* o) {
  Changing();
  // No checks here: callers have validated index.
  items_.insert(items_.begin() + index, Item{s, o});
  Changed();
}

void TStringList::Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const std::string& s, TObject* o) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  if (index < 0 || index > Count()) IndexError(index);
  InsertItem(index, s, o);
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) IndexError(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list fires no events.
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const std::string& s, TObject* o) {
  int index;
  if (!sorted_) {
    index = Count();
  } else if (Find(s, index)) {
    switch (duplicates_) {
      case dupIgnore: return index;
      case dupError: throw EStringListError("String list does not allow duplicates");
      case dupAccept:
        // After the equal ones, so that equal strings keep their order of arrival.
        while (index < Count() && CompareStrings(items_[static_cast<size_t>(index)].s, s) == 0) ++index;
        break;
    }
  }
  InsertItem(index, s, o);
  return index;
}

int TStringList::IndexOf(const std::string& s) const {
  // Sorted lists use binary search and so find the first of several equal strings.
  if (!sorted_) return TStrings::IndexOf(s);
  int i;
  return Find(s, i) ? i : -1;
}

void TStringList::Exchange(int a, int b) {
  if (a < 0 || a >= Count()) IndexError(a);
  if (b < 0 || b >= Count()) IndexError(b);
  Changing();
  std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
  Changed();
}

bool TStringList::Find(const std::string& s, int& index) const {
  // Lower bound: the first equal string when there are several.
  int lo = 0, hi = Count();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    // In [a,c,e], searching for d: mid 1 holds c, which is less, so lo becomes 2; mid 2 holds e,
    // so hi becomes 2. The result is false with index 2, the insertion point.
    if (CompareStrings(items_[static_cast<size_t>(mid)].s, s) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  index = lo;
  return lo < Count() && CompareStrings(items_[static_cast<size_t>(lo)].s, s) == 0;
}

void TStringList::Sort() {
  CustomSort([](const TStringList& l, int a, int b) {
    return l.CompareStrings(l.items_[static_cast<size_t>(a)].s, l.items_[static_cast<size_t>(b)].s);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  if (Count() < 2) return;
  Changing();
  // Sorting a permutation of indices keeps items_ unchanged while compare reads it. Items are then
  // moved once into the new order.
  std::vector<int> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(std::move(items_[static_cast<size_t>(i)]));
  items_ = std::move(sorted);
  Changed();
}

void TStringList::SetSorted(bool v) {
  if (v == sorted_) return;
  // Turning sorting on sorts first; turning it off keeps the current order.
  if (v) Sort();
  sorted_ = v;
}

void TStringList::SetCaseSensitive(bool v) {
  if (v == caseSensitive_) return;
  caseSensitive_ = v;
  // The sorted order depends on the comparison, so a change of case rule sorts again.
  if (sorted_) Sort();
}

}  // namespace toolkit
