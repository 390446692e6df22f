// Test helper: the updater in a process of its own, for tests that run it where the system
// trusts a certificate authority of theirs. With --trust BUNDLE the process first takes a
// private mount namespace and mounts BUNDLE over the file libcurl reads the system's trusted
// authorities from (root only); nothing in the updater is told about it.
//   update_window_child [--trust BUNDLE] click HOST FOLDER NAVIGATOR
//     one click on "Mise à jour" of the window built for HOST, with FOLDER as program folder;
//     prints "box: <text>" for every message box, then "status: <text>" (the status at the end)
//   update_window_child [--trust BUNDLE] get URL
//     one GET of the blocking HTTP component, redirects followed; prints "ok <bytes>" or
//     "error tls|socket|redirect|status|other: <message>"
// Carriage returns and line feeds of the texts are written as \r and \n.
#include <curl/curl.h>
#include <sched.h>
#include <sys/mount.h>

#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/http_client.h"
#include "toolkit/sysutils.h"
#include "updater/update_window.h"

namespace {

std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// The bundle in place of the system's, for this process and its children only.
bool Trust(const char* bundle) {
  CURL* easy = curl_easy_init();
  char* system = nullptr;
  if (!easy || curl_easy_getinfo(easy, CURLINFO_CAINFO, &system) != CURLE_OK || !system) {
    std::printf("trust: libcurl names no trust store file\n");
    return false;
  }
  const std::string store = system;
  curl_easy_cleanup(easy);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(bundle, store.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    std::printf("trust: %s over %s: %s\n", bundle, store.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

int Click(const std::string& host, const std::string& folder, const std::string& navigator) {
  using namespace toolkit;
  Application->Initialize();
  Application->SetTitle("Mise à jour");
  SetProgramFolder(folder);
  updater::UpdateHost = host;
  updater::NavigatorExe = navigator;
  SetDialogResponder([](DialogRequest& r) {
    std::printf("box: %s\n", OneLine(r.text).c_str());
    return int(mrOk);
  });
  Application->CreateForm(updater::Form1);
  updater::Form1->BitBtn1->Click();
  std::printf("status: %s\n", OneLine(updater::Form1->Label1->Caption()).c_str());
  Application->DestroyForms();
  return 0;
}

int Get(const std::string& url) {
  using namespace toolkit;
  TBlockingHttp http;
  http.SetHandleRedirects(true);
  TMemoryStream body;
  try {
    http.Get(url, body);
    std::printf("ok %lld\n", static_cast<long long>(body.Size()));
  } catch (const EBlockingHttpTlsError& e) {
    std::printf("error tls: %s\n", OneLine(e.Message()).c_str());
  } catch (const EBlockingHttpRedirect& e) {
    std::printf("error redirect: %s\n", OneLine(e.Message()).c_str());
  } catch (const EBlockingHttpProtocolError& e) {
    std::printf("error status: %s\n", OneLine(e.Message()).c_str());
  } catch (const EBlockingHttpSocketError& e) {
    std::printf("error socket: %s\n", OneLine(e.Message()).c_str());
  } catch (const std::exception& e) {
    std::printf("error other: %s\n", OneLine(e.what()).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int a = 1;
  // Before any thread exists: the namespace is the whole process's.
  if (a + 1 < argc && std::strcmp(argv[a], "--trust") == 0) {
    if (!Trust(argv[a + 1])) return 3;
    a += 2;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int left = argc - a;
  if (left == 4 && std::strcmp(argv[a], "click") == 0) return Click(argv[a + 1], argv[a + 2], argv[a + 3]);
  if (left == 2 && std::strcmp(argv[a], "get") == 0) return Get(argv[a + 1]);
  std::fprintf(stderr, "usage: update_window_child [--trust BUNDLE] click HOST FOLDER NAVIGATOR | get URL\n");
  return 2;
}
