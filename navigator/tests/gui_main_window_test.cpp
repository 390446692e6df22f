// The navigator's start-up and main window with the real browser engine: the windows and their
// order, the TAPI device box, the server address history, settings that survive a restart,
// back and forward, text size, script errors, the panels, the window shortcuts and the machine
// information box.
#include <unistd.h>

#include <QWebEngineView>

#include "navigator/tests/navigator_fixture.h"
#include "navigator/speed_bouton.h"
#include "platform/winsock/hostinfo.h"

using namespace navtest;
using namespace navigator;
using toolkit::Application;
namespace sim = platform::tapisim;

namespace {

// Fixture that adds nothing to NavigatorTest; the helpers used below, such as StartProgram, F,
// MenuItem, Items, Load and PumpUntil, and the dialogs list, belong to the base.
class MainWindow : public NavigatorTest {};

// After start-up, the forms among the application's components must be these eight, in this order,
// and each global pointer must point to the form that was created.
TEST_F(MainWindow, StartUpCreatesTheEightWindowsInOrderWithTheMainWindowFirst) {
  StartProgram();
  struct Expected {
    const char* name;
    const char* caption;
    toolkit::TForm* form;
  };
  const Expected expected[] = {
      {"Form1", "Ostrel", Form1}, {"Form2", "", Form2},
      {"Form3", "", Form3},       {"Form5", "", Form5},
      {"Form6", "Consignes sécrétariat", Form6}, {"Form7", "Pages blanches", Form7},
      {"Form8", "Pages Jaunes", Form8},          {"Form9", "CSTA DRUVANE", Form9},
  };
  std::vector<toolkit::TForm*> forms;
  // Only components that are forms are collected, in the order the application holds them, so
  // position i in forms matches entry i in expected.
  for (int i = 0; i < Application->ComponentCount(); ++i)
    if (auto* f = dynamic_cast<toolkit::TForm*>(Application->Components(i))) forms.push_back(f);
  ASSERT_EQ(forms.size(), std::size(expected));
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(forms[i], expected[i].form) << "the global instance variable is the window created";
    EXPECT_EQ(forms[i]->Name(), expected[i].name);
    EXPECT_EQ(forms[i]->Caption(), expected[i].caption);
    // Index 0 is the main window, so it alone may be visible.
    EXPECT_EQ(forms[i]->Visible(), i == 0) << "only the main window shows at start";
  }
  EXPECT_EQ(Application->MainForm(), Form1);
  // These globals must hold their start-up values: the dial prefix, CTI not stopped and no main
  // session open.
  EXPECT_EQ(DialPrefix, "kalmo:");
  EXPECT_EQ(CtiStopped, 0);
  EXPECT_EQ(MainSessionOpen, 0);
  // The main window is expected to take the full screen size.
  EXPECT_EQ(Form1->Width(), toolkit::Screen->Width());
  EXPECT_EQ(Form1->Height(), toolkit::Screen->Height());
  EXPECT_FALSE(Form1->WebBrowser1->HasDocument()) << "nothing is navigated at start";
  EXPECT_EQ(Form1->Edit4->Text(), "non");
  EXPECT_FALSE(Form1->Panel2->Visible());
  EXPECT_TRUE(Form1->Panel5->Visible());
  // Déconnexion starts disabled, and the CTI item Cacher starts hidden.
  EXPECT_FALSE(MenuItem({"Orvela", "Déconnexion"})->Enabled());
  EXPECT_FALSE(MenuItem({"Orvela", "CTI", "Cacher"})->Visible());
  EXPECT_TRUE(dialogs.empty());
}

