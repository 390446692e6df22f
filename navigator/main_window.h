#pragma once
// The navigator's main window: a full-screen frame around the browser that shows the Orvela
// server's pages, with the top bar, the guide bar, the hidden settings panel and the menus.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "navigator/call_on_show.h"
#include "platform/shell/program_names.h"
#include "platform/messages/messages.h"
#include "platform/sync/sync.h"
#include "toolkit/application.h"
#include "toolkit/classes.h"
#include "toolkit/controls.h"
#include "toolkit/extctrls.h"
#include "toolkit/forms.h"
#include "toolkit/menus.h"
#include "toolkit/web/webbrowser.h"

class QObject;
class QWidget;

namespace telephony {
class TTapiCall;
class TTapiLine;
}

namespace navigator {

class MysqlSession;
class TSpeedBouton;
class TSvgEditIni;

// Unit state shared with the other parts of the main window.
extern std::string DialPrefix;  // click-to-dial link prefix, "kalmo:" once the window exists
extern int CtiStopped;          // 1 while incoming-call handling is suspended
extern int MainSessionOpen;     // 1 while the main window's own MySQL session is open

// The placeholder at the top of the TAPI device list.
inline constexpr const char* kTapiPlaceholder = "- Sélectionner votre gestion TAPI -";
// The telephony service could not start, held by another navigator of the same user; or it runs
// without its control socket, which could not be opened.
inline constexpr const char* kTelephonyHeld =
    "Le service de téléphonie ne peut pas démarrer : un autre navigateur de cet utilisateur l'utilise déjà.\r\n"
    "Ce navigateur ne prendra aucun appel.";
std::string TelephonyUnavailableText(const std::string& socket);
// The server's home script, appended to the server address.
// The second line of "Erreur sur appel …" when no call-control connection could take the call.
inline constexpr const char* kNoCstaConnection =
    "Aucune connexion au serveur CSTA : menu « Orvela », « CTI », « Configuration CSTA », bouton « Connexion Poste 1 ».";
inline constexpr const char* kHomeScript = "/cgi-bin/orvela/bon.pl";

// The client a dial is made for: the name its report carries and his business code (empty for a
// client without one; none when it could not be read). Taken once, before the question, so that
// nothing arriving meanwhile (a call, another client's page) mixes two clients in one dial.
struct DialClient {
  std::string name;
  std::optional<std::string> code;
};
// No client is known: the current client's text "non" or empty.
inline bool NoClient(const std::string& client) { return client.empty() || client == "non"; }
// The question of a dial whose client's business code could not be read: the number goes
// without it only when the operator says so.
std::string UnreadCodeQuestion(const std::string& client, const std::string& dial);

// Names of the TAPI line devices of a line component, the index being the device id. Asking
// for the list attaches the line to the TAPI session and starts TAPI.
std::vector<std::string> TapiLineDeviceNames(telephony::TTapiLine& line);

// The client page on a server: "/cgi-bin/orvela/bon.pl?base=" and the client's name, then
// "&keys=" and the key when there is one. Query values go out percent-encoded from their
// Windows-1252 bytes.
std::string ClientPageUrl(const std::string& server, const std::string& client, const std::string& keys = "");
// Characters 1-2, 3-4, 5-6, 7-8 and 9-10 of a number joined by the separator.
std::string GroupCallerNumber(const std::string& number, const std::string& separator);
// A number a look-up may be keyed by: one that holds a digit. Any other (empty, blanks, a
// separator alone) is nobody's number, yet every row whose column is empty would match it.
bool IsLookUpNumber(const std::string& number);
// A called number fit for the direct-dial look-up: digits only, at least one.
bool IsDirectDialNumber(const std::string& number);
// The direct-dial look-up of a called number on session: the number compared as the text the
// column holds (as a number, an empty sda would be every call's to "0", and the index unused).
std::string DirectDialQuery(const MysqlSession& session, const std::string& number);
// The menus: the password some items ask for, the maker's search and help pages (the help page
// without scheme, as the browser completes it) and the sibling tools' file names.
inline constexpr const char* kMenuPassword = "vrok";
inline constexpr const char* kSearchPage = "http://www.orvela.fr/recherche.html";
inline constexpr const char* kHelpPage = "www.orvela.fr/aide.html";
inline constexpr const char* kAutoLogonTool = "autologon";
inline constexpr const char* kSyncTool = "synchro";
inline constexpr const char* kBackupTool = "sauvegarde";
inline constexpr const char* kBillingTool = "factureserveur";
inline constexpr const char* kUpdaterProgram = platform::kUpdaterExe;
inline constexpr const char* kPasswordCaption = "Veuillez entrer le mot de passe";
inline constexpr const char* kPasswordPrompt = "Mot de passe";
inline constexpr const char* kAutoLogonPrompt = "Attention seulement sur Windows NT/2000/XP\rMot de passe";
inline constexpr const char* kWrongPassword = "Le mot de passe n'est pas correct\r         Veuillez le retaper";
// The message shown when a look-up needs the main session and it is not open.
inline constexpr const char* kSelectConnection = "Dans le menu Orvela\r         Sélectionnez connexion";
inline constexpr const char* kEventThreadStopped =
    "La réception des événements téléphoniques s'est interrompue ; elle a été relancée.";

// The field before the (n-1)-th separator (n = 2: the first field); a field counts only when a
// separator follows it. result keeps its value when there is no such field.
void GetField(const std::string& text, char separator, int n, std::string& result);
// A number a dial link may carry: digits only, at most ten of them after the leading zeros.
bool IsDialableNumber(const std::string& number);
// The call report of a placed call; every value goes out percent-encoded.
std::string CallReportUrl(const std::string& server, const std::string& client, const std::string& item,
                          const std::string& number, const std::string& pat, const std::string& id);

class TForm1 : public toolkit::TForm {
 public:
  explicit TForm1(toolkit::TComponent* owner);
  ~TForm1() override;

