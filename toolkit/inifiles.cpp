/*
 * Implements TIniFile by loading the whole file into a Doc of lines on every call, each line
 * keeping its own line end, and classifying lines as they are searched. Reads look in the first
 * section block whose name matches under SameText and take the first matching key inside it.
 * Writes edit the Doc in memory and pass it to Save, which writes a uniquely named temporary file
 * beside the target, syncs it, calls the optional replace hook and renames the file over the
 * resolved path. Readers treat an unreadable file as empty, while writers go through LoadForWrite
 * and raise EIniFileException. The hook is global state guarded by a mutex.
 */
#include "toolkit/inifiles.h"

#include "platform/files/files.h"

#include "toolkit/syserror.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "toolkit/sysutils.h"

namespace toolkit {

namespace {

std::mutex g_hookMutex;
IniReplaceHook g_hook;

struct Line {
  std::string text;  // without its line end
  std::string eol;   // "\r\n", "\n" or "" for a last line without one
};

enum Kind { kOther, kSection, kKey };

// Save writes text followed by eol for each line, so lines that were not edited are written back
// byte for byte.
struct Doc {
  std::vector<Line> lines;
  // Returns the end of the first line that has one, so new lines follow the file's style; an empty
  // file, or one made of a single unterminated line, gets "\r\n".
  std::string DefaultEol() const {
    for (const Line& l : lines)
      if (!l.eol.empty()) return l.eol;
    return "\r\n";
  }
};

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Classifies a line; name is the section name or the key.
Kind Classify(const std::string& text, std::string_view& name) {
  std::string_view t = text;
  // A file saved by a UTF-8 editor may start with a byte order mark.
  if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  t = TrimBlanks(t);
  // Only ';' starts a comment; a line starting with '#' that holds '=' is read as a key.
  if (t.empty() || t[0] == ';') return kOther;
  if (t[0] == '[') {
    size_t e = t.find(']');
    // Text after ']' is ignored and a missing ']' still makes a section: "[ Main ] ; x" gives
    // "Main".
    name = TrimBlanks(t.substr(1, (e == std::string_view::npos ? t.size() : e) - 1));
    return kSection;
  }
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return kOther;
  // The key ends at the first '=', so a key cannot contain '='; WriteString refuses such keys.
  name = TrimBlanks(t.substr(0, eq));
  return kKey;
}

std::string DecodeValue(std::string_view raw) {
  std::string_view v = TrimBlanks(raw);
  // Only one pair of matching quotes is removed: ` "a b" ` gives `a b`, while `"x'` stays as it
  // is.
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::string EncodeValue(const std::string& v) {
  // A value that already looks quoted is quoted again, so `"hi"` is written as `""hi""` and
  // DecodeValue gives back `"hi"`.
  bool quote = !v.empty() && (IsSpace(v.front()) || IsSpace(v.back()));
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) quote = true;
  return quote ? "\"" + v + "\"" : v;
}

// Reads the file; a missing file is empty. False when it exists but cannot be read.
bool Load(const std::string& fileName, Doc& doc) {
  doc.lines.clear();
  int fd = platform::OpenRegularFile(fileName, O_RDONLY | O_CLOEXEC);
  // A missing file, or a path through something that is not a folder, is an empty document; other
  // failures return false with errno kept for LoadForWrite's message.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved across close so that the caller reports the read error, not one from close.
      int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t p = 0;
  while (p < data.size()) {
    size_t e = data.find('\n', p);
    Line l;
    if (e == std::string::npos) {
      l.text = data.substr(p);
      p = data.size();
    } else {
      l.text = data.substr(p, e - p);
      l.eol = "\n";
      p = e + 1;
    }
    // '\r' is removed only when '\n' follows it: "a=1\r\nb=2" gives {"a=1","\r\n"} and {"b=2",""}.
    // A final '\n' adds no empty line.
    if (!l.text.empty() && l.text.back() == '\r' && !l.eol.empty()) {
      l.text.pop_back();
      l.eol = "\r\n";
    }
    doc.lines.push_back(std::move(l));
  }
  return true;
}

[[noreturn]] void WriteFailure(const std::string& fileName, int err) {
  throw EIniFileException(Format("Impossible d'écrire le fichier \"%s\". %s", fileName, SysErrorMessage(err)));
}

void Save(const std::string& fileName, const Doc& doc) {
  std::string data;
  for (const Line& l : doc.lines) {
    data += l.text;
    data += l.eol;
  }
  // Process id plus this counter keeps temporary names apart across threads and processes; O_EXCL
  // refuses a name that exists, and up to 100 names are tried.
  static std::atomic<unsigned> counter{0};
  // A link is followed: the file it names is replaced, the link stays.
  std::string real = fileName;
  // realpath fails when the file does not exist yet; the given name is then used as is.
  if (char* resolved = ::realpath(fileName.c_str(), nullptr)) {
    real = resolved;
    std::free(resolved);
  }
  std::string dir = ExtractFilePath(real);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + "." + ExtractFileName(real) + Format(".%d.%u.tmp", static_cast<int>(::getpid()), counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Any error other than an existing name stops at once.
    if (fd < 0 && errno != EEXIST) WriteFailure(fileName, errno);
  }
  if (fd < 0) WriteFailure(fileName, EEXIST);
  // Closes and removes the temporary file before throwing; used only while fd is still open.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    WriteFailure(fileName, err);
  };
  struct stat st;
  // The permission bits of the file being replaced are copied; a new file keeps 0666 as reduced by
  // the umask.
  if (::stat(real.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes is reported as ENOSPC, so the loop cannot spin forever.
    if (n <= 0) fail(n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a crash could leave a short or empty
  // file under the real name.
  if (::fsync(fd) != 0) fail(errno);
  // close can report a deferred write error; fail() is not used here because fd is already
  // released.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    WriteFailure(fileName, err);
  }
  IniReplaceHook hook;
  {
    // The hook is copied under the lock and called outside it.
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_hook;
  }
  if (hook) {
    try {
      // The hook's own exception is rethrown after removing the temporary file, not an
      // EIniFileException.
      hook(temp);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
  }
  // rename replaces the resolved path in one step, so a link named by fileName stays a link.
  if (::rename(temp.c_str(), real.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    WriteFailure(fileName, err);
  }
  // The rename itself must survive a power cut too.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void LoadForWrite(const std::string& fileName, Doc& doc) {
  // Writers refuse a file they could not read, which would otherwise be replaced by one holding
  // only the new entry.
  if (!Load(fileName, doc))
    throw EIniFileException(Format("Impossible de lire le fichier \"%s\". %s", fileName, SysErrorMessage(errno)));
}

// Start of the first "[section]" line, or -1; end is the index after its last line.
int FindSection(const Doc& doc, const std::string& section, size_t from, size_t& end) {
  for (size_t i = from; i < doc.lines.size(); ++i) {
    std::string_view name;
    if (Classify(doc.lines[i].text, name) == kSection && SameText(name, section)) {
      end = i + 1;
      std::string_view other;
      while (end < doc.lines.size() && Classify(doc.lines[end].text, other) != kSection) ++end;
      return static_cast<int>(i);
    }
  }
  return -1;
}

int FindKey(const Doc& doc, size_t begin, size_t end, const std::string& key) {
  for (size_t i = begin; i < end; ++i) {
    std::string_view name;
    if (Classify(doc.lines[i].text, name) == kKey && SameText(name, key)) return static_cast<int>(i);
  }
  return -1;
}

struct UpdateGuard {
  explicit UpdateGuard(TStrings& s) : s_(s) { s_.BeginUpdate(); }
  // EndUpdate runs even when Load, Clear or Add throws.
  ~UpdateGuard() { s_.EndUpdate(); }
  TStrings& s_;
};

bool HasBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

void SetIniReplaceHook(IniReplaceHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_hook = std::move(hook);
}

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  Doc doc;
  // Read errors are ignored: an unreadable file gives the default.
  Load(fileName_, doc);
  size_t end;
  int s = FindSection(doc, section, 0, end);
  if (s < 0) return def;
  int k = FindKey(doc, static_cast<size_t>(s) + 1, end, key);
  if (k < 0) return def;
  const std::string& t = doc.lines[static_cast<size_t>(k)].text;
  // The value starts after the first '=', so it may itself contain '='.
  return DecodeValue(std::string_view(t).substr(t.find('=') + 1));
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  std::string k = std::string(TrimBlanks(key));
  std::string sec = std::string(TrimBlanks(section));
  // Names must already be trimmed and must not change how Classify reads the written line: a key
  // "a=b" would read back as "a", one starting with '[' as a section, one with ';' as a comment.
  if (k.empty() || k != key || k.find('=') != std::string::npos || k[0] == '[' || k[0] == ';' || HasBreak(k))
    throw EIniFileException(Format("Invalid key name \"%s\"", key));
  if (sec.empty() || sec != section || sec.find(']') != std::string::npos || HasBreak(sec))
    throw EIniFileException(Format("Invalid section name \"%s\"", section));
  if (HasBreak(value))
    throw EIniFileException(Format("The value of \"%s\" holds a line break and cannot be written", key));
  Doc doc;
  // Arguments are checked before loading, so a refused write never touches the file.
  LoadForWrite(fileName_, doc);
  const std::string encoded = EncodeValue(value);
  size_t end;
  int s = FindSection(doc, section, 0, end);
  if (s >= 0) {
    int ki = FindKey(doc, static_cast<size_t>(s) + 1, end, key);
    if (ki >= 0) {
      Line& l = doc.lines[static_cast<size_t>(ki)];
      // Keep the key as it is spelt in the file, and the blanks around '='.
      size_t cut = l.text.find('=') + 1;
      while (cut < l.text.size() && IsSpace(l.text[cut])) ++cut;
      std::string text = l.text.substr(0, cut) + encoded;
      // Unchanged text returns without Save, so the file is not rewritten. "Key = old" set to
      // "new" gives "Key = new".
      if (text == l.text) return;
      l.text = std::move(text);
    } else {
      size_t at = end;
      while (at > static_cast<size_t>(s) + 1 && TrimBlanks(doc.lines[at - 1].text).empty()) --at;
      std::string eol = doc.DefaultEol();
      // A last line without an end gets one, so the new key is not glued to it.
      if (doc.lines[at - 1].eol.empty()) doc.lines[at - 1].eol = eol;
      doc.lines.insert(doc.lines.begin() + static_cast<long>(at), Line{key + "=" + encoded, eol});
    }
  } else {
    std::string eol = doc.DefaultEol();
    if (!doc.lines.empty() && doc.lines.back().eol.empty()) doc.lines.back().eol = eol;
    // A missing section is appended at the end of the file.
    doc.lines.push_back(Line{"[" + section + "]", eol});
    doc.lines.push_back(Line{key + "=" + encoded, eol});
  }
  Save(fileName_, doc);
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, std::int32_t def) const {
  std::string s = ReadString(section, key, "");
  // An empty value gives def without going through StrToIntDef.
  return s.empty() ? def : StrToIntDef(s, def);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
  WriteString(section, key, IntToStr(value));
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // A value that is not a number, such as "yes", gives the default.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string& section) const {
  Doc doc;
  Load(fileName_, doc);
  size_t end;
  return FindSection(doc, section, 0, end) >= 0;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  Doc doc;
  Load(fileName_, doc);
  size_t end;
  int s = FindSection(doc, section, 0, end);
  return s >= 0 && FindKey(doc, static_cast<size_t>(s) + 1, end, key) >= 0;
}

void TIniFile::EraseSection(const std::string& section) {
  Doc doc;
  LoadForWrite(fileName_, doc);
  bool changed = false;
  size_t end;
  int s;
  // The search restarts at 0 after each erase, because indexes shift; it ends when no block with
  // that name remains.
  while ((s = FindSection(doc, section, 0, end)) >= 0) {
    doc.lines.erase(doc.lines.begin() + s, doc.lines.begin() + static_cast<long>(end));
    changed = true;
  }
  if (changed) Save(fileName_, doc);
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  Doc doc;
  LoadForWrite(fileName_, doc);
  bool changed = false;
  size_t from = 0, end;
  int s;
  while ((s = FindSection(doc, section, from, end)) >= 0) {
    int k;
    // Each search restarts after the header, removing every copy of the key; end shrinks with each
    // erased line.
    while ((k = FindKey(doc, static_cast<size_t>(s) + 1, end, key)) >= 0) {
      doc.lines.erase(doc.lines.begin() + k);
      --end;
      changed = true;
    }
    // Moving from past this block lets the next FindSection reach a later block with the same
    // name.
    from = end;
  }
  if (changed) Save(fileName_, doc);
}

void TIniFile::ReadSection(const std::string& section, TStrings& keys) const {
  UpdateGuard guard(keys);
  keys.Clear();
  Doc doc;
  Load(fileName_, doc);
  size_t end;
  int s = FindSection(doc, section, 0, end);
  // Only the first block is listed; repeated keys in it are listed each time.
  if (s >= 0)
    for (size_t i = static_cast<size_t>(s) + 1; i < end; ++i) {
      std::string_view name;
      if (Classify(doc.lines[i].text, name) == kKey) keys.Add(std::string(name));
    }
}

void TIniFile::ReadSections(TStrings& sections) const {
  UpdateGuard guard(sections);
  sections.Clear();
  Doc doc;
  Load(fileName_, doc);
  std::vector<std::string> seen;
  for (const Line& l : doc.lines) {
    std::string_view name;
    if (Classify(l.text, name) != kSection) continue;
    bool dup = false;
    // The first spelling of a name is kept; later ones that match ignoring case are skipped.
    for (const std::string& s : seen) dup = dup || SameText(s, name);
    if (dup) continue;
    seen.emplace_back(name);
    sections.Add(std::string(name));
  }
}

void TIniFile::ReadSectionValues(const std::string& section, TStrings& values) const {
  UpdateGuard guard(values);
  values.Clear();
  Doc doc;
  Load(fileName_, doc);
  size_t end;
  int s = FindSection(doc, section, 0, end);
  if (s >= 0)
    for (size_t i = static_cast<size_t>(s) + 1; i < end; ++i) {
      std::string_view name;
      const std::string& t = doc.lines[i].text;
      if (Classify(t, name) == kKey)
        values.Add(std::string(name) + "=" + DecodeValue(std::string_view(t).substr(t.find('=') + 1)));
    }
}

}  // namespace toolkit
