#include "navigator/server_pages.h"

#include <QUrl>

#include "toolkit/web/webbrowser.h"

namespace navigator {

namespace {

bool SameSite(const toolkit::AddressParts& a, const toolkit::AddressParts& b) {
  return a.valid && b.valid && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

std::string PageKey(const std::string& url) {
  return QUrl(QString::fromStdString(url)).adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded).toStdString();
}

bool IsServerPage(const std::string& server, const std::string& url) {
  // The site as every server page is opened: the box's text and a path, completed by the browser.
  if (server.empty()) return false;
  return SameSite(toolkit::SplitAddress(server + "/"), toolkit::SplitAddress(url));
}

FormPage ServerFormPage(const std::string& server, const std::string& url) {
  if (server.empty()) return {};
  const toolkit::AddressParts page = toolkit::SplitAddress(url);
  const struct {
    const char* path;
    FormPageKind kind;
  } scripts[] = {{"/cgi-bin/orvela/rec.pl", FormPageKind::Rec},
                 {"/cgi-bin/orvela/sup.pl", FormPageKind::Caller},
                 {"/cgi-bin/orvela/supv.pl", FormPageKind::Caller}};
  for (const auto& s : scripts) {
    const std::string script = toolkit::BrowserAddress(server + s.path);
    const toolkit::AddressParts own = toolkit::SplitAddress(script);
    if (!SameSite(own, page) || own.path != page.path) continue;
    // The caller's form is the page opened bare; with a query it is some other use of it.
    if (s.kind == FormPageKind::Caller && page.hasQuery) return {};
    return {s.kind, script};
  }
  return {};
}

}  // namespace navigator