  // ---- top bar
  toolkit::TPanel* Panel1;
  toolkit::TButton* Button5;  // "<<"
  toolkit::TButton* Button6;  // ">>"
  toolkit::TComboBox* ComboBox_2;  // server address and its history
  toolkit::TButton* Button3;       // "ok"
  toolkit::TComboBox* ComboBox1;   // client list, shown once the main session is open
  toolkit::TEdit* EditCallerIDNumber;
  toolkit::TButton* Button2;  // "CTI"
  toolkit::TLabel* Label2;    // "L 1"
  toolkit::TListBox* ListBox1;
  toolkit::TLabel* Label5;    // "L 2"
  toolkit::TListBox* ListBox2;
  toolkit::TSpeedButton* SpeedButton1;
  toolkit::TSpeedButton* SpeedButton2;
  toolkit::TSpeedButton* SpeedButton3;
  toolkit::TSpeedButton* SpeedButton4;
  toolkit::TSpeedButton* SpeedButton5;
  toolkit::TSpeedButton* SpeedButton6;
  toolkit::TSpeedButton* SpeedButton7;
  toolkit::TSpeedButton* SpeedButton8;
  toolkit::TPanel* Panel4;
  toolkit::TDateTimePicker* DateTimePicker1;
  // ---- guide bar
  toolkit::TPanel* Panel5;
  TSpeedBouton* SpeedBouton1;
  TSpeedBouton* SpeedBouton2;
  TSpeedBouton* SpeedBouton3;
  TSpeedBouton* SpeedBouton4;
  TSpeedBouton* SpeedBouton5;
  TSpeedBouton* SpeedBouton6;
  TSpeedBouton* SpeedBouton7;
  TSpeedBouton* SpeedBouton8;
  TSpeedBouton* SpeedBouton9;
  TSpeedBouton* SpeedBouton10;
  // ---- guide text viewer
  toolkit::TPanel* Panel6;
  toolkit::TMemo* Memo1;
  toolkit::TPanel* Panel7;  // "Fermer"
  toolkit::TSplitter* Splitter1;
  // ---- the browser
  toolkit::TWebBrowser* WebBrowser1;
  // ---- settings panel
  toolkit::TPanel* Panel2;
  toolkit::TLabel* Label4;  // "Sélectionner votre TSP"
  toolkit::TComboBox* ComboBoxDevice;
  toolkit::TGroupBox* GroupBox1;  // "Présentation du numéro de :"
  toolkit::TCheckBox* CheckBox_1;
  toolkit::TCheckBox* CheckBox_2;
  toolkit::TCheckBox* CheckBox_3;
  toolkit::TGroupBox* GroupBox2;  // "Téléphone de l'appelant"
  toolkit::TCheckBox* CheckBox_4;
  toolkit::TCheckBox* CheckBox_5;
  toolkit::TEdit* Edit_2;
  toolkit::TLabel* Label_3;
  toolkit::TGroupBox* GroupBox3;  // "Appel sortant"
  toolkit::TCheckBox* code_aff;
  toolkit::TCheckBox* CheckB_ox1;
  toolkit::TEdit* edit_0;
  toolkit::TCheckBox* C_heckBox1;
  toolkit::TEdit* E_dit9;
  toolkit::TButton* Button7;  // "OK"
  toolkit::TLabel* LabelLineState;  // whether the chosen line takes calls, and why not
  // ---- hidden state
  toolkit::TEdit* Edit_Url;
  toolkit::TEdit* Edit4;  // current client, "non" for none
  toolkit::TLabel* Label1;  // address of the last page loaded
  toolkit::TEdit* EditInfo;
  toolkit::TEdit* Edit3;
  toolkit::TEdit* Edit5;
  toolkit::TEdit* Edit6;
  toolkit::TEdit* Edit7;
  toolkit::TEdit* Edit8;
  toolkit::TButton* Button4;
  toolkit::TButton* Button11;
  toolkit::TButton* Button12;
  toolkit::TMemo* Memo2;
  // ---- components
  telephony::TTapiLine* TapiLine1;
  TSvgEditIni* SvgEditIni1;
  toolkit::TApplicationEvents* ApplicationEvents1;
  toolkit::TMainMenu* MainMenu1;
  // Menu items this window's own behaviour changes.
  toolkit::TMenuItem* Dsactiveleserreursscripts1;
  toolkit::TMenuItem* Dconnexion1;
  toolkit::TMenuItem* Connexion1 = nullptr;
  toolkit::TMenuItem* Cacher1;

