/*
 * Tests TIniFile end to end on real files in a temporary folder. It covers exact round trips of
 * values, sections and keys that ignore case, integer and boolean parsing, edits that keep the
 * rest of a hand-written file, and refusal of texts the format cannot hold. It also covers
 * replacing the file through a temporary in the same folder. SetIniReplaceHook runs between
 * writing that temporary and the replacement, which lets tests inject a failure or a kill there,
 * and HookReset clears the hook when a test ends so it cannot reach later tests.
 */
#include "toolkit/inifiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "toolkit/sysutils.h"
#include "testsupport/files.h"

namespace {

using namespace toolkit;

using TempFolder = testsupport::Folder;
using testsupport::ReadFile;
using testsupport::WriteFile;



// Copies a TStrings into a vector so that a whole list compares in one EXPECT_EQ.
std::vector<std::string> Lines(const TStrings& l) {
  std::vector<std::string> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l.Strings(i));
  return v;
}

struct HookReset {
  ~HookReset() { SetIniReplaceHook(nullptr); }
};

TEST(IniFile, ValuesRoundTripExactly) {
  TempFolder dir;
  TIniFile ini(dir / "serie.ini");
  const std::vector<std::string> values = {
      "plain",
      "",
      "  leading and trailing  ",
      "\"quoted\"",
      "'single'",
      "\"",
      "a=b=c",
      "; not a comment",
      "[not a section]",
      "%ù@à*£",                 // UTF-8
      "caf\xe9 na\xefve",       // Windows-1252 bytes are written as they are
      "tab\tinside",
  };
  for (size_t i = 0; i < values.size(); ++i) ini.WriteString("Form1", "Edit_" + std::to_string(i), values[i]);
  // A second TIniFile on the same path does the reading, so each value is checked after going
  // through the file.
  TIniFile again(dir / "serie.ini");
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(again.ReadString("Form1", "Edit_" + std::to_string(i), "default"), values[i]) << i;
  // Windows-1252 bytes are stored as they are, with no conversion to UTF-8.
  EXPECT_NE(ReadFile(dir / "serie.ini").find("caf\xe9 na\xefve"), std::string::npos);
  EXPECT_EQ(again.ReadString("Form1", "missing", "%ù@à*£"), "%ù@à*£");
  // The default comes back both for a missing key and for a missing section.
  EXPECT_EQ(again.ReadString("Nothing", "Edit_0", "d"), "d");
}

TEST(IniFile, SectionsAndKeysIgnoreCase) {
  TempFolder dir;
  TIniFile ini(dir / "a.ini");
  ini.WriteString("Form1", "CheckBox_1", "1");
  ini.WriteString("FORM1", "checkbox_1", "0");  // the same key: replaced, spelling kept
  // A new file gets CRLF line ends.
  EXPECT_EQ(ReadFile(dir / "a.ini"), "[Form1]\r\nCheckBox_1=0\r\n");
  EXPECT_EQ(ini.ReadString("form1", "CHECKBOX_1", ""), "0");
  EXPECT_TRUE(ini.SectionExists("fOrM1"));
  EXPECT_TRUE(ini.ValueExists("FORM1", "checkBOX_1"));
  EXPECT_FALSE(ini.ValueExists("FORM1", "checkBOX_2"));
  EXPECT_FALSE(ini.SectionExists("Form2"));
}

TEST(IniFile, IntegersAndBooleans) {
  TempFolder dir;
  // This file uses LF line ends and no spaces around most '=' signs.
  WriteFile(dir / "n.ini", "[S]\nhex=$1F\nbad=12x\nneg= -5 \nyes=7\nno=0\nempty=\n");
  TIniFile ini(dir / "n.ini");
  struct Case {
    const char* key;
    std::int32_t expected;
  };
  // "$1F" reads as hex 31 and " -5 " is trimmed to -5. "12x" and the empty value do not parse, so
  // they give the default 99, as a missing key does.
  const Case cases[] = {{"hex", 31}, {"bad", 99}, {"neg", -5}, {"yes", 7}, {"no", 0}, {"empty", 99}, {"missing", 99}};
  for (const auto& c : cases) EXPECT_EQ(ini.ReadInteger("S", c.key, 99), c.expected) << c.key;
  EXPECT_TRUE(ini.ReadBool("S", "yes", false));
  EXPECT_FALSE(ini.ReadBool("S", "no", true));
  // A missing key gives the default, here true.
  EXPECT_TRUE(ini.ReadBool("S", "missing", true));  // a missing key ticks the box
  EXPECT_FALSE(ini.ReadBool("S", "bad", false));
  ini.WriteBool("S", "b1", true);
  ini.WriteBool("S", "b0", false);
  // The minimum is written as -2147483647 - 1 because 2147483648 does not fit an int literal, and
  // the round trip checks the extreme value.
  ini.WriteInteger("S", "i", -2147483647 - 1);
  EXPECT_EQ(ini.ReadString("S", "b1", ""), "1");
  EXPECT_EQ(ini.ReadString("S", "b0", ""), "0");
  EXPECT_EQ(ini.ReadInteger("S", "i", 0), INT32_MIN);
}

