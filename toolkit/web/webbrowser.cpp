#include "toolkit/web/webbrowser.h"

#include <memory>
#include <random>
#include <set>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/extctrls.h"

namespace toolkit {

namespace {

std::set<std::string>& ExtraSchemes() {
  static std::set<std::string> s;
  return s;
}

// Schemes the engine shows itself; any other is only reported, never handed to the system.
bool EngineScheme(const QString& scheme) {
  static const QStringList known = {"http", "https", "file", "about", "data", "blob", "qrc",
                                    "ftp"};
  return known.contains(scheme.toLower());
}

// What a page may have opened in a new window, that is in this view: the web's own schemes, and
// the program's link schemes, which are only reported. Never data:, javascript:, file: or the
// engine's own pages, which the engine refuses a page's own top-level navigation.
bool WindowScheme(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         ExtraSchemes().count(scheme.toStdString()) > 0;
}

// True when a frame showing this address holds a document of the page's own site: the same
// scheme, host and port; a blob: of that origin; or an empty document, which is its maker's.
bool OwnSiteFrame(const QUrl& frame, const QUrl& page) {
  const QString scheme = frame.scheme().toLower();
  if (scheme == QLatin1String("about")) return frame.path() == QLatin1String("blank");
  if (scheme == QLatin1String("blob")) return OwnSiteFrame(QUrl(frame.path()), page);
  const QString pageScheme = page.scheme().toLower();
  if (pageScheme != QLatin1String("http") && pageScheme != QLatin1String("https")) return false;
  return scheme == pageScheme && frame.host().toLower() == page.host().toLower() &&
         frame.port(scheme == QLatin1String("https") ? 443 : 80) ==
             page.port(pageScheme == QLatin1String("https") ? 443 : 80);
}

// The engine asks before leaving a page whose script wants it to stay with a confirmation of
// this text, in English unless a catalogue of the engine's own translates it.
const char* kEngineLeaveQuestion =
    "Are you sure you want to leave this page? Changes that you made may not be saved.";

bool IsLeaveQuestion(const QString& msg) {
  return msg == QLatin1String(kEngineLeaveQuestion) ||
         msg == QCoreApplication::translate("QWebEnginePage", kEngineLeaveQuestion);
}

// Run in the page's own world before a window takes its place: true when the page, or a frame
// of its site in it, wants to stay, as its beforeunload handlers say.
const char* kWishesToStay = R"JS(
(function () {
  function stays(w) {
    var e = w.document.createEvent('BeforeUnloadEvent');
    e.initEvent('beforeunload', false, true);
    w.dispatchEvent(e);
    if (e.defaultPrevented || (typeof e.returnValue === 'string' && e.returnValue !== '')) return true;
    for (var i = 0; i < w.frames.length; i++) {
      try {
        if (stays(w.frames[i])) return true;
      } catch (x) {
      }
    }
    return false;
  }
  return stays(window);
})()
)JS";

// Run in the page once it has loaded: true when every frame in it is of the page's own site. A
// frame the page cannot look into (another site's, or one shut in a sandbox) is not.
const char* kOwnFramesOnly = R"JS(
(function () {
  function own(w) {
    for (var i = 0; i < w.frames.length; i++) {
      var f = w.frames[i];
      try {
        if (f.location.origin !== location.origin || f.origin !== self.origin) return false;
      } catch (e) {
        return false;
      }
      if (!own(f)) return false;
    }
    return true;
  }
  return self.origin !== 'null' && own(window);
})()
)JS";

// Requests of the registered link schemes fail quietly: the page's handler acts on them.
class RefusingHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
  }
};

void InstallSchemeHandlers() {
  static bool done = false;
  if (done) return;
  done = true;
  // The engine's start-up report (its settings and switches, and that its sandbox is off, as
  // it must be for root) is for its developers, not for the operator's console; the engine
  // gives the latter as a plain info message, a kind the program itself never writes.
  // QT_LOGGING_RULES can still bring them back.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\ndefault.info=false"));
  QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
  for (const auto& name : ExtraSchemes())
    profile->installUrlSchemeHandler(QByteArray::fromStdString(name),
                                     new RefusingHandler(profile));
}

