/*
 * Tests toolkit's list and stream classes. TList and TObjectList are checked for ownership and
 * index errors. TStringList is checked for text splitting and joining, case-insensitive lookup,
 * sorting with duplicate modes, name=value access, comma text, change events and file and stream
 * loading. TMemoryStream and TFileStream are checked for reading, seeking, sizing, copying, open
 * modes and open errors. Many tests loop over a table of cases and print the failing case beside
 * each expectation.
 */
#include "toolkit/classes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "toolkit/sysutils.h"
#include "testsupport/files.h"

namespace {

using namespace toolkit;

using TempFolder = testsupport::Folder;
using testsupport::ReadFile;


// Copies the strings in order into a vector, so gtest can compare and print a whole list at once.
std::vector<std::string> Lines(const TStrings& l) {
  std::vector<std::string> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l.Strings(i));
  return v;
}

// --- lists ------------------------------------------------------------------------------

struct Counted : TObject {
  // The shared counter goes up on construction and down on destruction, so it shows how many
  // instances a list has freed.
  explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
  ~Counted() override { --*alive_; }
  int* alive_;
};

// Five are added; Delete(0) frees one, leaving 4. Extract removes kept without freeing it and
// gives nullptr once it is gone. SetItems frees the old entry, keeping 4. Leaving the scope frees
// the list's three, leaving only kept.
TEST(ObjectList, FreesWhatItOwnsButNotWhatIsExtracted) {
  int alive = 0;
  auto* kept = new Counted(&alive);
  {
    TObjectList list;
    for (int i = 0; i < 4; ++i) list.Add(new Counted(&alive));
    list.Add(kept);
    EXPECT_EQ(alive, 5);
    list.Delete(0);
    EXPECT_EQ(alive, 4);
    EXPECT_EQ(list.Extract(kept), kept);
    EXPECT_EQ(list.Extract(kept), nullptr);
    list.SetItems(0, new Counted(&alive));  // replaces and frees the old one
    EXPECT_EQ(alive, 4);
    EXPECT_EQ(list.Count(), 3);
  }
  EXPECT_EQ(alive, 1);  // only the extracted one is left
  delete kept;

  // Built with false, the list does not own its items, so Clear leaves c alive until c leaves
  // scope.
  TObjectList notOwning(false);
  Counted c(&alive);
  notOwning.Add(&c);
  notOwning.Clear();
  EXPECT_EQ(alive, 1);
}

TEST(List, IndexErrorsMoveAndSort) {
  TList list;
  int a = 3, b = 1, c = 2;
  list.Add(&a);
  list.Add(&b);
  list.Add(&c);
  // Items and Delete accept 0 to Count-1; Insert at 4 on three items is out of range.
  EXPECT_THROW(list.Items(3), EListError);
  EXPECT_THROW(list.Items(-1), EListError);
  EXPECT_THROW(list.Delete(3), EListError);
  EXPECT_THROW(list.Insert(4, &a), EListError);
  // Moving a from index 0 to 2 turns [a, b, c] into [b, c, a].
  list.Move(0, 2);
  EXPECT_EQ(list.Items(2), &a);
  EXPECT_EQ(list.IndexOf(&b), 0);
  // The comparator returns a negative, zero or positive difference; values 1, 2 and 3 give the
  // order b, c, a.
  list.Sort([](void* x, void* y) { return *static_cast<int*>(x) - *static_cast<int*>(y); });
  EXPECT_EQ(list.First(), &b);
  EXPECT_EQ(list.Last(), &a);
  list.Add(nullptr);
  // Pack drops the null entry, bringing the count back to 3.
  list.Pack();
  EXPECT_EQ(list.Count(), 3);
  // Remove returns the index the item had, 1 for c, and -1 once it is absent.
  EXPECT_EQ(list.Remove(&c), 1);
  EXPECT_EQ(list.Remove(&c), -1);
}

// --- string lists -----------------------------------------------------------------------

struct SplitCase {
  const char* text;
  std::vector<std::string> lines;
};

