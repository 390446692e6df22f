// Extraction: hostile names stay inside the destination, links in the destination are not
// followed, a damaged member fails alone, dates and modes are set, overwrite rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files/files.h"
#include "unit_archiver_fixture.h"
#include "zip/exceptions.h"
#include "zip/prompts.h"

namespace {

using namespace archivertest;
using ziptest::ScratchDir;

// Bundles one archiver with its recorder: the recorder is attached before OpenArchive so events
// raised while opening are logged, and BaseDir is set once the archive is open.
struct Extraction {
  zip::TZipArchiver a;
  Recorder rec;
  explicit Extraction(const std::string& archive, const std::string& base) {
    a.SetName("ZipArchiver1");
    rec.Attach(a);
    a.FileName = archive;
    a.OpenArchive(32);
    a.BaseDir = base;
  }
};

TEST(ArchiverExtract, HostileNamesNeverLeaveTheDestination) {
  ScratchDir dir;
  ASSERT_EQ(Peers("hostile " + ziptest::Quote(dir / "h.zip")).exitCode, 0);
  // The destination sits two folders deep so that a name climbing with ".." still lands inside the
  // scratch folder, where the outside snapshot can see it.
  const std::string dest = dir / "a/b/dest";
  fs::create_directories(dest);
  Extraction x(dir / "h.zip", dest);
  x.a.ExtractFiles("*.*", 10431, "");
  x.a.CloseArchive();

  // Nothing but the archive and the destination's own folders outside it.
  const auto outside = Snapshot(dir.Path());
  for (const auto& [name, kind] : outside) {
    // rfind with start position 0 matches only at the beginning, so this is a prefix test for
    // anything under the destination.
    EXPECT_TRUE(name == "h.zip" || name == "a" || name == "a/b" || name.rfind("a/b/dest", 0) == 0)
        << name << " written outside the destination";
  }
  EXPECT_FALSE(fs::exists("/abs/evil3.txt"));
  const auto inside = Snapshot(dest);
  EXPECT_EQ(inside.at("inside.txt"), "f:kept\n");
  EXPECT_EQ(inside.at("last.txt"), "f:also kept\n");
  // The escaping names land inside, their ".." and roots taken away.
  EXPECT_EQ(inside.at("evil.txt"), "f:escaped ../evil.txt\n");
  // Each file's contents name the stored path, so this shows /abs/evil3.txt lost only its leading
  // slash and C:/evil5.txt only its drive.
  EXPECT_EQ(inside.at("abs/evil3.txt"), "f:escaped /abs/evil3.txt\n");
  EXPECT_EQ(inside.at("evil5.txt"), "f:escaped C:/evil5.txt\n");
  EXPECT_TRUE(x.rec.failures.empty());
}

TEST(ArchiverExtract, LinksInTheDestinationAreNotFollowed) {
  ScratchDir dir;
  const std::string outside = dir / "outside";
  const std::string dest = dir / "dest";
  fs::create_directories(outside);
  fs::create_directories(dest);
  ziptest::WriteFile(outside + "/victim.txt", "untouched");
  // Two links planted before extraction: a folder link that a member name passes through, and a
  // file link with the same name as a member.
  fs::create_symlink(outside, dest + "/linkdir");
  fs::create_symlink(outside + "/victim.txt", dest + "/victim.txt");
  ziptest::WriteStoredArchive(dir / "l.zip", {{"linkdir/planted.txt", "planted"}, {"victim.txt", "replaced"},
                                              {"ok.txt", "fine"}});
  Extraction x(dir / "l.zip", dest);
  x.a.ExtractFiles("*.*", 10431, "");
  x.a.CloseArchive();

  EXPECT_FALSE(fs::exists(outside + "/planted.txt"));
  EXPECT_EQ(ziptest::ReadFile(outside + "/victim.txt"), "untouched");
  // The link named like a member is replaced by the member itself.
  EXPECT_FALSE(fs::is_symlink(dest + "/victim.txt"));
  EXPECT_EQ(ziptest::ReadFile(dest + "/victim.txt"), "replaced");
  EXPECT_EQ(ziptest::ReadFile(dest + "/ok.txt"), "fine");
  // Only the member under the linked folder fails, with native error 20, and its name is reported
  // with a backslash separator; victim.txt replaces its link without a failure.
  EXPECT_EQ(x.rec.failures, (std::vector<std::string>{"linkdir\\planted.txt:20"}));
}

TEST(ArchiverExtract, LinkMembersLeadingOutOfTheDestinationAreRefused) {
  ScratchDir dir;
  ziptest::TestMember link{"passwd", "/etc/passwd"};
  // 0120000 is the POSIX symbolic-link type and 0777 its permissions; for a link member the data
  // is the target path.
  link.unixMode = 0120777;
  ziptest::WriteStoredArchive(dir / "s.zip", {link, {"passwd2", "after"}});
  Extraction x(dir / "s.zip", dir / "out");
  x.a.ExtractFiles("*.*", 10431, "");
  // symlink_status looks at the entry itself, so even a dangling link would count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out/passwd")));
  EXPECT_EQ(x.rec.failures, (std::vector<std::string>{"passwd:19"}));
  EXPECT_EQ(ziptest::ReadFile(dir / "out/passwd2"), "after");
}

TEST(ArchiverExtract, DamagedMemberFailsWithItsNativeErrorWhileOthersExtract) {
  ScratchDir dir;
  ASSERT_EQ(Peers("corrupt " + ziptest::Quote(dir / "c.zip")).exitCode, 0);
  Extraction x(dir / "c.zip", dir / "out");
  x.a.ExtractFiles("*.*", 10431, "");
  x.a.CloseArchive();
  // Only m1.txt fails, with native error 8, and the members before and after it are written.
  EXPECT_EQ(x.rec.failures, (std::vector<std::string>{"m1.txt:8"}));
  EXPECT_TRUE(fs::exists(dir / "out/m0.txt"));
  EXPECT_FALSE(fs::exists(dir / "out/m1.txt")) << "a partly written target is removed";
  EXPECT_TRUE(fs::exists(dir / "out/m2.txt"));

  // With ExtractCorruptedFiles the damaged output is kept and nothing fails.
  Extraction y(dir / "c.zip", dir / "kept");
  y.a.ExtractCorruptedFiles = true;
  y.a.ExtractFiles("*.*", 10431, "");
  EXPECT_TRUE(y.rec.failures.empty());
  // The damaged member's output is left in place here, where the first run removed it.
  EXPECT_TRUE(fs::exists(dir / "kept/m1.txt"));
}

TEST(ArchiverExtract, DatesAttributesAndModesAreSet) {
  ScratchDir dir;
  ziptest::TestMember exe{"bin/Update", "#!/bin/sh\n"};
  exe.unixMode = 0100755;
  exe.dosDate = 0x5A21;  // 2025-01-01
  exe.dosTime = 0x6000;  // 12:00:00
  ziptest::TestMember setuid{"bin/tool", "x"};
  // 04000 is the set-user-ID bit; ModeOf keeps it inside its 07777 mask, so the check below would
  // see it.
  setuid.unixMode = 0104755;
  ziptest::TestMember plain{"data.txt", "text"};
  ziptest::WriteStoredArchive(dir / "m.zip", {exe, setuid, plain});
  Extraction x(dir / "m.zip", dir / "out");
  x.a.ExtractFiles("*.*", 10431, "");
  EXPECT_EQ(ModeOf(dir / "out/bin/Update"), 0755u);
  EXPECT_EQ(ModeOf(dir / "out/bin/tool"), 0755u) << "set-id bits from an archive are dropped";
  // The packed value is date << 16 | time: 0x5A21 << 16 | 0x6000 gives 0x5A216000.
  EXPECT_EQ(platform::FileAgeDos(dir / "out/bin/Update"), 0x5A216000u);

  // Without SetAttributes the mode stays what the file was created with.
  Extraction y(dir / "m.zip", dir / "plain");
  y.a.Options().SetAttributes = false;
  y.a.ExtractFiles("*.*", 10431, "");
  EXPECT_EQ(ModeOf(dir / "plain/bin/Update") & 0111, 0u);
}

// One row of the overwrite table: the rule, how the existing file's time and read-only state
// differ from the member's, and whether the member should end up in the file.
struct OverwriteCase {
  const char* label;
  zip::TZipOverwriteMode mode;
  int existingAgeDelta;  // the existing file's DOS time minus the member's, in 2-second units
  bool readOnly;
  bool replaceReadOnly;
  bool replaced;
};

class ArchiverOverwrite : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(ArchiverOverwrite, FollowsTheRule) {
  const OverwriteCase c = GetParam();
  ScratchDir dir;
  ziptest::TestMember m{"f.txt", "new contents"};
  m.dosDate = 0x5A21;
  m.dosTime = 0x6000;
  ziptest::WriteStoredArchive(dir / "o.zip", {m});
  fs::create_directories(dir / "out");
  const std::string target = dir / "out/f.txt";
  ziptest::WriteFile(target, "old");
  // The delta is added to the packed DOS value, whose low five bits count two-second steps, so +5
  // makes the existing file ten seconds newer than the member.
  ASSERT_TRUE(platform::SetFileDosDateTime(target, 0x5A216000u + c.existingAgeDelta));
  if (c.readOnly) platform::SetFileAttributes(target, platform::faReadOnly);