// True when the text starts with a scheme ("kalmo:", "http:"), not a host and port.
bool HasScheme(const std::string& text) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
  static const QRegularExpression hostPort(QStringLiteral("^[A-Za-z0-9.-]+:[0-9]+([/?#]|$)"));
  const QString q = QString::fromStdString(text);
  return scheme.match(q).hasMatch() && !hostPort.match(q).hasMatch();
}

std::string MakeToken() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> d;
  char buf[40];
  std::snprintf(buf, sizeof buf, "\x01nav%08x%08x:", d(rd), d(rd));
  return buf;
}

// The token as a script's string literal.
QString TokenLiteral(const std::string& token) {
  QJsonArray a{QString::fromStdString(token)};
  QString lit = QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
  return lit.mid(1, lit.size() - 2);
}

// Link clicks are caught in the page's isolated world so the handler gets the href attribute
// exactly as written (blanks and "|" included), which the engine would otherwise normalise.
// Only the operator's own clicks count (a page's script makes untrusted ones), and only in the
// main frame: a frame is another site's as often as not. The page's address and title go along,
// read by the document itself when it was clicked: another page may be on show by the time the
// click is handled. First of all, each new document of the main frame says it has begun.
QString LinkScript(const std::string& token) {
  QString js = QStringLiteral(R"JS(
(function () {
  if (window !== window.top) return;
  var token = %1;
  console.log(token + '[]');
  var own = /^\s*(https?|file|about|data|blob|ftp|javascript):/i;
  function caught(ev) {
    if (!ev.isTrusted || ev.defaultPrevented) return;
    if (ev.button !== (ev.type === 'click' ? 0 : 1)) return;
    var el = ev.target;
    while (el && !(el.tagName && (el.tagName === 'A' || el.tagName === 'AREA') &&
                   el.hasAttribute('href')))
      el = el.parentNode;
    if (!el) return;
    var raw = el.getAttribute('href');
    if (!/^\s*[A-Za-z][A-Za-z0-9+.-]*:/.test(raw) || own.test(raw)) return;
    ev.preventDefault();
    console.log(token + JSON.stringify([raw, String(location.href), String(document.title)]));
  }
  window.addEventListener('click', caught, false);
  window.addEventListener('auxclick', caught, false);
  // A move within the document (a fragment, a history entry of its own) ends a navigation
  // without a load, and without a change of address when it goes to the same one.
  function moved() { console.log(token + '["same"]'); }
  window.addEventListener('hashchange', moved, false);
  window.addEventListener('popstate', moved, false);
})();
)JS");
  return js.arg(TokenLiteral(token));
}

// Run in every frame: a frame whose document its page writes in itself (srcdoc) or shuts in a
// sandbox never comes by a navigation the engine reports, so the page says when it gets one,
// before that frame's own script can run. The frame's own document says it too, wherever its
// element sits (a shadow root, open or closed, hides it from the page's watch): a document that
// is not of the top page's site, is written by its page or is sandboxed.
QString FrameWatchScript(const std::string& token) {
  QString js = QStringLiteral(R"JS(
(function () {
  var token = %1;
  if (window !== window.top) {
    var own = false;
    try {
      own = location.href !== 'about:srcdoc' && self.origin !== 'null' &&
            window.top.location.origin === location.origin;
    } catch (e) {
    }
    if (!own) console.log(token + '["frame"]');
  }
  var said = false;
  var written = 'iframe[srcdoc],iframe[sandbox],frame[sandbox]';
  function look(node) {
    if (said || !node || node.nodeType !== 1) return;
    if ((node.matches && node.matches(written)) || (node.querySelector && node.querySelector(written))) {
      said = true;
      console.log(token + '["frame"]');
    }
  }
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      if (r.type === 'attributes') look(r.target);
      else r.addedNodes.forEach(look);
    });
  }).observe(document, {childList: true, subtree: true, attributes: true,
                        attributeFilter: ['srcdoc', 'sandbox']});
})();
)JS");
  return js.arg(TokenLiteral(token));
}

