#include "updater/update_window.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <vector>

#include <QPainter>
#include <QPixmap>

#include "platform/shell/shell.h"
#include "toolkit/application.h"
#include "toolkit/codepage.h"
#include "toolkit/dialogs.h"
#include "toolkit/memo_text.h"
#include "updater/staged_install.h"
#include "zip/exceptions.h"

#ifndef UPDATE_HOST
#define UPDATE_HOST "127.0.0.2"
#endif

namespace updater {

using namespace toolkit;

std::string UpdateHost = UPDATE_HOST;
std::string NavigatorExe = kNavigatorExe;
TForm1* Form1 = nullptr;

namespace {

constexpr const char* kCR = "\r";

// The update server's address: "https://host[:port]" is reached over TLS, a bare host over
// plain http.
std::string ServerUrl(const std::string& host) {
  std::string url = host.find("://") == std::string::npos ? "http://" + host : host;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// A simple picture for the image and the glyphs: a green downward arrow on a light disc.
QPixmap ArrowPicture(int w, int h) {
  QPixmap p(w, h);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(QColor(230, 240, 220));
  g.setPen(Qt::NoPen);
  g.drawEllipse(1, 1, w - 2, h - 2);
  g.setBrush(QColor(60, 140, 40));
  const QPointF arrow[] = {{w * 0.4, h * 0.2}, {w * 0.6, h * 0.2}, {w * 0.6, h * 0.5}, {w * 0.75, h * 0.5},
                           {w * 0.5, h * 0.8}, {w * 0.25, h * 0.5}, {w * 0.4, h * 0.5}};
  g.drawPolygon(arrow, 7);
  return p;
}

// The downloaded archive's file, which remembers when the disk had no room for a write.
class TDownloadStream : public TFileStream {
 public:
  using TFileStream::TFileStream;
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    errno = 0;
    const std::int64_t done = TFileStream::Write(buffer, count);
    if (done < count && (errno == ENOSPC || errno == EDQUOT)) diskFull = true;
    return done;
  }
  bool diskFull = false;
};
// The button's glyph: two images side by side, the arrow and its disabled look.
QPixmap ButtonGlyph() {
  const QPixmap arrow = ArrowPicture(16, 16);
  QPixmap pair(32, 16);
  pair.fill(Qt::transparent);
  QPainter g(&pair);
  g.drawPixmap(0, 0, arrow);
  g.setOpacity(0.35);
  g.drawPixmap(16, 0, arrow);
  return pair;
}

}  // namespace

// --- process stop ------------------------------------------------------------------------------

namespace {

// Handles on the running navigators of this user started from the program folder's file name:
// the real program path and the user decide, never the name alone, so another operator's
// navigator, or one of another folder, is never touched.
std::vector<platform::HANDLE> OpenOwnNavigators(const std::string& name) {
  std::vector<platform::HANDLE> out;
  const std::string program = platform::ProgramRealPath(ProgramFolder() + name);
  const std::string fileName = ExtractFileName(program);
  platform::HANDLE snapshot = platform::CreateToolhelp32Snapshot(platform::TH32CS_SNAPPROCESS, 0);
  if (snapshot == platform::INVALID_HANDLE_VALUE) return out;
  platform::PROCESSENTRY32 entry{};
  entry.dwSize = 296;
  for (platform::BOOL more = platform::Process32First(snapshot, &entry); more;
       more = platform::Process32Next(snapshot, &entry)) {
    if (fileName != entry.szExeFile) continue;
    platform::HANDLE process = platform::OpenProcess(platform::PROCESS_TERMINATE, 0, entry.th32ProcessID);
    if (!process) continue;  // gone, or another user's
    platform::DWORD user = 0;
    // Looked at through the handle: the id cannot have passed to another process meanwhile.
    if (platform::GetProcessUser(process, user) && user == platform::CurrentUser() &&
        platform::QueryFullProcessImageName(process) == program)
      out.push_back(process);
    else
      platform::CloseHandle(process);
  }
  platform::CloseHandle(snapshot);
  return out;
}

}  // namespace

bool KillProcessByName(const std::string& name) {
  const std::vector<platform::HANDLE> running = OpenOwnNavigators(name);
  // Asked first, as the operator's "Quitter" would: the lines are closed and the settings saved.
  for (platform::HANDLE process : running) platform::AskProcessToQuit(process);
  const platform::DWORD start = platform::GetTickCount();
  bool allGone = true;
  for (platform::HANDLE process : running) {
    const platform::DWORD spent = platform::TicksSince(start, platform::GetTickCount());
    const int left = spent >= platform::DWORD(kQuitGraceMs) ? 0 : kQuitGraceMs - static_cast<int>(spent);
    if (platform::WaitForProcess(process, left) != platform::WaitResult::Object0) {
      platform::TerminateProcess(process, 0);
      // Its files are replaced next: they must no longer be in use.
      if (platform::WaitForProcess(process, kKillWaitMs) != platform::WaitResult::Object0) allGone = false;
    }
    platform::CloseHandle(process);
  }
  return allGone;
}

bool ProcessRunning(const std::string& name) {
  const std::vector<platform::HANDLE> running = OpenOwnNavigators(name);
  for (platform::HANDLE process : running) platform::CloseHandle(process);
  return !running.empty();
}

// --- memo ------------------------------------------------------------------------------------

void LoadMemoFromMemoryStream(TCustomMemo* memo, TMemoryStream& stream) {
  toolkit::LoadMemoFromWin1252(memo, stream);
}

// --- window ----------------------------------------------------------------------------------

TForm1::TForm1(TComponent* owner) : TForm(owner) {
  SetName("Form1");
  SetCaption("Mise à jour");
  SetClientWidth(390);
  SetClientHeight(153);
  SetPosition(poDesktopCenter);
  SetBorderStyle(bsSingle);

  Label2 = new TLabel(this);
  Label2->SetName("Label2");
  Label2->SetBounds(8, 8, 300, 22);
  Label2->Font().SetName("Verdana");
  Label2->Font().SetHeight(17);
  Label2->Font().SetColor(clOlive);
  Label2->SetCaption("Mise à jour ");

  Label1 = new TLabel(this);
  Label1->SetName("Label1");
  Label1->SetBounds(8, 40, 310, 40);
  Label1->SetWordWrap(true);

  Image1 = new TImage(this);
  Image1->SetName("Image1");
  Image1->SetBounds(333, 8, 49, 57);
  Image1->SetTransparent(true);
  Image1->Picture().SetPixmap(ArrowPicture(49, 57));

  ProgressBar = new TProgressBar(this);
  ProgressBar->SetName("ProgressBar");
  ProgressBar->SetBounds(8, 88, 374, 16);

  BitBtn1 = new TBitBtn(this);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetBounds(8, 116, 110, 28);
  BitBtn1->SetCaption("Mise à jour");
  BitBtn1->Glyph().SetPixmap(ButtonGlyph());
  BitBtn1->SetNumGlyphs(2);
  BitBtn1->SetShowHint(true);
  BitBtn1->OnClick = [this](TObject* s) { BitBtn1Click(s); };

  BitBtn2 = new TBitBtn(this);
  BitBtn2->SetName("BitBtn2");
  BitBtn2->SetBounds(272, 116, 110, 28);
  BitBtn2->SetCaption("Quitter");
  BitBtn2->OnClick = [this](TObject* s) { BitBtn2Click(s); };

  Memo1 = new TMemo(this);
  Memo1->SetName("Memo1");
  Memo1->SetVisible(false);
  Label3 = new TLabel(this);
  Label3->SetName("Label3");
  Label3->SetVisible(false);
  Button2 = new TButton(this);
  Button2->SetName("Button2");
  Button2->SetCaption("Voir date de l'exe");
  Button2->SetVisible(false);
  Button2->OnClick = [this](TObject* s) { Button2Click(s); };
  Button3 = new TButton(this);
  Button3->SetName("Button3");
  Button3->SetVisible(false);
  Button3->OnClick = [this](TObject* s) { Button3Click(s); };
  Button5 = new TButton(this);
  Button5->SetName("Button5");
  Button5->SetCaption("html");
  Button5->SetVisible(false);
  Button5->OnClick = [this](TObject* s) { Button5Click(s); };

  BlockingHttp1 = new TBlockingHttp(this);
  BlockingHttp1->SetName("BlockingHttp1");
  BlockingHttp1->SetUserAgent("Mozilla/3.0 (compatible)");
  BlockingHttp1->SetAccept("text/html, */*");
  BlockingHttp1->SetAllowCookies(true);
  BlockingHttp1->SetReadTimeout(0);
  // A server that stops or drips must not hold the update for ever: 10 s to connect, the
  // archive at 1 KiB/s at least over every 30 s, and 10 minutes in all.
  BlockingHttp1->SetConnectTimeout(10000);
  BlockingHttp1->SetLowSpeedLimit(1024);
  BlockingHttp1->SetLowSpeedTime(30000);
  BlockingHttp1->SetTimeout(600000);
  BlockingHttp1->SetHandleRedirects(false);
  BlockingHttp1->OnWorkBegin = [this](TObject* s, TWorkMode m, std::int64_t n) { BlockingHttp1WorkBegin(s, m, n); };
  BlockingHttp1->OnWork = [this](TObject* s, TWorkMode m, std::int64_t n) { BlockingHttp1Work(s, m, n); };
  BlockingHttp1->OnWorkEnd = [this](TObject* s, TWorkMode m) { BlockingHttp1WorkEnd(s, m); };

  AntiFreeze1 = new TAntiFreeze(this);
  AntiFreeze1->SetName("AntiFreeze1");

  ZipArchiver1 = new TUpdateArchiver(this);
  ZipArchiver1->SetName("ZipArchiver1");
  ZipArchiver1->ExtractCorruptedFiles = false;
  ZipArchiver1->SetCompressionLevel(zip::clFastest);
  ZipArchiver1->SetCompressionMode(1);
  ZipArchiver1->SetSpanningMode(zip::smNone);
  ZipArchiver1->SpanningOptions().AdvancedNaming = true;
  ZipArchiver1->SpanningOptions().VolumeSize = zip::vsAutoDetect;
  ZipArchiver1->Options().FlushBuffers = true;
  ZipArchiver1->Options().OEMFileNames = true;
  ZipArchiver1->SetInMemory(false);
  ZipArchiver1->SetZip64Mode(zip::zmDisabled);
  ZipArchiver1->OnFileProgress = [this](zip::TZipBaseArchiver* s, const std::string& f, double p,
                                        zip::TZipProcessOperation o, zip::TZipProgressPhase ph, bool& c) {
    ZipArchiver1FileProgress(s, f, p, o, ph, c);
  };

  OnCreate = [this](TObject* s) { FormCreate(s); };
}

std::string TForm1::StartText() const {
  return "Pour rechercher une nouvelle version de " + ProgramName + kCR +
         "Veuillez cliquer sur le bouton \"Mise à jour\".";
}

std::string TForm1::MissingExeText() const {
  return std::string("La mise à jour, ne trouve pas le fichier d'origine") + kCR + ExeName + " sur votre ordinateur.";
}

std::string TForm1::NotRestartedText() const { return ProgramName + " n'a pas pu être redémarré."; }

std::string TForm1::NotStoppedText() const {
  return ProgramName + " n'a pas pu être arrêté : la mise à jour n'a pas été installée.";
}

std::string TForm1::UnreachableText() const {
  return "Le serveur de mise à jour de " + ProgramName + " n'a pas pu être joint," + kCR +
         "essayez de nouveau dans un moment.";
}

std::string TForm1::UntrustedText() const {
  return "Le serveur de mise à jour de " + ProgramName + " n'a pas pu être authentifié," + kCR +
         "aucune mise à jour n'a été installée.";
}

std::string TForm1::RedirectedText() const {
  return "Le serveur de mise à jour de " + ProgramName + " renvoie vers une autre adresse," + kCR +
         "aucune mise à jour n'a été installée.";
}

std::string TForm1::NoAnswerText() const { return "Pas de réponse, essayez de nouveau dans un moment"; }

std::string TForm1::NoNewVersionText() const {
  return "Aucune nouvelle version de " + ProgramName + kCR + "n'est disponible sur internet.";
}

void TForm1::FormCreate(TObject* Sender) {
  ExeName = NavigatorExe;
  ZipName = "ostrel-d.zip";
  ZipPath = ProgramFolder() + ZipName;
  CheckUrl = ServerUrl(UpdateHost) + "/ostrel/update-d.html";
  DownloadUrl = ServerUrl(UpdateHost) + "/rv/" + ZipName;
  ProgramName = ChangeFileExt(ExeName, "");
  SetCaption("Mise à jour " + ProgramName);
  Label2->SetCaption(Label2->Caption() + ProgramName);
  BitBtn1->SetHint("Recherchez maintenant une nouvelle version de " + ProgramName);
  Label1->SetCaption(StartText());
  RecoverInterruptedInstall();
}

void TForm1::RecoverInterruptedInstall() {
  if (TStagedInstall::Recover(ProgramFolder()) == TRecovery::None) return;
  // The interrupted update had stopped the navigator and brought its archive.
  if (FileExists(ZipPath)) DeleteFile(ZipPath);
  if (!ProcessRunning(ExeName) && !StartNavigator()) ShowMessage(NotRestartedText());
}

bool TForm1::StartNavigator() const {
  return platform::ShellExecute(platform::GetDesktopWindow(), "open", ProgramFolder() + ExeName, "", "",
                                platform::SW_SHOWNORMAL) > 32;
}

void TForm1::RecoverFromFailure(const std::function<void()>& report) {
  if (FileExists(ZipPath)) DeleteFile(ZipPath);
  const bool restarted = StartNavigator();
  ProgressBar->SetPosition(0);
  BitBtn1->SetEnabled(true);
  Label1->SetCaption(StartText());
  if (report) report();
  if (!restarted) ShowMessage(NotRestartedText());
}

void TForm1::BitBtn1Click(TObject* Sender) {
  BitBtn1->SetEnabled(false);
  if (!FileExists(ProgramFolder() + ExeName)) {
    Label1->SetCaption(MissingExeText());
    return;
  }
  Button5Click(this);
  Button2Click(this);
  // A server that could not be reached or trusted, or that sent the check elsewhere, is no
  // answer that nothing is new.
  if (!checkFailure_.empty()) {
    Label1->SetCaption(checkFailure_);
    BitBtn1->SetEnabled(true);
    return;
  }
  if (!(RemoteDate > LocalDate)) {
    Label1->SetCaption(NoNewVersionText());
    BitBtn1->SetEnabled(true);
    return;
  }
  // Nothing is replaced under a navigator that still runs.
  if (!KillProcessByName(ExeName)) {
    Label1->SetCaption(StartText());
    BitBtn1->SetEnabled(true);
    ShowMessage(NotStoppedText());
    return;
  }
  Label1->SetCaption("Téléchargement des mises à jour " + ProgramName + ".");

  // Download. The archive is installed only when it arrived whole.
  bool downloaded = false;
  bool redirected = false;
  std::string failure;
  {
    std::unique_ptr<TDownloadStream> file;
    try {
      file = std::make_unique<TDownloadStream>(ZipPath, fmCreate);
    } catch (...) {
      RecoverFromFailure();
      throw;
    }
    try {
      BlockingHttp1->Get(DownloadUrl, *file);
      downloaded = true;
    } catch (const EBlockingHttpAborted&) {
      // The program is being closed: nothing to tell.
    } catch (const EBlockingHttpRedirect&) {
      // Told as the check page's redirect is: the archive is not where it was asked for.
      redirected = true;
    } catch (const EBlockingHttpError& e) {
      failure = Format("Erreur durant le téléchargement : %s", e.Message());
    } catch (const std::exception& e) {
      failure = Format("Erreur inconnue : %s", e.what());
    }
    // A disk without room says so, not as a stream error.
    if (!downloaded && file->diskFull) failure = EDiskFull(ProgramFolder()).Message();
  }
  if (!downloaded) {
    RecoverFromFailure([&] {
      if (redirected) Label1->SetCaption(RedirectedText());
      if (!failure.empty()) ShowMessage(failure);
    });
    return;
  }

  Label1->SetCaption("Installation de la mise à jour " + ProgramName + ".");
  Application->ProcessMessages();
  platform::Sleep(300);
  try {
    Button3Click(this);
  } catch (const EIncompleteDownload& e) {
    // The transfer ended without error but did not bring the whole archive.
    const std::string reason = Format("Erreur durant le téléchargement : %s", e.Message());
    RecoverFromFailure([&] { ShowMessage(reason); });
    return;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    ZipArchiver1->CloseArchive();
    RecoverFromFailure([&] { Application->HandleException(this, error); });
    return;
  }

  Label1->SetCaption("Mise à jour de " + ProgramName + " terminée.");
  Application->ProcessMessages();
  platform::Sleep(300);
  const bool restarted = StartNavigator();
  // The files the update replaced go once the navigator is on its way.
  TStagedInstall::Complete(ProgramFolder());
  if (FileExists(ZipPath)) DeleteFile(ZipPath);
  BitBtn1->SetEnabled(true);
  ShowMessage("La mise à jour de " + ProgramName + " est terminée et installée." + "\r\n" +
              (restarted ? ProgramName + " à été redémarré automatiquement." : NotRestartedText()));
  Close();
}

void TForm1::BitBtn2Click(TObject* Sender) { Close(); }

void TForm1::Button5Click(TObject* Sender) {
  // A check that fails leaves no earlier answer standing.
  RemoteDate = 0;
  checkFailure_.clear();
  TMemoryStream stream;
  try {
    BlockingHttp1->Get(CheckUrl, stream);
  } catch (const EBlockingHttpTlsError&) {
    checkFailure_ = UntrustedText();
  } catch (const EBlockingHttpRedirect&) {
    // Sent elsewhere: the page was not read, so it cannot say that nothing is new.
    checkFailure_ = RedirectedText();
  } catch (const EBlockingHttpSocketError&) {
    checkFailure_ = UnreachableText();
  } catch (const EBlockingHttpReadTimeout&) {
    checkFailure_ = UnreachableText();
  } catch (const EBlockingHttpProtocolError& e) {
    // A server error (5xx) or a part of the page left it unread; a page that is not there (404
    // and the like) is the server's way to offer nothing.
    if (e.ErrorCode() >= 300 && e.ErrorCode() < 500) {
      Label1->SetCaption(NoNewVersionText());
      return;
    }
    checkFailure_ = NoAnswerText();
  } catch (...) {
    // The program is being closed, or the page could not be kept.
    Label1->SetCaption(NoNewVersionText());
    return;
  }
  if (!checkFailure_.empty()) {
    Label1->SetCaption(checkFailure_);
    return;
  }
  LoadMemoFromMemoryStream(Memo1, stream);
  const std::string first = Memo1->Lines()->Count() > 0 ? Memo1->Lines()->Get(0) : std::string();
  TDateTime date = 0;
  // "0" or nothing is the server's own "no answer", which offers nothing new. A first line that
  // is not a date (another site's page, a proxy's) is no check page: it says nothing of what
  // is new, and stays told.
  const bool noAnswer = first == "0" || first.empty();
  if (noAnswer || !TryStrToDate(Trim(first), date)) {
    Memo1->Clear();
    Label1->SetCaption(NoAnswerText());
    if (!noAnswer) checkFailure_ = NoAnswerText();
    return;
  }
  RemoteDate = date;
}

void TForm1::Button2Click(TObject* Sender) {
  const std::string exe = ProgramFolder() + ExeName;
  if (FileExists(exe)) {
    Label3->SetCaption(DateToStr(FileAge(exe)));
    LocalDate = StrToDate(Label3->Caption());
  } else {
    Label1->SetCaption(MissingExeText());
  }
}

void TForm1::Button3Click(TObject* Sender) {
  ZipArchiver1->FileName = ZipPath;
  ZipArchiver1->OpenDownloaded();
  ZipArchiver1->BaseDir = ProgramFolder();
  // The extraction shows a percentage per item.
  ProgressBar->SetMax(100);
  // Every item is unpacked and checked beside the program files before the first of them is
  // replaced; a failure on the way leaves them as they were.
  TStagedInstall(ProgramFolder(), *ZipArchiver1).Run();
  ZipArchiver1->CloseArchive();
}

void TForm1::BlockingHttp1WorkBegin(TObject* Sender, TWorkMode AWorkMode, std::int64_t AWorkCountMax) {
  if (AWorkMode != wmRead) return;
  ProgressBar->SetMax(static_cast<int>(std::min<std::int64_t>(AWorkCountMax, INT_MAX)));
  ProgressBar->SetPosition(0);
  StartTime = platform::GetTickCount();
  Application->ProcessMessages();
}

void TForm1::BlockingHttp1Work(TObject* Sender, TWorkMode AWorkMode, std::int64_t AWorkCount) {
  if (AWorkMode != wmRead) return;
  ProgressBar->SetPosition(static_cast<int>(std::min<std::int64_t>(AWorkCount, INT_MAX)));
  if (platform::TicksSince(StartTime, platform::GetTickCount()) >= 1000) Application->ProcessMessages();
}

void TForm1::BlockingHttp1WorkEnd(TObject* Sender, TWorkMode AWorkMode) { ProgressBar->SetPosition(0); }

void TForm1::ZipArchiver1FileProgress(zip::TZipBaseArchiver* Sender, const std::string& FileName, double Progress,
                                      zip::TZipProcessOperation Operation, zip::TZipProgressPhase ProgressPhase,
                                      bool& Cancel) {
  ProgressBar->SetPosition(static_cast<int>(Progress));
}

}  // namespace updater
