// The update over the network as it really is: nginx on loopback serving the update over TLS
// with certificates from an authority the test makes with openssl, and over plain http. The
// updater runs in a process of its own (update_window_child) that trusts the test's authority
// the way the system trusts one: the authority added to the system's trust store file, mounted
// over it in a private mount namespace. Nothing in the updater turns a check off.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin/update/update_server.h"
#include "testsupport/files.h"
#include "testsupport/loopback.h"
#include "testsupport/process.h"
#include "toolkit/sysutils.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using ts::Folder;

// Every status that sends a request elsewhere.
constexpr int kRedirects[] = {301, 302, 303, 307, 308};

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The file libcurl reads the system's trusted authorities from.
std::string SystemTrustStore() {
  CURL* easy = curl_easy_init();
  char* path = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CAINFO, &path);
  const std::string out = path ? path : "";
  curl_easy_cleanup(easy);
  return out;
}

void RunOk(const std::string& command) {
  const ts::CommandResult r = ts::RunCommand("(" + command + ") 2>&1");
  ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

// What the updater process showed: its message boxes, and its status once the click was over.
struct Shown {
  std::vector<std::string> boxes;
  std::string status;
  std::string output;  // all of it, for failure messages
};

class TlsUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the updater's private trust store is mounted as root";
    MakeCertificates();
    // The system's authorities and the test's: what an operator's trust store would hold.
    const std::string system = SystemTrustStore();
    ASSERT_FALSE(system.empty());
    ts::WriteFile(certs / "bundle.pem", ts::ReadFile(system) + ts::ReadFile(certs / "ca.pem"));

    // The installed build and the newer one on the server.
    name = "navtls" + std::to_string(::getpid());
    InstallOld();
    const std::string newer = "#!/bin/sh\necho new >> '" + started + "'\n";
    ts::WriteFile(build / name, newer);
    ::chmod((build / name).c_str(), 0755);
    fs::create_directories(build / "data");
    ts::WriteFile(build / "data/guide.txt", "new guide");
    const std::string script = std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/standin/update/prepare-update";
    RunOk("sh '" + script + "' '" + site.Path() + "' 10/12/2026 '" + build.Path() + "'");
    // Behind the trusted server, the stand-in sends the archive that carries an older build
    // without a length, as a server that produces it as it goes.
    ts::WriteFile(older / name, "#!/bin/sh\necho previous >> '" + started + "'\n");
    ::chmod((older / name).c_str(), 0755);
    RunOk("sh '" + std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/standin/update/prepare-nested-update' '" +
          nested.Path() + "' 10/12/2026 '" + build.Path() + "' '" + older.Path() + "'");
    origin.Frame("/rv/ostrel-d.zip", standin::UpdateServer::Framing::Close);
    originPort = origin.Start("127.0.0.1");
    ASSERT_GT(originPort, 0);
    StartNginx();
  }
  void TearDown() override {
    if (running > 0) ts::Kill(running);
    if (nginx > 0) ts::Kill(nginx);
  }

  void MakeCertificates() {
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    for (const std::string ca : {"ca", "stranger-ca"})
      RunOk("cd '" + certs.Path() + "' && openssl req -x509 " + key + " -keyout " + ca + ".key -out " + ca +
          ".pem -days 2 -subj '/CN=" + ca + " of the update test' -addext basicConstraints=critical,CA:TRUE" +
          " -addext keyUsage=critical,keyCertSign");
    // Each server certificate: its file name, the authority that signs it, the names it is for.
    const struct {
      const char* file;
      const char* ca;
      const char* names;
    } servers[] = {{"good", "ca", "IP:127.0.0.1"},
                   {"other-name", "ca", "DNS:updates.example.org"},
                   {"stranger", "stranger-ca", "IP:127.0.0.1"}};
    for (const auto& s : servers) {
      const std::string f = s.file, ca = s.ca;
      ts::WriteFile(certs / (f + ".ext"), std::string("subjectAltName=") + s.names + "\n");
      RunOk("cd '" + certs.Path() + "' && openssl req -new " + key + " -keyout " + f + ".key -out " + f +
          ".csr -subj /CN=update-server && openssl x509 -req -in " + f + ".csr -CA " + ca + ".pem -CAkey " + ca +
          ".key -CAcreateserial -days 2 -extfile " + f + ".ext -out " + f + ".pem");
    }
  }

  void StartNginx() {
    for (int* p : {&good, &otherName, &stranger, &redirect, &plain}) *p = static_cast<int>(ts::FreeLoopbackPort());
    const std::string dir = run.Path(), c = certs.Path();
    auto tls = [&](int port, const std::string& cert) {
      return " server {\n  listen 127.0.0.1:" + std::to_string(port) + " ssl;\n  ssl_certificate " + c + "/" + cert +
             ".pem;\n  ssl_certificate_key " + c + "/" + cert + ".key;\n  root " + site.Path() + ";\n";
    };
    const std::string to = "127.0.0.1:" + std::to_string(good) + "/ostrel/update-d.html";
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " << dir << "/error.log;\npid " << dir
         << "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n"
         << " client_body_temp_path " << dir << ";\n proxy_temp_path " << dir << ";\n fastcgi_temp_path " << dir
         << ";\n uwsgi_temp_path " << dir << ";\n scgi_temp_path " << dir << ";\n"
         << tls(good, "good") << "  location /unsized/ { proxy_pass http://127.0.0.1:" << originPort
         << "/; proxy_buffering off; chunked_transfer_encoding off; }\n }\n"
         << tls(otherName, "other-name") << " }\n"
         << tls(stranger, "stranger") << " }\n"
         << tls(redirect, "good")
         << "  location = /rv/ostrel-d.zip { return 302 http://127.0.0.1:" << plain << "/rv/ostrel-d.zip; }\n"
         << "  location = /to-plain { return 302 http://127.0.0.1:" << plain << "/ostrel/update-d.html; }\n"
         << "  location = /to-tls { return 302 https://" << to << "; }\n"
         << "  location = /loop { return 302 /loop; }\n"
         << Moved(site.Path()) << " }\n"
         << " server {\n  listen 127.0.0.1:" << plain << ";\n  root " << site.Path() << ";\n  access_log " << dir
         << "/plain.log;\n  location = /to-tls { return 302 https://" << to << "; }\n"
         << Moved(site.Path()) << " }\n}\n";
    ts::WriteFile(run / "nginx.conf", conf.str());
    ts::StartOptions o;
    o.output = run / "nginx.out";
    nginx = ts::Start({"/usr/sbin/nginx", "-e", run / "error.log", "-p", dir, "-c", run / "nginx.conf"}, o);
    ASSERT_GT(nginx, 0);
    ASSERT_TRUE(ts::WaitUntil([&] {
      return Accepts(good) && Accepts(otherName) && Accepts(stranger) && Accepts(redirect) && Accepts(plain);
    })) << ts::ReadFile(run / "error.log") << ts::ReadFile(run / "nginx.out");
  }

  // The places a server sends the updater to, by folder: /m<code>-<to>/ sends everything below
  // it (the check page too) with that status to the same path on the plain server (http), on
  // the trusted TLS server (https) or on the server itself (here); /d<code>-<to>/ serves the
  // check page but sends the archive there. Followed, each would install the newer build.
  std::string Moved(const std::string& root) const {
    std::ostringstream out;
    for (int code : kRedirects) {
      const std::string c = std::to_string(code);
      const struct {
        const char* kind;
        std::string to;
      } targets[] = {{"http", "http://127.0.0.1:" + std::to_string(plain)}, {"https", Https(good)}, {"here", ""}};
      for (const auto& t : targets) {
        const std::string m = "/m" + c + "-" + t.kind, d = "/d" + c + "-" + t.kind;
        out << "  location ~ ^" << m << "/(.*)$ { return " << c << " " << t.to << "/$1; }\n"
            << "  location " << d << "/ostrel/ { alias " << root << "/ostrel/; }\n"
            << "  location ~ ^" << d << "/(rv/.*)$ { return " << c << " " << t.to << "/$1; }\n";
      }
    }
    return out.str();
  }

  // The navigator as it runs: a copy of sleep started from the program folder, whose file the
  // installed build then takes back.
  void StartRunning() {
    const std::string exe = prog / name, installed = prog / ".installed";
    fs::rename(exe, installed);
    running = ts::StartCopy("/bin/sleep", exe, {"600"});
    ASSERT_GT(running, 0);
    ASSERT_TRUE(ts::WaitUntil([&] {
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(running) + "/exe", ec).string().rfind(exe, 0) == 0;
    }));
    fs::rename(installed, exe);
  }

  // The installed build: the navigator (which says so when started), its guide, its settings.
  void InstallOld() {
    fs::remove_all(prog / "data");
    fs::create_directories(prog / "data");
    ts::WriteFile(prog / name, "#!/bin/sh\necho old >> '" + started + "'\n");
    ::chmod((prog / name).c_str(), 0755);
    toolkit::FileSetDate(prog / name, toolkit::EncodeDate(2026, 11, 20));
    ts::WriteFile(prog / "data/guide.txt", "old guide");
    ts::WriteFile(prog / "serie.ini", "[Form1]\n");
    ts::WriteFile(started, "");
  }

  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(prog.Path()))
      out[fs::relative(e.path(), prog.Path()).string()] = e.is_directory() ? "<dir>" : ts::ReadFile(e.path().string());
    return out;
  }

  std::string Child() const { return std::string(std::getenv("OSTREL_BINARY_DIR")) + "/tests/update_window_child"; }

  // One click on "Mise à jour" of an updater built for host.
  Shown Click(const std::string& host) {
    const ts::CommandResult r = ts::RunCommand("'" + Child() + "' --trust '" + certs / "bundle.pem" + "' click '" +
                                               host + "' '" + prog.Path() + "' '" + name + "' 2>&1");
    Shown s;
    s.output = r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("box: ", 0) == 0) s.boxes.push_back(line.substr(5));
      if (line.rfind("status: ", 0) == 0) s.status = line.substr(8);
    }
    return s;
  }
  // Waits for the navigator the updater started to say which build it is ("" when none was).
  std::string Restarted(bool expected) {
    if (expected) ts::WaitUntil([&] { return !ts::ReadFile(started).empty(); });
    return ts::ReadFile(started);
  }
  std::string Https(int port) const { return "https://127.0.0.1:" + std::to_string(port); }

  Folder certs, run, prog, build, site, scratch, older, nested;
  standin::UpdateServer origin{nested.Path()};
  int originPort = 0;
  const std::string started = scratch / "started.txt";
  std::string name;
  pid_t nginx = 0, running = 0;
  int good = 0, otherName = 0, stranger = 0, redirect = 0, plain = 0;
};