double ZoomFactor(int level) {
  static const double factors[] = {0.7, 0.85, 1.0, 1.25, 1.5};
  return factors[level];
}

QString JsonArgs(std::initializer_list<std::string> args) {
  QJsonArray a;
  for (const auto& s : args) a.append(QString::fromStdString(s));
  return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

}  // namespace

std::string BrowserAddress(const std::string& text) { return HasScheme(text) ? text : "http://" + text; }

AddressParts SplitAddress(const std::string& text) {
  const QUrl u(QString::fromStdString(BrowserAddress(text)));
  AddressParts p;
  if (!u.isValid() || u.scheme().isEmpty() || u.host().isEmpty()) return p;
  p.valid = true;
  p.scheme = u.scheme().toLower().toStdString();
  p.host = u.host(QUrl::FullyEncoded).toLower().toStdString();
  const int defaultPort = p.scheme == "http" ? 80 : p.scheme == "https" ? 443 : -1;
  p.port = u.port(defaultPort);
  p.path = u.path(QUrl::FullyEncoded).toStdString();
  if (p.path.empty()) p.path = "/";
  p.hasQuery = u.hasQuery();
  return p;
}

void RegisterWebSchemes(const std::vector<std::string>& schemes) {
  for (const auto& name : schemes) {
    if (!ExtraSchemes().insert(name).second) continue;
    QWebEngineUrlScheme s(QByteArray::fromStdString(name));
    s.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    s.setFlags(QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(s);
  }
}

class BrowserPage : public QWebEnginePage {
 public:
  BrowserPage(TWebBrowser* owner, QObject* parent)
      : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent),
        owner_(owner),
        token_(MakeToken()) {
    AddOwnScript(QStringLiteral("links"), false, LinkScript(token_));
    AddOwnScript(QStringLiteral("frames"), true, FrameWatchScript(token_));
  }

  // Once another page has taken its place on show, this one goes nowhere and asks nothing.
  void Retire() { owner_ = nullptr; }

  // A new window's address: its first navigation was reported when the window was asked for.
  std::string passOnce_;
  std::string asked_;  // for a new window's page, the address it was asked for
  // For a new window's page: a frame not of its site came while it was out of view.
  bool framedOutOfView_ = false;
  // For a new window's page: its document has come; it waits for the page that asked.
  bool arrived_ = false;
  // Its browsing context carries the sandbox of the frame that opened it, for every document.
  bool sandboxed_ = false;

 private:
  // A script of the browser's own, run as each document is made, in a world the page's own
  // scripts do not reach.
  void AddOwnScript(const QString& name, bool subFrames, const QString& source) {
    QWebEngineScript s;
    s.setName(name);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::ApplicationWorld);
    s.setRunsOnSubFrames(subFrames);
    s.setSourceCode(source);
    scripts().insert(s);
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool mainFrame) override {
    if (!owner_) return false;
    bool go = true;
    if (mainFrame && !passOnce_.empty() && url.toString().toStdString() == passOnce_) {
      passOnce_.clear();
    } else {
      if (mainFrame) passOnce_.clear();
      go = owner_->BeforeNavigate(url, type == NavigationTypeTyped, mainFrame);
    }
    if (owner_->window_ == this) {
      if (go && !mainFrame && !OwnSiteFrame(url, this->url())) framedOutOfView_ = true;
      return go;
    }
    if (owner_->page_ != this) return false;
    if (mainFrame) {
      // Every page's wish to stay has been asked by now.
      owner_->leaving_ = false;
      // The page moves on: a window it asked for earlier is no longer awaited.
      if (go) owner_->DropWindow();
      // A link or a script's move does not take an inherited sandbox further; a form's answer
      // (its body cannot be sent again), a redirect and history stay where they are.
      if (go && sandboxed_ && (type == NavigationTypeLinkClicked || type == NavigationTypeOther)) {
        owner_->ReopenOutsideSandbox(url);
        go = false;
      }
      // The engine still reports a start and a failed finish for a refused navigation.
      owner_->refused_ = !go;
      if (go && type != NavigationTypeRedirect) owner_->framesAtLoadStart_ = owner_->foreignFrames_;
    } else if (go && !OwnSiteFrame(url, this->url())) {
      owner_->ForeignFrameComing();
    }
    return go;
  }
  void javaScriptAlert(const QUrl&, const QString& msg) override {
    if (!owner_ || owner_->silent_) return;
    toolkit::MessageBox(msg.toStdString(), "Message de la page Web", MB_OK | MB_ICONWARNING);
  }
  bool javaScriptConfirm(const QUrl&, const QString& msg) override {
    if (!owner_) return false;
    if (IsLeaveQuestion(msg)) return owner_->MayLeave();
    if (owner_->silent_) return false;
    return toolkit::MessageBox(msg.toStdString(), "Message de la page Web",
                               MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
  }
  bool javaScriptPrompt(const QUrl&, const QString& msg, const QString& def,
                        QString* result) override {
    if (!owner_ || owner_->silent_) return false;
    std::string v = def.toStdString();
    if (!InputQuery("Invite de la page Web", msg.toStdString(), v)) return false;
    *result = QString::fromStdString(v);
    return true;
  }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString&) override {
    if (!owner_) return;
    const std::string m = message.toStdString();
    if (m.rfind(token_, 0) == 0) {
      const QJsonArray a = QJsonDocument::fromJson(message.mid(static_cast<int>(token_.size())).toUtf8()).array();
      const QString what = a.size() == 1 ? a[0].toString() : QString();
      if (owner_->window_ == this) {
        if (what == QLatin1String("frame")) framedOutOfView_ = true;
        return;
      }
      if (owner_->page_ != this) return;
      if (a.isEmpty()) owner_->DocumentCreated();
      if (what == QLatin1String("frame")) owner_->ForeignFrameComing();
      if (what == QLatin1String("same")) owner_->SameDocumentNavigated();
      if (a.size() == 3)
        owner_->LinkClicked(a[0].toString().toStdString(), a[1].toString().toStdString(),
                            a[2].toString().toStdString());
      return;
    }
    if (level == ErrorMessageLevel && !owner_->silent_ && message.startsWith("Uncaught"))
      toolkit::MessageBox("Une erreur s'est produite dans le script de cette page.\n" + m +
                              "\nLigne : " + std::to_string(line),
                          "Erreur de script", MB_OK | MB_ICONWARNING);
  }

 private:
  TWebBrowser* owner_;
  std::string token_;
};

