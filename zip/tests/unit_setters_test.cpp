/*
 * Checks the archiver's property layer through a small subclass that supplies the two hooks the
 * setters call. One hook picks the compression method from the mode, and the other moves an open
 * archive between memory and a file. Compression level and mode are kept in step with each other.
 * Some setters raise or act differently depending on whether the archive is open. Mask setters
 * copy lines into lists the object owns, and the class-wide lock is reentrant within a thread.
 * Failures arrive as EZipException carrying a native code and a message prefixed by the component
 * name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "zip/archiver_props.h"
#include "zip/exceptions.h"

namespace {

using namespace zip;

// Stands in for the ZIP archiver: deflate above mode 0, and an archive that can be opened.
class Archiver : public TZipArchiverProperties {
 public:
  explicit Archiver(toolkit::TComponent* owner = nullptr) : TZipArchiverProperties(owner) {
    // The hook is called here because a virtual call made inside the base constructor cannot reach
    // this override. The base alone reports method -1.
    InternalSetCompressionMethod();
  }
  void Open() { active_ = true; }
  void Close() { active_ = false; }
  void BeginUpdate() { ++updateCount_; }
  std::vector<bool> switches;
  bool failSwitch = false;

 protected:
  // Mode 0 selects stored (method 0), and any other mode selects deflate (8).
  void InternalSetCompressionMethod() override { compressionMethod_ = CompressionMode() > 0 ? 8 : 0; }
  // Records each storage move the setter asks for. With failSwitch set it throws native 19 with
  // the file name after the flag has already been stored, which exercises the setter's rollback.
  void InternalSwitchStorage(bool toMemory) override {
    switches.push_back(toMemory);
    EXPECT_EQ(InMemory(), toMemory);  // the flag is stored before the archive moves
    if (failSwitch) throw EZipException(19, this, FileName);
  }
};

TEST(ArchiverSetters, Defaults) {
  Archiver a;
  EXPECT_EQ(a.CompressionLevel(), clFastest);
  EXPECT_EQ(a.CompressionMode(), 1);
  EXPECT_EQ(a.CompressionMethod(), 8);
  EXPECT_EQ(a.SpanningMode(), smNone);
  EXPECT_FALSE(a.InMemory());
  EXPECT_FALSE(a.Active());
  EXPECT_FALSE(a.IsUpdating());
  TZipArchiverProperties base;
  EXPECT_EQ(base.CompressionMethod(), -1);  // no container chosen
}

TEST(ArchiverSetters, CompressionLevelSetsModeAndMethod) {
  struct Case {
    TZipCompressionLevel level;
    int mode;
    int method;
  } cases[] = {{clNone, 0, 0}, {clFastest, 1, 8}, {clNormal, 6, 8}, {clMax, 9, 8}};
  for (const Case& c : cases) {
    Archiver a;
    // Starting at a different mode makes sure the level setter really changes both mode and
    // method.
    a.SetCompressionMode(c.mode == 9 ? 3 : 9);  // start elsewhere
    a.SetCompressionLevel(c.level);
    EXPECT_EQ(a.CompressionLevel(), c.level);
    EXPECT_EQ(a.CompressionMode(), c.mode) << c.level;
    EXPECT_EQ(a.CompressionMethod(), c.method) << c.level;
  }
}

// Modes 1 to 3 read back as fastest, 4 to 6 as normal and 7 to 9 as max. Setting a level gives
// mode 0, 1, 6 or 9 (previous test).
TEST(ArchiverSetters, CompressionModeSetsLevelAndMethod) {
  const TZipCompressionLevel expected[10] = {clNone, clFastest, clFastest, clFastest, clNormal,
                                             clNormal, clNormal, clMax, clMax, clMax};
  for (int mode = 0; mode <= 9; ++mode) {
    Archiver a;
    a.SetCompressionMode(mode);
    EXPECT_EQ(a.CompressionMode(), mode);
    EXPECT_EQ(a.CompressionLevel(), expected[mode]) << mode;
    EXPECT_EQ(a.CompressionMethod(), mode > 0 ? 8 : 0) << mode;
  }
}

TEST(ArchiverSetters, BadCompressionModeRaisesFiveAndChangesNothing) {
  for (int bad : {10, 11, 255, 256, -1}) {
    Archiver a;
    a.SetName("ZipArchiver1");
    a.SetCompressionMode(5);
    try {
      a.SetCompressionMode(bad);
      ADD_FAILURE() << "mode " << bad << " accepted";
    } catch (const EZipException& e) {
      EXPECT_EQ(e.NativeError(), 5);
      EXPECT_EQ(e.Message(),
                "ZipArchiver1: Invalid compression mode. Mode must be in [0-9] range - Native error: 00005");
    }
    // After the rejected value, mode 5 and its level and method are as they were.
    EXPECT_EQ(a.CompressionMode(), 5);
    EXPECT_EQ(a.CompressionLevel(), clNormal);
    EXPECT_EQ(a.CompressionMethod(), 8);
  }
}

TEST(ArchiverSetters, CurrentVersionIgnoresWritesAndTheLocale) {
  Archiver a;
  // The version text is fixed, trailing space included, and writes to it have no effect.
  EXPECT_EQ(a.CurrentVersion(), "2.65 ");
  for (const char* text : {"", "3.00", "anything"}) {
    a.SetCurrentVersion(text);
    EXPECT_EQ(a.CurrentVersion(), "2.65 ");
  }
  // A locale whose decimal separator is a comma does not change it.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // If neither locale is installed the check is skipped. The following line restores the saved
  // locale either way.
  if (std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    EXPECT_EQ(a.CurrentVersion(), "2.65 ");
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ArchiverSetters, SpanningModeOnlyWhileClosed) {
  Archiver a;
  for (TZipSpanningMode m : {smSpanning, smSplitting, smNone}) {
    a.SetSpanningMode(m);
    EXPECT_EQ(a.SpanningMode(), m);
  }
  a.SetSpanningMode(smSplitting);
  a.Open();
  try {
    a.SetSpanningMode(smSpanning);
    ADD_FAILURE() << "accepted while open";
  } catch (const EZipException&) {
    ADD_FAILURE() << "must be a plain Exception";
  } catch (const toolkit::Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot set spanning mode on open archive");
  }
  EXPECT_EQ(a.SpanningMode(), smSplitting);
  a.Close();
  a.SetSpanningMode(smSpanning);
  EXPECT_EQ(a.SpanningMode(), smSpanning);
}

TEST(ArchiverSetters, InMemory) {
  struct Case {
    const char* what;
    bool open;
    bool start;
    bool flag;
    std::string fileName;
    bool failSwitch;
    int native;                  // expected native error, 0 for none
    bool result;                 // InMemory afterwards
    std::vector<bool> switches;  // storage moves asked for
  } cases[] = {
      {"closed, to memory", false, false, true, "", false, 0, true, {}},
      {"closed, to file without name", false, true, false, "", false, 0, false, {}},
      {"unchanged while open", true, false, false, "", false, 0, false, {}},
      {"open, file to memory", true, false, true, "/tmp/a.zip", false, 0, true, {true}},
      {"open, memory to file", true, true, false, "/tmp/a.zip", false, 0, false, {false}},
      {"open, memory to blank name", true, true, false, "", false, 29, true, {}},
      {"open, memory to a folder name", true, true, false, "/tmp/", false, 29, true, {}},
      {"open, move fails", true, true, false, "/tmp/a.zip", true, 19, true, {false}},
  };
  // While closed, only the flag is stored. While open, a changed value calls the storage hook.
  // Going from memory to a file needs a name that is not blank and does not end in a slash;
  // otherwise native 29 is raised and nothing moves. If the move throws, the flag returns to its
  // old value and the error propagates.
  for (const Case& c : cases) {
    Archiver a;
    // The start value is set while closed, so no switch is recorded and switches holds only what
    // the second call asks for.
    a.SetInMemory(c.start);
    a.FileName = c.fileName;
    a.failSwitch = c.failSwitch;
    if (c.open) a.Open();
    int native = 0;
    try {
      a.SetInMemory(c.flag);
    } catch (const EZipException& e) {
      native = e.NativeError();
    }
    EXPECT_EQ(native, c.native) << c.what;
    EXPECT_EQ(a.InMemory(), c.result) << c.what;
    EXPECT_EQ(a.switches, c.switches) << c.what;
  }
}

// Each setter copies the given lines into the list the property already owns. Later edits to the
// source do not reach it, and an empty source clears it.
TEST(ArchiverSetters, MaskListsAreCopies) {
  Archiver a;
  toolkit::TStrings* lists[] = {&a.FileMasks(), &a.ExclusionMasks(), &a.NoCompressionMasks()};
  void (Archiver::*setters[])(const toolkit::TStrings&) = {&Archiver::SetFileMasks, &Archiver::SetExclusionMasks,
                                                           &Archiver::SetNoCompressionMasks};
  for (int i = 0; i < 3; ++i) {
    toolkit::TStringList given;
    given.SetText("*.exe\r\n*.dll\r\n");
    toolkit::TStrings* own = lists[i];
    (a.*setters[i])(given);
    given.Add("*.txt");
    given.Put(0, "changed");
    EXPECT_EQ(own->Text(), "*.exe\r\n*.dll\r\n") << i;
    // the property keeps its own list object
    EXPECT_EQ(own, i == 0 ? &a.FileMasks() : i == 1 ? &a.ExclusionMasks() : &a.NoCompressionMasks());
    toolkit::TStringList empty;
    (a.*setters[i])(empty);
    EXPECT_EQ(own->Count(), 0) << i;
  }
  // the lists are separate
  toolkit::TStringList one;
  one.Add("*.zip");
  a.SetFileMasks(one);
  EXPECT_EQ(a.FileMasks().Count(), 1);
  EXPECT_EQ(a.ExclusionMasks().Count(), 0);
}

TEST(ArchiverGuards, ActiveAndUpdating) {
  Archiver a;
  a.SetName("ZipArchiver1");
  try {
    // An archive that is not open raises native 13. After BeginUpdate, the update guard raises
    // native 26.
    a.CheckActive();
    ADD_FAILURE();
  } catch (const EZipException& e) {
    EXPECT_EQ(e.NativeError(), 13);
    EXPECT_EQ(e.Message(), "ZipArchiver1: Archive is not open - Native error: 00013");
  }
  a.Open();
  EXPECT_NO_THROW(a.CheckActive());
  EXPECT_NO_THROW(a.CheckNotUpdating());
  a.BeginUpdate();
  EXPECT_TRUE(a.IsUpdating());
  try {
    a.CheckNotUpdating();
    ADD_FAILURE();
  } catch (const EZipException& e) {
    EXPECT_EQ(e.NativeError(), 26);
  }
}

// Lock is static and counted per thread. A second Lock from the same thread does not block, and
// another thread gets in only after both Unlocks.
TEST(ArchiverGuards, LockIsReentrantAndExcludesOtherThreads) {
  TZipArchiverProperties::Lock();
  TZipArchiverProperties::Lock();  // a handler inside a batch may start another batch
  std::atomic<bool> entered{false};
  std::promise<void> trying;
  std::thread other([&] {
    trying.set_value();
    TZipArchiverProperties::Lock();
    entered = true;
    TZipArchiverProperties::Unlock();
  });
  // The other thread signals just before it calls Lock, so it is at or inside Lock when the checks
  // run.
  trying.get_future().wait();
  EXPECT_FALSE(entered.load());
  TZipArchiverProperties::Unlock();
  EXPECT_FALSE(entered.load());  // still held once
  TZipArchiverProperties::Unlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
