#pragma once
// Lists, string lists and streams.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "toolkit/component.h"
#include "toolkit/exception.h"

namespace toolkit {

class EListError : public Exception {
 public:
  using Exception::Exception;
};
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// A file that cannot be created is also a file that cannot be opened.
class EFCreateError : public EFOpenError {
 public:
  using EFOpenError::EFOpenError;
};

// --- TList ------------------------------------------------------------------------------
enum TListNotification { lnAdded, lnExtracted, lnDeleted };
using TListSortCompare = std::function<int(void* a, void* b)>;

// A list of untyped pointers. Index errors raise EListError.
class TList : public TObject {
 public:
  TList() = default;
  ~TList() override;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  int Add(void* item);
  void Insert(int index, void* item);
  void Delete(int index);
  int Remove(void* item);    // index it had, or -1
  void* Extract(void* item); // removes without freeing; nullptr when absent
  int IndexOf(void* item) const;
  void Clear();
  void Exchange(int a, int b);
  void Move(int from, int to);
  void Pack();  // drops the nullptr items
  void Sort(const TListSortCompare& compare);  // stable
  void* First() const { return Items(0); }
  void* Last() const { return Items(Count() - 1); }

  int Count() const { return static_cast<int>(items_.size()); }
  void SetCount(int n);  // grows with nullptr items or deletes from the end
  int Capacity() const { return static_cast<int>(items_.capacity()); }
  void SetCapacity(int n);
  void* Items(int index) const;
  void SetItems(int index, void* item);
  void* const* List() const { return items_.data(); }

 protected:
  // Told after an item was added, and before one goes (extracted or deleted).
  virtual void Notify(void* item, TListNotification action) {}
  void CheckIndex(int index) const;

 private:
  std::vector<void*> items_;
};

// A list of objects that, when OwnsObjects (the default), frees the items it deletes or clears.
class TObjectList : public TList {
 public:
  explicit TObjectList(bool ownsObjects = true) : owns_(ownsObjects) {}
  ~TObjectList() override;

  bool OwnsObjects() const { return owns_; }
  void SetOwnsObjects(bool v) { owns_ = v; }

  int Add(TObject* o) { return TList::Add(o); }
  void Insert(int index, TObject* o) { TList::Insert(index, o); }
  int Remove(TObject* o) { return TList::Remove(o); }
  TObject* Extract(TObject* o) { return static_cast<TObject*>(TList::Extract(o)); }
  int IndexOf(TObject* o) const { return TList::IndexOf(o); }
  TObject* Items(int index) const { return static_cast<TObject*>(TList::Items(index)); }
  void SetItems(int index, TObject* o) { TList::SetItems(index, o); }
  TObject* First() const { return Items(0); }
  TObject* Last() const { return Items(Count() - 1); }

 protected:
  void Notify(void* item, TListNotification action) override;

 private:
  bool owns_;
};

// --- streams ----------------------------------------------------------------------------
enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Open modes (low bits: access, or all 16 bits set for create) and share modes.
using platform::fmCreate;
using platform::fmOpenRead;
using platform::fmOpenReadWrite;
using platform::fmOpenWrite;
using platform::fmShareCompat;
using platform::fmShareDenyNone;
using platform::fmShareDenyRead;
using platform::fmShareDenyWrite;
using platform::fmShareExclusive;

class TStream : public TObject {
 public:
  // Read and Write move up to count bytes and return how many moved (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Returns the new position. Seeking past the end is allowed; before 0 raises EStreamError.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t newSize) = 0;

  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }
  // All or nothing: a short transfer raises EReadError / EWriteError.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes from source's position; count 0 copies the whole source from its
  // start. Returns the count copied; a short source raises EReadError.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// Memory-backed stream; Memory() is valid until the next size change.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  // Keeps the position unless it lies past the new end.
  void SetSize(std::int64_t newSize) override;

  std::uint8_t* Memory() { return data_.data(); }
  const std::uint8_t* Memory() const { return data_.data(); }
  // Room for capacity bytes without growing (never less than the size): a writer that knows
  // about how much is coming avoids the copies of repeated growth.
  void SetCapacity(std::int64_t capacity);
  void Clear();
  // Replace the contents with the whole of the stream or file; position 0 afterwards.
  void LoadFromStream(TStream& source);
  void LoadFromFile(const std::string& fileName);
  void SaveToStream(TStream& dest) const;
  void SaveToFile(const std::string& fileName) const;

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t pos_ = 0;
};

