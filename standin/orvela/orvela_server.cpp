#include "standin/orvela/orvela_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <map>
#include <vector>

#include "standin/orvela/orvela_db.h"

namespace standin {

// --- text helpers -------------------------------------------------------------------------

std::string HtmlEscape(const std::string& s) {
  // Replaces the five characters that matter in text and attribute values; every other byte passes
  // unchanged, so UTF-8 sequences survive. For example, a<b becomes a&lt;b.
  std::string o;
  o.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&#39;"; break;
      default: o += c;
    }
  }
  return o;
}

// Unreserved ASCII characters are kept, and every other byte, including each byte of a UTF-8
// sequence, becomes %XX in upper-case hex. A space gives %20, and é (bytes C3 A9) gives %C3%A9.
std::string UrlEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      o += static_cast<char>(c);
    } else {
      o += '%';
      // The high nibble is written first, then the low nibble.
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
  return o;
}

namespace {

// The lead byte sets the sequence length: 0xC0, 0xC1, 0xF5 and above, and a bare continuation byte
// are all rejected. Each following byte must have the form 10xxxxxx.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    if (c < 0x80)
      len = 1;
    else if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if ((c & 0xF0) == 0xE0)
      len = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4;
    else
      return false;
    // A sequence cut short by the end of the string makes the whole string invalid.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Encodes a code point below 0x10000 in one to three bytes, which covers every value ToUtf8
// passes. For example, 0xE9 gives 0xC0|(0xE9>>6)=0xC3, then 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(std::string& o, unsigned cp) {
  if (cp < 0x80) {
    o += static_cast<char>(cp);
  } else if (cp < 0x800) {
    o += static_cast<char>(0xC0 | (cp >> 6));
    o += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    o += static_cast<char>(0xE0 | (cp >> 12));
    o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Valid UTF-8 is returned untouched. Otherwise each byte of the whole string becomes one code
// point, so "caf\xE9" (0xE9 opens a three-byte sequence that runs past the end) turns into the
// bytes c,a,f,C3,A9. Valid sequences in a mixed string are re-encoded byte by byte too.
std::string ToUtf8(const std::string& bytes) {
  if (ValidUtf8(bytes)) return bytes;
  // Windows-1252 bytes 0x80..0x9F; the rest of the high half is Latin-1.
  static const unsigned short k80[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string o;
  for (unsigned char c : bytes) {
    // Bytes 0x80..0x9F are looked up in the table; ASCII and 0xA0..0xFF map to the code point of
    // the same value.
    if (c >= 0x80 && c < 0xA0)
      AppendUtf8(o, k80[c - 0x80]);
    else
      AppendUtf8(o, c);
  }
  return o;
}

// Cuts the string into two-character pieces from the left and joins them with sep. "0556123456"
// with " " gives "05 56 12 34 56", "12345" with "." gives "12.34.5", and an empty string gives an
// empty string.
std::string GroupNumber(const std::string& digits, const std::string& sep) {
  std::string o;
  for (size_t i = 0; i < digits.size(); i += 2) {
    if (i) o += sep;
    o += digits.substr(i, 2);
  }
  return o;
}

// --- pages ------------------------------------------------------------------------------------

namespace {

using Row = OrvelaDb::Row;
using Rows = std::vector<Row>;

// A missing column and a NULL both give an empty string, so pages render a blank cell.
std::string V(const Row& r, size_t i) { return (i < r.size() && r[i]) ? *r[i] : std::string(); }

// An absent parameter gives an empty string; a present one is converted by ToUtf8 before any page
// or query sees it.
std::string Param(const httplib::Request& req, const char* key) {
  return req.has_param(key) ? ToUtf8(req.get_param_value(key)) : std::string();
}

// Both the navigation links and the route keys are built from this prefix, so changing it moves
// both together.
const char* kScripts = "/cgi-bin/orvela/";

// The link texts are literals and are inserted without escaping.
std::string Nav() {
  std::string n = "<p class=\"nav\">";
  const std::pair<const char*, const char*> links[] = {
      {"bon.pl", "Accueil"},           {"pat.pl", "Base patients"},
      {"recherche.pl", "Recherche"},   {"attentet.pl?nrv=message", "Messages en attentes"},
      {"attentet.pl?nrv=vi", "Visites"}, {"attentet.pl?nrv=rv", "Rendez-vous"},
      {"rec.pl", "Message"},           {"sup.pl", "Fiche"}};
  for (auto& [href, text] : links)
    n += std::string("<a href=\"") + kScripts + href + "\">" + text + "</a> ";
  return n + "</p>\n";
}

// A page; an empty title gives a page without a <title> element.
std::string Page(const std::string& title, const std::string& heading, const std::string& body) {
  // The title and heading are escaped, but body is inserted as it is, so callers must pass
  // finished HTML.
  std::string p = "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">";
  if (!title.empty()) p += "<title>" + HtmlEscape(title) + "</title>";
  p += "<style>body{font-family:sans-serif;font-size:13px}table{border-collapse:collapse}"
       "td,th{border:1px solid #99a;padding:2px 6px}h1{font-size:18px;color:#036}</style>";
  p += "</head><body>\n" + Nav() + "<h1>" + HtmlEscape(heading) + "</h1>\n" + body + "</body></html>\n";
  return p;
}

// An empty number gives an empty cell. The number is grouped with spaces in both the href and the
// text, so "0556123456" links to "kalmo:05 56 12 34 56".
std::string DialLink(const std::string& number) {
  if (number.empty()) return "";
  const std::string shown = GroupNumber(number, " ");
  return "<a href=\"kalmo:" + HtmlEscape(shown) + "\">" + HtmlEscape(shown) + "</a>";
}

// The number is grouped with dots and followed by "|" and the patient id. Number "0611" with id
// "7" gives "kalmo:p:06.11|7".
std::string PatientDialLink(const std::string& number, const std::string& id) {
  if (number.empty()) return "";
  const std::string dotted = GroupNumber(number, ".");
  return "<a href=\"kalmo:p:" + HtmlEscape(dotted) + "|" + HtmlEscape(id) + "\">" + HtmlEscape(dotted) +
         "</a>";
}

// Only the base name is URL-encoded; callers HTML-escape the whole href because it goes into an
// attribute.
std::string ClientHref(const std::string& nom) {
  return std::string(kScripts) + "bon.pl?base=" + UrlEncode(nom);
}

// Expects the columns in kPatientCols order. Column 0, the id, appears only inside the dial links,
// and column 1 links back to the client page.
std::string PatientTable(const Rows& rows) {
  // columns: id, client, nom, prenom, tel, fax, adresse
  std::string t = "<table><tr><th>Client</th><th>Nom</th><th>Prénom</th><th>Téléphone</th>"
                  "<th>Fax</th><th>Adresse</th></tr>\n";
  for (const Row& r : rows) {
    t += "<tr><td><a href=\"" + HtmlEscape(ClientHref(V(r, 1))) + "\">" + HtmlEscape(V(r, 1)) +
         "</a></td><td>" + HtmlEscape(V(r, 2)) + "</td><td>" + HtmlEscape(V(r, 3)) + "</td><td>" +
         PatientDialLink(V(r, 4), V(r, 0)) + "</td><td>" + PatientDialLink(V(r, 5), V(r, 0)) +
         "</td><td>" + HtmlEscape(V(r, 6)) + "</td></tr>\n";
  }
  return t + "</table>\n";
}

// The indices used in PatientTable depend on this order.
const char* kPatientCols = "id,client,nom,prenom,tel,fax,adresse";

// The form the navigator fills: `menuform` with rec, prenom, tel, fax, adresse and iddd.
std::string MenuForm(const std::string& script, const std::string& base) {
  // The base travels as a hidden field so that the submission returns to the same client. The
  // hidden taca field is what the form handlers test to show the saved line.
  std::string f = "<form name=\"menuform\" id=\"menuform\" method=\"get\" action=\"" + std::string(kScripts) +
                  script + "\">\n<input type=\"hidden\" name=\"base\" value=\"" + HtmlEscape(base) + "\">\n";
  const std::pair<const char*, const char*> fields[] = {{"rec", "Nom"},       {"prenom", "Prénom"},
                                                        {"tel", "Téléphone"}, {"fax", "Fax"},
                                                        {"adresse", "Adresse"}, {"iddd", "Identifiant"}};
  f += "<table>";
  for (auto& [name, label] : fields)
    f += std::string("<tr><td>") + label + "</td><td><input type=\"text\" name=\"" + name + "\" id=\"" +
         name + "\" size=\"40\"></td></tr>\n";
  f += "<tr><td>Message</td><td><textarea name=\"message\" rows=\"4\" cols=\"40\"></textarea></td></tr>";
  f += "</table>\n<input type=\"hidden\" name=\"taca\" value=\"taca\"><input type=\"hidden\" name=\"tac\" "
       "value=\"tac\">\n<input type=\"submit\" value=\"Enregistrer\"></form>\n";
  return f;
}

}  // namespace

// --- server -----------------------------------------------------------------------------------

namespace {
// Tries a TCP connect to host:port; success means a listener answers there. A host that is not
// IPv4 dotted text returns false, so the check is skipped.
bool SomeoneListens(const std::string& host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return answered;
}
}  // namespace

// The database handle only stores its settings here and connects on first use. Requests are served
// from a pool of 48 threads.
OrvelaServer::OrvelaServer(ServerConfig config)
    : config_(std::move(config)),
      db_(std::make_unique<OrvelaDb>(config_.dbHost, config_.dbPort)),
      http_(std::make_unique<httplib::Server>()) {
  // Browsers keep several connections open per page; tests run many browsers at once.
  http_->new_task_queue = [] { return new httplib::ThreadPool(48); };
}

// Stops the loop before closing the log so that no handler thread writes to a closed file.
OrvelaServer::~OrvelaServer() {
  Stop();
  if (log_) std::fclose(log_);
}

// Writes one tab-separated line per request. Tabs, CR and LF in the target and the user agent
// become spaces, so each request stays one line with three fields. Each line is flushed so the
// file can be read while the server runs, and the lock keeps pool threads from interleaving their
// writes.
void OrvelaServer::LogRequest(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(logMutex_);
  if (!log_) return;
  std::string target = req.target;
  for (char& c : target)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  std::string agent = req.get_header_value("User-Agent");
  for (char& c : agent)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  std::fprintf(log_, "%s\t%s\t%s\n", req.method.c_str(), target.c_str(), agent.c_str());
  std::fflush(log_);
}

// Order matters: a log that will not open fails before anything is bound, routes exist before the
// loop can take a request, and the in-use check runs before binding with port reuse.
bool OrvelaServer::Start() {
  if (!config_.logPath.empty()) {
    log_ = std::fopen(config_.logPath.c_str(), "a");
    if (!log_) {
      error_ = "cannot open the request log " + config_.logPath;
      return false;
    }
  }
  Route();
  // Port reuse lets a restarted server bind while connections of the last one linger, but it
  // would also let two servers share the port: refuse when one already answers there.
  if (config_.port != 0 && SomeoneListens(config_.host, config_.port)) {
    error_ = "another server already listens on " + config_.host + ":" + std::to_string(config_.port);
    return false;
  }
  // Port 0 takes any free port, and port_ records the one chosen so that Port() can report it.
  if (config_.port == 0) {
    port_ = http_->bind_to_any_port(config_.host);
    if (port_ <= 0) {
      error_ = "cannot bind " + config_.host;
      return false;
    }
  } else {
    if (!http_->bind_to_port(config_.host, config_.port)) {
      error_ = "cannot bind " + config_.host + ":" + std::to_string(config_.port);
      return false;
    }
    port_ = config_.port;
  }
  // loopEnded_ is also set when listen_after_bind returns at once, so the wait below cannot spin
  // forever on a loop that never runs.
  loopEnded_ = false;
  thread_ = std::thread([this] {
    http_->listen_after_bind();
    loopEnded_ = true;
  });
  // Stop() before the loop runs would be lost, so wait until it runs.
  while (!http_->is_running() && !loopEnded_) std::this_thread::yield();
  return true;
}

// Acts only while a loop thread exists. After the join the thread is no longer joinable, so a
// second call, such as the one from the destructor, does nothing.
void OrvelaServer::Stop() {
  if (thread_.joinable()) {
    http_->stop();
    thread_.join();
  }
}

// The handlers keep a reference to *db_, which the server owns, so they stay valid while the
// server lives. q turns a failed query into no rows, so a database error shows as an empty table
// rather than an error page.
void OrvelaServer::Route() {
  using Req = httplib::Request;
  using Res = httplib::Response;
  OrvelaDb& db = *db_;
  auto html = [](Res& res, const std::string& page) { res.set_content(page, "text/html; charset=utf-8"); };
  auto q = [&db](const std::string& sql) { return db.Query(sql).value_or(Rows{}); };
  auto esc = [&db](const std::string& v) { return db.Escape(v); };

  std::map<std::string, std::function<void(const Req&, Res&)>> routes;

  // Home and client pages.
  routes[std::string(kScripts) + "bon.pl"] = [=, &db](const Req& req, Res& res) {
    // With no base the page lists every client. An unknown base gives "Base inconnue"; a known one
    // shows its details, guide titles and up to 100 patients.
    const std::string base = Param(req, "base");
    if (base.empty()) {
      std::string b = "<p>Choisissez une base client.</p><ul>\n";
      for (const Row& r : q("SELECT nom, raison_sociale FROM clients ORDER BY nom"))
        b += "<li><a href=\"" + HtmlEscape(ClientHref(V(r, 0))) + "\">" + HtmlEscape(V(r, 0)) + "</a> — " +
             HtmlEscape(V(r, 1)) + "</li>\n";
      html(res, Page("", "Orvela", b + "</ul>\n"));
      return;
    }
    Rows c = q("SELECT nom, raison_sociale, activite, tel, teldom, gsm, fax, sda, adresse, email FROM clients "
               "WHERE nom='" + esc(base) + "'");
    if (c.empty()) {
      html(res, Page("", "Base inconnue", "<p>La base " + HtmlEscape(base) + " n'existe pas.</p>\n"));
      return;
    }
    // nom is unique per base by the WHERE clause, so the first row is taken.
    const Row& r = c.front();
    std::string b = "<p>" + HtmlEscape(V(r, 1)) + " — " + HtmlEscape(V(r, 2)) + "</p>\n<table>";
    b += "<tr><td>Téléphone</td><td>" + DialLink(V(r, 3)) + "</td></tr>";
    b += "<tr><td>Domicile</td><td>" + DialLink(V(r, 4)) + "</td></tr>";
    b += "<tr><td>GSM</td><td>" + DialLink(V(r, 5)) + "</td></tr>";
    b += "<tr><td>Fax</td><td>" + HtmlEscape(GroupNumber(V(r, 6), " ")) + "</td></tr>";
    b += "<tr><td>SDA</td><td>" + HtmlEscape(V(r, 7)) + "</td></tr>";
    b += "<tr><td>Adresse</td><td>" + HtmlEscape(V(r, 8)) + "</td></tr>";
    b += "<tr><td>E-mail</td><td>" + HtmlEscape(V(r, 9)) + "</td></tr></table>\n";
    const std::string keys = Param(req, "keys");
    // Only a value of exactly eight characters is shown, split as 2/2/rest: "12345678" gives
    // "12/34/5678". Any other length adds nothing.
    if (keys.size() == 8)
      b += "<h2>Planning du " + HtmlEscape(keys.substr(0, 2) + "/" + keys.substr(2, 2) + "/" + keys.substr(4)) +
           "</h2>\n<p>Aucun rendez-vous.</p>\n";
    const std::string enc = UrlEncode(base);
    b += "<p><a href=\"" + std::string(kScripts) + "rec.pl?base=" + enc + "\">Prendre un message</a> | <a href=\"" +
         kScripts + "sup.pl\">Fiche appelant</a> | <a href=\"" + kScripts + "supv.pl\">Fiche visite</a></p>\n";
    b += "<h2>Guide</h2><ul>";
    for (const Row& g : q("SELECT titre FROM guide WHERE client='" + esc(base) + "' ORDER BY titre"))
      b += "<li>" + HtmlEscape(V(g, 0)) + "</li>";
    b += "</ul>\n<h2>Patients</h2>\n";
    b += PatientTable(q(std::string("SELECT ") + kPatientCols + " FROM patients WHERE client='" + esc(base) +
                        "' ORDER BY nom, prenom LIMIT 100"));
    // The client's nom serves as both the title and the heading.
    html(res, Page(V(r, 0), V(r, 0), b));
  };

  // Pages with the form `menuform`.
  for (const char* script : {"rec.pl", "sup.pl", "supv.pl"}) {
    // The pointer is copied into a string so that each handler captures its own name by value.
    const std::string name = script;
    routes[std::string(kScripts) + name] = [=](const Req& req, Res& res) {
      const std::string base = Param(req, "base");
      std::string b;
      if (req.has_param("taca")) {
        b += "<p>Fiche enregistrée : " + HtmlEscape(Param(req, "rec")) + " " + HtmlEscape(Param(req, "prenom")) +
             " " + HtmlEscape(Param(req, "tel")) + "</p>\n";
      }
      // Picks the heading by script: rec.pl and sup.pl have their own headings, and the remaining
      // script, supv.pl, gets "Fiche visite".
      const char* heading = name == "rec.pl" ? "Prise de message" : name == "sup.pl" ? "Fiche appelant" : "Fiche visite";
      html(res, Page("", heading, b + MenuForm(name, base)));
    };
  }

  // nrv=message lists the 50 latest calls. Any other value, empty included, shows ten patients:
  // the first ten for vi and the next ten otherwise. Empty nrv therefore gets the "Messages en
  // attentes" heading over a patient table.
  routes[std::string(kScripts) + "attentet.pl"] = [=](const Req& req, Res& res) {
    const std::string nrv = Param(req, "nrv");
    const char* heading = nrv == "vi" ? "Visites en attentes" : nrv == "rv" ? "Rendez-vous en attentes"
                                                                            : "Messages en attentes";
    std::string b;
    if (nrv == "message") {
      b = "<table><tr><th>Reçu</th><th>Base</th><th>Numéro</th><th>Type</th></tr>\n";
      for (const Row& r : q("SELECT recu, base, tel, item FROM appels ORDER BY id DESC LIMIT 50"))
        b += "<tr><td>" + HtmlEscape(V(r, 0)) + "</td><td>" + HtmlEscape(V(r, 1)) + "</td><td>" + DialLink(V(r, 2)) +
             "</td><td>" + HtmlEscape(V(r, 3)) + "</td></tr>\n";
      b += "</table>\n";
    } else {
      const int offset = nrv == "vi" ? 0 : 10;
      b = PatientTable(q(std::string("SELECT ") + kPatientCols + " FROM patients ORDER BY id LIMIT 10 OFFSET " +
                         std::to_string(offset)));
    }
    html(res, Page("", heading, b));
  };

  // A non-empty nom matches names that start with it; an empty nom lists all patients. The list is
  // capped at 50 either way.
  routes[std::string(kScripts) + "pat.pl"] = [=](const Req& req, Res& res) {
    const std::string nom = Param(req, "nom");
    std::string b = "<form method=\"get\">Nom <input name=\"nom\" value=\"" + HtmlEscape(nom) +
                    "\"> <input type=\"submit\" value=\"Chercher\"></form>\n";
    const std::string where = nom.empty() ? "" : " WHERE nom LIKE '" + esc(nom) + "%'";
    b += PatientTable(q(std::string("SELECT ") + kPatientCols + " FROM patients" + where + " ORDER BY nom, prenom LIMIT 50"));
    html(res, Page("", "Base patients", b));
  };

  // Matches the exact name across every client base, up to 100 rows. An empty nom shows only the
  // form.
  routes[std::string(kScripts) + "recherche.pl"] = [=](const Req& req, Res& res) {
    const std::string nom = Param(req, "nom");
    std::string b = "<form method=\"get\">Nom <input name=\"nom\" value=\"" + HtmlEscape(nom) +
                    "\"> <input type=\"submit\" value=\"Rechercher\"></form>\n";
    if (!nom.empty())
      b += PatientTable(q(std::string("SELECT ") + kPatientCols + " FROM patients WHERE nom='" + esc(nom) +
                          "' ORDER BY client, prenom LIMIT 100"));
    html(res, Page("", "Recherche d'un nom dans les bases clients", b));
  };

  // clientList, billing, calls, access, instructions and plain each return a handler that captures
  // its heading by value, so many routes share one body and differ only in heading.
  auto clientList = [=](const std::string& heading) {
    return [=](const Req&, Res& res) {
      std::string b = "<table><tr><th>Base</th><th>Raison sociale</th><th>Téléphone</th><th>GSM</th></tr>\n";
      for (const Row& r : q("SELECT nom, raison_sociale, tel, gsm FROM clients ORDER BY nom"))
        b += "<tr><td><a href=\"" + HtmlEscape(ClientHref(V(r, 0))) + "\">" + HtmlEscape(V(r, 0)) + "</a></td><td>" +
             HtmlEscape(V(r, 1)) + "</td><td>" + DialLink(V(r, 2)) + "</td><td>" + DialLink(V(r, 3)) + "</td></tr>\n";
      html(res, Page("", heading, b + "</table>\n"));
    };
  };
  auto billing = [=](const std::string& heading) {
    return [=](const Req&, Res& res) {
      std::string b = "<table><tr><th>Base</th><th>Code affaire</th><th>Patients</th><th>Appels</th></tr>\n";
      // Each client row carries two correlated counts, one of its patients and one of the calls
      // filed under its base.
      for (const Row& r : q("SELECT c.nom, c.bip, (SELECT COUNT(*) FROM patients p WHERE p.client=c.nom), "
                            "(SELECT COUNT(*) FROM appels a WHERE a.base=c.nom) FROM clients c ORDER BY c.nom"))
        b += "<tr><td>" + HtmlEscape(V(r, 0)) + "</td><td>" + HtmlEscape(V(r, 1)) + "</td><td>" + HtmlEscape(V(r, 2)) +
             "</td><td>" + HtmlEscape(V(r, 3)) + "</td></tr>\n";
      html(res, Page("", heading, b + "</table>\n"));
    };
  };
  auto calls = [=](const std::string& heading) {
    return [=](const Req&, Res& res) {
      std::string b = "<table><tr><th>Reçu</th><th>Base</th><th>Type</th><th>Numéro</th><th>Patient</th></tr>\n";
      for (const Row& r : q("SELECT recu, base, item, tel, idpat FROM appels ORDER BY id DESC LIMIT 100"))
        b += "<tr><td>" + HtmlEscape(V(r, 0)) + "</td><td>" + HtmlEscape(V(r, 1)) + "</td><td>" + HtmlEscape(V(r, 2)) +
             "</td><td>" + DialLink(V(r, 3)) + "</td><td>" + HtmlEscape(V(r, 4)) + "</td></tr>\n";
      html(res, Page("", heading, b + "</table>\n"));
    };
  };
  // Any non-empty pass parameter gets the granted message; the value itself is never compared.
  auto access = [=](const std::string& heading) {
    return [=](const Req& req, Res& res) {
      const bool given = !Param(req, "pass").empty();
      html(res, Page("", heading, given ? "<p>Accès autorisé.</p>\n" : "<p>Mot de passe manquant.</p>\n"));
    };
  };
  auto instructions = [=](const std::string& heading) {
    return [=](const Req&, Res& res) {
      std::string b = "<ul><li>Décrocher avant la troisième sonnerie.</li><li>Annoncer le nom du client.</li>"
                      "<li>Noter nom, prénom et numéro de l'appelant.</li><li>Consulter le guide du client.</li></ul>\n";
      html(res, Page("", heading, b));
    };
  };
  auto plain = [=](const std::string& heading) {
    return [=](const Req&, Res& res) {
      html(res, Page("", heading, "<p>" + HtmlEscape(heading) + " : aucune opération en cours.</p>\n"));
    };
  };

  // o is the same prefix as kScripts, kept as a string so that o + script concatenates.
  const std::string o = kScripts;
  routes[o + "facture.pl"] = billing("Facturation clients");
  routes[o + "factureco.pl"] = billing("Facturation clients et collaborateurs");
  routes[o + "facturecodic.pl"] = billing("Détail collaborateurs");
  routes[o + "item.pl"] = billing("Items de facturation");
  routes[o + "ss.pl"] = calls("Statistique télé-opérateurs");
  routes[o + "ss1.pl"] = calls("Télé-opérateurs facturés");
  routes[o + "sshh.pl"] = calls("Statistique par heure");
  routes[o + "ssh.pl"] = calls("Statistique par 2 heures");
  routes[o + "factures.pl"] = calls("Mouvements non facturés");
  routes[o + "acces.pl"] = access("Mot de passe clients");
  routes[o + "accesc.pl"] = access("Suppression clients");
  routes[o + "secret.pl"] = access("Identification des postes");
  routes[o + "client.pl"] = [=](const Req&, Res& res) {
    html(res, Page("", "Création clients",
                   "<form method=\"get\">Base <input name=\"nom\"> Téléphone <input name=\"tel\"> SDA "
                   "<input name=\"sda\"> <input type=\"submit\" value=\"Créer\"></form>\n"));
  };
  routes[o + "cons.pl"] = instructions("Consignes");
  routes[o + "cons5.pl"] = instructions("Consignes secrétariat");
  routes[o + "noir.pl"] = [=](const Req&, Res& res) {
    html(res, Page("", "Liste noire", "<table><tr><th>Numéro</th><th>Motif</th></tr></table>\n"));
  };
  routes[o + "guidem.pl"] = [=](const Req&, Res& res) {
    std::string b = "<table><tr><th>Base</th><th>Titre</th></tr>\n";
    for (const Row& r : q("SELECT client, titre FROM guide ORDER BY client, titre"))
      b += "<tr><td>" + HtmlEscape(V(r, 0)) + "</td><td>" + HtmlEscape(V(r, 1)) + "</td></tr>\n";
    html(res, Page("", "Guide", b + "</table>\n"));
  };
  routes["/cgi-bin/clients/bon1.pl"] = clientList("Orvela client");
  routes["/cgi-bin/aannonce/recevoir.pl"] = plain("Gestion des annonces");
  const std::pair<const char*, const char*> simple[] = {
      {"supp.pl", "Supprimer bases vides"}, {"sauvemenu.pl", "Sauvegarde"},
      {"fax.pl", "Fax"},                     {"faxp.pl", "Fax vide"},
      {"faxj.pl", "Planning du jour"},       {"faxjj.pl", "Planning du lendemain"},
      {"evennement.pl", "Evénement général"}, {"mail.pl", "E-mail"},
      {"mailtout.pl", "E-mail immédiat"},    {"mailj.pl", "Planning du jour par e-mail"},
      {"mailjj.pl", "Planning du lendemain par e-mail"}, {"macro.pl", "Macro"},
      {"sauvext.pl", "Sauvegarde externe"},  {"enfax.pl", "Fax libre"},
      {"enemail.pl", "E-mail libre"},        {"smsenv.pl", "SMS libre"},
      {"enemailt.pl", "E-mail tout clients"}, {"crypt.pl", "E-mail extérieur"}};
  // Every entry gets the same "aucune opération en cours" page under its own heading.
  for (auto& [script, heading] : simple) routes[o + script] = plain(heading);

  // Call report of a click-to-dial call: recorded, then answered with two text lines.
  routes["/cgi-bin/kalmo.pl"] = [&db](const Req& req, Res& res) {
    // Each parameter is escaped and quoted, and an absent one becomes ''. The id parameter fills
    // the idpat column.
    auto v = [&](const char* k) { return "'" + db.Escape(Param(req, k)) + "'"; };
    auto id = db.Execute("INSERT INTO appels (base, item, tel, pat, idpat) VALUES (" + v("base") + "," + v("item") +
                         "," + v("tel") + "," + v("pat") + "," + v("id") + ")");
    // A failed insert answers with status 500 and the lines ERREUR and the database error. Success
    // answers "OK" and "appel N enregistre" with the new id, for example "appel 12 enregistre",
    // each line ended by CR LF.
    if (!id) {
      res.status = 500;
      res.set_content("ERREUR\r\n" + db.LastError() + "\r\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_content("OK\r\nappel " + std::to_string(*id) + " enregistre\r\n", "text/plain; charset=utf-8");
  };

  // Public directory searches (white and yellow pages).
  routes["/pb.cgi"] = [=](const Req& req, Res& res) {
    // The condition starts at "1" so that every filter can append " AND ...". FRM_NOM=X with
    // FRM_LOCALITE=Y gives "1 AND nom='X' AND adresse LIKE '%Y%'", and no filters list all
    // patients up to 50.
    std::string where = "1";
    if (const std::string n = Param(req, "FRM_NOM"); !n.empty()) where += " AND nom='" + esc(n) + "'";
    if (const std::string p = Param(req, "FRM_PRENOM"); !p.empty()) where += " AND prenom='" + esc(p) + "'";
    if (const std::string l = Param(req, "FRM_LOCALITE"); !l.empty()) where += " AND adresse LIKE '%" + esc(l) + "%'";
    html(res, Page("", "Pages blanches",
                   PatientTable(q(std::string("SELECT ") + kPatientCols + " FROM patients WHERE " + where +
                                  " ORDER BY nom, prenom LIMIT 50"))));
  };
  // Builds the same kind of condition as pb.cgi, but over clients, with activity and locality
  // matched anywhere in the text.
  routes["/pj.cgi"] = [=](const Req& req, Res& res) {
    std::string where = "1";
    if (const std::string a = Param(req, "FRM_ACTIVITE"); !a.empty()) where += " AND activite LIKE '%" + esc(a) + "%'";
    if (const std::string n = Param(req, "FRM_NOM"); !n.empty()) where += " AND nom='" + esc(n) + "'";
    if (const std::string l = Param(req, "FRM_LOCALITE"); !l.empty()) where += " AND adresse LIKE '%" + esc(l) + "%'";
    std::string b = "<table><tr><th>Nom</th><th>Activité</th><th>Téléphone</th><th>Adresse</th></tr>\n";
    for (const Row& r : q("SELECT raison_sociale, activite, tel, adresse FROM clients WHERE " + where + " ORDER BY nom"))
      b += "<tr><td>" + HtmlEscape(V(r, 0)) + "</td><td>" + HtmlEscape(V(r, 1)) + "</td><td>" + DialLink(V(r, 2)) +
           "</td><td>" + HtmlEscape(V(r, 3)) + "</td></tr>\n";
    html(res, Page("", "Pages jaunes", b + "</table>\n"));
  };

  // Logs every request, whatever its method or path, then returns Unhandled so that normal routing
  // still runs.
  http_->set_pre_routing_handler([this](const Req& req, Res&) {
    LogRequest(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The map is moved into shared storage because the catch-all handler outlives Route and must own
  // it.
  auto table = std::make_shared<decltype(routes)>(std::move(routes));
  // The only route registered is one GET pattern. req.path excludes the query string, so lookups
  // are exact matches on the path alone.
  http_->Get(".*", [table](const Req& req, Res& res) {
    auto it = table->find(req.path);
    if (it == table->end()) {
      res.status = 404;
      res.set_content(Page("", "Page introuvable", "<p>" + HtmlEscape(req.path) + "</p>\n"), "text/html; charset=utf-8");
      return;
    }
    it->second(req, res);
  });
}

}  // namespace standin