  // ---- handlers
  void FormCreate(toolkit::TObject* Sender);
  void FormClose(toolkit::TObject* Sender, toolkit::TCloseAction& Action);
  void FormDestroy(toolkit::TObject* Sender);
  void Button3Click(toolkit::TObject* Sender);
  void Button5Click(toolkit::TObject* Sender);
  void Button6Click(toolkit::TObject* Sender);
  void ApplicationEvents1Message(platform::Message& Msg, bool& Handled);
  void SetFontSize(int level);
  void Imprimer1Click(toolkit::TObject* Sender);
  void Dsactiveleserreursscripts1Click(toolkit::TObject* Sender);
  void Supprimerlabarredesguides1Click(toolkit::TObject* Sender);
  void ConfigurationTapi1Click(toolkit::TObject* Sender);
  void Button7Click(toolkit::TObject* Sender);  // also "Cacher"
  void SpeedButton1Click(toolkit::TObject* Sender);
  void ConfigurationCSTA1Click(toolkit::TObject* Sender);
  void Consignessecrtariat1Click(toolkit::TObject* Sender);
  void PagesBlanches1Click(toolkit::TObject* Sender);
  void PagesJaunes1Click(toolkit::TObject* Sender);
  void Quitter1Click(toolkit::TObject* Sender);
  void IPMachine1Click(toolkit::TObject* Sender);