// A stream over an open file descriptor (not owned).
class THandleStream : public TStream {
 public:
  explicit THandleStream(int handle) : handle_(handle) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  // Truncates or extends the file; the position moves to the new size.
  void SetSize(std::int64_t newSize) override;
  int Handle() const { return handle_; }
  // Pushes the file's data to the disk; false when that failed.
  bool FlushBuffers();

 protected:
  int handle_;
};

// A file opened by name: mode is fmCreate or an fmOpen* access, or-ed with an fmShare* mode.
// A failure raises EFCreateError / EFOpenError naming the file and the system's reason.
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& fileName, std::uint32_t mode);
  ~TFileStream() override;
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
  void Open(std::uint32_t mode);
  std::uint64_t shareToken_ = 0;  // the share held in the process-wide table while open
};

// --- string lists -----------------------------------------------------------------------
enum TDuplicates { dupIgnore, dupAccept, dupError };

// Abstract list of strings with an object per string. Index errors raise EStringListError.
// Look-ups ignore case. Text: lines are split at CR, LF or CR LF and each line is followed by
// CR LF when joined.
class TStrings : public TObject {
 public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  virtual int Count() const = 0;
  virtual std::string Get(int index) const = 0;
  virtual void Put(int index, const std::string& s);
  virtual TObject* GetObject(int index) const { return nullptr; }
  virtual void PutObject(int index, TObject* o) {}
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void InsertObject(int index, const std::string& s, TObject* o);
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  virtual int Add(const std::string& s);
  virtual int AddObject(const std::string& s, TObject* o);
  virtual int IndexOf(const std::string& s) const;
  virtual void Exchange(int a, int b);
  virtual void SetText(const std::string& text);
  virtual std::string Text() const;

  std::string Strings(int index) const { return Get(index); }
  void SetStrings(int index, const std::string& s) { Put(index, s); }
  TObject* Objects(int index) const { return GetObject(index); }
  void SetObjects(int index, TObject* o) { PutObject(index, o); }
  void Append(const std::string& s) { Add(s); }
  void AddStrings(const TStrings& other);
  void Assign(const TStrings& other);  // strings and objects
  void Move(int from, int to);
  int IndexOfName(const std::string& name) const;
  int IndexOfObject(const TObject* o) const;
  bool Equals(const TStrings& other) const;  // same strings, case counts

  // Name=Value lines.
  std::string Names(int index) const;  // "" for a line without '='
  std::string ValueFromIndex(int index) const;
  std::string Values(const std::string& name) const;  // "" when absent
  // An empty value deletes the line.
  void SetValues(const std::string& name, const std::string& value);

  // Comma separated; items with blanks, commas, quotes or control bytes are quoted with '"'.
  std::string CommaText() const;
  void SetCommaText(const std::string& text);

  // Bytes as they are (no re-encoding), from the stream's position to its end.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

 protected:
  // Called with true when the first BeginUpdate starts and false when the last EndUpdate ends.
  virtual void SetUpdateState(bool updating) {}
  virtual int CompareStrings(const std::string& a, const std::string& b) const;
  [[noreturn]] void IndexError(int index) const;

 private:
  int updateCount_ = 0;
};

using TStringListSortCompare = std::function<int(const class TStringList& list, int a, int b)>;

class TStringList : public TStrings {
 public:
  TStringList() = default;
  ~TStringList() override = default;

  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Get(int index) const override;
  void Put(int index, const std::string& s) override;
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* o) override;
  void Insert(int index, const std::string& s) override;
  void InsertObject(int index, const std::string& s, TObject* o) override;
  void Delete(int index) override;
  void Clear() override;
  int Add(const std::string& s) override;
  int AddObject(const std::string& s, TObject* o) override;
  int IndexOf(const std::string& s) const override;
  void Exchange(int a, int b) override;

  // Binary search of a sorted list: true when found; index is the match or the place to insert.
  bool Find(const std::string& s, int& index) const;
  void Sort();
  void CustomSort(const TStringListSortCompare& compare);  // stable

  bool Sorted() const { return sorted_; }
  void SetSorted(bool v);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool v);

  // Fired around every change (not while updating; EndUpdate fires once).
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void SetUpdateState(bool updating) override;
  int CompareStrings(const std::string& a, const std::string& b) const override;
  virtual void Changed();
  virtual void Changing();

 private:
  struct Item {
    std::string s;
    TObject* o = nullptr;
  };
  void InsertItem(int index, const std::string& s, TObject* o);
  std::vector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = dupIgnore;
};

}  // namespace toolkit