// Each listed control is looked up by name on the main window and its text, hint and visibility
// are compared; an entry with a null text skips the text comparison.
TEST_F(MainWindow, ControlsOtherWindowsUseAreFoundByNameWithTheirLook) {
  StartProgram();
  struct Named {
    const char* name;
    const char* text;  // nullptr: not checked
    const char* hint;
    bool visible;
  };
  const Named controls[] = {
      {"ComboBox_2", "", "", true},          {"Button3", "ok", "", true},
      {"Button5", "<<", "Précèdent", true},  {"Button6", ">>", "Suivant", true},
      {"CheckBox_1", "Téléphone de l'appelant", "", false},
      {"CheckBox_2", "Téléphone de l'appelé (SDA - PABX)", "", false},
      {"CheckBox_4", "Remplir automatiquement la fiche de l'appelant", "", true},
      {"CheckBox_5", "Séparation du numéro", "", true},
      {"Edit_2", "", "", true},              {"Label1", nullptr, "", false},
      {"ListBox1", nullptr, "", true},       {"ListBox2", nullptr, "", true},
      {"ComboBoxDevice", kTapiPlaceholder, "", false},
      {"WebBrowser1", nullptr, "", true},    {"ComboBox1", "Clients", "", false},
      {"SpeedButton1", nullptr, "Voir la fenêtre de l'appelant", true},
      {"SpeedButton2", nullptr, "Numéroteur", true}, {"SpeedButton3", nullptr, "Guide", true},
      {"SpeedButton4", "X", "Arrêt du CTI", true},   {"SpeedButton5", "Service", "", true},
      {"SpeedButton8", "Retrait", "", true}, {"SpeedBouton10", nullptr, "", true},
      {"Edit4", "non", "", false},           {"edit_0", "0", "", true},
      {"E_dit9", "4530", "", true},          {"Panel7", "Fermer", "", true},
  };
  for (const Named& n : controls) {
    SCOPED_TRACE(n.name);
    // The cast also returns null when the name exists but is not a control, and either case stops
    // this entry.
    auto* c = dynamic_cast<toolkit::TControl*>(F()->FindComponent(n.name));
    ASSERT_NE(c, nullptr);
    if (n.text) {
      EXPECT_EQ(c->Text(), n.text);
    }
    EXPECT_EQ(c->Hint(), n.hint);
    EXPECT_EQ(c->Visible(), n.visible);
  }
  EXPECT_EQ(F()->Panel1->Height(), 57);
  EXPECT_EQ(F()->Panel5->Height(), 24);
  EXPECT_EQ(F()->SpeedButton5->Width(), 81);
  EXPECT_EQ(F()->SpeedBouton1->Width(), 89);
  EXPECT_EQ(F()->ListBox1->Color(), toolkit::clMoneyGreen);
  EXPECT_EQ(F()->ListBox2->Color(), toolkit::RGB(240, 251, 255));
  // The browser fills what the bars leave.
  EXPECT_EQ(F()->WebBrowser1->Top(), 57 + 24);
  EXPECT_EQ(F()->WebBrowser1->Width(), F()->ClientWidth());
}

// The menu captions are compared level by level in their exact order, including the "-" entries
// and the empty caption in the top bar.
TEST_F(MainWindow, MenuBarHoldsItsMenusInOrder) {
  StartProgram();
  // Collects the captions of a menu item's direct children, in order.
  auto captions = [](toolkit::TMenuItem* m) {
    std::vector<std::string> v;
    for (int i = 0; i < m->Count(); ++i) v.push_back(m->Items(i)->Caption());
    return v;
  };
  EXPECT_EQ(captions(F()->MainMenu1->Items()),
            (std::vector<std::string>{"Orvela", "Gestion", "Facturation", "Statistique", "Clients", "Divers",
                                      "Programmation", "Envois", "", "es.", "is.", "dv", "Recherche"}));
  EXPECT_EQ(captions(MenuItem({"Orvela"})),
            (std::vector<std::string>{"Retour orvela", "-", "Taille du texte", "Recherche Google", "Imprimer",
                                      "Infos", "Désactive les erreurs scripts", "Supprimer la barre des guides",
                                      "-", "Connexion", "Déconnexion", "-", "CTI", "-", "Mise à jour",
                                      "Quitter"}));
  EXPECT_EQ(captions(MenuItem({"Orvela", "CTI"})),
            (std::vector<std::string>{"Cacher", "Configuration Tapi", "Afficher la fenêtre de l'appelant", "-",
                                      "Simuler un appel", "-", "Configuration CSTA"}));
  EXPECT_EQ(captions(MenuItem({"Orvela", "Infos"})),
            (std::vector<std::string>{"IP - Machine", "-", "Redémarrage auto", "Synchronisation", "-",
                                      "Sauvegarde"}));
  EXPECT_EQ(captions(MenuItem({"Recherche"})),
            (std::vector<std::string>{"Google", "Pages Blanches", "Pages Jaunes"}));
  EXPECT_EQ(MenuItem({"es."})->Hint(), "Messages en attentes");
  EXPECT_EQ(MenuItem({"is."})->Hint(), "Visites en attentes");
  EXPECT_EQ(MenuItem({"dv"})->Hint(), "Rendez-vous en attentes");
}

