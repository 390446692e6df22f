// What the toolkit reports when a file cannot be used: in French, with the file's path and the
// system's reason in French.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "testsupport/files.h"
#include "toolkit/classes.h"
#include "toolkit/inifiles.h"
#include "toolkit/syserror.h"

using namespace toolkit;

namespace {

TEST(FrenchMessages, FileFailuresNameTheFileAndTheReason) {
  testsupport::Folder dir;
  // The folder "absent" is never created, so every operation below fails with ENOENT, and ENOENT's
  // French text ends each expected message.
  const std::string missing = dir / "absent/serie.ini";
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string message;
  };
  const Case cases[] = {
      {"open", [&] { TFileStream s(missing, fmOpenRead); },
       "Impossible d'ouvrir le fichier \"" + missing + "\". Aucun fichier ou dossier de ce type"},
      {"create", [&] { TFileStream s(missing, fmCreate); },
       "Impossible de créer le fichier \"" + missing + "\". Aucun fichier ou dossier de ce type"},
      {"settings", [&] { TIniFile(missing).WriteString("Form1", "Edit_2", "-"); },
       "Impossible d'écrire le fichier \"" + missing + "\". Aucun fichier ou dossier de ce type"},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      // This is reached only if run returned normally, so a case that does not throw is reported
      // instead of passing silently.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Exception& e) {
      // Each message is the French action text, then the path in double quotes, a period and a
      // space, then the same text that SysErrorMessage gives for ENOENT in the next test.
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
  }
}

TEST(FrenchMessages, SystemReasons) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {{ENOENT, "Aucun fichier ou dossier de ce type"},
                        {EACCES, "Permission non accordée"},
                        {EISDIR, "Est un dossier"},
                        {ENOSPC, "Aucun espace disponible sur le périphérique"},
                        {EROFS, "Système de fichiers accessible en lecture seulement"},
                        {4242, "Erreur système 4242"}};
  for (const Case& c : cases) EXPECT_EQ(SysErrorMessage(c.code), c.text) << c.code;
}

}  // namespace