// CR, LF and CR LF each count as one break, and a final break adds no empty line. Only CR followed
// by LF is paired, so "a\r\r\nb" gives a CR and then a CR LF, yielding a, "", b.
TEST(StringList, TextSplitsOnCrLfAndCrLf) {
  const SplitCase cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n", {"a"}},
      {"a\r", {"a"}},
      {"\r\n", {""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR: two breaks
      {"a\r\r\nb", {"a", "", "b"}},
      {"\n\n", {"", ""}},
      {" x \t", {" x \t"}},
  };
  for (const auto& c : cases) {
    TStringList l;
    l.SetText(c.text);
    EXPECT_EQ(Lines(l), c.lines) << "text: " << ::testing::PrintToString(std::string(c.text));
  }
}

// A CRLF follows every line, the last included, so an empty list gives "" and SetText restores the
// same lines.
TEST(StringList, TextJoinsWithCrLfAfterEachLine) {
  TStringList l;
  EXPECT_EQ(l.Text(), "");
  l.Add("a");
  l.Add("");
  l.Add("b");
  EXPECT_EQ(l.Text(), "a\r\n\r\nb\r\n");
  TStringList back;
  back.SetText(l.Text());
  EXPECT_EQ(Lines(back), Lines(l));
}

TEST(StringList, IndexOfIgnoresCaseIncludingAccentedLetters) {
  TStringList l;
  l.Add("Alpha");
  l.Add("Éléphant");
  l.Add("beta");
  EXPECT_EQ(l.IndexOf("ALPHA"), 0);
  EXPECT_EQ(l.IndexOf("éLÉPHANT"), 1);
  EXPECT_EQ(l.IndexOf("Beta"), 2);
  EXPECT_EQ(l.IndexOf("gamma"), -1);
  // Case-insensitive lookup is the default; this switch makes IndexOf match only the exact
  // spelling.
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOf("ALPHA"), -1);
  EXPECT_EQ(l.IndexOf("Alpha"), 0);
}

// Sorting ignores case, so c, B, a become a, B, c. Adding "b" then collides with "B": dupIgnore
// drops it silently, dupAccept places it after B, and dupError raises and leaves the list
// unchanged.
TEST(StringList, SortedListsHonourDuplicates) {
  struct Case {
    TDuplicates dup;
    std::vector<std::string> expected;
    bool raises;
  };
  const Case cases[] = {
      {dupIgnore, {"a", "B", "c"}, false},
      {dupAccept, {"a", "B", "b", "c"}, false},
      {dupError, {"a", "B", "c"}, true},
  };
  for (const auto& c : cases) {
    TStringList l;
    l.SetSorted(true);
    l.SetDuplicates(c.dup);
    l.Add("c");
    l.Add("B");
    l.Add("a");
    if (c.raises)
      EXPECT_THROW(l.Add("b"), EStringListError);
    else
      l.Add("b");
    EXPECT_EQ(Lines(l), c.expected) << "duplicates mode " << c.dup;
    int index = -1;
    EXPECT_TRUE(l.Find("C", index));
    // C is found at the last index in every mode.
    EXPECT_EQ(index, static_cast<int>(c.expected.size()) - 1);
    EXPECT_FALSE(l.Find("bb", index));
    // A failed Find still sets the index to the insertion point: "bb" sorts after every b and
    // before c.
    EXPECT_EQ(index, static_cast<int>(c.expected.size()) - 1);  // where it would go
    // Inserting at an explicit position into a sorted list raises.
    EXPECT_THROW(l.Insert(0, "z"), EStringListError);
  }
}

TEST(StringList, SortingKeepsObjectsWithTheirStrings) {
  TStringList l;
  TObject o1, o2, o3;
  l.AddObject("zeta", &o1);
  l.AddObject("alpha", &o2);
  l.AddObject("Mu", &o3);
  // Turning sorting on reorders the existing lines at once, ignoring case, so Mu sits between
  // alpha and zeta, and each object moves with its string.
  l.SetSorted(true);
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"alpha", "Mu", "zeta"}));
  EXPECT_EQ(l.Objects(0), &o2);
  EXPECT_EQ(l.Objects(1), &o3);
  EXPECT_EQ(l.Objects(2), &o1);
  EXPECT_EQ(l.IndexOfObject(&o1), 2);
}