TWebBrowser::TWebBrowser(TComponent* owner) : TControl(owner, new QWebEngineView) {
  InstallSchemeHandlers();
  View()->resize(300, 150);
  windowTimer_ = new TTimer(this);
  windowTimer_->SetEnabled(false);
  windowTimer_->SetInterval(kWindowTimeoutMs);
  windowTimer_->OnTimer = [this](TObject*) {
    if (!window_) return;
    // One whose document came waits only for the page that asked, which did not answer.
    WindowFailed(!window_->arrived_, window_->asked_);
  };
  ShowPage(new BrowserPage(this, View()));
}

void TWebBrowser::ShowFreshPage() {
  ShowPage(new BrowserPage(this, View()));
  View()->setZoomFactor(ZoomFactor(zoomLevel_));
}

void TWebBrowser::ShowPage(BrowserPage* page) {
  BrowserPage* previous = std::exchange(page_, page);
  View()->setPage(page);
  ++loadGeneration_;
  loading_ = false;
  QObject::connect(page, &QWebEnginePage::loadStarted, Context(), [this] {
    busy_ = true;
    loading_ = true;
    ++loadGeneration_;
  });
  QObject::connect(page, &QWebEnginePage::loadFinished, Context(),
                   [this](bool ok) { LoadFinished(ok); });
  // No second window: a page's request for one (window.open, a target, a middle click) that the
  // page could make itself is reported like any navigation and, when let through, shown in this
  // browser; any other is dropped unreported.
  QObject::connect(page, &QWebEnginePage::newWindowRequested, Context(),
                   [this](QWebEngineNewWindowRequest& r) { NewWindowRequested(r); });
  QObject::connect(page, &QWebEnginePage::urlChanged, Context(), [this](const QUrl& u) {
    if (u.isEmpty()) return;
    SameDocumentNavigated();
    DispatchEvent(this, OnNavigateComplete2, this, u.toString().toStdString());
  });
  if (!previous) return;
  // The page that asked is gone from view and from every event; it goes once the page that
  // replaced it has loaded, so that what it was doing when it asked can end.
  QObject::disconnect(previous, nullptr, Context(), nullptr);
  previous->Retire();
  if (retired_) retired_->deleteLater();
  retired_ = previous;
}