TEST(IniFile, WritingKeepsCommentsOrderAndLineEnds) {
  TempFolder dir;
  const std::string name = dir / "keep.ini";
  const std::string original =
      "; written by hand\n"
      "[Form1]\n"
      "Edit_1 = old value\n"
      "# odd line without equals\n"
      "ComboBox_1=x\n"
      "\n"
      "[Form9]\n"
      "Poste_1=12\n";
  WriteFile(name, original);
  TIniFile ini(name);
  // Only the value after "= " is replaced, so the spaces around '=' on the hand-written line stay.
  ini.WriteString("Form1", "Edit_1", "new");
  ini.WriteString("Form1", "SpinEdit_1", "3");
  // A new section goes at the end of the file. Form10 is not taken for Form1 even though Form1 is
  // a prefix of it.
  ini.WriteString("Form10", "Tag", "1");
  EXPECT_EQ(ReadFile(name),
            "; written by hand\n"
            "[Form1]\n"
            "Edit_1 = new\n"
            "# odd line without equals\n"
            "ComboBox_1=x\n"
            "SpinEdit_1=3\n"  // after the section's last line, before its blank line
            "\n"
            "[Form9]\n"
            "Poste_1=12\n"
            "[Form10]\n"
            "Tag=1\n");
}

TEST(IniFile, CrLfFileWithoutFinalBreak) {
  TempFolder dir;
  const std::string name = dir / "crlf.ini";
  // With no final break, the writer first ends k=1 with CRLF, matching the file's own line ends.
  WriteFile(name, "[A]\r\nk=1");
  TIniFile ini(name);
  ini.WriteString("A", "j", "2");
  ini.WriteString("B", "k", "3");
  EXPECT_EQ(ReadFile(name), "[A]\r\nk=1\r\nj=2\r\n[B]\r\nk=3\r\n");
  // Writing the value a key already has leaves the file alone.
  struct stat before, after;
  ::stat(name.c_str(), &before);
  // Section and key match ignoring case and the value is unchanged, so no write happens. A
  // replacement through a renamed temporary would give the path a new inode.
  ini.WriteString("a", "K", "1");
  ::stat(name.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(IniFile, AByteOrderMarkDoesNotHideTheFirstSection) {
  TempFolder dir;
  // A UTF-8 byte order mark comes before the first section header, and the rewrite keeps it.
  WriteFile(dir / "bom.ini", "\xEF\xBB\xBF[Form1]\r\nEdit_1=x\r\n");
  TIniFile ini(dir / "bom.ini");
  EXPECT_EQ(ini.ReadString("Form1", "Edit_1", ""), "x");
  ini.WriteString("Form1", "Edit_1", "y");
  EXPECT_EQ(ReadFile(dir / "bom.ini"), "\xEF\xBB\xBF[Form1]\r\nEdit_1=y\r\n");
}

TEST(IniFile, SectionListsEraseAndDelete) {
  TempFolder dir;
  const std::string name = dir / "s.ini";
  WriteFile(name,
       "[Form1ComboBox_1]\r\nL0=un\r\nL1=deux\r\nItemIndex=1\r\n"
       "[Other]\r\nx=1\r\n"
       "[form1combobox_1]\r\nL2=trois\r\n");  // a second copy of the section
  TIniFile ini(name);
  TStringList l;
  l.Add("stale");
  // ReadSections clears "stale" and lists the case-variant duplicate only once, in its first
  // spelling.
  ini.ReadSections(l);
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"Form1ComboBox_1", "Other"}));
  // Only the first copy's keys are listed, so L2 from the second copy is absent.
  ini.ReadSection("FORM1COMBOBOX_1", l);
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"L0", "L1", "ItemIndex"}));
  ini.ReadSectionValues("Form1ComboBox_1", l);
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"L0=un", "L1=deux", "ItemIndex=1"}));
  ini.ReadSection("none", l);
  EXPECT_EQ(l.Count(), 0);

  // Key case is ignored here too, so "l1" removes L1.
  ini.DeleteKey("Form1ComboBox_1", "l1");
  EXPECT_FALSE(ini.ValueExists("Form1ComboBox_1", "L1"));
  EXPECT_EQ(ini.ReadString("Form1ComboBox_1", "ItemIndex", ""), "1");
  ini.EraseSection("FORM1COMBOBOX_1");  // every copy goes
  EXPECT_FALSE(ini.SectionExists("Form1ComboBox_1"));
  EXPECT_EQ(ReadFile(name), "[Other]\r\nx=1\r\n");
}

TEST(IniFile, MissingFileReadsEmptyAndIsCreatedOnWrite) {
  TempFolder dir;
  TIniFile ini(dir / "new.ini");
  EXPECT_FALSE(ini.SectionExists("Form1"));
  TStringList l;
  ini.ReadSections(l);
  EXPECT_EQ(l.Count(), 0);
  // Erasing from a missing file must not create the file.
  ini.EraseSection("Form1");  // nothing to do: no file appears
  EXPECT_FALSE(FileExists(dir / "new.ini"));
  ini.WriteString("Form1", "Edit_1", "v");
  EXPECT_EQ(ReadFile(dir / "new.ini"), "[Form1]\r\nEdit_1=v\r\n");
}

