/*
 * Runs a private nginx for one test. The constructor makes a folder with a www root and a tmp
 * area, picks a port and writes nginx.conf, whose access log keeps only each request's target. It
 * then starts nginx in the foreground and polls until the port accepts a connection. Any failure
 * leaves pid_ at -1 and a reason in why_, so callers check Running() first. Add writes pages under
 * www, Requests reads the access log back, and the destructor kills the process.
 */
#include "testsupport/web_peer.h"

#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "testsupport/loopback.h"
#include "testsupport/process.h"

namespace testsupport {

WebPeer::WebPeer(const std::string& host, const std::map<std::string, std::string>& redirects)
    : host_(host), dir_(0700) {
  std::filesystem::create_directories(dir_ / "www");
  std::filesystem::create_directories(dir_ / "tmp");
  // A free port: taken and let go just before nginx takes it.
  const int probe = ListenOnLoopback(host, &port_);
  ::close(probe);
  // ListenOnLoopback leaving port_ at 0 is taken as no free port. The probe socket is already
  // closed by then.
  if (port_ == 0) {
    why_ = "no free port on " + host;
    return;
  }
  std::ostringstream conf;
  // One process, as this user: no worker left behind, files of the test's own folder readable.
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "error_log " << (dir_ / "error.log") << ";\npid " << (dir_ / "nginx.pid") << ";\n"
       << "events { worker_connections 64; }\n"
       << "http {\n  log_format target '$request_uri';\n  access_log " << (dir_ / "access.log") << " target;\n"
       << "  default_type text/html;\n  charset utf-8;\n";
  // All five temporary paths point into the test's own tmp folder rather than nginx's built-in
  // locations.
  for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    conf << "  " << t << "_temp_path " << (dir_ / "tmp") << ";\n";
  conf << "  server {\n    listen " << HostPort() << ";\n    root " << (dir_ / "www") << ";\n";
  // Exact-match locations win over the prefix location below. A redirected path therefore answers
  // 302 even if a page was also added at it. The location text goes into the quotes as given.
  for (const auto& [path, location] : redirects) conf << "    location = " << path << " { return 302 \"" << location << "\"; }\n";
  conf << "    location / { add_header Cache-Control no-store; }\n  }\n}\n";
  WriteFile(dir_ / "nginx.conf", conf.str());
  StartOptions options;
  options.output = dir_ / "nginx.out";
  // -p makes relative paths resolve in the folder, and -e sends startup errors to the same
  // error.log that is read on failure.
  pid_ = Start({"/usr/sbin/nginx", "-c", dir_ / "nginx.conf", "-p", dir_.Path(), "-e", dir_ / "error.log"}, options);
  if (pid_ <= 0) {
    why_ = "nginx did not start";
    pid_ = -1;
    return;
  }
  // Listening once it accepts a connection; an nginx that stopped says why in its log.
  const bool up = WaitUntil([&] {
    // A stopped nginx ends the wait at once. The Running check after the wait tells that case
    // apart from success.
    if (!testsupport::Running(pid_)) return true;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  });
  // Either a timeout or an exit during startup lands here. why_ then carries both nginx's error
  // log and its captured output.
  if (!up || !testsupport::Running(pid_)) {
    why_ = "nginx is not listening on " + HostPort() + ": " + ReadFile(dir_ / "error.log") + ReadFile(dir_ / "nginx.out");
    Kill(pid_);
    pid_ = -1;
  }
}

WebPeer::~WebPeer() {
  if (pid_ > 0) Kill(pid_);
}

void WebPeer::Add(const std::string& path, const std::string& html) {
  const std::filesystem::path file = std::filesystem::path(dir_ / "www") / path.substr(path.find_first_not_of('/'));
  std::filesystem::create_directories(file.parent_path());
  WriteFile(file.string(), html);
}

std::vector<std::string> WebPeer::Requests() const {
  std::vector<std::string> out;
  std::istringstream log(ReadFile(dir_ / "access.log"));
  for (std::string line; std::getline(log, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace testsupport