TEST(StringList, NamesAndValues) {
  TStringList l;
  // A name is the text before the first '=', so "url=a=b" has the value "a=b". A line with no '='
  // has an empty name. Value lookup ignores the case of the name.
  l.SetText("Host=127.0.0.2\r\nport=80\r\nnoequals\r\nEmpty=\r\nurl=a=b");
  EXPECT_EQ(l.Names(0), "Host");
  EXPECT_EQ(l.Names(2), "");
  EXPECT_EQ(l.Values("HOST"), "127.0.0.2");
  EXPECT_EQ(l.Values("url"), "a=b");
  EXPECT_EQ(l.Values("missing"), "");
  EXPECT_EQ(l.IndexOfName("PORT"), 1);
  EXPECT_EQ(l.ValueFromIndex(4), "a=b");
  // The line is rewritten using the spelling passed in, and a name not yet present is appended as
  // a new line.
  l.SetValues("Port", "8080");
  EXPECT_EQ(l.Strings(1), "Port=8080");
  l.SetValues("new", "1");
  EXPECT_EQ(l.Strings(l.Count() - 1), "new=1");
  l.SetValues("host", "");  // an empty value deletes the line
  EXPECT_EQ(l.IndexOfName("host"), -1);
}

TEST(StringList, IndexErrorsRaise) {
  TStringList l;
  l.Add("x");
  // Strings, Delete and Objects accept 0 to Count-1, while Insert accepts positions up to Count.
  EXPECT_THROW(l.Strings(1), EStringListError);
  EXPECT_THROW(l.Strings(-1), EStringListError);
  EXPECT_THROW(l.Delete(1), EStringListError);
  EXPECT_THROW(l.Insert(2, "y"), EStringListError);
  EXPECT_THROW(l.Objects(5), EStringListError);
}

TEST(StringList, CommaTextRoundTrip) {
  const std::vector<std::vector<std::string>> lists = {
      {"a", "b", "c"},
      {"with space", "comma,inside", "quote\"d", ""},
      {"x", "", "y"},
  };
  for (const auto& items : lists) {
    TStringList l;
    for (const auto& s : items) l.Add(s);
    TStringList back;
    // Quoted items survive containing spaces, commas or quote marks, and empty items keep their
    // place.
    back.SetCommaText(l.CommaText());
    EXPECT_EQ(Lines(back), items) << l.CommaText();
  }
  TStringList l;
  l.Add("with space");
  l.Add("plain");
  EXPECT_EQ(l.CommaText(), "\"with space\",plain");
  // Unquoted spaces split items just as commas do, a quoted item keeps its comma and space, and
  // the blank before the comma after it is dropped.
  l.SetCommaText("a b,\"c, d\" ,e");
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"a", "b", "c, d", "e"}));
}

TEST(StringList, OnChangeFiresOncePerChangeAndOncePerUpdateBlock) {
  TStringList l;
  int changes = 0, changing = 0;
  TObject* sender = nullptr;
  l.OnChange = [&](TObject* s) {
    ++changes;
    sender = s;
  };
  l.OnChanging = [&](TObject*) { ++changing; };
  l.Add("a");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(sender, &l);
  // SetText adds three lines yet counts as one change.
  l.SetText("x\ny\nz");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(changing, 2);
  // No event fires between BeginUpdate and EndUpdate; OnChange then fires once for the whole
  // block.
  l.BeginUpdate();
  l.Add("1");
  l.Delete(0);
  EXPECT_EQ(changes, 2);
  l.EndUpdate();
  EXPECT_EQ(changes, 3);
}

TEST(StringList, LoadAndSaveKeepBytes) {
  TempFolder dir;
  const std::string bytes = "caf\xe9\r\nna\xefve\nlast";  // Windows-1252 bytes, mixed breaks
  {
    std::ofstream f(dir / "in.txt", std::ios::binary);
    f << bytes;
  }
  TStringList l;
  l.LoadFromFile(dir / "in.txt");
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"caf\xe9", "na\xefve", "last"}));
  l.SaveToFile(dir / "out.txt");
  // Bytes pass unchanged in both directions, and saving writes CRLF after every line whatever
  // break the input used.
  EXPECT_EQ(ReadFile(dir / "out.txt"), "caf\xe9\r\nna\xefve\r\nlast\r\n");

  TMemoryStream m;
  m.WriteBuffer("skip|one\ntwo", 12);
  // Position 5 skips the five bytes of "skip|", and loading replaces the list's previous lines.
  m.SetPosition(5);  // from the stream's position on
  l.LoadFromStream(m);
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"one", "two"}));
  EXPECT_THROW(l.LoadFromFile(dir / "missing.txt"), EFOpenError);
}

