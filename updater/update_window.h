#pragma once
// The updater's window: one button checks the maker's server for a newer navigator, stops the
// running one, downloads and installs the archive over the program folder and restarts it.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/shell/program_names.h"
#include "platform/sync/sync.h"
#include "toolkit/controls.h"
#include "toolkit/extctrls.h"
#include "toolkit/forms.h"
#include "toolkit/http_client.h"
#include "toolkit/sysutils.h"
#include "updater/update_archiver.h"

namespace updater {

using platform::kNavigatorExe;
using platform::kUpdaterExe;

// Host (and optional ":port") of the update server, after "https://" for TLS (plain http
// without a scheme); the window reads it when created.
extern std::string UpdateHost;
// File name of the navigator the window looks after (tests choose their own).
extern std::string NavigatorExe;

// How long a navigator asked to quit is given before it is killed, and how long a killed one is
// waited for, in milliseconds of the tick clock.
constexpr int kQuitGraceMs = 8000;
constexpr int kKillWaitMs = 5000;

// Stops every navigator of this user started from the program folder's file name (and no
// other process): asks each to quit (SIGTERM), gives them kQuitGraceMs, kills those still
// running and waits until they have ended. True when none of them runs any more (also when
// none ran).
bool KillProcessByName(const std::string& name);
// True when a navigator of this user started from the program folder's file name runs.
bool ProcessRunning(const std::string& name);

// Fills a memo from a memory stream: one memo line per line of the bytes (CR, LF or CR LF);
// an empty stream gives the single line "0".
void LoadMemoFromMemoryStream(toolkit::TCustomMemo* memo, toolkit::TMemoryStream& stream);

class TForm1 : public toolkit::TForm {
 public:
  explicit TForm1(toolkit::TComponent* owner);

  toolkit::TLabel* Label2;
  toolkit::TLabel* Label1;
  toolkit::TImage* Image1;
  toolkit::TProgressBar* ProgressBar;
  toolkit::TBitBtn* BitBtn1;
  toolkit::TBitBtn* BitBtn2;
  toolkit::TMemo* Memo1;
  toolkit::TLabel* Label3;
  toolkit::TButton* Button2;
  toolkit::TButton* Button3;
  toolkit::TButton* Button5;
  toolkit::TBlockingHttp* BlockingHttp1;
  toolkit::TAntiFreeze* AntiFreeze1;
  TUpdateArchiver* ZipArchiver1;

  void FormCreate(toolkit::TObject* Sender);
  void BitBtn1Click(toolkit::TObject* Sender);
  void BitBtn2Click(toolkit::TObject* Sender);
  void Button5Click(toolkit::TObject* Sender);  // remote date
  void Button2Click(toolkit::TObject* Sender);  // local date
  void Button3Click(toolkit::TObject* Sender);  // install
  void BlockingHttp1WorkBegin(toolkit::TObject* Sender, toolkit::TWorkMode AWorkMode, std::int64_t AWorkCountMax);
  void BlockingHttp1Work(toolkit::TObject* Sender, toolkit::TWorkMode AWorkMode, std::int64_t AWorkCount);
  void BlockingHttp1WorkEnd(toolkit::TObject* Sender, toolkit::TWorkMode AWorkMode);
  void ZipArchiver1FileProgress(zip::TZipBaseArchiver* Sender, const std::string& FileName, double Progress,
                                zip::TZipProcessOperation Operation, zip::TZipProgressPhase ProgressPhase,
                                bool& Cancel);

  toolkit::TDateTime RemoteDate = 0;
  toolkit::TDateTime LocalDate = 0;
  platform::DWORD StartTime = 0;  // tick count when the current transfer began

  std::string ExeName, ZipName, ProgramName, ZipPath, CheckUrl, DownloadUrl;

 private:
  std::string StartText() const;
  std::string MissingExeText() const;
  std::string NoNewVersionText() const;
  std::string NoAnswerText() const;
  std::string UnreachableText() const;
  std::string UntrustedText() const;
  std::string RedirectedText() const;
  std::string NotRestartedText() const;
  std::string NotStoppedText() const;
  bool StartNavigator() const;
  // After the navigator was stopped and the update could not be installed: no archive left
  // behind, the navigator as it was started again, the button ready for another try; report
  // says why, then the operator learns when the navigator could not be started.
  void RecoverFromFailure(const std::function<void()>& report = {});
  // What an install stopped half-way left in the program folder is finished or undone, and the
  // navigator it had stopped is started again.
  void RecoverInterruptedInstall();

  // Why the last check page could not be fetched or read (the status to show), "" when it could.
  std::string checkFailure_;
};

extern TForm1* Form1;

}  // namespace updater
