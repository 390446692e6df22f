// The menus: every script item opens the server address followed by its path, the password
// items ask first and go nowhere on a wrong or cancelled answer, and the updater and sibling
// tools start from where they should.
#include <sys/stat.h>

#include <filesystem>

#include "navigator/tests/navigator_fixture.h"

using namespace navtest;
using namespace navigator;

namespace {

constexpr const char* kServer = "127.0.0.1:9";  // nothing answers: navigations are cancelled anyway

// Starts the program with kServer in the address box and replaces the browser's navigation handler
// with one that records each URL and cancels it.
class Menus : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    StartProgram();
    F()->ComboBox_2->SetText(kServer);
    // The previous handler is saved so TearDown can put it back; this is skipped when F() is null
    // by then.
    previous_ = F()->WebBrowser1->OnBeforeNavigate2;
    F()->WebBrowser1->OnBeforeNavigate2 = [this](toolkit::TObject* s, const std::string& url, bool& cancel) {
      urls.push_back(url);
      cancel = true;
    };
  }
  void TearDown() override {
    if (F()) F()->WebBrowser1->OnBeforeNavigate2 = previous_;
    NavigatorTest::TearDown();
  }

  // Answers input boxes with the text (cancelled when answer is not mrOk).
  void AnswerInput(const std::string& text, int answer) {
    // Every dialog is recorded; an input box gets the given answer and the text only on mrOk, and
    // every other dialog gets the fixture's dialogAnswer.
    toolkit::SetDialogResponder([this, text, answer](toolkit::DialogRequest& r) {
      dialogs.push_back({r.kind, r.type, r.caption, r.text});
      if (r.kind == toolkit::DialogKind::InputQuery && answer == toolkit::mrOk) r.value = text;
      return r.kind == toolkit::DialogKind::InputQuery ? answer : dialogAnswer;
    });
  }

  // The navigations asked for so far: a marker page opened last comes through after them all.
  std::vector<std::string> NavigationsBeforeAMarker() {
    // A request that never happened cannot be waited for, so a marker is navigated last and
    // everything recorded before it is returned.
    const std::string marker = "http://marker.invalid/";
    F()->WebBrowser1->Navigate(marker);
    // If the marker never comes through, a one-item list is returned so a comparison with an empty
    // list fails visibly.
    if (!PumpUntil([&] { return !urls.empty() && urls.back() == marker; })) return {"no marker"};
    return std::vector<std::string>(urls.begin(), urls.end() - 1);
  }

  // The item reached by its captions (the first of a caption at each level); null when missing.
  static toolkit::TMenuItem* Item(const std::vector<std::string>& path) {
    // Captions are matched exactly, trailing spaces included; the loop stops at the first match at
    // each level.
    toolkit::TMenuItem* item = F()->MainMenu1->Items();
    for (const std::string& caption : path) {
      toolkit::TMenuItem* next = nullptr;
      for (int i = 0; i < item->Count() && !next; ++i)
        if (item->Items(i)->Caption() == caption) next = item->Items(i);
      if (!next) return nullptr;
      item = next;
    }
    return item;
  }

  // A script that records its run in the folder's "ran" file.
  std::string WriteRecorder(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    // Each run appends the script's $0 and a newline to the "ran" file in the test folder.
    WriteFile(path, "#!/bin/sh\necho \"$0\" >> '" + dir_ + "/ran'\n");
    // Mode 0755 makes the script executable so it can be started.
    chmod(path.c_str(), 0755);
    return path;
  }

  // URLs recorded by the navigation handler, oldest first.
  std::vector<std::string> urls;
  std::function<void(toolkit::TObject*, const std::string&, bool&)> previous_;
};

// menu is the caption path to the item; url is compared as described on its field, except in the
// search and help test, where it holds the whole address.
struct ScriptCase {
  std::vector<std::string> menu;
  std::string url;  // after "http://" and the server address
};