TWebBrowser::~TWebBrowser() = default;

QWebEngineView* TWebBrowser::View() const { return static_cast<QWebEngineView*>(widget_.data()); }

std::string TWebBrowser::LocationURL() const { return page_->url().toString().toStdString(); }

void TWebBrowser::Navigate(const std::string& url) {
  const std::string full = HasScheme(url) ? url : "http://" + url;
  const QUrl target(QString::fromStdString(full));
  // A script address runs in the page on show: nothing is left and nothing loads.
  if (target.scheme().compare(QLatin1String("javascript"), Qt::CaseInsensitive) == 0) {
    page_->load(target);
    return;
  }
  DropWindow();
  if (page_->sandboxed_) ShowFreshPage();
  typedUrl_ = full;
  busy_ = true;  // from the request on, as callers poll it right after navigating
  leaving_ = true;
  page_->load(target);
}

void TWebBrowser::SameDocumentNavigated() {
  // During a load, the new document's own start and end say where the navigation stands.
  if (loading_) return;
  leaving_ = false;
  if (!window_) busy_ = false;
}

bool TWebBrowser::MayLeave() {
  // The program's own navigation is the operator's choice already, and a silent browser asks
  // nothing: either way the page is left, as a page that asks nothing is.
  if (leaving_ || silent_) return true;
  return MessageBox("Voulez-vous vraiment quitter cette page ?\n"
                    "Les modifications que vous avez apportées risquent de ne pas être enregistrées.",
                    "Message de la page Web", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TWebBrowser::DocumentCreated() {
  // The page's new document has taken the place of the old one, and the old one's frames are
  // gone with it: the page starts clean unless another site's frame came since its load began.
  if (foreignFrames_ == framesAtLoadStart_) mayHoldForeignFrame_ = false;
}

void TWebBrowser::ForeignFrameComing() {
  ++foreignFrames_;
  mayHoldForeignFrame_ = true;
}

bool TWebBrowser::BeforeNavigate(const QUrl& url, bool typed, bool mainFrame) {
  std::string text = url.toString().toStdString();
  if (typed && !typedUrl_.empty() && QUrl(QString::fromStdString(typedUrl_)) == url)
    text = typedUrl_;
  typedUrl_.clear();
  bool cancel = false;
  Report(text, cancel, {false, mainFrame, LocationURL(), {}});
  // Link schemes of the program's own are never shown by the engine, cancelled or not.
  const bool go = !cancel && EngineScheme(url.scheme());
  if (!go && typed) busy_ = false;
  return go;
}

void TWebBrowser::Report(const std::string& url, bool& cancel, NavigationSource source) {
  if (!OnBeforeNavigate2) return;
  // A handler that navigates reports in its turn; the outer report gets its own source back.
  const NavigationSource outer = std::exchange(navigation_, std::move(source));
  try {
    OnBeforeNavigate2(this, url, cancel);
  } catch (...) {
    HandleEventException(this);
  }
  navigation_ = outer;
}

void TWebBrowser::NewWindowRequested(QWebEngineNewWindowRequest& request) {
  // Shown here, a window would escape the refusals the engine makes to the page's own
  // navigations: it gets only what the page could open itself, and a refusal changes nothing.
  const QUrl url = request.requestedUrl();
  if (url.isEmpty() || !WindowScheme(url)) return;
  // Without the operator's click, only the site of the page on show may ask for one. The engine
  // does not tell which frame asked, nor exactly when: the request is judged now, on every frame
  // the page may have held since it was last found clean, wherever those frames stand by now.
  if (!request.isUserInitiated()) {
    const QString scheme = page_->url().scheme().toLower();
    if (mayHoldForeignFrame_ || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
      return;
  }
  // One on its way is not given up for a script's next request, which would come again before
  // any could load; the operator's click takes the place of the window awaited.
  if (window_ && !request.isUserInitiated()) return;
  if (!BeforeNavigate(url, false, true)) return;
  DropWindow();
  // The engine's own request, so that a form's method and body go with it, in a page out of
  // view: an answer without a document (none, a download, an error, none in time) leaves the
  // page that asked on show, with what the operator typed in it.
  auto* next = new BrowserPage(this, View());
  next->passOnce_ = next->asked_ = url.toString().toStdString();
  window_ = next;
  busy_ = true;
  QObject::connect(next, &QWebEnginePage::loadingChanged, Context(),
                   [this, next](const QWebEngineLoadingInfo& info) { WindowLoaded(next, info); });
  windowTimer_->SetEnabled(false);
  windowTimer_->SetEnabled(true);
  request.openIn(next);
}

void TWebBrowser::WindowLoaded(BrowserPage* page, const QWebEngineLoadingInfo& info) {
  // Judged once, on its first document: what it does next goes along with it.
  if (window_ != page || page->arrived_ || info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
  // The engine's own page for a server it could not reach, or a status without a body: no
  // document of the server's. The operator is told when the server was not reached.
  if (info.isErrorPage())
    return WindowFailed(info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain, page->asked_);
  // No document came (no content, a download, a refusal, a stop); a status with the server's
  // own page is one.
  const QUrl url = page->url();
  const bool answered = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                        (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                         info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain);
  if (!answered || url.isEmpty() || !WindowScheme(url)) return WindowFailed(false, {});
  page->arrived_ = true;
  QPointer<QObject> guard(Context());
  // Its browsing context is opaque when it inherited the sandbox of the frame that opened it.
  page->runJavaScript(QStringLiteral("self.origin === 'null'"), QWebEngineScript::ApplicationWorld,
                      [this, guard, page](const QVariant& v) {
                        if (!guard || window_ != page) return;
                        page->sandboxed_ = v.typeId() != QMetaType::Bool || v.toBool();
                        AskBeforeWindow(page);
                      });
}

void TWebBrowser::AskBeforeWindow(BrowserPage* page) {
  // The window replaces the page that asked for it, which its history cannot bring back: that
  // page's wish to stay is asked as the engine asks before a leave, in the page's own world
  // where its handlers are. An answer that cannot be read is taken as a wish to stay.
  QPointer<QObject> guard(Context());
  QPointer<BrowserPage> window(page), asking(page_);
  page_->runJavaScript(QString::fromLatin1(kWishesToStay), QWebEngineScript::MainWorld,
                       [this, guard, window, asking](const QVariant& v) {
                         const auto current = [&] { return guard && window && window_ == window && page_ == asking; };
                         if (!current()) return;
                         const bool stays = v.typeId() != QMetaType::Bool || v.toBool();
                         // The question waits for the operator, not for the window's time.
                         windowTimer_->SetEnabled(false);
                         const bool leave = !stays || MayLeave();
                         if (!current()) return;
                         if (leave) return AdoptWindow(window);
                         WindowFailed(false, {});
                       });
}

void TWebBrowser::AdoptWindow(BrowserPage* page) {
  window_ = nullptr;
  windowTimer_->SetEnabled(false);
  QObject::disconnect(page, nullptr, Context(), nullptr);
  const bool framed = page->framedOutOfView_;
  ShowPage(page);
  View()->setZoomFactor(ZoomFactor(zoomLevel_));
  // A new document whose first frames went unseen: judged as one now that it has loaded.
  ForeignFrameComing();
  framesAtLoadStart_ = foreignFrames_;
  if (framed) ForeignFrameComing();
  leaving_ = false;
  DispatchEvent(this, OnNavigateComplete2, this, LocationURL());
  LoadFinished(true);
}

void TWebBrowser::DropWindow() {
  if (!window_) return;
  BrowserPage* page = std::exchange(window_, nullptr);
  windowTimer_->SetEnabled(false);
  QObject::disconnect(page, nullptr, Context(), nullptr);
  page->Retire();
  page->deleteLater();
}

void TWebBrowser::WindowFailed(bool unreachable, std::string url) {
  DropWindow();
  if (!loading_) busy_ = false;
  if (unreachable)
    MessageBox("La page demandée n'a pas pu être ouverte : le serveur est inaccessible.\n" + url,
               "Message de la page Web", MB_OK | MB_ICONWARNING);
}

void TWebBrowser::ReopenOutsideSandbox(const QUrl& url) {
  // Not from within the page's own question to the browser.
  QTimer::singleShot(0, Context(), [this, url] {
    ShowFreshPage();
    page_->passOnce_ = url.toString().toStdString();  // reported already
    busy_ = true;
    page_->load(url);
  });
}

void TWebBrowser::LinkClicked(const std::string& href, const std::string& page, const std::string& title) {
  bool cancel = false;
  Report(href, cancel, {true, true, page, title});
  // A link of a scheme the engine does not show goes no further either way.
}

void TWebBrowser::LoadFinished(bool ok) {
  if (retired_) retired_->deleteLater();
  leaving_ = false;
  loading_ = false;
  if (!ok && refused_) {
    // A navigation refused before it began: the page on show stays, nothing was completed.
    refused_ = false;
    busy_ = false;
    return;
  }
  refused_ = false;
  hasDocument_ = true;
  const unsigned generation = loadGeneration_;
  const std::string url = LocationURL();
  QPointer<QObject> guard(Context());
  // The point where the page is found clean, if it is: no frame of another site came since its
  // load began, and none is in it now, for as long as the look takes.
  if (ok) {
    const unsigned seen = foreignFrames_;
    const bool cleanLoad = seen == framesAtLoadStart_;
    page_->runJavaScript(QString::fromLatin1(kOwnFramesOnly), QWebEngineScript::ApplicationWorld,
                         [this, guard, seen, cleanLoad](const QVariant& own) {
                           if (!guard) return;
                           const bool clean = own.typeId() == QMetaType::Bool && own.toBool();
                           if (!clean) ForeignFrameComing();
                           else if (cleanLoad && seen == foreignFrames_) mayHoldForeignFrame_ = false;
                         });
  }
  page_->runJavaScript(QStringLiteral("document.title"), QWebEngineScript::ApplicationWorld,
                       [this, guard, generation, url, ok](const QVariant& v) {
                         if (!guard || generation != loadGeneration_) return;
                         // The engine's own error page names the address; it is no title.
                         title_ = ok ? v.toString().toStdString() : std::string();
                         if (!window_) busy_ = false;
                         DispatchEvent(this, OnDocumentComplete, this, url);
                       });
}

void TWebBrowser::GoBack() {
  if (!page_->history()->canGoBack()) throw EOleException("Erreur non spécifiée", E_FAIL_CODE);
  DropWindow();
  leaving_ = true;
  page_->history()->back();
}

void TWebBrowser::GoForward() {
  if (!page_->history()->canGoForward())
    throw EOleException("Erreur non spécifiée", E_FAIL_CODE);
  DropWindow();
  leaving_ = true;
  page_->history()->forward();
}

void TWebBrowser::Refresh() {
  DropWindow();
  const QUrl url = page_->url();
  if (url.isEmpty()) {  // nothing to load again
    if (!loading_) busy_ = false;
    return;
  }
  leaving_ = true;
  if (!page_->sandboxed_) return page_->triggerAction(QWebEnginePage::Reload);
  ShowFreshPage();
  busy_ = true;
  page_->load(url);
}

void TWebBrowser::Stop() {
  DropWindow();
  leaving_ = false;
  if (!loading_) busy_ = false;
  page_->triggerAction(QWebEnginePage::Stop);
}

void TWebBrowser::ExecWB(int cmdID, int cmdExecOpt, int arg) {
  if (!hasDocument_)
    throw EOleException("La commande n'est pas disponible", OLECMDERR_E_DISABLED_CODE);
  switch (cmdID) {
    case OLECMDID_ZOOM: {
      if (arg < 0 || arg > 4) throw EOleException("Paramètre incorrect", E_INVALIDARG_CODE);
      zoomLevel_ = arg;
      View()->setZoomFactor(ZoomFactor(arg));
      return;
    }
    case OLECMDID_PRINT: {
      if (QPrinterInfo::availablePrinters().isEmpty())
        throw EOleException("Aucune imprimante n'est installée", E_FAIL_CODE);
      auto printer = std::make_shared<QPrinter>();
      if (cmdExecOpt == OLECMDEXECOPT_PROMPTUSER) {
        QPrintDialog dialog(printer.get(), View());
        if (dialog.exec() != QDialog::Accepted) return;
      }
      // The printer must live until the page has been printed.
      auto conn = std::make_shared<QMetaObject::Connection>();
      *conn = QObject::connect(View(), &QWebEngineView::printFinished, Context(),
                               [printer, conn](bool) { QObject::disconnect(*conn); });
      View()->print(printer.get());
      return;
    }
    default:
      throw EOleException("Commande non prise en charge", OLECMDERR_E_DISABLED_CODE);
  }
}

std::string TWebBrowser::FormFieldValue(const std::string& form, const std::string& field) {
  const QString js = QStringLiteral(
                         "(function(a){var f=document.forms[a[0]];if(!f)return null;"
                         "var e=f.elements[a[1]];if(!e)return null;"
                         "if(e.tagName===undefined&&e.length)e=e[0];"
                         "return e.value===undefined||e.value===null?null:String(e.value);})(") +
                     JsonArgs({form, field}) + QStringLiteral(")");
  struct State {
    bool done = false;
    QVariant value;
    QPointer<QEventLoop> loop;
  };
  auto state = std::make_shared<State>();
  QEventLoop loop;
  state->loop = &loop;
  page_->runJavaScript(js, QWebEngineScript::ApplicationWorld, [state](const QVariant& v) {
    state->done = true;
    state->value = v;
    if (state->loop) state->loop->quit();
  });
  if (!state->done) {
    // The engine answers on its own; the cap only guards against a page that never does.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return state->value.isNull() ? std::string() : state->value.toString().toStdString();
}

void TWebBrowser::SetFormFieldValue(const std::string& form, const std::string& field,
                                    const std::string& value, const std::string& onlyAt) {
  // The check is made by the document itself, when the script runs in it.
  const QString js = QStringLiteral(
                         "(function(a){if(a[3]){var u=new URL(a[3]);"
                         "if(u.origin!==location.origin||u.pathname!==location.pathname)return false;}"
                         "var f=document.forms[a[0]];if(!f)return false;"
                         "var e=f.elements[a[1]];if(!e)return false;"
                         "if(e.tagName===undefined&&e.length)e=e[0];"
                         "e.value=a[2];return true;})(") +
                     JsonArgs({form, field, value, onlyAt.empty() ? std::string() : BrowserAddress(onlyAt)}) +
                     QStringLiteral(")");
  page_->runJavaScript(js, QWebEngineScript::ApplicationWorld);
}

}  // namespace toolkit