// One device-box case: label names the test instance, devices are the simulated lines added before
// start-up, and expected is the full list the box must hold.
struct DeviceCase {
  const char* label;
  std::vector<std::string> devices;
  std::vector<std::string> expected;
};

class DeviceBox : public NavigatorTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceBox, HoldsThePlaceholderThenTheLineDevicesByIdAndOpensNoLine) {
  // The lines must exist before StartProgram because the box is filled during start-up.
  for (const std::string& name : GetParam().devices) AddSimulatedLine(name);
  StartProgram();
  EXPECT_EQ(Items(*F()->ComboBoxDevice->Items()), GetParam().expected);
  // Index 0, the placeholder, stays selected whatever the number of devices.
  EXPECT_EQ(F()->ComboBoxDevice->ItemIndex(), 0);
  EXPECT_EQ(F()->ComboBoxDevice->Text(), kTapiPlaceholder);
  EXPECT_TRUE(telephony::TapiApplication()->IsInitialized()) << "asking for the list starts TAPI";
  // The journal of lineOpenA calls must be empty, meaning the selection made while filling the box
  // opened no line.
  EXPECT_TRUE(sim::JournalOf("lineOpenA").empty()) << "the change event must not open a line at start";
}

// The lambda turns each case's label into the test name suffix, for example
// Cases/DeviceBox.HoldsThePlaceholder...OpenesNoLine/three.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceBox,
    ::testing::Values(
        DeviceCase{"none", {}, {kTapiPlaceholder}},
        DeviceCase{"one", {"Accueil"}, {kTapiPlaceholder, "Accueil"}},
        DeviceCase{"three", {"Accueil", "Poste 2", "Fax"}, {kTapiPlaceholder, "Accueil", "Poste 2", "Fax"}}),
    [](const auto& info) { return std::string(info.param.label); });

// A line is present, but TAPI start-up is scripted to fail with LINEERR_NODRIVER, so only the
// placeholder may appear and the window must still be sized to the screen.
TEST_F(MainWindow, ATapiStartFailureIsReportedAndTheWindowIsStillCompleted) {
  AddSimulatedLine("Accueil");
  sim::FailCall("lineInitializeExA", platform::LINEERR_NODRIVER, -1);
  StartProgram();
  ASSERT_EQ(dialogs.size(), 1u) << "the failure is shown once";
  EXPECT_EQ(dialogs[0].type, toolkit::mtError);
  EXPECT_EQ(Items(*F()->ComboBoxDevice->Items()), std::vector<std::string>{kTapiPlaceholder});
  EXPECT_EQ(F()->ComboBoxDevice->ItemIndex(), 0);
  EXPECT_EQ(F()->Width(), toolkit::Screen->Width());
  EXPECT_EQ(F()->Height(), toolkit::Screen->Height());
  // The scripted failure is removed so that it does not carry over into later tests.
  sim::ClearScripts();
}

// typed holds the addresses entered one after another; expected is the history the combo box must
// hold at the end.
struct HistoryCase {
  const char* label;
  std::vector<std::string> typed;
  std::vector<std::string> expected;
};