  // ---- operations other windows call (their behaviour belongs to later work)
  // Runs one dial command (a "kalmo:" link without its prefix): confirm, dial, report, all for
  // the client named (without one, the current client).
  void html_command(const std::string& command);
  void html_command(const std::string& command, const std::string& client);
  // The client named so, with his business code: the current client's own when it was read, else
  // read now (none when it cannot be).
  DialClient ClientToDial(const std::string& name);
  // The client a page named when it finished loading (what the current client became then), for
  // the page's address; a page that has not finished loading names the client of its title now.
  std::string PageClient(const std::string& page, const std::string& titleNow);
  void WebBrowser1BeforeNavigate2(toolkit::TObject* Sender, const std::string& URL, bool& Cancel);
  // One memo line per CR LF, CR or LF ended line of the stream; "0" for an empty stream.
  void LoadMemoFromMemoryStream(toolkit::TCustomMemo* memo, toolkit::TMemoryStream& stream);
  void pop(toolkit::TListBox* list, const std::string& sda);
  // A new call on show, on the line or on an extension: nothing that names the previous client
  // or caller stays (the CTI button, EditInfo, Edit3, the called number, both extensions' lists,
  // the pop-up), and what is still on its way for them is dropped.
  void ForgetClientOnShow();
  // An extension's call (its number in the CSTA window) came or brought another event of its
  // ringing, or ended: which call is on show follows, and the screen with it.
  void ExtensionCallCame(int extension, std::uint64_t call);
  void ExtensionCallEnded(int extension, std::uint64_t call);
  // The screen is that extension call's to write.
  bool ExtensionCallOnShow(int extension, std::uint64_t call) const;
  void ComboBoxDeviceChange(toolkit::TObject* Sender);
  void Google2Click(toolkit::TObject* Sender);  // also "Recherche Google"

  // ---- menus
  // Opens a server script: the server address followed directly by the path.
  void OpenServerScript(const std::string& path);
  // Asks the menu password; a wrong or cancelled answer is reported and gives false.
  bool AskMenuPassword(const std::string& prompt, std::string& typed);
  // Starts a program through the shell; a failed start is reported to the operator.
  void LaunchProgram(platform::HWND parent, const std::string& file, int showCmd);
  void Redmarrageauto1Click(toolkit::TObject* Sender);
  void Synchronisation1Click(toolkit::TObject* Sender);
  void Sauvegarde1Click(toolkit::TObject* Sender);     // "Infos" / "Sauvegarde"
  void Factureserveur1Click(toolkit::TObject* Sender);
  void Miseajour1Click(toolkit::TObject* Sender);
  void Motdepasseclients1Click(toolkit::TObject* Sender);
  void Suppressionclients1Click(toolkit::TObject* Sender);
  void Identificationdespostes1Click(toolkit::TObject* Sender);
  void Sauvegardeexterne1Click(toolkit::TObject* Sender);
  void Sauvegarde2Click(toolkit::TObject* Sender);     // "Divers" / "Sauvegarde"
  void Aide1Click(toolkit::TObject* Sender);

  // ---- incoming calls
  void TapiLine1CallState(telephony::TTapiLine* Sender, telephony::TTapiCall* Call, platform::DWORD CallState);
  void TapiLine1CallerID(telephony::TTapiLine* Sender, telephony::TTapiCall* Call);
  void TapiLine1CalledID(telephony::TTapiLine* Sender, telephony::TTapiCall* Call);
  void TapiLine1CallEnd(telephony::TTapiLine* Sender, telephony::TTapiCall* Call);
  void TapiLine1DeviceState(toolkit::TObject* Sender, platform::DWORD State, platform::DWORD Detail1,
                            platform::DWORD Detail2);
  // The line call the operator is dealing with: the one on show, while it has not ended; with no
  // call on show, the line's only call that has not ended; null otherwise (another path's call
  // is on show, or several calls and none shown).
  telephony::TTapiCall* OperatorCall();
  // Shows whether the chosen line takes calls in the settings panel (as reported by a device
  // state, else as the SIP line says, else in service); with tell, a change is also told to the
  // operator.
  void ShowLineState(bool tell, std::optional<bool> reported);
  void Button4Click(toolkit::TObject* Sender);  // direct-dial look-up
  void Button2Click(toolkit::TObject* Sender);  // "CTI": the called client's page
  void SpeedButton4Click(toolkit::TObject* Sender);
  void Simulerunappel1Click(toolkit::TObject* Sender);

