#pragma once
// Which pages are the Orvela server's: the site the address box sends the browser to (its
// scheme, host and port, as the browser completes the box's text) and, for the form pages,
// the script's exact path. A page of any other site is never given the caller's data nor
// taken at its word for a dial link.
#include <string>

namespace navigator {

enum class FormPageKind {
  None,    // no form page of the server
  Rec,     // rec.pl: its "rec" field takes the caller's name
  Caller,  // sup.pl or supv.pl opened without a query: the caller's data
};

struct FormPage {
  FormPageKind kind = FormPageKind::None;
  std::string script;  // the script's address on the server; the document must still be there
};

// The form page that the browser's address url is, for the server address of the address box.
FormPage ServerFormPage(const std::string& server, const std::string& url);

// A page's address as the engine gives it and as its document does: one text for one page,
// whatever is percent-encoded, and whatever anchor of the page is followed.
std::string PageKey(const std::string& url);

// True when url is a page of the server's own site.
bool IsServerPage(const std::string& server, const std::string& url);

}  // namespace navigator
