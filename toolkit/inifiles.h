#pragma once
// INI files: "[section]" lines and "key=value" lines. Sections and keys ignore ASCII case.
// Every read looks at the file as it is now; every write reaches the file at once, through a
// temporary file in the same folder that replaces it by rename, so that a crash leaves either
// the old or the new file. Bytes are kept as they are: comments, order, unknown lines and line
// ends stay, and texts are written without re-encoding.
#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/classes.h"
#include "toolkit/exception.h"

namespace toolkit {

class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

class TIniFile : public TObject {
 public:
  explicit TIniFile(const std::string& fileName);
  const std::string& FileName() const { return fileName_; }

  // A value read loses its surrounding blanks and one pair of surrounding quotes; a value
  // written with such blanks or quotes is quoted, so that it reads back as written.
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  // A value holding a line break cannot be stored: EIniFileException, and the file is unchanged.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  // Decimal, or hexadecimal after "$" or "0x"; the default when absent or not a number.
  std::int32_t ReadInteger(const std::string& section, const std::string& key, std::int32_t def) const;
  void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
  // A number other than 0 is true; written as "1" or "0".
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  void WriteBool(const std::string& section, const std::string& key, bool value);

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // Remove every occurrence of the section / of the key in it.
  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& key);
  // Lists are cleared first. Keys in file order; section names once each, in file order;
  // "key=value" lines of the section.
  void ReadSection(const std::string& section, TStrings& keys) const;
  void ReadSections(TStrings& sections) const;
  void ReadSectionValues(const std::string& section, TStrings& values) const;

 private:
  std::string fileName_;
};

// Test seam: called after the temporary file is written and synced, before it replaces the
// INI file. An exception from it abandons the write (the temporary file is removed).
using IniReplaceHook = std::function<void(const std::string& tempFileName)>;
void SetIniReplaceHook(IniReplaceHook hook);

}  // namespace toolkit