  // ---- agent-state buttons
  void SpeedButton5Click(toolkit::TObject* Sender);  // "Service"
  void SpeedButton6Click(toolkit::TObject* Sender);  // "Travail"
  void SpeedButton7Click(toolkit::TObject* Sender);  // "Absence"
  void SpeedButton8Click(toolkit::TObject* Sender);  // "Retrait"
  // Appends the command line to the state's command file; failures raise EInOutError.
  void WriteAgentStateFile(const std::string& state);
  // The path of a shell special folder, without a trailing '/'; empty for one we do not know.
  std::string GetSpecialFolder(int csidl);

  // ---- database features and page hooks
  void Connexion1Click(toolkit::TObject* Sender);
  void Dconnexion1Click(toolkit::TObject* Sender);
  void listeboxClick(toolkit::TObject* Sender);
  void Button11Click(toolkit::TObject* Sender);  // page-title read
  void Button12Click(toolkit::TObject* Sender);  // business code
  void Edit4Change(toolkit::TObject* Sender);
  void SpeedBouton1Mouseover(toolkit::TObject* Sender) { GuideButtonClick(0); }
  void SpeedBouton2Mouseover(toolkit::TObject* Sender) { GuideButtonClick(1); }
  void SpeedBouton3Mouseover(toolkit::TObject* Sender) { GuideButtonClick(2); }
  void SpeedBouton4Mouseover(toolkit::TObject* Sender) { GuideButtonClick(3); }
  void SpeedBouton5Mouseover(toolkit::TObject* Sender) { GuideButtonClick(4); }
  void SpeedBouton6Mouseover(toolkit::TObject* Sender) { GuideButtonClick(5); }
  void SpeedBouton7Mouseover(toolkit::TObject* Sender) { GuideButtonClick(6); }
  void SpeedBouton8Mouseover(toolkit::TObject* Sender) { GuideButtonClick(7); }
  void SpeedBouton9Mouseover(toolkit::TObject* Sender) { GuideButtonClick(8); }
  void SpeedBouton10Mouseover(toolkit::TObject* Sender) { GuideButtonClick(9); }
  void Panel7Click(toolkit::TObject* Sender);
  // Puts a guide title on a guide-bar button: the caption holds it with each quote written
  // \', the button shows it as stored (cut to fit) with the whole title as its tooltip.
  void ShowGuideTitle(TSpeedBouton* button, const std::string& title);
  // Shows or hides the guide text panel together with the splitter that resizes it.
  void ShowGuideText(bool visible);
  void DateTimePicker1CloseUp(toolkit::TObject* Sender);
  void WebBrowser1DocumentComplete(toolkit::TObject* Sender, const std::string& URL);
  void WebBrowser1NavigateComplete2(toolkit::TObject* Sender, const std::string& URL);
  void ListBox1Click(toolkit::TObject* Sender);
  void ListBox2Click(toolkit::TObject* Sender);
  void SpeedButton3Click(toolkit::TObject* Sender);  // "Guide"
  void SpeedButton2Click(toolkit::TObject* Sender);  // "Numéroteur"
  static std::string ComboCurrentItem(toolkit::TComboBox* combo);
  MysqlSession* Session() const { return MainSession.get(); }
  // The call has been hung up or dropped: when it is the one on show, its look-ups end.
  void CallCleared(std::uintptr_t call);

  // The handle that keystrokes for the browser carry through the message hook.
  platform::HWND BrowserHandle() const { return browserWnd_; }
  // The text "IP - Machine" shows for a host name and its address.
  static std::string MachineInfoText(const std::string& host, const std::string& address);