TEST_F(TlsUpdate, OnlyATrustedServerUpdatesAndARefusalIsToldInFrench) {
  const std::string installed = "La mise à jour de " + name + " est terminée et installée.\\r\\n" + name +
                                " à été redémarré automatiquement.";
  const std::string untrusted =
      "Le serveur de mise à jour de " + name + " n'a pas pu être authentifié,\\raucune mise à jour n'a été installée.";
  const std::string redirected = "Le serveur de mise à jour de " + name +
                                 " renvoie vers une autre adresse,\\raucune mise à jour n'a été installée.";
  enum Outcome { Installed, Refused, DownloadRefused };
  const struct {
    std::string label, host;
    Outcome outcome;
    std::vector<std::string> boxes;
    std::string status;
    bool overPlainHttp;  // requests reached the plain http server
  } cases[] = {
      {"trusted", Https(good), Installed, {installed}, "Mise à jour de " + name + " terminée.", false},
      {"trusted, folder slash", Https(good) + "/", Installed, {installed}, "Mise à jour de " + name + " terminée.",
       false},
      {"certificate for another name", Https(otherName), Refused, {}, untrusted, false},
      {"unknown authority", Https(stranger), Refused, {}, untrusted, false},
      {"https to http redirect", Https(redirect), DownloadRefused, {}, redirected, false},
      // A bare host stays plain http, as the stand-in is reached.
      {"bare host", "127.0.0.1:" + std::to_string(plain), Installed, {installed},
       "Mise à jour de " + name + " terminée.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InstallOld();
    ts::WriteFile(run / "plain.log", "");
    const auto before = Tree();
    const Shown shown = Click(c.host);
    EXPECT_EQ(shown.boxes, c.boxes) << shown.output;
    EXPECT_EQ(shown.status, c.status) << shown.output;
    if (c.outcome == Installed) {
      EXPECT_EQ(Restarted(true), "new\n");
      EXPECT_EQ(ts::ReadFile(prog / "data/guide.txt"), "new guide");
      EXPECT_EQ(ts::ReadFile(prog / name), ts::ReadFile(build / name));
    } else {
      // Nothing installed; the navigator, stopped only once the download began, is back.
      EXPECT_EQ(Restarted(c.outcome == DownloadRefused), c.outcome == DownloadRefused ? "old\n" : "");
      ts::WriteFile(started, "");
      EXPECT_EQ(Tree(), before);
    }
    EXPECT_EQ(ts::ReadFile(run / "plain.log").empty(), !c.overPlainHttp) << ts::ReadFile(run / "plain.log");
  }
}

TEST_F(TlsUpdate, AServerThatCannotBeReachedIsToldAsSuchNotAsNothingNew) {
  const int dead = static_cast<int>(ts::FreeLoopbackPort());
  const std::string unreachable = "Le serveur de mise à jour de " + name +
                                  " n'a pas pu être joint,\\ressayez de nouveau dans un moment.";
  for (const std::string& host : {"127.0.0.1:" + std::to_string(dead), Https(dead)}) {
    SCOPED_TRACE(host);
    InstallOld();
    const auto before = Tree();
    const Shown shown = Click(host);
    EXPECT_TRUE(shown.boxes.empty()) << shown.output;
    EXPECT_EQ(shown.status, unreachable) << shown.output;
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(Restarted(false), "");
  }
}

TEST_F(TlsUpdate, TheHttpComponentNeverFollowsARedirectFromTlsToPlainHttp) {
  const std::string page = ts::ReadFile(site / "ostrel/update-d.html");
  const struct {
    std::string url, result;
    bool overPlainHttp;
  } cases[] = {
      {Https(redirect) + "/to-plain", "error redirect", false},
      {Https(redirect) + "/loop", "error redirect", false},
      {Https(redirect) + "/to-tls", "ok " + std::to_string(page.size()), false},
      {"http://127.0.0.1:" + std::to_string(plain) + "/to-tls", "ok " + std::to_string(page.size()), true},
      {Https(stranger) + "/ostrel/update-d.html", "error tls", false},
      {Https(otherName) + "/ostrel/update-d.html", "error tls", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ts::WriteFile(run / "plain.log", "");
    const ts::CommandResult r =
        ts::RunCommand("'" + Child() + "' --trust '" + certs / "bundle.pem" + "' get '" + c.url + "' 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string result;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("ok ", 0) == 0 || line.rfind("error ", 0) == 0) result = line.substr(0, line.find(':'));
    EXPECT_EQ(result, c.result) << r.output;
    EXPECT_EQ(ts::ReadFile(run / "plain.log").empty(), !c.overPlainHttp) << ts::ReadFile(run / "plain.log");
  }
}

TEST_F(TlsUpdate, ACheckPageOrArchiveSentElsewhereIsToldAndNothingIsInstalled) {
  const std::string redirected = "Le serveur de mise à jour de " + name +
                                 " renvoie vers une autre adresse,\\raucune mise à jour n'a été installée.";
  const std::string none = "Aucune nouvelle version de " + name + "\\rn'est disponible sur internet.";
  struct Case {
    std::string label, host, status;
    bool stopped;  // the running navigator was stopped (and started again)
  };
  std::vector<Case> cases;
  const struct {
    std::string label, server;
  } origins[] = {{"http", "127.0.0.1:" + std::to_string(plain)}, {"https", Https(redirect)}};
  for (const auto& o : origins)
    for (int code : kRedirects)
      for (const std::string to : {"http", "https", "here"}) {
        const std::string c = std::to_string(code), label = o.label + " " + c + " to " + to;
        cases.push_back({"check page, " + label, o.server + "/m" + c + "-" + to, redirected, false});
        cases.push_back({"archive, " + label, o.server + "/d" + c + "-" + to, redirected, true});
      }
  // A page that is not there still reads as nothing new.
  for (const auto& o : origins) cases.push_back({"check page, " + o.label + " 404", o.server + "/gone", none, false});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    InstallOld();
    StartRunning();
    const auto before = Tree();
    const Shown shown = Click(c.host);
    EXPECT_TRUE(shown.boxes.empty()) << shown.output;
    EXPECT_EQ(shown.status, c.status) << shown.output;
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(ts::Running(running), !c.stopped);
    // A navigator stopped for the download is back as it was.
    EXPECT_EQ(Restarted(c.stopped), c.stopped ? "old\n" : "");
    ts::Kill(running);
    running = 0;
  }
}

TEST_F(TlsUpdate, AnArchiveWithoutALengthCutWhereTheArchiveItCarriesEndsIsRefused) {
  const std::string whole = ts::ReadFile(nested / "rv/ostrel-d.zip");
  // previous.zip ends where the next member's local header starts (its name 30 bytes in).
  const std::size_t next = whole.find("data/zz-after.txt");
  ASSERT_NE(next, std::string::npos);
  const std::size_t cut = next - 30;
  const std::string installed = "La mise à jour de " + name + " est terminée et installée.\\r\\n" + name +
                                " à été redémarré automatiquement.";
  const struct {
    std::string label, body;
    std::vector<std::string> boxes;
    std::string restarted;
  } cases[] = {
      {"cut after previous.zip", whole.substr(0, cut),
       {"Erreur durant le téléchargement : l'archive reçue est incomplète"}, "old\n"},
      {"whole", whole, {installed}, "new\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InstallOld();
    StartRunning();
    ts::WriteFile(nested / "rv/ostrel-d.zip", c.body);
    const auto before = Tree();
    const Shown shown = Click(Https(good) + "/unsized");
    EXPECT_EQ(shown.boxes, c.boxes) << shown.output;
    EXPECT_FALSE(ts::Running(running));
    EXPECT_EQ(Restarted(true), c.restarted);
    if (c.restarted == "new\n") {
      EXPECT_EQ(ts::ReadFile(prog / name), ts::ReadFile(build / name));
      EXPECT_EQ(ts::ReadFile(prog / "data/guide.txt"), "new guide");
    } else {
      EXPECT_EQ(Tree(), before);
    }
    ts::Kill(running);
    running = 0;
  }
}

}  // namespace
