// URL splitting, Base64 and HTTP dates.
#include <gtest/gtest.h>

#include "net/http_text.h"

using namespace net;

namespace {

struct UrlCase {
  const char* label;
  const char* url;
  const char* currentPath;
  const char* path;
  const char* proto;
  const char* user;
  const char* pass;
  const char* host;
  const char* port;
};

class ParseUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlTest, SplitsIntoItsParts) {
  const UrlCase& c = GetParam();
  std::string path = c.currentPath, proto = "x", user = "x", pass = "x", host = "x", port = "x";
  ParseURL(c.url, path, proto, user, pass, host, port);
  EXPECT_EQ(path, c.path);
  EXPECT_EQ(proto, c.proto);
  EXPECT_EQ(user, c.user);
  EXPECT_EQ(pass, c.pass);
  EXPECT_EQ(host, c.host);
  EXPECT_EQ(port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrlTest,
    ::testing::Values(
        UrlCase{"all_seven_parts", "http://jean:secret@serveur.local:8080/cgi-bin/kalmo.pl?base=A&tel=1", "",
                "/cgi-bin/kalmo.pl?base=A&tel=1", "http", "jean", "secret", "serveur.local", "8080"},
        UrlCase{"host_port_no_path", "http://127.0.0.2:80", "", "", "http", "", "", "127.0.0.2", "80"},
        UrlCase{"query_right_after_host", "http://h?x=1", "", "?x=1", "http", "", "", "h", ""},
        UrlCase{"empty", "", "/a/b", "", "", "", "", "", ""},
        UrlCase{"user_without_password", "ftp://anonyme@h/f", "", "/f", "ftp", "anonyme", "", "h", ""},
        UrlCase{"credentials_no_port", "http://u:p@h/", "", "/", "http", "u", "p", "h", ""},
        UrlCase{"dot_slash", "./x.html", "/a/b/c.html", "/a/b/x.html", "", "", "", "", ""},
        UrlCase{"dot_slash_no_dir", "./x.html", "c.html", "/x.html", "", "", "", "", ""},
        UrlCase{"two_levels_up", "../../x.html", "/a/b/c.html", "/x.html", "", "", "", "", ""},
        UrlCase{"too_many_levels_up", "../../../../x.html", "/a/b/c.html", "/x.html", "", "", "", "", ""},
        UrlCase{"one_level_up", "../x.html", "/a/b/c.html", "/a/x.html", "", "", "", "", ""},
        UrlCase{"capital_scheme_rejected_but_http_test", "HTTP://h/p", "", "/p", "http", "", "", "h", ""},
        UrlCase{"capital_other_scheme", "FTP://h/p", "", "//h/p", "http", "", "", "FTP", ""},
        UrlCase{"absolute_path", "/cgi-bin/x.pl", "", "/cgi-bin/x.pl", "http", "", "", "", ""},
        UrlCase{"network_path", "//h:81/p", "", "/p", "http", "", "", "h", "81"},
        UrlCase{"lone_slash", "/", "", "", "http", "", "", "", ""},
        UrlCase{"http_colon_relative", "http:page.html", "", "page.html", "http", "", "", "", ""},
        UrlCase{"mailto", "mailto:jean@exemple.fr", "", "", "mailto", "jean", "", "exemple.fr", ""},
        UrlCase{"bare_host", "127.0.0.2/cgi-bin/orvela/bon.pl?base=X", "", "/cgi-bin/orvela/bon.pl?base=X",
                "", "", "", "127.0.0.2", ""},
        UrlCase{"plus_dot_scheme", "svn+ssh://h/r", "", "/r", "svn+ssh", "", "", "h", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PosLastTest, FindsLastOccurrenceOneBased) {
  struct {
    const char* sub;
    const char* s;
    int pos;
  } cases[] = {{"/", "/a/b/c", 5}, {"/", "abc", 0}, {"ab", "abab", 3}, {"", "abc", 0}, {"abcd", "abc", 0}};
  for (const auto& c : cases) EXPECT_EQ(PosLast(c.sub, c.s), c.pos) << c.sub << " in " << c.s;
}

TEST(PathDirTest, CutsAfterLastSlashOrColonBeforeQuery) {
  struct {
    const char* path;
    const char* dir;
  } cases[] = {{"/a/b.html", "/a/"}, {"/a/b.cgi?x=/y/z", "/a/"}, {"page.html", ""},
               {"c:page", "c:"}, {"/", "/"}, {"?q=/", ""}};
  for (const auto& c : cases) EXPECT_EQ(PathDir(c.path), c.dir) << c.path;
}

TEST(ReplaceExtTest, ReplacesOrAppends) {
  struct {
    const char* name;
    const char* ext;
    const char* result;
  } cases[] = {{"page.exe", "htm", "page.htm"}, {"document", "htm", "document.htm"},
               {"a.b.c", "htm", "a.b.htm"}, {"x.", "htm", "x.htm"}};
  for (const auto& c : cases) {
    std::string n = c.name;
    ReplaceExt(n, c.ext);
    EXPECT_EQ(n, c.result) << c.name;
  }
}

TEST(Base64Test, EncodesTheStandardVectors) {
  struct {
    std::string in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
               {std::string("\x00\xff\xfe", 3), "AP/+"},
               {std::string("\xfb\xff", 2), "+/8="}};
  for (const auto& c : cases) EXPECT_EQ(EncodeBase64(c.in), c.out);
  // long input: no line breaks
  EXPECT_EQ(EncodeBase64(std::string(300, 'a')).find('\n'), std::string::npos);
  EXPECT_EQ(EncodeBase64(std::string(300, 'a')).size(), 400u);
}

TEST(Rfc1123DateTest, FormatsWeekdayDateAndTime) {
  struct {
    int y, m, d, h, n, s;
    const char* text;
  } cases[] = {{2000, 1, 1, 8, 5, 9, "Sat, 01 Jan 2000 08:05:09"},
               {1994, 11, 6, 8, 49, 37, "Sun, 06 Nov 1994 08:49:37"},
               {1900, 1, 1, 0, 0, 0, "Mon, 01 Jan 1900 00:00:00"},
               {1899, 12, 25, 23, 59, 59, "Mon, 25 Dec 1899 23:59:59"},
               {2024, 2, 29, 12, 0, 0, "Thu, 29 Feb 2024 12:00:00"}};
  for (const auto& c : cases) {
    const toolkit::TDateTime day = toolkit::EncodeDate(c.y, c.m, c.d);
    const toolkit::TDateTime time = toolkit::EncodeTime(c.h, c.n, c.s, 0);
    // before the scale's origin the time of day counts away from zero
    const toolkit::TDateTime dt = day >= 0 ? day + time : day - time;
    EXPECT_EQ(RFC1123Date(dt), c.text);
  }
}

TEST(Rfc1123DateTest, DatesBeyondTheScaleAreClampedToItsEnds) {
  struct {
    double value;
    const char* text;
  } cases[] = {{-1e300, "Mon, 01 Jan 0001 00:00:00"}, {-800000.5, "Mon, 01 Jan 0001 00:00:00"},
               {-693593.0, "Mon, 01 Jan 0001 00:00:00"}, {3e6, "Fri, 31 Dec 9999 23:59:59"},
               {1e300, "Fri, 31 Dec 9999 23:59:59"}};
  for (const auto& c : cases) EXPECT_EQ(RFC1123Date(c.value), c.text) << c.value;
}

}  // namespace