class History : public NavigatorTest, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(History, OkNavigatesToTheHomeScriptAndKeepsEachAddressOnce) {
  StartProgram();
  std::vector<std::string> asked;
  // Every navigation is recorded and then cancelled.
  F()->WebBrowser1->OnBeforeNavigate2 = [&](toolkit::TObject*, const std::string& url, bool& cancel) {
    asked.push_back(url);
    cancel = true;  // no network needed: the address asked for is what counts
  };
  for (const std::string& text : GetParam().typed) {
    const size_t before = asked.size();
    F()->ComboBox_2->SetText(text);
    F()->Button3->Click();
    // One navigation at a time: the engine drops a request that a newer one overtakes.
    ASSERT_TRUE(PumpUntil([&] { return asked.size() == before + 1; })) << text;
  }
  for (size_t i = 0; i < asked.size(); ++i)
    EXPECT_EQ(asked[i], "http://" + GetParam().typed[i] + "/cgi-bin/orvela/bon.pl");
  // The cases show that duplicates are matched exactly, so a difference in letter case counts as a
  // new address, and that re-entering an earlier address leaves the order unchanged rather than
  // moving it.
  EXPECT_EQ(Items(*F()->ComboBox_2->Items()), GetParam().expected);
  EXPECT_EQ(F()->ComboBox_2->Text(), GetParam().typed.back()) << "the typed address stays in the box";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, History,
    ::testing::Values(HistoryCase{"same_twice", {"127.0.0.9", "127.0.0.9"}, {"127.0.0.9"}},
                      HistoryCase{"case_differs", {"serveur.local", "SERVEUR.local"},
                                  {"serveur.local", "SERVEUR.local"}},
                      HistoryCase{"back_to_first", {"10.0.0.1", "10.0.0.2", "10.0.0.1"},
                                  {"10.0.0.1", "10.0.0.2"}}),
    [](const auto& info) { return std::string(info.param.label); });

// With no settings file, every control must show its designed value.
TEST_F(MainWindow, DesignedSettingsOnFirstStartWithoutSerieIni) {
  StartProgram();
  EXPECT_TRUE(F()->ComboBox_2->Items()->Count() == 0 && F()->ComboBox_2->Text().empty());
  for (toolkit::TCheckBox* b : {F()->CheckBox_1, F()->CheckBox_2, F()->CheckBox_3, F()->CheckBox_4,
                                F()->CheckBox_5, F()->code_aff, F()->CheckB_ox1, F()->C_heckBox1})
    EXPECT_FALSE(b->Checked()) << b->Name() << " is designed off and was never saved";
  EXPECT_EQ(F()->edit_0->Text(), "0");
  EXPECT_EQ(F()->E_dit9->Text(), "4530");
  EXPECT_EQ(F()->Edit_Url->Text(), "127.0.0.1");
  EXPECT_EQ(F()->Edit_2->Text(), "");
}

