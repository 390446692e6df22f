// INI files: the input is the file. Every section and key is read, then a value is written
// back and must read back as written.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/support.h"
#include "toolkit/classes.h"
#include "toolkit/inifiles.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsupport::StartApplication(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = fuzzsupport::ScratchFolder() + "serie.ini";
  {
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  toolkit::TIniFile ini(name);
  toolkit::TStringList sections, keys, values;
  ini.ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i) {
    const std::string section = sections.Strings(i);
    ini.ReadSection(section, keys);
    ini.ReadSectionValues(section, values);
    for (int k = 0; k < keys.Count(); ++k) {
      const std::string key = keys.Strings(k);
      ini.ReadString(section, key, "défaut");
      ini.ReadInteger(section, key, -1);
      ini.ReadBool(section, key, false);
      if (!ini.ValueExists(section, key)) __builtin_trap();
    }
    if (!ini.SectionExists(section)) __builtin_trap();
  }

  // The first line of the input (without line breaks or NULs) as a value written back.
  std::string value;
  for (std::size_t i = 0; i < size && data[i] != '\n' && data[i] != '\r'; ++i)
    if (data[i]) value += char(data[i]);
  const std::string section = sections.Count() ? sections.Strings(0) : "TForm1";
  try {
    ini.WriteString(section, "E_dit9", value);
  } catch (const toolkit::Exception&) {
    return 0;  // refused as a whole: nothing to read back
  }
  if (ini.ReadString(section, "E_dit9", "\x01") != value) __builtin_trap();
  ini.WriteInteger("Fuzz", "CheckBox_1", 42);
  if (ini.ReadInteger("Fuzz", "CheckBox_1", 0) != 42) __builtin_trap();
  ini.DeleteKey(section, "E_dit9");
  ini.EraseSection("Fuzz");
  return 0;
}