TEST_F(Menus, EveryScriptItemOpensTheServerAddressFollowedByItsPath) {
  const ScriptCase cases[] = {
      {{"Orvela", "Retour orvela"}, "/cgi-bin/orvela/bon.pl"},
      {{"Gestion", "Mouvements en attentes ", "Visites"}, "/cgi-bin/orvela/attentet.pl?nrv=vi"},
      {{"Gestion", "Mouvements en attentes ", "Messages"}, "/cgi-bin/orvela/attentet.pl?nrv=message"},
      {{"Gestion", "Mouvements en attentes ", "Rendez-vous"}, "/cgi-bin/orvela/attentet.pl?nrv=rv"},
      {{"Gestion", "Base patients"}, "/cgi-bin/orvela/pat.pl"},
      {{"Gestion", "Recherche d'un nom dans les bases clients"}, "/cgi-bin/orvela/recherche.pl"},
      {{"Facturation", "Clients"}, "/cgi-bin/orvela/facture.pl"},
      {{"Facturation", " + Collaborateurs"}, "/cgi-bin/orvela/factureco.pl"},
      {{"Facturation", "Détail collaborateurs"}, "/cgi-bin/orvela/facturecodic.pl"},
      {{"Facturation", "Items de facturation"}, "/cgi-bin/orvela/item.pl"},
      {{"Statistique", "Télé-opérateurs"}, "/cgi-bin/orvela/ss.pl"},
      {{"Statistique", "Télé-opérateurs facturés"}, "/cgi-bin/orvela/ss1.pl"},
      {{"Statistique", "Heure"}, "/cgi-bin/orvela/sshh.pl"},
      {{"Statistique", "2 heures"}, "/cgi-bin/orvela/ssh.pl"},
      {{"Statistique", "Mvts non facturés"}, "/cgi-bin/orvela/factures.pl"},
      {{"Clients", "Création clients"}, "/cgi-bin/orvela/client.pl"},
      {{"Clients", "Consignes"}, "/cgi-bin/orvela/cons.pl"},
      {{"Clients", "Liste noire"}, "/cgi-bin/orvela/noir.pl"},
      {{"Clients", "Orvela client"}, "/cgi-bin/clients/bon1.pl"},
      {{"Clients", "Guide"}, "/cgi-bin/orvela/guidem.pl"},
      {{"Divers", "Retour orvela"}, "/cgi-bin/orvela/bon.pl"},
      {{"Divers", "Gestion des annonces"}, "/cgi-bin/aannonce/recevoir.pl"},
      {{"Divers", "Supprimer bases vides"}, "/cgi-bin/orvela/supp.pl"},
      {{"Programmation", "Fax"}, "/cgi-bin/orvela/fax.pl"},
      {{"Programmation", "Fax vide"}, "/cgi-bin/orvela/faxp.pl"},
      {{"Programmation", "Evénement général"}, "/cgi-bin/orvela/evennement.pl"},
      {{"Programmation", "E-mail"}, "/cgi-bin/orvela/mail.pl"},
      {{"Programmation", "E-mail immédiat"}, "/cgi-bin/orvela/mailtout.pl"},
      {{"Programmation", "Macro"}, "/cgi-bin/orvela/macro.pl"},
      {{"Envois", "Fax libre"}, "/cgi-bin/orvela/enfax.pl"},
      {{"Envois", "E-mail libre"}, "/cgi-bin/orvela/enemail.pl"},
      {{"Envois", "SMS libre"}, "/cgi-bin/orvela/smsenv.pl"},
      {{"Envois", "E-mail tout clients"}, "/cgi-bin/orvela/enemailt.pl"},
      {{"Envois", "E-mail extérieur"}, "/cgi-bin/orvela/crypt.pl"},
      {{"es."}, "/cgi-bin/orvela/attentet.pl?nrv=message"},
      {{"is."}, "/cgi-bin/orvela/attentet.pl?nrv=vi"},
      {{"dv"}, "/cgi-bin/orvela/attentet.pl?nrv=rv"},
  };
  // Each click must add a new navigation before its URL is checked, so a missing navigation fails
  // here and not at a later item.
  for (const ScriptCase& c : cases) {
    toolkit::TMenuItem* item = Item(c.menu);
    ASSERT_NE(item, nullptr) << c.menu.back();
    const size_t before = urls.size();
    item->Click();
    ASSERT_TRUE(PumpUntil([&] { return urls.size() > before; })) << c.url;
    EXPECT_EQ(urls.back(), std::string("http://") + kServer + c.url) << c.menu.back();
  }
  // None of the script items may open a dialog.
  EXPECT_TRUE(dialogs.empty());
}