 private:
  void BuildTopBar();
  void BuildGuideBar();
  void BuildSettingsPanel();
  void BuildHiddenState();
  void BuildMenu();
  void SetSettingsPanelVisible(bool v);
  void WatchBrowserKeys();
  void WireCallHandlers();
  void WireAgentButtons();
  void AgentButtonClick(toolkit::TSpeedButton* pressed, const std::string& state);
  void WireDatabaseHandlers();
  void WireMenuHandlers();
  void ShowCallerInfo(telephony::TTapiCall* Call);
  // An event of a line call (its state; 0 for a party id): which call is on show follows, and
  // the call on show is shown again.
  void LineCallEvent(telephony::TTapiCall* Call, platform::DWORD CallState, bool calledId);
  void GuideButtonClick(int index);
  void ExtensionListClick(toolkit::TListBox* list, const char* cstaEdit);
  // Guide titles as the database holds them, beside the captions that show them.
  std::string guideTitles_[10];
  // The last direct-dial look-up found a client (so EditInfo names the client called).
  bool directDialFound_ = false;
  // The call whose direct-dial number is being looked up, and the last call for which the
  // look-up asked for a connection (0: none).
  std::uintptr_t lookUpCall_ = 0;
  std::uintptr_t connectionBoxCall_ = 0;
  // Which call, of the line's and the extensions', the screen shows.
  CallOnShow onShow_;
  // Writes the screen for the call now on show (after a shift to it).
  void ShowCallOnShow();
  void Shifted(CallOnShow::Shift shift);
  bool LineCallOnShow(std::uintptr_t call) const { return onShow_.IsOnShow({CallPath::Line, call}); }
  // The pages the browser loads, against the call on show. Which call's arrival was on show when
  // the page loading now was asked for (its main frame's load began): kMixedAsk when it was
  // asked for again under another call before the first had loaded.
  static constexpr std::uint64_t kMixedAsk = ~std::uint64_t(0);
  struct PageAsk {
    std::uint64_t call = 0;
    bool loading = false;  // between a load's start and its finish
    bool seen = false;     // a load began since the last document completed
  } pageAsk_;
  // The client page the program opened for a line call's arrival (0: none, or the browser moved
  // or the operator touched the page since), its address, and the loads begun since it was asked.
  struct ProgramPage {
    std::uint64_t call = 0;
    std::string key;
    int starts = 0;
  } clientPage_;
  void WatchPageLoads();
  // A document completed: the arrival of the call on show when it was asked for; none when no
  // load began since the last document or it was asked for under two calls.
  std::optional<std::uint64_t> TakePageAsk();
  // The operator's key or click in the page: it is his, whoever's it was.
  void PageTouched() { clientPage_.call = 0; }
  // The browser shows, or is loading, the client page the program opened for a call, untouched.
  bool ProgramPageUntouched();
  // Opens the line call's client page (EditInfo's) when it may open now (CallOnShow::TakePage).
  void OpenCallClientPage(std::uintptr_t call);
  // The line's state as last told: 0 unknown, 1 in service, 2 out of service.
  int lineStateTold_ = 0;
  // The direct-dial look-up under way (bumped for each): a late answer for an earlier one is
  // dropped. Whether the page of the client found may follow when the answer comes late.
  unsigned directDialLookUp_ = 0;
  bool directDialPageWanted_ = false;
  // The connected session lost its server: the operator has been told, once for this outage.
  bool outageNoticed_ = false;
  platform::HWND noticeWnd_ = nullptr;
  void NoteDatabaseOutage(bool lost);
  // Edit8 holds the business code read for the current client (empty: he has none).
  bool businessCodeRead_ = false;
  // The business code of client from the main session: none when it could not be read.
  std::optional<std::string> ReadBusinessCode(const std::string& client);
  // The clients the last pages named when they finished loading, the newest last.
  struct PageClientNote {
    std::string page;
    std::string client;
  };
  std::vector<PageClientNote> pageClients_;
  void NotePageClient(const std::string& page);
  // The main session can answer; otherwise the operator is told (once per outage).
  bool MainDatabaseReady();
  // The session is open (else the "Dans le menu Orvela" message), the server not asked.
  bool MainSessionReady();
  void ForgetDirectDialClient();
  // The main session's answers: what the server's state is, and which answers still apply.
  void WatchMainSessionAnswers();
  // The call has not ended (it is still among the line's calls and never disconnected).
  bool CallGoesOn(std::uintptr_t call);
  bool BrowserKeyEvent(QObject* watched, void* event);

  std::unique_ptr<MysqlSession> MainSession;
  // The engine's input widget, found once and kept for keystroke handling.
  QPointer<QWidget> BrowserInPlaceObject;
  platform::HWND browserWnd_ = nullptr;
  QObject* keyFilter_ = nullptr;
};

extern TForm1* Form1;

}  // namespace navigator