// --- streams ----------------------------------------------------------------------------

TEST(MemoryStream, ReadsWritesSeeksAndGrows) {
  TMemoryStream m;
  // Write returns the count written and advances the position.
  EXPECT_EQ(m.Write("hello", 5), 5);
  EXPECT_EQ(m.Position(), 5);
  m.Seek(10, soBeginning);
  m.WriteBuffer("!", 1);  // the gap is zero-filled
  EXPECT_EQ(m.Size(), 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 11), std::string("hello\0\0\0\0\0!", 11));
  // Seeking 3 back from the end of 11 bytes lands on 8.
  m.Seek(-3, soEnd);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 3);  // a short read returns the count
  EXPECT_EQ(m.Read(buf, 8), 0);
  EXPECT_THROW(m.Seek(-1, soBeginning), EStreamError);
  // Placing the position past the end is allowed, and reads from there return 0.
  m.SetPosition(100);
  EXPECT_EQ(m.Read(buf, 1), 0);
  m.SetSize(4);
  // Shrinking pulls a position beyond the new end back to it, but a position already inside the
  // new size stays where it was.
  EXPECT_EQ(m.Position(), 4);
  m.SetPosition(1);
  m.SetSize(2);
  EXPECT_EQ(m.Position(), 1);
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
}

TEST(Stream, ShortTransfersRaise) {
  TMemoryStream m;
  m.WriteBuffer("abc", 3);
  m.SetPosition(0);
  char buf[4];
  // ReadBuffer and WriteBuffer raise on any short transfer, whereas Read returns the short count.
  EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);
  m.SetPosition(0);
  EXPECT_NO_THROW(m.ReadBuffer(buf, 3));
  EXPECT_EQ(std::string(buf, 3), "abc");

  TempFolder dir;
  {
    TFileStream f(dir / "ro", fmCreate);
    f.WriteBuffer("xy", 2);
  }
  TFileStream ro(dir / "ro", fmOpenRead);
  EXPECT_THROW(ro.WriteBuffer("z", 1), EWriteError);  // opened for reading only
  EXPECT_THROW(ro.ReadBuffer(buf, 3), EReadError);
}

TEST(Stream, CopyFromCopiesCountOrWholeSource) {
  TMemoryStream src;
  src.WriteBuffer("0123456789", 10);
  src.SetPosition(2);
  TMemoryStream dst;
  // Copies from the source's current position and advances it, from 2 to 5.
  EXPECT_EQ(dst.CopyFrom(src, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.Memory()), 3), "234");
  EXPECT_EQ(src.Position(), 5);
  TMemoryStream all;
  EXPECT_EQ(all.CopyFrom(src, 0), 10);  // 0: the whole source from its start
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all.Memory()), 10), "0123456789");
  src.SetPosition(8);
  // Only 2 bytes remain after position 8, so asking for 5 raises.
  EXPECT_THROW(dst.CopyFrom(src, 5), EReadError);

  // Larger than one copy buffer.
  std::string big(200000, '\0');
  // The cast keeps the low 8 bits of i*7.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  TMemoryStream bs;
  bs.WriteBuffer(big.data(), static_cast<std::int64_t>(big.size()));
  TMemoryStream bd;
  bd.CopyFrom(bs, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bd.Memory()), big.size()), big);
}

TEST(FileStream, OpenModes) {
  TempFolder dir;
  const std::string name = dir / "f.bin";
  // fmOpenRead never creates the file.
  EXPECT_THROW(TFileStream(name, fmOpenRead), EFOpenError);
  {
    TFileStream f(name, fmCreate | fmShareExclusive);
    f.WriteBuffer("abcdef", 6);
  }
  {
    TFileStream f(name, fmOpenReadWrite | fmShareDenyNone);
    EXPECT_EQ(f.Size(), 6);
    f.Seek(2, soBeginning);
    // Writing in place turns "abcdef" into "abXYef", and SetSize(3) then truncates it to "abX".
    f.WriteBuffer("XY", 2);
    f.SetPosition(0);
    char buf[6];
    f.ReadBuffer(buf, 6);
    EXPECT_EQ(std::string(buf, 6), "abXYef");
    f.SetSize(3);  // the position follows the new end
    EXPECT_EQ(f.Position(), 3);
    EXPECT_EQ(f.Size(), 3);
  }
  {
    TFileStream f(name, fmOpenWrite);
    char c;
    EXPECT_EQ(f.Read(&c, 1), 0);  // write-only
    // fmOpenWrite does not truncate, so this write replaces only the first byte, giving "QbX".
    f.WriteBuffer("Q", 1);
  }
  EXPECT_EQ(ReadFile(name), "QbX");
  {
    TFileStream f(name, fmCreate);  // create truncates
    EXPECT_EQ(f.Size(), 0);
  }
}