  Extraction x(dir / "o.zip", dir / "out");
  x.a.Options().OverwriteMode = c.mode;
  x.a.Options().ReplaceReadOnly = c.replaceReadOnly;
  x.a.ExtractFiles("*.*", 10431, "");
  EXPECT_EQ(ziptest::ReadFile(target), c.replaced ? "new contents" : "old");
  // A skipped member is not a failure, whichever rule kept the old file.
  EXPECT_TRUE(x.rec.failures.empty());
}

// The label lambda names each instance, as in Rules/ArchiverOverwrite.FollowsTheRule/always. With
// omIfNewer and omIfOlder equal times keep the old file, and a read-only file is replaced only
// when ReplaceReadOnly is set.
INSTANTIATE_TEST_SUITE_P(
    Rules, ArchiverOverwrite,
    ::testing::Values(OverwriteCase{"always", zip::omAlways, 0, false, true, true},
                      OverwriteCase{"never", zip::omNever, -5, false, true, false},
                      OverwriteCase{"newerSkipsEqual", zip::omIfNewer, 0, false, true, false},
                      OverwriteCase{"newerReplacesOlderFile", zip::omIfNewer, -5, false, true, true},
                      OverwriteCase{"newerKeepsNewerFile", zip::omIfNewer, 5, false, true, false},
                      OverwriteCase{"olderSkipsEqual", zip::omIfOlder, 0, false, true, false},
                      OverwriteCase{"olderReplacesNewerFile", zip::omIfOlder, 5, false, true, true},
                      OverwriteCase{"readOnlyReplaced", zip::omAlways, 0, true, true, true},
                      OverwriteCase{"readOnlyKept", zip::omAlways, 0, true, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ArchiverExtract, PromptHandlerMayRedirectTheTarget) {
  ScratchDir dir;
  ziptest::WriteStoredArchive(dir / "p.zip", {{"a.txt", "A"}, {"b.txt", "B"}});
  fs::create_directories(dir / "out");
  ziptest::WriteFile(dir / "out/a.txt", "old a");
  ziptest::WriteFile(dir / "out/b.txt", "old b");
  Extraction x(dir / "p.zip", dir / "out");
  x.a.Options().OverwriteMode = zip::omPrompt;
  std::vector<std::string> asked;
  // Both targets exist, so the handler is asked twice, each time with dest still the planned path;
  // it may rewrite dest and sets confirm, so a.txt goes to a.renamed and b.txt is declined.
  x.a.OnConfirmOverwrite = [&](zip::TZipBaseArchiver*, const std::string& source, std::string& dest, bool& confirm) {
    asked.push_back(source + ">" + fs::path(dest).filename().string());
    if (source == "a.txt") dest = dir / "out/a.renamed";
    confirm = source == "a.txt";
  };
  x.a.ExtractFiles("*.*", 10431, "");
  EXPECT_EQ(asked, (std::vector<std::string>{"a.txt>a.txt", "b.txt>b.txt"}));
  EXPECT_EQ(ziptest::ReadFile(dir / "out/a.renamed"), "A");
  EXPECT_EQ(ziptest::ReadFile(dir / "out/a.txt"), "old a");
  EXPECT_EQ(ziptest::ReadFile(dir / "out/b.txt"), "old b");
}

TEST(ArchiverExtract, DefaultOverwriteDialogYesToAllAndNoToAll) {
  struct Case {
    int answer;
    const char* expectB;
  } cases[] = {{toolkit::mrYesToAll, "B"}, {toolkit::mrNoToAll, "old b"}};
  for (const auto& c : cases) {
    ScratchDir dir;
    ziptest::WriteStoredArchive(dir / "p.zip", {{"a.txt", "A"}, {"b.txt", "B"}});
    fs::create_directories(dir / "out");
    ziptest::WriteFile(dir / "out/a.txt", "old a");
    ziptest::WriteFile(dir / "out/b.txt", "old b");
    // Only the first dialog gets c.answer; any later one would get mrNone, and the size check
    // below shows no second box appears.
    DialogScript dialogs({c.answer});
    zip::TZipArchiver a;
    a.FileName = dir / "p.zip";
    a.OpenArchive(32);
    a.BaseDir = dir / "out";
    a.Options().OverwriteMode = zip::omPrompt;
    a.ExtractFiles("*.*", 10431, "");
    ASSERT_EQ(dialogs.shown.size(), 1u) << "one box for the whole batch";
    // The box quotes the full target path first and then the stored name.
    EXPECT_EQ(dialogs.shown[0], "Overwrite file \"" + dir.Path() + "/out/a.txt\" with \"a.txt\"");
    // The answer given for a.txt covers b.txt too: YesToAll replaces it, NoToAll keeps it.
    EXPECT_EQ(ziptest::ReadFile(dir / "out/b.txt"), c.expectB);
  }
}

TEST(ArchiverExtract, QuestionsGoToThePromptsTheProgramSets) {
  // Prompts set by the program answer instead of the dialogs; unattended ones dismiss, so
  // nothing is overwritten; setting them back restores the dialogs.
  struct Case {
    bool unattended;
    const char* expectA;
  } cases[] = {{false, "A"}, {true, "old a"}};
  for (const auto& c : cases) {
    ScratchDir dir;
    ziptest::WriteStoredArchive(dir / "p.zip", {{"a.txt", "A"}});
    fs::create_directories(dir / "out");
    ziptest::WriteFile(dir / "out/a.txt", "old a");
    DialogScript dialogs({toolkit::mrNo});
    std::vector<std::string> asked;
    // Starts from the unattended prompts; in the attended case only Ask is replaced, by one that
    // records the question and answers mrYes.
    zip::TPrompts own = zip::UnattendedPrompts();
    if (!c.unattended)
      own.Ask = [&](const std::string& text, toolkit::TMsgDlgButtons) {
        asked.push_back(text);
        return toolkit::mrYes;
      };
    // SetPrompts returns the prompts it replaces; they are put back before the checks so QueryUser
    // below goes to the dialogs again.
    const zip::TPrompts previous = zip::SetPrompts(own);
    zip::TZipArchiver a;
    a.FileName = dir / "p.zip";
    a.OpenArchive(32);
    a.BaseDir = dir / "out";
    a.Options().OverwriteMode = zip::omPrompt;
    a.ExtractFiles("*.*", 10431, "");
    zip::SetPrompts(previous);
    EXPECT_TRUE(dialogs.shown.empty()) << "no dialog while other prompts are set";
    EXPECT_EQ(asked.size(), c.unattended ? 0u : 1u);
    EXPECT_EQ(ziptest::ReadFile(dir / "out/a.txt"), c.expectA);
    std::string typed;
    // The mrNo scripted for the dialogs was not used during extraction, so it answers this
    // password box and QueryUser returns false.
    EXPECT_FALSE(zip::QueryUser("Password", "Enter password: ", typed));
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Enter password: "}) << "the dialogs are back";
  }
}

TEST(ArchiverExtract, ExtractsOverTheProgramFolderAsTheUpdaterDoes) {
  ScratchDir dir;
  ziptest::TestMember exe{"ostrel", "new program"};
  exe.unixMode = 0100755;
  ziptest::WriteStoredArchive(dir / "ostrel-d.zip", {exe, {"doc/", "", "", true}, {"doc/notes.txt", "notes"}});
  ziptest::WriteFile(dir / "ostrel", "old program");
  platform::SetFileAttributes(dir / "ostrel", platform::faReadOnly);
  zip::TZipArchiver a;
  a.FileName = dir / "ostrel-d.zip";
  a.OpenArchive(32);
  // BaseDir ends with a slash here, and the archive lies inside the folder it is extracted into.
  a.BaseDir = dir.Path() + "/";
  a.ExtractFiles("*.*", 10431, "");
  a.CloseArchive();
  // The read-only old program is replaced with no option changed, and its mode comes from the
  // member's 0755.
  EXPECT_EQ(ziptest::ReadFile(dir / "ostrel"), "new program");
  EXPECT_EQ(ModeOf(dir / "ostrel"), 0755u);
  EXPECT_EQ(ziptest::ReadFile(dir / "doc/notes.txt"), "notes");
  EXPECT_TRUE(fs::remove(dir / "ostrel-d.zip")) << "the archive is closed and removable";
}

TEST(ArchiverExtract, MemberWithoutUnixModeKeepsTheReplacedFilesMode) {
  ScratchDir dir;
  ziptest::WriteStoredArchive(dir / "w.zip", {{"ostrel", "built elsewhere"}, {"fresh.txt", "new"}});
  fs::create_directories(dir / "out");
  ziptest::WriteFile(dir / "out/ostrel", "old");
  // The member carries no Unix mode, so the 0750 of the file it replaces is what must survive.
  ASSERT_TRUE(platform::SetUnixMode(dir / "out/ostrel", 0750));
  Extraction x(dir / "w.zip", dir / "out");
  x.a.ExtractFiles("*.*", 10431, "");
  EXPECT_EQ(ziptest::ReadFile(dir / "out/ostrel"), "built elsewhere");
  EXPECT_EQ(ModeOf(dir / "out/ostrel"), 0750u);
  // A new file from a member without a mode gets no execute bit for owner, group or others.
  EXPECT_EQ(ModeOf(dir / "out/fresh.txt") & 0111, 0u);
}

TEST(ArchiverExtract, ExtractedPathIsWhereExtractionPutsAnItem) {
  // Stored names as archives made elsewhere have them, each with the path it lands on with
  // folders made, and without them.
  const struct {
    // Examples: "./d//./e/b3.txt" loses its "." parts and doubled slashes, giving d/e/b3.txt, or
    // just b3.txt without folders; "x/../d/b7.txt" resolves ".." within the name; backslashes
    // count as separators, and drive and root are dropped.
    std::string stored, withFolders, withoutFolders;
  } cases[] = {
      {"./a1.txt", "a1.txt", "a1.txt"},
      {".//a2.txt", "a2.txt", "a2.txt"},
      {"d//b1.txt", "d/b1.txt", "b1.txt"},
      {"d/./b2.txt", "d/b2.txt", "b2.txt"},
      {"./d//./e/b3.txt", "d/e/b3.txt", "b3.txt"},
      {"d\\b4.txt", "d/b4.txt", "b4.txt"},
      {"C:\\d\\b5.txt", "d/b5.txt", "b5.txt"},
      {"/d/b6.txt", "d/b6.txt", "b6.txt"},
      {"x/../d/b7.txt", "d/b7.txt", "b7.txt"},
  };
  ScratchDir dir;
  std::vector<ziptest::TestMember> members;
  // Each member's data names its stored path, so reading a file shows which member landed there.
  for (const auto& c : cases) members.push_back({c.stored, "data of " + c.stored});
  ziptest::WriteStoredArchive(dir / "n.zip", members);
  for (const bool folders : {true, false}) {
    const std::string dest = dir / (folders ? "with" : "without");
    fs::create_directories(dest);
    Extraction x(dir / "n.zip", dest);
    x.a.Options().CreateDirs = folders;
    x.a.ExtractFiles("*.*", 10431, "");
    for (const auto& c : cases) {
      // ExtractedPath takes the stored name and returns a path relative to BaseDir; the read below
      // checks that the file really is there.
      const std::string path = x.a.ExtractedPath(c.stored);
      EXPECT_EQ(path, folders ? c.withFolders : c.withoutFolders) << c.stored;
      EXPECT_EQ(ziptest::ReadFile(dest + "/" + path), "data of " + c.stored) << c.stored;
    }
    EXPECT_TRUE(x.rec.failures.empty());
  }
}

}  // namespace