// The two "Planning" pairs share captions: they are told apart by their place in the menu.
TEST_F(Menus, ThePlanningItemsOfFaxAndEmailOpenTheirOwnScripts) {
  toolkit::TMenuItem* prog = MenuItem({"Programmation"});
  ASSERT_NE(prog, nullptr);
  std::vector<std::string> planning;
  for (int i = 0; i < prog->Count(); ++i) {
    // Only items whose caption starts with "Planning du " are clicked, and in menu order, which
    // the expected list follows.
    if (prog->Items(i)->Caption().rfind("Planning du ", 0) != 0) continue;
    const size_t before = urls.size();
    prog->Items(i)->Click();
    ASSERT_TRUE(PumpUntil([&] { return urls.size() > before; }));
    planning.push_back(urls.back());
  }
  const std::string base = std::string("http://") + kServer + "/cgi-bin/orvela/";
  EXPECT_EQ(planning, (std::vector<std::string>{base + "faxj.pl", base + "faxjj.pl", base + "mailj.pl",
                                                base + "mailjj.pl"}));
}

TEST_F(Menus, SearchAndHelpOpenTheMakersPages) {
  const ScriptCase cases[] = {
      {{"Orvela", "Recherche Google"}, kSearchPage},
      {{"Recherche", "Google"}, kSearchPage},
      {{"Divers", "Aide"}, std::string("http://") + kHelpPage},
  };
  // Here url holds the whole address, not a suffix after the server address.
  for (const ScriptCase& c : cases) {
    toolkit::TMenuItem* item = Item(c.menu);
    ASSERT_NE(item, nullptr) << c.menu.back();
    const size_t before = urls.size();
    item->Click();
    ASSERT_TRUE(PumpUntil([&] { return urls.size() > before; }));
    EXPECT_EQ(urls.back(), c.url);
  }
}

// typed is the text entered; answer is the input box's result; url is the suffix expected after
// the server address.
struct PasswordCase {
  std::vector<std::string> menu;
  std::string prompt;
  std::string typed;
  int answer;
  std::string url;  // "" when nothing may be opened
};

