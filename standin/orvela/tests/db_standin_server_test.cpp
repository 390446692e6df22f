// The stand-in Orvela server against the private MariaDB of scripts/services: an instance of
// its own on a free port (with its own request log), and the one that scripts/services runs.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "standin/orvela/orvela_db.h"
#include "standin/orvela/orvela_server.h"
#include "standin/orvela/service_env.h"

namespace standin {
namespace {

const char* kAgent = "Mozilla/3.0 (compatible)";

// A missing file yields an empty vector, because the stream fails and the loop never runs. Each
// line comes back without its newline.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  return lines;
}

// Undoes the entities HtmlEscape writes. "&amp;" comes last so that an escaped entity such as
// "&amp;lt;" comes out as "&lt;" and not "<".
std::string Decode(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&#39;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (auto& [from, to] : entities)
    for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, std::strlen(from), to);
  return s;
}

// The page's title, or "<none>" when it has no <title> element.
std::string Title(const std::string& html) {
  std::smatch m;
  // [^<]* stops at the first '<'. An escaped title holds none, because HtmlEscape writes it as
  // "&lt;". The capture is decoded so that expectations are plain text, e.g. "D&#39;ARGENSON"
  // gives "D'ARGENSON".
  if (!std::regex_search(html, m, std::regex("<title>([^<]*)</title>"))) return "<none>";
  return Decode(m[1]);
}

class StandinServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps concurrent test processes apart. The file is removed first because several
    // tests compare the whole log with the requests they sent.
    log = ::testing::TempDir() + "standin-requests-" + std::to_string(getpid()) + ".log";
    std::remove(log.c_str());
    ServerConfig cfg;
    cfg.host = DbHost();
    // Port 0 lets the server take any free port. Port() then gives the bound one to the client.
    cfg.port = 0;
    cfg.dbHost = DbHost();
    cfg.dbPort = DbPort();
    cfg.logPath = log;
    server = std::make_unique<OrvelaServer>(cfg);
    // An assertion failing in SetUp skips the test body, and Error() says why Start failed.
    ASSERT_TRUE(server->Start()) << server->Error();
    client = std::make_unique<httplib::Client>(DbHost(), server->Port());
    // Every request carries kAgent, which is the third field of each log line.
    client->set_default_headers({{"User-Agent", kAgent}});
  }
  void TearDown() override {
    if (server) server->Stop();
    std::remove(log.c_str());
  }
  httplib::Result Get(const std::string& target) { return client->Get(target.c_str()); }

  std::string log;
  std::unique_ptr<OrvelaServer> server;
  std::unique_ptr<httplib::Client> client;
};

// Every script the navigator opens (menus, buttons, windows), none of them a client page.
const char* kPaths[] = {
    "/cgi-bin/orvela/bon.pl",
    "/cgi-bin/orvela/attentet.pl?nrv=vi",
    "/cgi-bin/orvela/attentet.pl?nrv=message",
    "/cgi-bin/orvela/attentet.pl?nrv=rv",
    "/cgi-bin/orvela/pat.pl",
    "/cgi-bin/orvela/recherche.pl",
    "/cgi-bin/orvela/facture.pl",
    "/cgi-bin/orvela/factureco.pl",
    "/cgi-bin/orvela/facturecodic.pl",
    "/cgi-bin/orvela/item.pl",
    "/cgi-bin/orvela/ss.pl",
    "/cgi-bin/orvela/ss1.pl",
    "/cgi-bin/orvela/sshh.pl",
    "/cgi-bin/orvela/ssh.pl",
    "/cgi-bin/orvela/factures.pl",
    "/cgi-bin/orvela/acces.pl?pass=vrok",
    "/cgi-bin/orvela/client.pl",
    "/cgi-bin/orvela/accesc.pl?pass=vrok",
    "/cgi-bin/orvela/cons.pl",
    "/cgi-bin/orvela/noir.pl",
    "/cgi-bin/clients/bon1.pl",
    "/cgi-bin/orvela/guidem.pl",
    "/cgi-bin/orvela/secret.pl?pass=vrok",
    "/cgi-bin/aannonce/recevoir.pl",
    "/cgi-bin/orvela/supp.pl",
    "/cgi-bin/orvela/sauvemenu.pl",
    "/cgi-bin/orvela/fax.pl",
    "/cgi-bin/orvela/faxp.pl",
    "/cgi-bin/orvela/faxj.pl",
    "/cgi-bin/orvela/faxjj.pl",
    "/cgi-bin/orvela/evennement.pl",
    "/cgi-bin/orvela/mail.pl",
    "/cgi-bin/orvela/mailtout.pl",
    "/cgi-bin/orvela/mailj.pl",
    "/cgi-bin/orvela/mailjj.pl",
    "/cgi-bin/orvela/macro.pl",
    "/cgi-bin/orvela/sauvext.pl",
    "/cgi-bin/orvela/enfax.pl",
    "/cgi-bin/orvela/enemail.pl",
    "/cgi-bin/orvela/smsenv.pl",
    "/cgi-bin/orvela/enemailt.pl",
    "/cgi-bin/orvela/crypt.pl",
    "/cgi-bin/orvela/cons5.pl",
    "/cgi-bin/orvela/rec.pl",
    "/cgi-bin/orvela/sup.pl",
    "/cgi-bin/orvela/supv.pl",
    "/cgi-bin/orvela/sup.pl?base=MARTIN&rec=DUPONT&taca=taca&tac=tac",
    "/cgi-bin/orvela/bon.pl?base=INCONNU",
    "/pb.cgi?FRM_NOM=DUPONT&FRM_PRENOM=&FRM_ADRESSE=&FRM_LOCALITE=Bordeaux&FRM_DEPARTEMENT=",
    "/pj.cgi?FRM_ACTIVITE=Plombier&FRM_NOM=&FRM_ADRESSE=&FRM_LOCALITE=&FRM_DEPARTEMENT=",
};

