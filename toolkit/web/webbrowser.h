#pragma once
// The web browser control: a page view on a form, with the navigation events, history, zoom,
// printing, silent mode and access to the fields of the page's forms.
#include <functional>
#include <string>
#include <vector>

#include <QPointer>

#include "toolkit/controls.h"

class QWebEngineView;
class QWebEngineNewWindowRequest;
class QWebEngineLoadingInfo;
class QUrl;

namespace toolkit {

// Makes the engine treat links of these schemes (e.g. "kalmo") as navigations it hands to
// OnBeforeNavigate2. Call before the Qt application object exists.
void RegisterWebSchemes(const std::vector<std::string>& schemes);

// The address Navigate opens for a text: one without a scheme is taken as "http://" + text.
std::string BrowserAddress(const std::string& text);

// An address taken apart as the browser reads it (completed as by BrowserAddress). The port is
// the scheme's default when none is written; valid only with a scheme and a host.
struct AddressParts {
  bool valid = false;
  std::string scheme, host;
  int port = -1;
  std::string path;  // without query or fragment
  bool hasQuery = false;
};
AddressParts SplitAddress(const std::string& text);

// What asked for the navigation that OnBeforeNavigate2 is reporting.
struct NavigationSource {
  // The operator's own click (mouse or keyboard) on a link of the main frame's page; never a
  // script, a frame, a redirect or a new window.
  bool operatorClick = false;
  bool mainFrame = false;
  std::string page;  // the address of the page that asked, when known
  std::string title;  // for a click, that page's title when it was clicked
};

constexpr int OLECMDID_PRINT = 6;
constexpr int OLECMDID_ZOOM = 19;
constexpr int OLECMDEXECOPT_DODEFAULT = 0;
constexpr int OLECMDEXECOPT_PROMPTUSER = 1;
constexpr int OLECMDEXECOPT_DONTPROMPTUSER = 2;

// A browser operation that failed; ErrorCode is the old HRESULT.
class EOleException : public Exception {
 public:
  EOleException(std::string message, unsigned errorCode)
      : Exception(std::move(message)), errorCode_(errorCode) {}
  unsigned ErrorCode() const { return errorCode_; }

 private:
  unsigned errorCode_;
};
constexpr unsigned E_FAIL_CODE = 0x80004005u;
constexpr unsigned E_INVALIDARG_CODE = 0x80070057u;
constexpr unsigned OLECMDERR_E_DISABLED_CODE = 0x80040101u;

class BrowserPage;
class TTimer;

class TWebBrowser : public TControl {
 public:
  explicit TWebBrowser(TComponent* owner);
  ~TWebBrowser() override;

  // Opens the address; one without a scheme is taken as "http://" + address.
  void Navigate(const std::string& url);
  // Raise EOleException when there is no page to go to.
  void GoBack();
  void GoForward();
  void Refresh();
  void Stop();
  // OLECMDID_ZOOM with a level 0 (smallest) to 4 (largest); OLECMDID_PRINT. A command the
  // browser refuses (no document, bad level, no printer) raises EOleException.
  void ExecWB(int cmdID, int cmdExecOpt, int arg = 0);
  int ZoomLevel() const { return zoomLevel_; }

  // Silent: no alert, confirmation or script error boxes.
  bool Silent() const { return silent_; }
  void SetSilent(bool v) { silent_ = v; }
  // Loading a page (from the start of a navigation until it has ended, whichever way).
  bool Busy() const { return busy_; }
  // A new window that has brought no document of its own after this long is given up.
  static constexpr unsigned kWindowTimeoutMs = 30000;
  // A document has been loaded.
  bool HasDocument() const { return hasDocument_; }
  std::string LocationURL() const;
  // The document's own title; empty when it has none.
  const std::string& DocumentTitle() const { return title_; }

  // The value of a field of a named form of the page; "" when the form or field is missing.
  std::string FormFieldValue(const std::string& form, const std::string& field);
  // Writes it; a missing form or field is ignored. With onlyAt, only while the page on show
  // is of that address's site and path: a page that came since is never written.
  void SetFormFieldValue(const std::string& form, const std::string& field,
                         const std::string& value, const std::string& onlyAt = "");

  QWebEngineView* View() const;

  // Every navigation, the page's own included (but for a new window the page could not open
  // itself, dropped unreported): set Cancel to stop it. URL is the address as the
  // page wrote it (for links) or as it was asked for.
  std::function<void(TObject* Sender, const std::string& URL, bool& Cancel)> OnBeforeNavigate2;
  // Valid while OnBeforeNavigate2 runs; outside it, no click, no frame, no page.
  const NavigationSource& Navigation() const { return navigation_; }
  std::function<void(TObject* Sender, const std::string& URL)> OnNavigateComplete2;
  // Fired once the loaded document's title is known.
  std::function<void(TObject* Sender, const std::string& URL)> OnDocumentComplete;

 private:
  friend class BrowserPage;
  bool BeforeNavigate(const QUrl& url, bool typed, bool mainFrame);
  void LinkClicked(const std::string& href, const std::string& page, const std::string& title);
  void Report(const std::string& url, bool& cancel, NavigationSource source);
  void ShowPage(BrowserPage* page);
  // Shows a new page of the browser's own, with nothing carried over from the one on show.
  void ShowFreshPage();
  void NewWindowRequested(QWebEngineNewWindowRequest& request);
  // A new window's page has ended its first load: shown when it brought a document of its own.
  void WindowLoaded(BrowserPage* page, const QWebEngineLoadingInfo& info);
  // A new window's page has a document to show: the page that asked is asked first whether it
  // may be left, as for any leave of the operator's.
  void AskBeforeWindow(BrowserPage* page);
  void AdoptWindow(BrowserPage* page);
  // Gives up the new window on its way, if any; the page on show stays as it is.
  void DropWindow();
  // The window brought nothing to show: the page that asked stays; told when it is unreachable.
  void WindowFailed(bool unreachable, std::string url);
  // A page-made navigation of a page shut in an inherited sandbox goes on in a fresh page.
  void ReopenOutsideSandbox(const QUrl& url);
  // The page on show went to another point of its own document.
  void SameDocumentNavigated();
  void LoadFinished(bool ok);
  // Answers the engine's question before a page that wants to stay is left.
  bool MayLeave();
  // The main frame's new document has replaced the old one (said by the document itself).
  void DocumentCreated();
  // A frame of another site than the page's may be in the page from now on.
  void ForeignFrameComing();
  BrowserPage* page_ = nullptr;
  QPointer<BrowserPage> retired_;  // the page last taken off show, until the next one has loaded
  // A new window's page, out of view until it has a document of its own to show.
  BrowserPage* window_ = nullptr;
  TTimer* windowTimer_ = nullptr;
  bool loading_ = false;  // the page on show is loading a new document
  bool silent_ = false;
  bool busy_ = false;
  bool hasDocument_ = false;
  bool refused_ = false;  // the load under way was refused by OnBeforeNavigate2
  int zoomLevel_ = 2;
  unsigned loadGeneration_ = 0;
  std::string title_;
  std::string typedUrl_;  // the text of the last Navigate, as given
  bool leaving_ = false;  // the program's own navigation is under way: no page holds it
  // Frames of another site let in so far, and how many there were when the current load began.
  unsigned foreignFrames_ = 0;
  unsigned framesAtLoadStart_ = 0;
  // Another site's frame may have been in the page since it was last found clean.
  bool mayHoldForeignFrame_ = false;
  NavigationSource navigation_;
};

}  // namespace toolkit
