// The main window's construction: controls, layout and menus, as its stored description gave them.
#include "navigator/main_window.h"

#include <QObject>
#include <QPixmap>

#include "navigator/mysql_session.h"
#include "navigator/speed_bouton.h"
#include "navigator/svg_edit_ini.h"
#include "telephony/tapi_line.h"

namespace navigator {

using namespace toolkit;

// The destructor clears it only while it still names the window being destroyed.
TForm1* Form1 = nullptr;
// Cleared by main once the message loop has returned.
std::string DialPrefix;
int CtiStopped = 0;
int MainSessionOpen = 0;

namespace {

// Creates a control owned by owner and names it. It gives the control a parent only when one is
// passed; a null parent leaves it unattached. The bounds are set last, after the parent.
template <class T>
T* Make(TComponent* owner, TWinControl* parent, const char* name, int left, int top, int width,
        int height) {
  T* c = new T(owner);
  c->SetName(name);
  if (parent) c->SetParent(parent);
  c->SetBounds(left, top, width, height);
  return c;
}

// Adds bold to whatever style the font already has. A size of 0 keeps the font's size.
void Bold(TControl* c, int size = 0) {
  c->Font().SetStyle(c->Font().Style() | fsBold);
  if (size) c->Font().SetSize(size);
}

}  // namespace

// Every control, menu and component of the main window is built here in code, section by section.
TForm1::TForm1(TComponent* owner) : TForm(owner) {
  SetName("Form1");
  SetCaption("Ostrel");
  SetPosition(poScreenCenter);
  // Client area of 902 by 643; the top bars and the guide buttons are laid out for this 902-pixel
  // width.
  SetClientWidth(902);
  SetClientHeight(643);
  // The window's own handlers are set before its components exist, as loading did: the
  // form-state saver takes over the close event and keeps this one to call first.
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnDestroy = [this](TObject* s) { FormDestroy(s); };

  // The two top bars are built before the left pane and the browser. The top bar is 57 high and
  // the guide bar 24, so what lies under them starts at 81. That is the top given to the pane, the
  // splitter and the browser.
  BuildMenu();
  BuildTopBar();
  BuildGuideBar();

  // A left pane, hidden at first, holding a read-only memo above a 20-pixel strip captioned
  // "Fermer". The memo's 380 plus the strip's 20 fill the pane's 400 pixels.
  Panel6 = Make<TPanel>(this, this, "Panel6", 0, 81, 185, 400);
  Panel6->SetAlign(alLeft);
  Panel6->SetVisible(false);
  Memo1 = Make<TMemo>(this, Panel6, "Memo1", 0, 0, 185, 380);
  Memo1->SetAlign(alClient);
  Memo1->SetReadOnly(true);
  Memo1->SetScrollBars(ssVertical);
  Panel7 = Make<TPanel>(this, Panel6, "Panel7", 0, 380, 185, 20);
  Panel7->SetAlign(alBottom);
  Panel7->SetCaption("Fermer");
  // Sits just right of the 185-pixel pane and starts hidden like it.
  Splitter1 = Make<TSplitter>(this, this, "Splitter1", 185, 81, 3, 400);
  Splitter1->SetAlign(alLeft);
  Splitter1->SetVisible(false);

  // Fills whatever the top bars and the left pane leave.
  WebBrowser1 = Make<TWebBrowser>(this, this, "WebBrowser1", 0, 81, 902, 540);
  WebBrowser1->SetAlign(alClient);

  // Neither of these is aligned. The settings panel keeps its fixed place at 200, 90 and starts
  // hidden.
  BuildSettingsPanel();
  BuildHiddenState();

  // Created as the stored description has it: no device chosen, nothing opened.
  TapiLine1 = Create<telephony::TTapiLine>();
  TapiLine1->SetName("TapiLine1");
  // Digit gathering on this line's calls gets '*' and '#' as its termination digits.
  TapiLine1->CallOptions()->GatherDigits()->SetTerminationDigits("*#");
  SvgEditIni1 = Create<TSvgEditIni>();
  SvgEditIni1->SetName("SvgEditIni1");
  SvgEditIni1->SauveListBox = false;
  ApplicationEvents1 = Create<TApplicationEvents>();
  ApplicationEvents1->SetName("ApplicationEvents1");
  ApplicationEvents1->OnMessage = [this](platform::Message& m, bool& h) { ApplicationEvents1Message(m, h); };

  // A window handle whose message handler ignores every message; the destructor releases it.
  browserWnd_ = platform::AllocateHWnd([](platform::Message&) {});
  // Handlers are attached only after all the controls above are built.
  WatchBrowserKeys();
  WatchPageLoads();
  WireCallHandlers();
  WireDatabaseHandlers();
  WebBrowser1->OnBeforeNavigate2 = [this](TObject* s, const std::string& url, bool& cancel) {
    WebBrowser1BeforeNavigate2(s, url, cancel);
  };
  WireMenuHandlers();
}

TForm1::~TForm1() {
  // Deleted without Free: the destroy handler must not run on a half-destroyed window.
  OnDestroy = nullptr;
  // The filter is deleted and its pointer cleared before the two window handles are released. Each
  // handle is released only when it was allocated.
  delete keyFilter_;
  keyFilter_ = nullptr;
  if (browserWnd_) platform::DeallocateHWnd(browserWnd_);
  if (noticeWnd_) platform::DeallocateHWnd(noticeWnd_);
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildTopBar() {
  // Top bar, 57 high. Its right part is a 130-wide panel for the date picker, at 772 = 902 − 130.
  Panel1 = Make<TPanel>(this, this, "Panel1", 0, 0, 902, 57);
  Panel1->SetAlign(alTop);

  Panel4 = Make<TPanel>(this, Panel1, "Panel4", 772, 0, 130, 57);
  Panel4->SetAlign(alRight);
  DateTimePicker1 = Make<TDateTimePicker>(this, Panel4, "DateTimePicker1", 8, 16, 114, 21);

  Button5 = Make<TButton>(this, Panel1, "Button5", 4, 4, 25, 22);
  Button5->SetCaption("<<");
  Button5->SetHint("Précèdent");
  Button5->SetShowHint(true);
  Button5->OnClick = [this](TObject* s) { Button5Click(s); };
  Button6 = Make<TButton>(this, Panel1, "Button6", 30, 4, 25, 22);
  Button6->SetCaption(">>");
  Button6->SetHint("Suivant");
  Button6->SetShowHint(true);
  Button6->OnClick = [this](TObject* s) { Button6Click(s); };

  // Server address box and its "ok" button. The instructions window builds its page address from
  // this box's text.
  ComboBox_2 = Make<TComboBox>(this, Panel1, "ComboBox_2", 60, 4, 145, 21);
  Button3 = Make<TButton>(this, Panel1, "Button3", 208, 4, 33, 22);
  Button3->SetCaption("ok");
  Button3->OnClick = [this](TObject* s) { Button3Click(s); };

  // A hidden, sorted client list that shows up to 30 entries when dropped down, with "Clients" as
  // its initial text.
  ComboBox1 = Make<TComboBox>(this, Panel1, "ComboBox1", 246, 4, 170, 21);
  ComboBox1->SetSorted(true);
  ComboBox1->SetDropDownCount(30);
  ComboBox1->Font().SetColor(clNavy);
  Bold(ComboBox1);
  ComboBox1->SetText("Clients");
  ComboBox1->SetVisible(false);

  EditCallerIDNumber = Make<TEdit>(this, Panel1, "EditCallerIDNumber", 420, 4, 90, 21);
  Button2 = Make<TButton>(this, Panel1, "Button2", 514, 4, 120, 22);
  Button2->SetCaption("CTI");

  // Two rows, L 1 at y 4 and L 2 at y 30, each a label beside a bold 10-point list box.
  Label2 = Make<TLabel>(this, Panel1, "Label2", 638, 8, 18, 13);
  Label2->SetCaption("L 1");
  ListBox1 = Make<TListBox>(this, Panel1, "ListBox1", 658, 4, 130, 20);
  ListBox1->SetColor(clMoneyGreen);
  Bold(ListBox1, 10);
  Label5 = Make<TLabel>(this, Panel1, "Label5", 638, 34, 18, 13);
  Label5->SetCaption("L 2");
  ListBox2 = Make<TListBox>(this, Panel1, "ListBox2", 658, 30, 130, 20);
  ListBox2->SetColor(RGB(240, 251, 255));
  Bold(ListBox2, 10);

  struct ButtonDef {
    TSpeedButton** field;
    const char* name;
    int left, top, width;
    const char* caption;
    const char* hint;
  };
  // The caller, dialer, guide and stop buttons come first. Then come four 81-wide buttons at 4,
  // 86, 168 and 250, each one pixel apart (4 + 81 = 85).
  const ButtonDef buttons[] = {
      {&SpeedButton1, "SpeedButton1", 420, 30, 23, "", "Voir la fenêtre de l'appelant"},
      {&SpeedButton2, "SpeedButton2", 445, 30, 23, "", "Numéroteur"},
      {&SpeedButton3, "SpeedButton3", 470, 30, 23, "", "Guide"},
      {&SpeedButton4, "SpeedButton4", 495, 30, 23, "X", "Arrêt du CTI"},
      {&SpeedButton5, "SpeedButton5", 4, 30, 81, "Service", ""},
      {&SpeedButton6, "SpeedButton6", 86, 30, 81, "Travail", ""},
      {&SpeedButton7, "SpeedButton7", 168, 30, 81, "Absence", ""},
      {&SpeedButton8, "SpeedButton8", 250, 30, 81, "Retrait", ""},
  };
  for (const ButtonDef& b : buttons) {
    TSpeedButton* s = Make<TSpeedButton>(this, Panel1, b.name, b.left, b.top, b.width, 22);
    s->SetCaption(b.caption);
    // Only entries with a hint show it and are drawn flat. The four captioned buttons without a
    // hint stay raised.
    if (*b.hint) {
      s->SetHint(b.hint);
      s->SetShowHint(true);
      s->SetFlat(true);
    }
    *b.field = s;
  }
  // Flat buttons without caption show their glyph, so they are seen without the pointer on them.
  SpeedButton1->Glyph().SetPixmap(QPixmap(QStringLiteral(":/glyphs/caller.png")));
  SpeedButton2->Glyph().SetPixmap(QPixmap(QStringLiteral(":/glyphs/dialer.png")));
  SpeedButton3->Glyph().SetPixmap(QPixmap(QStringLiteral(":/glyphs/guide.png")));
  // The stop button is marked by its red bold X instead of a glyph.
  SpeedButton4->Font().SetColor(clRed);
  Bold(SpeedButton4);
  SpeedButton1->OnClick = [this](TObject* s) { SpeedButton1Click(s); };
  // Called here, once all eight speed buttons exist.
  WireAgentButtons();
}

void TForm1::BuildGuideBar() {
  // Guide bar under the top bar, 24 high, on the info background.
  Panel5 = Make<TPanel>(this, this, "Panel5", 0, 57, 902, 24);
  Panel5->SetAlign(alTop);
  Panel5->SetColor(clInfoBk);
  TSpeedBouton** fields[] = {&SpeedBouton1, &SpeedBouton2, &SpeedBouton3, &SpeedBouton4,
                             &SpeedBouton5, &SpeedBouton6, &SpeedBouton7, &SpeedBouton8,
                             &SpeedBouton9, &SpeedBouton10};
  // Ten flat bold buttons, 90 pixels apart and 89 wide. The tenth starts at 2 + 9 × 90 = 812 and
  // ends at 901, inside the 902-pixel width.
  for (int i = 0; i < 10; ++i) {
    const std::string name = "SpeedBouton" + std::to_string(i + 1);
    TSpeedBouton* b = Make<TSpeedBouton>(this, Panel5, name.c_str(), 2 + i * 90, 1, 89, 22);
    b->SetFlat(true);
    Bold(b);
    *fields[i] = b;
  }
}

void TForm1::BuildSettingsPanel() {
  // Settings panel, hidden. The device box, the number display group with its first two boxes, and
  // the OK button are also hidden one by one.
  Panel2 = Make<TPanel>(this, this, "Panel2", 200, 90, 400, 410);
  Panel2->SetVisible(false);
  Label4 = Make<TLabel>(this, Panel2, "Label4", 16, 8, 200, 13);
  Label4->SetCaption("Sélectionner votre TSP");
  Label4->SetVisible(false);
  ComboBoxDevice = Make<TComboBox>(this, Panel2, "ComboBoxDevice", 16, 24, 368, 21);
  // A drop-down list, so only listed devices can be chosen. Each change goes to
  // ComboBoxDeviceChange.
  ComboBoxDevice->SetStyle(csDropDownList);
  ComboBoxDevice->SetVisible(false);
  ComboBoxDevice->OnChange = [this](TObject* s) { ComboBoxDeviceChange(s); };

  GroupBox1 = Make<TGroupBox>(this, Panel2, "GroupBox1", 16, 52, 368, 90);
  GroupBox1->SetCaption("Présentation du numéro de :");
  GroupBox1->SetVisible(false);
  CheckBox_1 = Make<TCheckBox>(this, GroupBox1, "CheckBox_1", 12, 20, 340, 17);
  CheckBox_1->SetCaption("Téléphone de l'appelant");
  CheckBox_1->SetVisible(false);
  CheckBox_2 = Make<TCheckBox>(this, GroupBox1, "CheckBox_2", 12, 40, 340, 17);
  CheckBox_2->SetCaption("Téléphone de l'appelé (SDA - PABX)");
  CheckBox_2->SetVisible(false);
  CheckBox_3 = Make<TCheckBox>(this, GroupBox1, "CheckBox_3", 12, 62, 340, 17);
  // Left visible, unlike the two boxes above it, but it sits inside a hidden group.
  CheckBox_3->SetCaption("Accès automatique à la fiche du client");

  GroupBox2 = Make<TGroupBox>(this, Panel2, "GroupBox2", 16, 148, 368, 92);
  GroupBox2->SetCaption("Téléphone de l'appelant");
  CheckBox_4 = Make<TCheckBox>(this, GroupBox2, "CheckBox_4", 12, 20, 340, 17);
  CheckBox_4->SetCaption("Remplir automatiquement la fiche de l'appelant");
  CheckBox_5 = Make<TCheckBox>(this, GroupBox2, "CheckBox_5", 12, 40, 340, 17);
  CheckBox_5->SetCaption("Séparation du numéro");
  Edit_2 = Make<TEdit>(this, GroupBox2, "Edit_2", 12, 62, 25, 21);
  Label_3 = Make<TLabel>(this, GroupBox2, "Label_3", 44, 66, 250, 13);
  Label_3->SetCaption("Indiquer ici le caractère de séparation");

  GroupBox3 = Make<TGroupBox>(this, Panel2, "GroupBox3", 16, 246, 368, 118);
  GroupBox3->SetCaption("Appel sortant");
  code_aff = Make<TCheckBox>(this, GroupBox3, "code_aff", 12, 20, 340, 17);
  code_aff->SetCaption("Ajout du code affaire");
  CheckB_ox1 = Make<TCheckBox>(this, GroupBox3, "CheckB_ox1", 12, 42, 260, 17);
  CheckB_ox1->SetCaption("Ajout du zéro ou autre pour sortir");
  edit_0 = Make<TEdit>(this, GroupBox3, "edit_0", 280, 40, 60, 21);
  // Defaults for the boxes beside the checkboxes on their rows: "0" here and "4530" below.
  edit_0->SetText("0");
  C_heckBox1 = Make<TCheckBox>(this, GroupBox3, "C_heckBox1", 12, 70, 260, 17);
  C_heckBox1->SetCaption("Masquer numéro (appel patient)");
  E_dit9 = Make<TEdit>(this, GroupBox3, "E_dit9", 280, 68, 60, 21);
  E_dit9->SetText("4530");

  LabelLineState = Make<TLabel>(this, Panel2, "LabelLineState", 16, 366, 368, 13);
  LabelLineState->SetCaption("");
  // Hidden OK button; the CTI menu's "Cacher" item runs the same Button7Click.
  Button7 = Make<TButton>(this, Panel2, "Button7", 160, 374, 75, 25);
  Button7->SetCaption("OK");
  Button7->SetVisible(false);
  Button7->OnClick = [this](TObject* s) { Button7Click(s); };
}

void TForm1::BuildHiddenState() {
  struct EditDef {
    TEdit** field;
    const char* name;
    const char* text;
  };
  // Hidden edits that take no typed input. All sit at 0, 0 on the top bar with these initial
  // texts.
  const EditDef edits[] = {
      {&Edit_Url, "Edit_Url", "127.0.0.1"}, {&Edit4, "Edit4", "non"}, {&EditInfo, "EditInfo", ""},
      {&Edit3, "Edit3", ""},                {&Edit5, "Edit5", ""},    {&Edit6, "Edit6", ""},
      {&Edit7, "Edit7", ""},                {&Edit8, "Edit8", ""},
  };
  for (const EditDef& e : edits) {
    TEdit* edit = Make<TEdit>(this, Panel1, e.name, 0, 0, 60, 21);
    edit->SetText(e.text);
    edit->SetVisible(false);
    *e.field = edit;
  }
  Label1 = Make<TLabel>(this, Panel1, "Label1", 0, 0, 60, 13);
  Label1->SetVisible(false);
  TButton** buttons[] = {&Button4, &Button11, &Button12};
  const char* names[] = {"Button4", "Button11", "Button12"};
  // Three hidden buttons, built the same way as the edits.
  for (int i = 0; i < 3; ++i) {
    *buttons[i] = Make<TButton>(this, Panel1, names[i], 0, 0, 60, 22);
    (*buttons[i])->SetVisible(false);
  }
  Memo2 = Make<TMemo>(this, Panel1, "Memo2", 0, 0, 100, 60);
  Memo2->SetVisible(false);
}

void TForm1::BuildMenu() {
  MainMenu1 = Create<TMainMenu>();
  MainMenu1->SetName("MainMenu1");
  // Makes a menu item and names it unless the name is empty. It sets the caption, and the click
  // handler when one is given, then adds the item under parent and returns it.
  auto item = [this](TMenuItem* parent, const char* name, const std::string& caption,
                     std::function<void(TObject*)> click = nullptr) {
    auto* m = Create<TMenuItem>();
    if (*name) m->SetName(name);
    m->SetCaption(caption);
    if (click) m->OnClick = std::move(click);
    parent->Add(m);
    return m;
  };
  // A separator: unnamed, captioned "-", with no handler.
  auto line = [&](TMenuItem* parent) { item(parent, "", "-"); };
  // Turns a TForm1 member handler into a click handler bound to this window.
  auto on = [this](void (TForm1::*h)(TObject*)) {
    return [this, h](TObject* s) { (this->*h)(s); };
  };
  TMenuItem* root = MainMenu1->Items();

  TMenuItem* orvela = item(root, "Orvela1", "Orvela");
  // Items given no handler here get none from this builder.
  item(orvela, "Retourorvela1", "Retour orvela");
  line(orvela);
  TMenuItem* size = item(orvela, "Tailledutexte1", "Taille du texte");
  // The four sizes map to 4 (very large) down to 1 (small).
  item(size, "TrsGrande1", "Très Grande", [this](TObject*) { SetFontSize(4); });
  item(size, "Grande1", "Grande", [this](TObject*) { SetFontSize(3); });
  item(size, "Moyenne1", "Moyenne", [this](TObject*) { SetFontSize(2); });
  item(size, "Petite1", "Petite", [this](TObject*) { SetFontSize(1); });
  item(orvela, "RechercheGoogle1", "Recherche Google");
  item(orvela, "Imprimer1", "Imprimer", on(&TForm1::Imprimer1Click));
  TMenuItem* infos = item(orvela, "Infos1", "Infos");
  item(infos, "IPMachine1", "IP - Machine", on(&TForm1::IPMachine1Click));
  line(infos);
  item(infos, "Redmarrageauto1", "Redémarrage auto");
  item(infos, "Synchronisation1", "Synchronisation");
  line(infos);
  item(infos, "Sauvegarde1", "Sauvegarde");
  // Of all the items, only this one, Dconnexion1 and Cacher1 are kept in fields. Dconnexion1
  // starts disabled and Cacher1 starts hidden.
  Dsactiveleserreursscripts1 = item(orvela, "Dsactiveleserreursscripts1", "Désactive les erreurs scripts",
                                    on(&TForm1::Dsactiveleserreursscripts1Click));
  item(orvela, "Supprimerlabarredesguides1", "Supprimer la barre des guides",
       on(&TForm1::Supprimerlabarredesguides1Click));
  line(orvela);
  item(orvela, "Connexion1", "Connexion");
  Dconnexion1 = item(orvela, "Dconnexion1", "Déconnexion");
  Dconnexion1->SetEnabled(false);
  line(orvela);
  TMenuItem* cti = item(orvela, "CTI1", "CTI");
  Cacher1 = item(cti, "Cacher1", "Cacher", on(&TForm1::Button7Click));
  Cacher1->SetVisible(false);
  item(cti, "ConfigurationTapi1", "Configuration Tapi", on(&TForm1::ConfigurationTapi1Click));
  item(cti, "Afficherlafentredelappelant1", "Afficher la fenêtre de l'appelant",
       on(&TForm1::SpeedButton1Click));
  line(cti);
  item(cti, "Simulerunappel1", "Simuler un appel");
  line(cti);
  item(cti, "ConfigurationCSTA1", "Configuration CSTA", on(&TForm1::ConfigurationCSTA1Click));
  line(orvela);
  item(orvela, "Miseajour1", "Mise à jour");
  item(orvela, "Quitter1", "Quitter", on(&TForm1::Quitter1Click));

  TMenuItem* gestion = item(root, "Gestion1", "Gestion");
  TMenuItem* waiting = item(gestion, "Mouvementsenattentes1", "Mouvements en attentes ");
  item(waiting, "Visites1", "Visites");
  item(waiting, "Messages1", "Messages");
  item(waiting, "Rendezvous1", "Rendez-vous");
  line(gestion);
  item(gestion, "Basepatients1", "Base patients");
  item(gestion, "Recherchedunnom1", "Recherche d'un nom dans les bases clients");
  item(gestion, "Consignessecrtariat1", "Consignes secrétariat", on(&TForm1::Consignessecrtariat1Click));

  TMenuItem* billing = item(root, "Facturation1", "Facturation");
  item(billing, "Clients2", "Clients");
  item(billing, "Collaborateurs1", " + Collaborateurs");
  item(billing, "Dtailcollaborateurs1", "Détail collaborateurs");
  line(billing);
  item(billing, "Itemsdefacturation1", "Items de facturation");
  line(billing);
  item(billing, "Factureserveur1", "Facture serveur");

  TMenuItem* stats = item(root, "Statistique1", "Statistique");
  item(stats, "Tloprateurs1", "Télé-opérateurs");
  item(stats, "Tloprateursfacturs1", "Télé-opérateurs facturés");
  line(stats);
  item(stats, "Heure1", "Heure");
  item(stats, "N2heures1", "2 heures");
  line(stats);
  item(stats, "Mvtsnonfacturs1", "Mvts non facturés");

  TMenuItem* clients = item(root, "Clients1", "Clients");
  item(clients, "Motdepasseclients1", "Mot de passe clients");
  line(clients);
  item(clients, "Crationclients1", "Création clients");
  item(clients, "Suppressionclients1", "Suppression clients");
  line(clients);
  item(clients, "Consignes1", "Consignes");
  item(clients, "Listenoire1", "Liste noire");
  line(clients);
  item(clients, "Orvelaclient1", "Orvela client");
  item(clients, "Guide1", "Guide");

  TMenuItem* misc = item(root, "Divers1", "Divers");
  item(misc, "Identificationdespostes1", "Identification des postes");
  item(misc, "Retourorvela2", "Retour orvela");
  line(misc);
  item(misc, "Aide1", "Aide");
  line(misc);
  item(misc, "Gestiondesannonces1", "Gestion des annonces");
  item(misc, "Supprimerbasesvides1", "Supprimer bases vides");
  line(misc);
  item(misc, "Sauvegarde2", "Sauvegarde");

  TMenuItem* prog = item(root, "Programmation1", "Programmation");
  item(prog, "Fax1", "Fax");
  item(prog, "Faxvide1", "Fax vide");
  item(prog, "Planningdujour1", "Planning du jour");
  item(prog, "Planningdulendemain1", "Planning du lendemain");
  line(prog);
  item(prog, "Evnementgnral1", "Evénement général");
  line(prog);
  item(prog, "Email1", "E-mail");
  item(prog, "Emailimmdiat1", "E-mail immédiat");
  item(prog, "Planningdujour2", "Planning du jour");
  item(prog, "Planningdulendemain2", "Planning du lendemain");
  line(prog);
  item(prog, "Macro1", "Macro");
  item(prog, "Sauvegardeexterne1", "Sauvegarde externe");

  TMenuItem* sends = item(root, "Envois1", "Envois");
  item(sends, "Faxlibre1", "Fax libre");
  item(sends, "Emaillibre1", "E-mail libre");
  item(sends, "SMSlibre1", "SMS libre");
  line(sends);
  item(sends, "Emailtoutclients1", "E-mail tout clients");
  item(sends, "Emailextrieur1", "E-mail extérieur");

  // Four top-level items with no submenu. The first has an empty caption; the three short ones
  // after it have hints naming waiting messages, visits and appointments.
  item(root, "N1", "");
  item(root, "es1", "es.")->SetHint("Messages en attentes");
  item(root, "is1", "is.")->SetHint("Visites en attentes");
  item(root, "dv1", "dv")->SetHint("Rendez-vous en attentes");

  TMenuItem* search = item(root, "Recherche1", "Recherche");
  // The three search entries open Google and the two directory windows through the main window's
  // handlers.
  item(search, "Google2", "Google", on(&TForm1::Google2Click));
  item(search, "PagesBlanches1", "Pages Blanches", on(&TForm1::PagesBlanches1Click));
  item(search, "PagesJaunes1", "Pages Jaunes", on(&TForm1::PagesJaunes1Click));
}

}  // namespace navigator