TEST_F(Menus, PasswordItemsOpenOnlyOnTheRightPassword) {
  // The text expected when the password is refused, with its carriage return and spaces kept as
  // they are.
  const std::string wrong = "Le mot de passe n'est pas correct\r         Veuillez le retaper";
  // The cases show that the comparison is exact: a different case, a missing letter, a trailing
  // space, an empty entry or a cancel are all refused.
  const PasswordCase cases[] = {
      {{"Clients", "Mot de passe clients"}, "Mot de passe", "vrok", toolkit::mrOk, "/cgi-bin/orvela/acces.pl?pass=vrok"},
      {{"Clients", "Mot de passe clients"}, "Mot de passe", "VROK", toolkit::mrOk, ""},
      {{"Clients", "Mot de passe clients"}, "Mot de passe", "vrok", toolkit::mrCancel, ""},
      {{"Clients", "Suppression clients"}, "Mot de passe", "vrok", toolkit::mrOk, "/cgi-bin/orvela/accesc.pl?pass=vrok"},
      {{"Clients", "Suppression clients"}, "Mot de passe", "vro", toolkit::mrOk, ""},
      {{"Divers", "Identification des postes"}, "Mot de passe", "vrok", toolkit::mrOk, "/cgi-bin/orvela/secret.pl?pass=vrok"},
      {{"Divers", "Identification des postes"}, "Mot de passe", "vrok ", toolkit::mrOk, ""},
      {{"Programmation", "Sauvegarde externe"}, "Mot de passe", "vrok", toolkit::mrOk, "/cgi-bin/orvela/sauvext.pl"},
      {{"Programmation", "Sauvegarde externe"}, "Mot de passe", "", toolkit::mrOk, ""},
      {{"Orvela", "Infos", "Redémarrage auto"}, "Attention seulement sur Windows NT/2000/XP\rMot de passe", "x",
       toolkit::mrOk, ""},
  };
  for (const PasswordCase& c : cases) {
    SCOPED_TRACE(c.menu.back() + " / " + c.typed + " / " + std::to_string(c.answer));
    dialogs.clear();
    urls.clear();
    AnswerInput(c.typed, c.answer);
    toolkit::TMenuItem* item = Item(c.menu);
    ASSERT_NE(item, nullptr) << c.menu.back();
    item->Click();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs[0].kind, toolkit::DialogKind::InputQuery);
    EXPECT_EQ(dialogs[0].caption, "Veuillez entrer le mot de passe");
    EXPECT_EQ(dialogs[0].text, c.prompt);
    // A refused answer must add exactly one ShowMessage after the input box and lead to no
    // navigation at all.
    if (c.url.empty()) {
      ASSERT_EQ(dialogs.size(), 2u);
      EXPECT_EQ(dialogs[1].kind, toolkit::DialogKind::ShowMessage);
      EXPECT_EQ(dialogs[1].text, wrong);
      EXPECT_EQ(NavigationsBeforeAMarker(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(dialogs.size(), 1u);
      ASSERT_TRUE(PumpUntil([&] { return !urls.empty(); }));
      EXPECT_EQ(urls.back(), std::string("http://") + kServer + c.url);
    }
  }
}

TEST_F(Menus, BackupAsksForConfirmationAndOpensItsScriptOnlyOnYes) {
  // dialogAnswer supplies the reply to the confirmation box; only mrYes may navigate.
  for (int answer : {toolkit::mrYes, toolkit::mrNo}) {
    dialogs.clear();
    urls.clear();
    dialogAnswer = answer;
    MenuItem({"Divers", "Sauvegarde"})->Click();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, toolkit::DialogKind::MessageDlg);
    EXPECT_EQ(dialogs[0].type, toolkit::mtConfirmation);
    EXPECT_EQ(dialogs[0].text, "Voulez vous sauvegarder maintenant ?");
    if (answer == toolkit::mrYes) {
      ASSERT_TRUE(PumpUntil([&] { return !urls.empty(); }));
      EXPECT_EQ(urls.back(), std::string("http://") + kServer + "/cgi-bin/orvela/sauvemenu.pl");
    } else {
      EXPECT_EQ(NavigationsBeforeAMarker(), std::vector<std::string>{});
    }
  }
}

// Each tool is replaced by a recorder script in the test folder, and its run must write that
// script's path to "ran" while the navigator stays open and no dialog appears.
TEST_F(Menus, UpdateAndBillingStartFromTheProgramFolder) {
  const struct {
    std::vector<std::string> menu;
    std::string file;
  } cases[] = {
      {{"Orvela", "Mise à jour"}, "Update"},
      {{"Facturation", "Facture serveur"}, kBillingTool},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Removing "ran" first keeps one case's line from satisfying the next case's wait.
    std::filesystem::remove(dir_ + "/ran");
    const std::string program = WriteRecorder(c.file);
    toolkit::TMenuItem* item = Item(c.menu);
    ASSERT_NE(item, nullptr) << c.menu.back();
    item->Click();
    EXPECT_TRUE(dialogs.empty());
    // Waits until the script has written a complete line.
    ASSERT_TRUE(PumpUntil([&] { return ReadFile(dir_ + "/ran").find('\n') != std::string::npos; }));
    EXPECT_EQ(ReadFile(dir_ + "/ran"), program + "\n");
    EXPECT_NE(F(), nullptr);  // the navigator stays open
  }
}

