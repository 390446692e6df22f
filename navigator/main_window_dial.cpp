// Click-to-dial: "kalmo:" links of the server's pages and the dialer's numbers dial through the
// CSTA monitor window, and the placed call is reported to the server's "/cgi-bin/kalmo.pl", all
// for the one client whose number was clicked.
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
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

std::string UnreadCodeQuestion(const std::string& client, const std::string& dial) {
  return "Le code affaire de " + client + " n'a pas pu être lu dans la base Orvela.\r\n" +
         "Voulez-vous appeler le numéro " + dial + " sans ce code ?";
}

namespace {

// Pages remembered with their client: the one on show and those a click may still come from.
constexpr std::size_t kPagesNoted = 8;

}  // namespace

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
  // The client of the page that was clicked, even when another client's page has loaded since,
  // and whatever its script has made of its title.
  html_command(URL.substr(DialPrefix.size()), PageClient(from.page, from.title));
}

void TForm1::NotePageClient(const std::string& page) {
  const std::string key = PageKey(page);
  std::erase_if(pageClients_, [&](const PageClientNote& n) { return n.page == key; });
  pageClients_.push_back({key, Edit4->Text()});
  if (pageClients_.size() > kPagesNoted) pageClients_.erase(pageClients_.begin());
}

std::string TForm1::PageClient(const std::string& page, const std::string& titleNow) {
  const std::string key = PageKey(page);
  for (auto n = pageClients_.rbegin(); n != pageClients_.rend(); ++n)
    if (n->page == key) return n->client;
  // Not loaded yet: its title is all it has named. A page without one leaves the current client.
  return titleNow.empty() ? Edit4->Text() : titleNow;
}

std::optional<std::string> TForm1::ReadBusinessCode(const std::string& client) {
  if (MainSessionOpen != 1 || !MainSession) return std::nullopt;
  std::optional<std::string> code;
  const auto outcome =
      MainSession->Query("SELECT bip FROM clients where nom='" + MainSession->Escape(client) + "' LIMIT 1",
                         [&](const MysqlSession::Row& row) {
                           if (!code) code = row.empty() ? std::string() : row[0];
                         });
  // A client the table does not name has no code; a statement not answered has read nothing.
  if (outcome != MysqlSession::Outcome::Rows) return std::nullopt;
  return code.value_or(std::string());
}

DialClient TForm1::ClientToDial(const std::string& name) {
  // Nobody named: nothing to read, the code field goes as it is.
  if (NoClient(name)) return {name, Edit8->Text()};
  const bool current = name == Edit4->Text();
  if (current && businessCodeRead_) return {name, Edit8->Text()};
  // Not read when the client came, or another client's: read now.
  DialClient client{name, ReadBusinessCode(name)};
  if (current && client.code) {
    Edit8->SetText(*client.code);
    businessCodeRead_ = true;
  }
  return client;
}

void TForm1::html_command(const std::string& command) { html_command(command, Edit4->Text()); }

void TForm1::html_command(const std::string& command, const std::string& clientName) {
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
  // The code is read (again, if it could not be when the client came) only for a dial that has
  // a number; a code still not read is no "no code": the operator decides.
  DialClient client{clientName, std::string()};
  if (code_aff->Checked()) client = ClientToDial(clientName);
  code = client.code.value_or(std::string());
  // The question keeps the events running: what the report needs is taken now.
  const std::string server = ComboBox_2->Text();
  // The operator is asked for what will be dialled, prefixes included.
  const std::string dial = code + outside + mask + number;
  const bool yes = client.code ? toolkit::MessageDlg("Voulez-vous appeler le numéro " + dial + " ?",
                                                     toolkit::mtCustom, {toolkit::mbYes, toolkit::mbNo}) == toolkit::mrYes
                                : toolkit::MessageDlg(UnreadCodeQuestion(client.name, dial), toolkit::mtWarning,
                                                      {toolkit::mbYes, toolkit::mbNo}) == toolkit::mrYes;
  if (!yes) return;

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
