// The menus: server scripts opened in the browser, the password-protected items, the sibling
// tools and the updater.
#include <cstdint>
#include <string>
#include <utility>

#include "navigator/main_window.h"
#include "navigator/query_encoding.h"
#include "platform/shell/shell.h"
#include "toolkit/dialogs.h"
#include "toolkit/sysutils.h"

namespace navigator {

using namespace toolkit;

namespace {

// Compares every character whatever the first difference, so the time taken says nothing of
// how much of the password was right.
bool SamePassword(const std::string& typed, const std::string& expected) {
  // Texts of different lengths start with diff at 1, so they can never match even when one is a
  // prefix of the other. For example, typed "abc" against expected "ab" gives false before any
  // character is looked at.
  unsigned diff = typed.size() == expected.size() ? 0u : 1u;
  // The loop runs over the typed length. Positions past the end of expected are XORed with 0, so
  // any extra typed character is still visited and its bits still count.
  for (size_t i = 0; i < typed.size(); ++i)
    diff |= static_cast<unsigned char>(typed[i]) ^
            static_cast<unsigned char>(i < expected.size() ? expected[i] : 0);
  // Any bit set by the length check or by any position makes the result false. An empty typed text
  // matches only an empty expected one.
  return diff == 0;
}

// Items that only open a script.
const std::pair<const char*, const char*> kScriptItems[] = {
    {"Retourorvela1", "/cgi-bin/orvela/bon.pl"},
    {"Visites1", "/cgi-bin/orvela/attentet.pl?nrv=vi"},
    {"Messages1", "/cgi-bin/orvela/attentet.pl?nrv=message"},
    {"Rendezvous1", "/cgi-bin/orvela/attentet.pl?nrv=rv"},
    {"Basepatients1", "/cgi-bin/orvela/pat.pl"},
    {"Recherchedunnom1", "/cgi-bin/orvela/recherche.pl"},
    {"Clients2", "/cgi-bin/orvela/facture.pl"},
    {"Collaborateurs1", "/cgi-bin/orvela/factureco.pl"},
    {"Dtailcollaborateurs1", "/cgi-bin/orvela/facturecodic.pl"},
    {"Itemsdefacturation1", "/cgi-bin/orvela/item.pl"},
    {"Tloprateurs1", "/cgi-bin/orvela/ss.pl"},
    {"Tloprateursfacturs1", "/cgi-bin/orvela/ss1.pl"},
    {"Heure1", "/cgi-bin/orvela/sshh.pl"},
    {"N2heures1", "/cgi-bin/orvela/ssh.pl"},
    {"Mvtsnonfacturs1", "/cgi-bin/orvela/factures.pl"},
    {"Crationclients1", "/cgi-bin/orvela/client.pl"},
    {"Consignes1", "/cgi-bin/orvela/cons.pl"},
    {"Listenoire1", "/cgi-bin/orvela/noir.pl"},
    {"Orvelaclient1", "/cgi-bin/clients/bon1.pl"},
    {"Guide1", "/cgi-bin/orvela/guidem.pl"},
    {"Retourorvela2", "/cgi-bin/orvela/bon.pl"},
    {"Gestiondesannonces1", "/cgi-bin/aannonce/recevoir.pl"},
    {"Supprimerbasesvides1", "/cgi-bin/orvela/supp.pl"},
    {"Fax1", "/cgi-bin/orvela/fax.pl"},
    {"Faxvide1", "/cgi-bin/orvela/faxp.pl"},
    {"Planningdujour1", "/cgi-bin/orvela/faxj.pl"},
    {"Planningdulendemain1", "/cgi-bin/orvela/faxjj.pl"},
    {"Evnementgnral1", "/cgi-bin/orvela/evennement.pl"},
    {"Email1", "/cgi-bin/orvela/mail.pl"},
    {"Emailimmdiat1", "/cgi-bin/orvela/mailtout.pl"},
    {"Planningdujour2", "/cgi-bin/orvela/mailj.pl"},
    {"Planningdulendemain2", "/cgi-bin/orvela/mailjj.pl"},
    {"Macro1", "/cgi-bin/orvela/macro.pl"},
    {"Faxlibre1", "/cgi-bin/orvela/enfax.pl"},
    {"Emaillibre1", "/cgi-bin/orvela/enemail.pl"},
    {"SMSlibre1", "/cgi-bin/orvela/smsenv.pl"},
    {"Emailtoutclients1", "/cgi-bin/orvela/enemailt.pl"},
    {"Emailextrieur1", "/cgi-bin/orvela/crypt.pl"},
    {"es1", "/cgi-bin/orvela/attentet.pl?nrv=message"},
    {"is1", "/cgi-bin/orvela/attentet.pl?nrv=vi"},
    {"dv1", "/cgi-bin/orvela/attentet.pl?nrv=rv"},
};

}  // namespace

// Each menu item is found by its component name. A name the form does not hold gives a null cast
// and is simply left unwired, so removing an item from the menu needs no change here.
void TForm1::WireMenuHandlers() {
  auto wire = [this](const char* name, std::function<void(TObject*)> click) {
    if (auto* item = dynamic_cast<TMenuItem*>(FindComponent(name))) item->OnClick = std::move(click);
  };
  // The path is copied into a std::string captured by value, so each item's handler keeps its own
  // script even after the loop has moved on.
  for (const auto& [name, path] : kScriptItems) {
    const std::string script = path;
    wire(name, [this, script](TObject*) { OpenServerScript(script); });
  }
  // Turns a member-function pointer into a click handler bound to this window, so every named item
  // below shares the same wiring path as the script items.
  auto on = [this](void (TForm1::*h)(TObject*)) { return [this, h](TObject* s) { (this->*h)(s); }; };
  wire("RechercheGoogle1", on(&TForm1::Google2Click));
  wire("Redmarrageauto1", on(&TForm1::Redmarrageauto1Click));
  wire("Synchronisation1", on(&TForm1::Synchronisation1Click));
  wire("Sauvegarde1", on(&TForm1::Sauvegarde1Click));
  wire("Factureserveur1", on(&TForm1::Factureserveur1Click));
  wire("Miseajour1", on(&TForm1::Miseajour1Click));
  wire("Motdepasseclients1", on(&TForm1::Motdepasseclients1Click));
  wire("Suppressionclients1", on(&TForm1::Suppressionclients1Click));
  wire("Identificationdespostes1", on(&TForm1::Identificationdespostes1Click));
  wire("Sauvegardeexterne1", on(&TForm1::Sauvegardeexterne1Click));
  wire("Sauvegarde2", on(&TForm1::Sauvegarde2Click));
  wire("Aide1", on(&TForm1::Aide1Click));
}

void TForm1::OpenServerScript(const std::string& path) { WebBrowser1->Navigate(ComboBox_2->Text() + path); }

// The typed text is handed back through the out parameter whether or not it matches. Callers act
// on it only when true is returned.
bool TForm1::AskMenuPassword(const std::string& prompt, std::string& typed) {
  typed = InputBox(kPasswordCaption, prompt, "");
  if (SamePassword(typed, kMenuPassword)) return true;
  ShowMessage(kWrongPassword);
  return false;
}

// A launch result of 32 or less is taken as failure and reported in an error box. Any other result
// is left without a message.
void TForm1::LaunchProgram(platform::HWND parent, const std::string& file, int showCmd) {
  // The shell here shows nothing itself: say so rather than leave the operator waiting.
  if (platform::ShellExecute(parent, "open", file, "", "", showCmd) <= 32)
    MessageDlg("Impossible de lancer " + file, mtError, {mbOK});
}

// Both open fixed pages in the browser, independent of the server chosen in the combo box.
void TForm1::Google2Click(TObject* Sender) { WebBrowser1->Navigate(kSearchPage); }
void TForm1::Aide1Click(TObject* Sender) { WebBrowser1->Navigate(kHelpPage); }

// The auto-logon tool starts only after the menu password matches. A wrong one has already been
// told by AskMenuPassword.
void TForm1::Redmarrageauto1Click(TObject* Sender) {
  std::string typed;
  if (AskMenuPassword(kAutoLogonPrompt, typed))
    LaunchProgram(platform::GetDesktopWindow(), kAutoLogonTool, platform::SW_SHOWNORMAL);
}

// Launched with no password, owned by the desktop window and shown normally.
void TForm1::Synchronisation1Click(TObject* Sender) {
  LaunchProgram(platform::GetDesktopWindow(), kSyncTool, platform::SW_SHOWNORMAL);
}

void TForm1::Sauvegarde1Click(TObject* Sender) {
  LaunchProgram(platform::GetDesktopWindow(), kBackupTool, platform::SW_SHOWNORMAL);
}

// The billing tool is looked for in the program's own folder, unlike the sync and backup tools,
// whose names go to the shell unchanged.
void TForm1::Factureserveur1Click(TObject* Sender) {
  LaunchProgram(platform::GetDesktopWindow(), ProgramFolder() + kBillingTool, platform::SW_SHOWNORMAL);
}

// The updater stops this program and starts it again once done, so no waiting here.
void TForm1::Miseajour1Click(TObject* Sender) {
  LaunchProgram(nullptr, ProgramFolder() + kUpdaterProgram, platform::SW_SHOW);
}

// The password that matched locally is also sent, query-encoded, to the server script. The server
// therefore receives exactly what the operator typed.
void TForm1::Motdepasseclients1Click(TObject* Sender) {
  std::string typed;
  if (AskMenuPassword(kPasswordPrompt, typed)) OpenServerScript("/cgi-bin/orvela/acces.pl?pass=" + EncodeQueryValue(typed));
}

void TForm1::Suppressionclients1Click(TObject* Sender) {
  std::string typed;
  if (AskMenuPassword(kPasswordPrompt, typed)) OpenServerScript("/cgi-bin/orvela/accesc.pl?pass=" + EncodeQueryValue(typed));
}

void TForm1::Identificationdespostes1Click(TObject* Sender) {
  std::string typed;
  if (AskMenuPassword(kPasswordPrompt, typed)) OpenServerScript("/cgi-bin/orvela/secret.pl?pass=" + EncodeQueryValue(typed));
}

// The password gates the item here, but the script is opened without it.
void TForm1::Sauvegardeexterne1Click(TObject* Sender) {
  std::string typed;
  if (AskMenuPassword(kPasswordPrompt, typed)) OpenServerScript("/cgi-bin/orvela/sauvext.pl");
}

// The only item here guarded by a yes/no confirmation instead of the password. Answering no leaves
// the browser where it was.
void TForm1::Sauvegarde2Click(TObject* Sender) {
  if (MessageDlg("Voulez vous sauvegarder maintenant ?", mtConfirmation, {mbYes, mbNo}) == mrYes)
    OpenServerScript("/cgi-bin/orvela/sauvemenu.pl");
}

}  // namespace navigator
