// Extracts ARCHIVE into DEST with the archive engine, as the updater does: the command the
// extraction benchmark times beside the peers (see zip_extract.sh).
#include <cstdio>
#include <string>

#include "zip/archiver.h"
#include "zip/exceptions.h"
#include "zip/prompts.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE DEST\n", argv[0]);
    return 2;
  }
  // No one to answer the archiver's own questions (none is asked on these archives).
  zip::SetPrompts(zip::UnattendedPrompts());
  int failures = 0;
  try {
    zip::TZipArchiver a;
    a.OnProcessFileFailure = [&](zip::TZipBaseArchiver*, const std::string& name, zip::TZipProcessOperation, int native,
                                 int, const std::string& message, zip::TZipAction& action) {
      std::fprintf(stderr, "%s: %s (%d)\n", name.c_str(), message.c_str(), native);
      ++failures;
      action = zip::fxaIgnore;
    };
    a.FileName = argv[1];
    a.OpenArchive(32);
    a.BaseDir = argv[2];
    a.ExtractFiles("*.*", 10431, "");
    a.CloseArchive();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return failures ? 1 : 0;
}