// Each path must get a 200, a complete page and no title. The log must hold exactly one line per
// request, in order, with the raw target including its query.
TEST_F(StandinServerTest, AnswersEveryPathWithAnUntitledPageAndLogsEachRequest) {
  std::vector<std::string> expected;
  for (const char* p : kPaths) {
    auto r = Get(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 200) << p;
    EXPECT_NE(r->body.find("</html>"), std::string::npos) << p;
    EXPECT_EQ(Title(r->body), "<none>") << p;
    expected.push_back(std::string("GET\t") + p + "\t" + kAgent);
  }
  EXPECT_EQ(ReadLines(log), expected);
}

// A path with no handler still produces a log line, since each request is logged before it is
// answered.
TEST_F(StandinServerTest, UnknownPathIsNotFoundButLogged) {
  auto r = Get("/cgi-bin/orvela/nothing.pl?x=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(ReadLines(log), std::vector<std::string>{std::string("GET\t/cgi-bin/orvela/nothing.pl?x=1\t") + kAgent});
}

struct TitleCase {
  const char* target;
  const char* title;
};

// The quote sent percent-encoded or raw, and È sent as UTF-8 or as Windows-1252, must each give
// the same UTF-8 title. "martin" is titled "MARTIN". A quoted OR clause and an empty base give an
// untitled page.
TEST_F(StandinServerTest, ClientPagesAreTitledWithTheClientName) {
  const TitleCase cases[] = {
      {"/cgi-bin/orvela/bon.pl?base=MARTIN", "MARTIN"},
      {"/cgi-bin/orvela/bon.pl?base=MARTIN&keys=05032024", "MARTIN"},
      {"/cgi-bin/orvela/bon.pl?base=D%27ARGENSON", "D'ARGENSON"},
      {"/cgi-bin/orvela/bon.pl?base=D'ARGENSON", "D'ARGENSON"},
      {"/cgi-bin/orvela/bon.pl?base=LEF%C3%88VRE", "LEFÈVRE"},
      {"/cgi-bin/orvela/bon.pl?base=LEF%C8VRE", "LEFÈVRE"},  // Windows-1252
      {"/cgi-bin/orvela/bon.pl?base=SAINT%20MARTIN", "SAINT MARTIN"},
      {"/cgi-bin/orvela/bon.pl?base=martin", "MARTIN"},
      {"/cgi-bin/orvela/bon.pl?base=0%27%20OR%20%271%27%3D%271", "<none>"},
      {"/cgi-bin/orvela/bon.pl?base=", "<none>"},
  };
  for (const TitleCase& c : cases) {
    auto r = Get(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, 200) << c.target;
    EXPECT_EQ(Title(r->body), c.title) << c.target;
  }
}

// Fixed numbers appear as "kalmo:" links grouped by spaces. The other numbers appear as "kalmo:p:"
// links grouped by dots, followed by "|" and an id. keys=05032024 is shown as 05/03/2024.
TEST_F(StandinServerTest, PagesShowNumbersAsDialLinks) {
  const struct {
    const char* target;
    const char* link;
  } cases[] = {
      {"/cgi-bin/orvela/bon.pl?base=MARTIN", "href=\"kalmo:05 56 12 34 56\""},
      {"/cgi-bin/orvela/bon.pl?base=MARTIN", "href=\"kalmo:06 11 22 33 44\""},
      {"/cgi-bin/orvela/bon.pl?base=MARTIN", "href=\"kalmo:p:06.12.34.56.78|123\""},
      {"/cgi-bin/orvela/bon.pl?base=MARTIN", "href=\"kalmo:p:05.56.77.88.99|124\""},
      {"/cgi-bin/orvela/pat.pl?nom=N%27DIAYE", "href=\"kalmo:p:01.47.55.66.77|125\""},
      {"/cgi-bin/clients/bon1.pl", "href=\"kalmo:01 47 22 33 44\""},
      {"/cgi-bin/orvela/bon.pl?base=MARTIN&keys=05032024", "05/03/2024"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_NE(r->body.find(c.link), std::string::npos) << c.target << " lacks " << c.link;
  }
}

TEST_F(StandinServerTest, FormPagesCarryMenuformWithItsFields) {
  // The form must hold exactly these text fields, no more and no fewer, with or without a base.
  const std::set<std::string> fields = {"rec", "prenom", "tel", "fax", "adresse", "iddd"};
  for (const char* target : {"/cgi-bin/orvela/rec.pl", "/cgi-bin/orvela/sup.pl", "/cgi-bin/orvela/supv.pl",
                             "/cgi-bin/orvela/rec.pl?base=MARTIN"}) {
    auto r = Get(target);
    ASSERT_TRUE(r) << target;
    std::smatch form;
    // [\s\S] crosses newlines, which '.' does not. The lazy *? stops at the first </form>, so only
    // the menuform's fields are counted.
    ASSERT_TRUE(std::regex_search(r->body, form, std::regex("<form name=\"menuform\"[\\s\\S]*?</form>"))) << target;
    std::set<std::string> found;
    const std::string f = form[0];
    const std::regex textField("<input type=\"text\" name=\"([a-z]+)\"");
    for (auto it = std::sregex_iterator(f.begin(), f.end(), textField); it != std::sregex_iterator(); ++it)
      found.insert((*it)[1]);
    EXPECT_EQ(found, fields) << target;
  }
}

// Each report is read back by the id its reply names. The base made of SQL text must be stored
// verbatim, and an empty id must be stored as "" rather than NULL, which would read as "<null>".
TEST_F(StandinServerTest, CallReportIsRecorded) {
  OrvelaDb db(DbHost(), DbPort());
  const struct {
    const char* query;
    std::vector<std::string> row;  // base, item, tel, pat, idpat
  } cases[] = {
      {"base=MARTIN&item=app-port&tel=0612345678&pat=oui&id=123", {"MARTIN", "app-port", "0612345678", "oui", "123"}},
      {"base=MARTIN&item=app-fixe&tel=0556123456&pat=non&id=", {"MARTIN", "app-fixe", "0556123456", "non", ""}},
      {"base=LEF%C8VRE&item=app-fixe&tel=0388451200&pat=non&id=", {"LEFÈVRE", "app-fixe", "0388451200", "non", ""}},
      {"base=x%27%29%3B%20DELETE%20FROM%20appels%3B%20--&item=app-fixe&tel=1&pat=non&id=",
       {"x'); DELETE FROM appels; --", "app-fixe", "1", "non", ""}},
  };
  for (const auto& c : cases) {
    const std::string target = std::string("/cgi-bin/kalmo.pl?") + c.query;
    auto r = Get(target);
    ASSERT_TRUE(r) << target;
    ASSERT_EQ(r->status, 200) << r->body;
    std::smatch m;
    // regex_match requires the whole body, CRLF endings included, to be the acknowledgement and
    // nothing else.
    ASSERT_TRUE(std::regex_match(r->body, m, std::regex("OK\r\nappel ([0-9]+) enregistre\r\n"))) << r->body;
    auto rows = db.Query("SELECT base, item, tel, pat, idpat FROM appels WHERE id=" + std::string(m[1]));
    ASSERT_TRUE(rows && rows->size() == 1) << db.LastError();
    std::vector<std::string> got;
    for (auto& v : rows->front()) got.push_back(v.value_or("<null>"));
    EXPECT_EQ(got, c.row) << target;
  }
}

// The fixture's server still holds this port. With no log path set, Start can only fail on
// binding, and it must explain why.
TEST_F(StandinServerTest, ASecondServerCannotTakeTheSamePort) {
  ServerConfig cfg;
  cfg.host = DbHost();
  cfg.port = server->Port();
  OrvelaServer other(cfg);
  EXPECT_FALSE(other.Start());
  EXPECT_FALSE(other.Error().empty());
}

// Needs the server that scripts/services runs. The pid in keys makes the target unique to this
// run, so a matching log line must come from this request.
TEST(StandinService, RunningServerAnswersAndLogs) {
  httplib::Client c(StandinHost(), StandinPort());
  const std::string target = "/cgi-bin/orvela/bon.pl?base=MARTIN&keys=" + std::to_string(getpid());
  auto r = c.Get(target.c_str());
  ASSERT_TRUE(r) << "no stand-in server on " << StandinHost() << ":" << StandinPort() << " (scripts/services start)";
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Title(r->body), "MARTIN");
  bool logged = false;
  for (const std::string& l : ReadLines(StandinLog()))
    logged = logged || l.rfind("GET\t" + target + "\t", 0) == 0;
  EXPECT_TRUE(logged) << StandinLog();
}

}  // namespace
}  // namespace standin