TEST(FileStream, OpenErrorsNameTheFileAndTheReason) {
  TempFolder dir;
  struct Case {
    std::string name;
    std::uint32_t mode;
    const char* reason;
  };
  // Each message must contain the name in double quotes and the system's reason text, matched as
  // substrings. The empty name produces the folder path itself, which cannot be opened as a file.
  const Case cases[] = {
      {dir / "missing.txt", fmOpenRead, "Aucun fichier ou dossier de ce type"},
      {dir / "no/such/folder.txt", fmCreate, "Aucun fichier ou dossier de ce type"},
      {dir / "", fmOpenRead, "Est un dossier"},
  };
  for (const auto& c : cases) {
    try {
      TFileStream f(c.name, c.mode);
      ADD_FAILURE() << c.name << " opened";
    } catch (const EFOpenError& e) {
      EXPECT_NE(e.Message().find("\"" + c.name + "\""), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
      // Only fmCreate failures raise EFCreateError, which the catch shows to be a kind of
      // EFOpenError.
      EXPECT_EQ(dynamic_cast<const EFCreateError*>(&e) != nullptr, c.mode == fmCreate);
    }
  }
}

TEST(FileStream, SeeksAndSizesBeyondFourGigabytes) {
  TempFolder dir;
  const std::string name = dir / "sparse.bin";
  // far is 5*1073741824 + 123 = 5368709243, an offset that does not fit in 32 bits.
  const std::int64_t far = (std::int64_t{5} << 30) + 123;  // 5 GiB + 123, a sparse file
  {
    TFileStream f(name, fmCreate);
    // Seek returns the new position, and it must keep the full 64-bit offset in every origin mode.
    EXPECT_EQ(f.Seek(far, soBeginning), far);
    f.WriteBuffer("Z", 1);
    EXPECT_EQ(f.Size(), far + 1);
    EXPECT_EQ(f.Position(), far + 1);
    EXPECT_EQ(f.Seek(-1, soEnd), far);
    // Seek(-1, soEnd) left the position at far, so moving back by far lands on 0.
    EXPECT_EQ(f.Seek(-far, soCurrent), 0);
  }
  TFileStream f(name, fmOpenRead);
  EXPECT_EQ(f.Size(), far + 1);
  f.SetPosition(far);
  char c = 0;
  f.ReadBuffer(&c, 1);
  EXPECT_EQ(c, 'Z');
  // Offset 2^32 lies in the never-written part of the file, which reads back as a zero byte.
  f.SetPosition(std::int64_t{1} << 32);  // inside the hole
  f.ReadBuffer(&c, 1);
  EXPECT_EQ(c, 0);
  EXPECT_THROW(f.Seek(-1, soBeginning), EStreamError);
}

TEST(MemoryStream, LoadAndSaveFiles) {
  TempFolder dir;
  TMemoryStream m;
  // The data begins with a zero byte, so a save or load that stopped at a NUL would fail the size
  // and content checks.
  m.WriteBuffer("\x00\x01\xff", 3);
  m.SaveToFile(dir / "m.bin");
  TMemoryStream back;
  back.WriteBuffer("old", 3);
  // Loading replaces the old content entirely and rewinds the position to 0.
  back.LoadFromFile(dir / "m.bin");
  EXPECT_EQ(back.Size(), 3);
  EXPECT_EQ(back.Position(), 0);
  EXPECT_EQ(std::memcmp(back.Memory(), "\x00\x01\xff", 3), 0);
  EXPECT_THROW(back.LoadFromFile(dir / "none"), EFOpenError);
}

}  // namespace