TEST(IniFile, UnwritableTextsAreRefusedAndTheFileIsUnchanged) {
  TempFolder dir;
  const std::string name = dir / "r.ini";
  WriteFile(name, "[A]\nk=1\n");
  TIniFile ini(name);
  struct Case {
    std::string section, key, value;
  };
  // Each case puts a line break in a value or name, or gives a key with '=', empty, with a leading
  // space or starting with '['. Others give a section name with ']' or an empty section.
  const Case cases[] = {
      {"A", "k", "two\r\nlines"},
      {"A", "k", "lf\nonly"},
      {"A", "a=b", "1"},
      {"A", "", "1"},
      {"A", " padded", "1"},
      {"A", "[x", "1"},
      {"A]", "k", "1"},
      {"", "k", "1"},
      {"A", "new\nkey", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), EIniFileException) << c.key << " / " << c.value;
    // Each refusal happens before anything is written, so the file keeps its exact bytes.
    EXPECT_EQ(ReadFile(name), "[A]\nk=1\n");
  }
  TIniFile nowhere(dir / "no/such/folder/x.ini");
  // A path whose folders do not exist makes the write fail with EIniFileException.
  EXPECT_THROW(nowhere.WriteString("A", "k", "1"), EIniFileException);
}

TEST(IniFile, ReplacementKeepsThePermissions) {
  TempFolder dir;
  const std::string name = dir / "p.ini";
  WriteFile(name, "[A]\nk=1\n");
  ::chmod(name.c_str(), 0640);
  TIniFile(name).WriteString("A", "k", "2");
  struct stat st;
  ::stat(name.c_str(), &st);
  // The mode is checked after the file has been replaced through a temporary, so the replacement
  // must carry over the old permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(IniFile, AFailureBeforeTheReplaceLeavesTheOldFileAndNoTemporary) {
  TempFolder dir;
  HookReset reset;
  const std::string name = dir / "serie.ini";
  WriteFile(name, "[Form1]\r\nEdit_1=old\r\n");
  std::string seenTemp;
  SetIniReplaceHook([&](const std::string& temp) {
    seenTemp = temp;
    // The temporary file is complete and in the same folder when the hook runs.
    EXPECT_EQ(ExtractFilePath(temp), ExtractFilePath(name));
    EXPECT_EQ(ReadFile(temp), "[Form1]\r\nEdit_1=new\r\n");
    // Throwing from the hook simulates a failure after the temporary is complete but before it
    // replaces the file.
    throw EIniFileException("injected");
  });
  TIniFile ini(name);
  EXPECT_THROW(ini.WriteString("Form1", "Edit_1", "new"), EIniFileException);
  EXPECT_FALSE(seenTemp.empty());
  EXPECT_EQ(ReadFile(name), "[Form1]\r\nEdit_1=old\r\n");
  // Only serie.ini remains, so the temporary was deleted after the failure.
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"serie.ini"}));
  // The hook is cleared here, not only by HookReset at the end, so the next write goes through.
  SetIniReplaceHook(nullptr);
  ini.WriteString("Form1", "Edit_1", "new");
  EXPECT_EQ(ini.ReadString("Form1", "Edit_1", ""), "new");
}

TEST(IniFile, AProcessKilledMidWriteLeavesTheOldFileWhole) {
  TempFolder dir;
  const std::string name = dir / "serie.ini";
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "L" + std::to_string(i) + "=some text of a list item\r\n";
  const std::string original = "[Form1ListBox_1]\r\n" + big;
  WriteFile(name, original);

  // ready carries the child's signal that it reached the hook. never is never written, so the
  // child's read blocks there.
  int ready[2], never[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(never), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child stops between writing the temporary file and the rename, says so, and waits
    // for ever; the parent kills it there.
    SetIniReplaceHook([&](const std::string&) {
      char c = 'r';
      // Exit codes 2 to 5 mark the places the child could leave by itself. The parent expects only
      // death by signal.
      if (::write(ready[1], &c, 1) != 1) ::_exit(2);
      if (::read(never[0], &c, 1) < 0) ::_exit(5);
      ::_exit(3);
    });
    TIniFile(name).WriteString("Form1ListBox_1", "L0", "changed");
    ::_exit(4);
  }
  char c = 0;
  // The parent blocks until the child is inside the hook, after the temporary is written and
  // before the rename, and kills it there.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  for (int fd : {ready[0], ready[1], never[0], never[1]}) ::close(fd);

  EXPECT_EQ(ReadFile(name), original);
  TIniFile ini(name);
  EXPECT_EQ(ini.ReadString("Form1ListBox_1", "L0", ""), "some text of a list item");
  // A later write works and replaces the file whole.
  ini.WriteString("Form1ListBox_1", "L0", "after");
  // L1999 is still read correctly after the later write, so the whole file was carried over.
  EXPECT_EQ(ini.ReadString("Form1ListBox_1", "L1999", ""), "some text of a list item");
  EXPECT_EQ(ini.ReadString("Form1ListBox_1", "L0", ""), "after");
}

}  // namespace
