#pragma once
// The web browser control: a page view on a form, with the navigation events, history, zoom,
// printing, silent mode and access to the fields of the page's forms.
#include <functional>
#include <string>
#include <vector>

#include "toolkit/controls.h"

class QWebEngineView;
class QUrl;

namespace toolkit {

// Makes the engine treat links of these schemes (e.g. "kalmo") as navigations it hands to
// OnBeforeNavigate2. Call before the Qt application object exists.
void RegisterWebSchemes(const std::vector<std::string>& schemes);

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
  // Loading a page (from the start of a navigation until its document is complete).
  bool Busy() const { return busy_; }
  // A document has been loaded.
  bool HasDocument() const { return hasDocument_; }
  std::string LocationURL() const;
  // The document's own title; empty when it has none.
  const std::string& DocumentTitle() const { return title_; }

  // The value of a field of a named form of the page; "" when the form or field is missing.
  std::string FormFieldValue(const std::string& form, const std::string& field);
  // Writes it; a missing form or field is ignored.
  void SetFormFieldValue(const std::string& form, const std::string& field,
                         const std::string& value);

  QWebEngineView* View() const;

  // Every navigation, the page's own included: set Cancel to stop it. URL is the address as the
  // page wrote it (for links) or as it was asked for.
  std::function<void(TObject* Sender, const std::string& URL, bool& Cancel)> OnBeforeNavigate2;
  std::function<void(TObject* Sender, const std::string& URL)> OnNavigateComplete2;
  // Fired once the loaded document's title is known.
  std::function<void(TObject* Sender, const std::string& URL)> OnDocumentComplete;

 private:
  friend class BrowserPage;
  bool BeforeNavigate(const QUrl& url, bool typed);
  void LinkClicked(const std::string& href);
  void NewWindowRequested(const QUrl& url);
  void LoadFinished(bool ok);
  BrowserPage* page_;
  bool silent_ = false;
  bool busy_ = false;
  bool hasDocument_ = false;
  bool refused_ = false;  // the load under way was refused by OnBeforeNavigate2
  int zoomLevel_ = 2;
  unsigned loadGeneration_ = 0;
  std::string title_;
  std::string typedUrl_;  // the text of the last Navigate, as given
  std::string passOnce_;  // a new window's address: its navigation here is reported already
};

}  // namespace toolkit
