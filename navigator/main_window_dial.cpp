// Click-to-dial: "kalmo:" links of the server's pages and the dialer's numbers dial through the
// CSTA monitor window, and the placed call is reported to the server's "/cgi-bin/kalmo.pl", all
// for the one client whose number was clicked.
#include <cstddef>
#include <exception>
#include <memory>
#include <string>

#include "navigator/csta_window.h"
#include "navigator/main_window.h"
#include "navigator/mysql_session.h"
#include "navigator/query_encoding.h"
#include "navigator/server_pages.h"
#include "net/http_client.h"
#include "toolkit/application.h"
#include "toolkit/classes.h"
#include "toolkit/codepage.h"
#include "toolkit/csta_control.h"
#include "toolkit/dialogs.h"
#include "toolkit/memo_text.h"
#include "toolkit/sysutils.h"

namespace navigator {

using toolkit::TObject;

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

// Every occurrence of what removed, letter case ignored.
std::string RemoveAllNoCase(const std::string& text, const std::string& what) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (StartsWithNoCase(text.substr(i, what.size()), what)) {
      i += what.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

void GetField(const std::string& text, char separator, int n, std::string& result) {
  std::string field;
  int count = 1;
  for (char c : text) {
    if (c != separator) {
      field += c;
      continue;
    }
    ++count;
    if (count == n)
      result = field;
    else
      field.clear();
  }
}

bool IsDialableNumber(const std::string& number) {
  if (number.empty()) return false;
  std::size_t significant = 0;
  bool leading = true;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    if (c != '0') leading = false;
    if (!leading) ++significant;
  }
  // Ten significant digits at most: national numbers, not the international forms.
  return significant <= 10;
}

std::string CallReportUrl(const std::string& server, const std::string& client, const std::string& item,
                          const std::string& number, const std::string& pat, const std::string& id) {
  return "http://" + server + "/cgi-bin/kalmo.pl?base=" + EncodeQueryValue(client) +
         "&item=" + EncodeQueryValue(item) + "&tel=" + EncodeQueryValue(number) +
         "&pat=" + EncodeQueryValue(pat) + "&id=" + EncodeQueryValue(id);
}

void TForm1::WebBrowser1BeforeNavigate2(TObject* Sender, const std::string& URL, bool& Cancel) {
  // Only a link of the dial scheme itself: an address merely mentioning it is a page to show.
  if (DialPrefix.empty() || !StartsWithNoCase(URL, DialPrefix)) return;
  Cancel = true;
  // A call is placed for the operator's own click on a link of the server's page, never for a
  // frame, a redirect, a script or another site: those are cancelled and ask nothing.
  const toolkit::NavigationSource& from = WebBrowser1->Navigation();
  if (Sender != WebBrowser1 || !from.operatorClick || !from.mainFrame ||
      !IsServerPage(ComboBox_2->Text(), from.page))
    return;
  // The client of the page that was clicked (its title names him), even when another client's
  // page has loaded since; a page without a title leaves the current client.
  html_command(URL.substr(DialPrefix.size()), ClientToDial(from.title.empty() ? Edit4->Text() : from.title));
}

DialClient TForm1::ClientToDial(const std::string& name) {
  // The business code follows the current client (emptied when he changes).
  if (name == Edit4->Text()) return {name, Edit8->Text()};
  DialClient client{name, ""};
  if (!code_aff->Checked() || name.empty() || name == "non" || MainSessionOpen != 1 || !MainSession) return client;
  bool first = true;
  MainSession->Query("SELECT bip FROM clients where nom='" + MainSession->Escape(name) + "' LIMIT 1",
                     [&](const MysqlSession::Row& row) {
                       if (!first) return;
                       first = false;
                       client.code = row.empty() ? std::string() : row[0];
                     });
  return client;
}

void TForm1::html_command(const std::string& command) { html_command(command, ClientToDial(Edit4->Text())); }

void TForm1::html_command(const std::string& command, const DialClient& client) {
  if (command.empty()) return;
  std::string number = command;
  std::string id, code, outside, mask;
  std::string pat = "non";
  if (command[0] == 'p') {
    const std::string text = command + "|";
    number.clear();
    GetField(text, '|', 2, number);
    GetField(text, '|', 3, id);
    pat = "oui";
    number = RemoveAllNoCase(number, "p:");
    if (C_heckBox1->Checked()) mask = E_dit9->Text();
  }
  const std::string item = (number.size() > 1 && (number[1] == '6' || number[1] == '7')) ? "app-port" : "app-fixe";
  number = RemoveAllNoCase(number, " ");
  number = RemoveAllNoCase(number, ".");
  number = RemoveAllNoCase(number, "%20");
  if (number.empty()) return;
  if (!IsDialableNumber(number)) {
    toolkit::ShowMessage("Erreur dans le numéro " + number);
    return;
  }
  if (CheckB_ox1->Checked()) outside = edit_0->Text();
  if (code_aff->Checked()) code = client.code;
  // The question keeps the events running: what the report needs is taken now.
  const std::string server = ComboBox_2->Text();
  // The operator is asked for what will be dialled, prefixes included.
  const std::string dial = code + outside + mask + number;
  if (toolkit::MessageDlg("Voulez-vous appeler le numéro " + dial + " ?", toolkit::mtCustom,
                          {toolkit::mbYes, toolkit::mbNo}) != toolkit::mrYes)
    return;

  bool placed = false;
  std::string why;
  if (Form9) {
    try {
      Form9->CSTA1->MakeCall(dial);
      placed = true;
    } catch (const std::exception& first) {
      why = first.what();
      try {
        Form9->CSTA2->MakeCall(dial);
        placed = true;
      } catch (const std::exception&) {
      }
    }
  }
  if (!placed) {
    // The operator is told what is missing, not only that the call failed.
    if (!Form9 || (!Form9->CSTA1->Connected() && !Form9->CSTA2->Connected())) why = kNoCstaConnection;
    toolkit::ShowMessage("Erreur sur appel " + dial + (why.empty() ? "" : "\r\n" + why));
    return;
  }

  // The client and stream are freed whatever Get does; its errors go on to the error box, but
  // for the abort of a program that is closing: nobody is left to read that one.
  auto stream = std::make_unique<toolkit::TMemoryStream>();
  auto http = std::make_unique<net::THttpClient>(nullptr);
  http->SetURL(CallReportUrl(server, client.name, item, number, pat, id));
  http->SetAgent("Mozilla/3.0 (compatible)");
  http->SetAccept("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
  http->SetContentTypePost("application/x-www-form-urlencoded");
  http->SetProxy("");
  http->SetProxyPort("80");
  http->ReceiveStream = stream.get();
  try {
    http->Get();
  } catch (const net::EHttpException& e) {
    const bool closing = toolkit::Application && toolkit::Application->Terminated();
    if (e.ErrorCode() == net::httpErrAborted && closing) return;
    throw;
  }
  LoadMemoFromMemoryStream(Memo2, *stream);
}

void TForm1::LoadMemoFromMemoryStream(toolkit::TCustomMemo* memo, toolkit::TMemoryStream& stream) {
  toolkit::LoadMemoFromWin1252(memo, stream);
}

}  // namespace navigator
