// The second web server of browser tests, driven by curl: pages at the paths written (a query
// aside), 302 answers to any location, the request targets logged in order, and the port let go
// when the server is gone.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/web_peer.h"

namespace {

using testsupport::Quote;
using testsupport::RunCommand;

// Status, Location and body of a GET, as curl gives them.
std::string Get(const std::string& url) {
  return RunCommand("curl -s -m 10 -w '|%{http_code}|%{redirect_url}' " + Quote(url)).output;
}

TEST(WebPeer, ServesPagesAndRedirectsAndLogsEveryTarget) {
  auto peer = std::make_unique<testsupport::WebPeer>("127.0.0.1", std::map<std::string, std::string>{
                                                                      {"/redirect", "kalmo:0899000003"}});
  ASSERT_TRUE(peer->Running()) << peer->Why();
  peer->Add("/evil/cgi-bin/orvela/sup.pl", "<form name=menuform></form>");
  struct Case {
    std::string target, code, location, body;  // body: "" for nginx's own pages
  } cases[] = {
      {"/evil/cgi-bin/orvela/sup.pl", "200", "", "<form name=menuform></form>"},
      {"/evil/cgi-bin/orvela/sup.pl?base=X", "200", "", "<form name=menuform></form>"},
      {"/redirect", "302", "kalmo:0899000003", ""},
      {"/leak?prenom=Jean&tel=0612345678", "404", "", ""},
  };
  std::vector<std::string> targets;
  for (const Case& c : cases) {
    const std::string got = Get(peer->Url(c.target));
    const size_t second = got.rfind('|'), first = got.rfind('|', second - 1);
    ASSERT_NE(first, std::string::npos) << got;
    EXPECT_EQ(got.substr(first + 1, second - first - 1), c.code) << c.target;
    EXPECT_EQ(got.substr(second + 1), c.location) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(got.substr(0, first), c.body) << c.target;
    }
    targets.push_back(c.target);
  }
  EXPECT_EQ(peer->Requests(), targets);
  const std::string url = peer->Url("/evil/cgi-bin/orvela/sup.pl");
  peer.reset();
  EXPECT_EQ(Get(url), "|000|") << "nobody answers once it is gone";
}

}  // namespace