// The tools named without a folder are found along the search path.
TEST_F(Menus, BareToolNamesAreFoundAlongTheSearchPath) {
  // The input answer covers Redémarrage auto, which asks for a password before starting its tool.
  AnswerInput("vrok", toolkit::mrOk);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The test folder is put in front of PATH so the bare names resolve to the recorders; the old
  // value is restored at the end.
  setenv("PATH", (dir_ + ":" + oldPath).c_str(), 1);
  const struct {
    std::vector<std::string> menu;
    std::string file;
  } cases[] = {
      {{"Orvela", "Infos", "Synchronisation"}, kSyncTool},
      {{"Orvela", "Infos", "Sauvegarde"}, kBackupTool},
      {{"Orvela", "Infos", "Redémarrage auto"}, kAutoLogonTool},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::remove(dir_ + "/ran");
    const std::string program = WriteRecorder(c.file);
    dialogs.clear();
    Item(c.menu)->Click();
    EXPECT_TRUE(PumpUntil([&] { return ReadFile(dir_ + "/ran").find('\n') != std::string::npos; }));
    EXPECT_EQ(ReadFile(dir_ + "/ran"), program + "\n");
    // Dialogs such as the password box are allowed, but none of them may be an error.
    for (const ShownDialog& d : dialogs) EXPECT_NE(d.type, toolkit::mtError) << d.text;
  }
  setenv("PATH", oldPath.c_str(), 1);
}

// No recorder is written in this test, and for each item an error box must follow, naming the file
// as the item gives it: a full path for the two started from the program folder and a bare name
// for the three found along the search path.
TEST_F(Menus, AToolThatCannotBeStartedIsReported) {
  AnswerInput("vrok", toolkit::mrOk);
  const struct {
    std::vector<std::string> menu;
    std::string file;
    size_t dialogIndex;  // after the password box, for the item that asks one
  } cases[] = {
      {{"Orvela", "Mise à jour"}, dir_ + "/Update", 0},
      {{"Facturation", "Facture serveur"}, dir_ + "/" + kBillingTool, 0},
      {{"Orvela", "Infos", "Synchronisation"}, kSyncTool, 0},
      {{"Orvela", "Infos", "Sauvegarde"}, kBackupTool, 0},
      {{"Orvela", "Infos", "Redémarrage auto"}, kAutoLogonTool, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    dialogs.clear();
    toolkit::TMenuItem* item = Item(c.menu);
    ASSERT_NE(item, nullptr) << c.menu.back();
    item->Click();
    // dialogIndex is 1 only for Redémarrage auto, whose password box comes before the error.
    ASSERT_EQ(dialogs.size(), c.dialogIndex + 1);
    EXPECT_EQ(dialogs[c.dialogIndex].type, toolkit::mtError);
    EXPECT_EQ(dialogs[c.dialogIndex].text, "Impossible de lancer " + c.file);
  }
}

}  // namespace

namespace {

// Without a server address the bare path is asked for; the engine takes its first folder for a
// host name, which does not resolve, rather than any server's page.
TEST_F(Menus, AnEmptyServerAddressAsksForTheBarePath) {
  // Overrides the address set in SetUp, leaving the box empty for this one click.
  F()->ComboBox_2->SetText("");
  Item({"Orvela", "Retour orvela"})->Click();
  ASSERT_TRUE(PumpUntil([&] { return !urls.empty(); }));
  EXPECT_EQ(urls.back(), "http://cgi-bin/orvela/bon.pl");
}

}  // namespace