// Settings are changed, the program is stopped and restarted, and the values read back are
// compared with those written to the settings file.
TEST_F(MainWindow, HistoryAndUnderscoreSettingsSurviveARestartButTheDeviceChoiceDoesNot) {
  // Two lines give the device box three items, so index 2 can be selected.
  for (const char* name : {"Accueil", "Poste 2"}) AddSimulatedLine(name);
  StartProgram();
  F()->WebBrowser1->OnBeforeNavigate2 = [](toolkit::TObject*, const std::string&, bool& cancel) { cancel = true; };
  // The navigations are cancelled, and clicking OK adds each address to the history.
  for (const char* address : {"10.1.1.1", "127.0.0.9"}) {
    F()->ComboBox_2->SetText(address);
    F()->Button3->Click();
  }
  F()->CheckBox_1->SetChecked(true);
  F()->CheckBox_5->SetChecked(true);
  F()->code_aff->SetChecked(true);
  F()->Edit_2->SetText(".");
  F()->edit_0->SetText("");  // an emptied box comes back empty, not with its designed text
  F()->E_dit9->SetText("3651");
  F()->ComboBoxDevice->SetItemIndex(2);
  // Stopping the program writes the settings file that is read below.
  StopProgram();

  const std::string ini = ReadFile(IniPath());
  EXPECT_NE(ini.find("[Form1ComboBox_2]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("L1=127.0.0.9"), std::string::npos) << ini;
  EXPECT_NE(ini.find("CheckBox_1=1"), std::string::npos) << ini;
  // ComboBoxDevice has no underscore in its name, and no key of that name may be written.
  EXPECT_EQ(ini.find("ComboBoxDevice"), std::string::npos) << "no underscore, not saved";

  // The second start reads back the file written by the first.
  StartProgram();
  EXPECT_EQ(Items(*F()->ComboBox_2->Items()), (std::vector<std::string>{"10.1.1.1", "127.0.0.9"}));
  EXPECT_EQ(F()->ComboBox_2->Text(), "127.0.0.9") << "the last address used is the one selected";
  EXPECT_TRUE(F()->CheckBox_1->Checked());
  EXPECT_FALSE(F()->CheckBox_2->Checked());
  EXPECT_TRUE(F()->CheckBox_5->Checked());
  EXPECT_TRUE(F()->code_aff->Checked());
  EXPECT_EQ(F()->Edit_2->Text(), ".");
  EXPECT_EQ(F()->edit_0->Text(), "");
  EXPECT_EQ(F()->E_dit9->Text(), "3651");
  // The device selection made before stopping is not kept, and the box is back on the placeholder.
  EXPECT_EQ(F()->ComboBoxDevice->ItemIndex(), 0) << "the device is chosen again after each start";
  EXPECT_EQ(Items(*F()->ComboBoxDevice->Items()),
            (std::vector<std::string>{kTapiPlaceholder, "Accueil", "Poste 2"}))
      << "the CSTA monitor's restore must not touch the device list";
}

// back chooses Button5 over Button6; message is the text expected when there is no history to move
// through.
struct MoveCase {
  const char* label;
  bool back;
  const char* message;
};

class BackForward : public NavigatorTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(BackForward, WithoutHistoryShowsItsMessage) {
  StartProgram();
  (GetParam().back ? F()->Button5 : F()->Button6)->Click();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, toolkit::DialogKind::ShowMessage);
  EXPECT_EQ(dialogs[0].text, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackForward,
                         ::testing::Values(MoveCase{"back", true, "Il n'y a pas d'élément précèdent"},
                                           MoveCase{"forward", false, "Il n'y a pas d'élément suivant"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Two local pages are loaded one after the other, so one step back reaches a and one step forward
// returns to b, with no dialog either way.
TEST_F(MainWindow, BackAndForwardMoveThroughTheHistoryWithoutMessages) {
  StartProgram();
  const std::string a = PagePath("a.html", "<title>A</title>a");
  const std::string b = PagePath("b.html", "<title>B</title>b");
  ASSERT_TRUE(Load(a));
  ASSERT_TRUE(Load(b));
  F()->Button5->Click();
  EXPECT_TRUE(WaitForPage(a));
  F()->Button6->Click();
  EXPECT_TRUE(WaitForPage(b));
  EXPECT_TRUE(dialogs.empty());
}

// Without a document, no level changes the zoom, including the out-of-range -1 and 5, and no error
// is shown.
TEST_F(MainWindow, TextSizeWithoutADocumentDoesNothing) {
  StartProgram();
  const double before = F()->WebBrowser1->View()->zoomFactor();
  for (int level : {-1, 0, 4, 5}) F()->SetFontSize(level);
  EXPECT_EQ(F()->WebBrowser1->View()->zoomFactor(), before);
  EXPECT_TRUE(dialogs.empty()) << "no error box either";
}

// Levels 0 to 4 are applied and any other value leaves the previous level in place; for example 5
// after 4 keeps 4, and 100 after 2 keeps 2.
TEST_F(MainWindow, TextSizeAppliesLevelsZeroToFourOnly) {
  StartProgram();
  ASSERT_TRUE(Load(PagePath("p.html", "<title>P</title>texte")));
  struct Step {
    int level;
    int expected;  // the zoom level after the call
  };
  const Step steps[] = {{0, 0}, {-1, 0}, {4, 4}, {5, 4}, {2, 2}, {100, 2}};
  for (const Step& s : steps) {
    F()->SetFontSize(s.level);
    EXPECT_EQ(F()->WebBrowser1->ZoomLevel(), s.expected) << "level " << s.level;
  }
  // The last step set level 2, so this factor is the reference for the menu items below.
  const double normal = F()->WebBrowser1->View()->zoomFactor();
  struct Item {
    const char* caption;
    int level;
  };
  const Item items[] = {{"Très Grande", 4}, {"Grande", 3}, {"Moyenne", 2}, {"Petite", 1}};
  for (const Item& it : items) {
    toolkit::TMenuItem* m = MenuItem({"Orvela", "Taille du texte", it.caption});
    ASSERT_NE(m, nullptr) << it.caption;
    m->Click();
    EXPECT_EQ(F()->WebBrowser1->ZoomLevel(), it.level) << it.caption;
    // Levels above 2 must enlarge the page and levels below 2 must shrink it; level 2 itself is
    // not compared.
    if (it.level > 2) {
      EXPECT_GT(F()->WebBrowser1->View()->zoomFactor(), normal) << it.caption;
    } else if (it.level < 2) {
      EXPECT_LT(F()->WebBrowser1->View()->zoomFactor(), normal) << it.caption;
    }
  }
  EXPECT_TRUE(dialogs.empty());
}

// The first click turns silent mode on, and the page's alert must not reach dialogs; the second
// click turns it off, and the reloaded page's alert must arrive with its text.
TEST_F(MainWindow, ScriptErrorItemTogglesSilentAndSilentKeepsPageBoxesAway) {
  StartProgram();
  toolkit::TMenuItem* item = MenuItem({"Orvela", "Désactive les erreurs scripts"});
  ASSERT_NE(item, nullptr);
  const std::string page = PagePath("alert.html", "<title>x</title><script>alert('bonjour')</script>");

  item->Click();
  EXPECT_TRUE(item->Checked());
  EXPECT_TRUE(F()->WebBrowser1->Silent());
  ASSERT_TRUE(Load(page));
  EXPECT_TRUE(dialogs.empty()) << "silent: the page's box is not shown";

  item->Click();
  EXPECT_FALSE(item->Checked());
  EXPECT_FALSE(F()->WebBrowser1->Silent());
  F()->WebBrowser1->Refresh();
  // Waits until the alert raised by the reload has been recorded.
  EXPECT_TRUE(PumpUntil([&] { return !dialogs.empty(); }));
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs[0].text, "bonjour");
}

// Imprimer with no document loaded must end in a single error box.
TEST_F(MainWindow, PrintWithoutADocumentIsReportedAsAnError) {
  StartProgram();
  toolkit::TMenuItem* item = MenuItem({"Orvela", "Imprimer"});
  ASSERT_NE(item, nullptr);
  item->Click();
  ASSERT_EQ(dialogs.size(), 1u) << "the refused command reaches the standard error box";
  EXPECT_EQ(dialogs[0].type, toolkit::mtError);
}

TEST_F(MainWindow, GuideBarItemTogglesTheGuideBar) {
  StartProgram();
  toolkit::TMenuItem* item = MenuItem({"Orvela", "Supprimer la barre des guides"});
  ASSERT_NE(item, nullptr);
  // The bar starts visible, so three clicks give hidden, shown and hidden again.
  for (bool expected : {false, true, false}) {
    item->Click();
    EXPECT_EQ(F()->Panel5->Visible(), expected);
  }
}

TEST_F(MainWindow, SettingsPanelShownByConfigurationTapiHiddenByOkAndCacher) {
  StartProgram();
  // Visibility of the seven settings controls, in a fixed order, so it can be compared with all or
  // none.
  auto shown = [] {
    std::vector<bool> v;
    for (toolkit::TControl* c : std::initializer_list<toolkit::TControl*>{
             F()->ComboBoxDevice, F()->Label4, F()->Panel2, F()->GroupBox1, F()->CheckBox_1,
             F()->CheckBox_2, F()->Button7})
      v.push_back(c->Visible());
    return v;
  };
  const std::vector<bool> all(7, true), none(7, false);
  EXPECT_EQ(shown(), none);
  struct Closer {
    const char* label;
    std::function<void()> close;
  };
  const Closer closers[] = {
      {"OK button", [] { F()->Button7->Click(); }},
      {"Cacher item", [this] { MenuItem({"Orvela", "CTI", "Cacher"})->Click(); }},
  };
  // The panel is opened through Configuration Tapi before each closer, so both ways of hiding it
  // are tested from the same shown state.
  for (const Closer& c : closers) {
    MenuItem({"Orvela", "CTI", "Configuration Tapi"})->Click();
    EXPECT_EQ(shown(), all) << c.label;
    c.close();
    EXPECT_EQ(shown(), none) << c.label;
  }
}

// Each menu path must show a form that was hidden, the caller button must show Form5 again, and
// Quitter must terminate the application and hide the main window.
TEST_F(MainWindow, WindowShortcutsShowTheirWindowsAndQuitterEndsTheProgram) {
  StartProgram();
  struct Shortcut {
    std::vector<std::string> path;
    toolkit::TForm* form;
  };
  const Shortcut shortcuts[] = {
      {{"Orvela", "CTI", "Afficher la fenêtre de l'appelant"}, Form5},
      {{"Orvela", "CTI", "Configuration CSTA"}, Form9},
      {{"Gestion", "Consignes secrétariat"}, Form6},
      {{"Recherche", "Pages Blanches"}, Form7},
      {{"Recherche", "Pages Jaunes"}, Form8},
  };
  for (const Shortcut& s : shortcuts) {
    toolkit::TMenuItem* item = F()->MainMenu1->Items();
    // Walks the captions level by level; when a caption occurs more than once at a level, the
    // later match overwrites the earlier one.
    for (const std::string& c : s.path) {
      toolkit::TMenuItem* next = nullptr;
      for (int i = 0; i < item->Count(); ++i)
        if (item->Items(i)->Caption() == c) next = item->Items(i);
      ASSERT_NE(next, nullptr) << c;
      item = next;
    }
    EXPECT_FALSE(s.form->Visible()) << s.form->Name();
    item->Click();
    EXPECT_TRUE(s.form->Visible()) << s.form->Name();
  }
  // Form5 is hidden again so that the button click has something to show.
  Form5->Hide();
  F()->SpeedButton1->Click();
  EXPECT_TRUE(Form5->Visible()) << "the top bar button shows the caller pop-up too";

  MenuItem({"Orvela", "Quitter"})->Click();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_FALSE(F()->Visible());
}

// The settings file must not exist before Quitter, and afterwards it must hold the box checked
// during the run.
TEST_F(MainWindow, QuitterSavesTheSettingsAfterTheWindowsOwnCloseHandler) {
  StartProgram();
  F()->CheckBox_3->SetChecked(true);
  ASSERT_FALSE(std::filesystem::exists(IniPath()));
  MenuItem({"Orvela", "Quitter"})->Click();
  EXPECT_NE(ReadFile(IniPath()).find("CheckBox_3=1"), std::string::npos);
}

// address is the text expected after the IP label; it is empty for a name that does not resolve.
struct HostCase {
  const char* label;
  const char* host;
  const char* address;
};

class MachineInfo : public NavigatorTest, public ::testing::WithParamInterface<HostCase> {
 protected:
  // Resets the host-name override set by each case before the base class's teardown.
  void TearDown() override {
    platform::SetLocalHostNameOverride("");
    NavigatorTest::TearDown();
  }
};

TEST_P(MachineInfo, ShowsTheNameAndFirstAddressInAnInformationBox) {
  platform::SetLocalHostNameOverride(GetParam().host);
  StartProgram();
  MenuItem({"Orvela", "Infos", "IP - Machine"})->Click();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, toolkit::DialogKind::MessageBox);
  EXPECT_EQ(dialogs[0].type, toolkit::mtInformation);
  EXPECT_EQ(dialogs[0].caption, "Votre adresse IP");
  EXPECT_EQ(dialogs[0].text, std::string("Nom de l'ordinateur : ") + GetParam().host +
                                 "\n\rAdresse IP               : " + GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(Cases, MachineInfo,
                         ::testing::Values(HostCase{"resolves", "localhost", "127.0.0.1"},
                                           HostCase{"numeric", "127.0.0.7", "127.0.0.7"},
                                           HostCase{"does_not_resolve", "poste-inconnu.invalid", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(MainWindow, MachineInfoOfThisComputerNamesItsRealHostName) {
  char name[256] = {};
  // Passing one byte less than the buffer leaves its last byte zero, so name is always terminated.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  StartProgram();
  MenuItem({"Orvela", "Infos", "IP - Machine"})->Click();
  ASSERT_EQ(dialogs.size(), 1u);
  // rfind with position 0 equals 0 only when the text starts with that prefix; the address part is
  // not checked.
  EXPECT_EQ(dialogs[0].text.rfind(std::string("Nom de l'ordinateur : ") + name + "\n\r", 0), 0u)
      << dialogs[0].text;
}

}  // namespace
