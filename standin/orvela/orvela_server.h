#pragma once
// The stand-in Orvela server: the CGI script paths the navigator opens, pages generated from the
// database "orvela5" (a client's page carries the client's name as its title, other pages carry
// none), "kalmo:" links, the `menuform` pages, and "/cgi-bin/kalmo.pl", which records call
// reports. Every request is appended to the request log before it is answered, one line each:
//   METHOD <TAB> raw target (path and query as received) <TAB> User-Agent
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
}

namespace standin {

class OrvelaDb;

struct ServerConfig {
  std::string host = "127.0.0.2";
  int port = 80;  // 0: any free port
  std::string dbHost = "127.0.0.2";
  unsigned dbPort = 3306;
  std::string logPath;  // empty: no request log
};

class OrvelaServer {
 public:
  explicit OrvelaServer(ServerConfig config);
  ~OrvelaServer();  // stops
  OrvelaServer(const OrvelaServer&) = delete;
  OrvelaServer& operator=(const OrvelaServer&) = delete;

  // Binds and serves on a thread of its own; false when the address cannot be bound or the
  // request log cannot be opened.
  bool Start();
  void Stop();
  int Port() const { return port_; }
  const std::string& Error() const { return error_; }

 private:
  void Route();
  void LogRequest(const httplib::Request& req);

  ServerConfig config_;
  std::unique_ptr<OrvelaDb> db_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  std::atomic<bool> loopEnded_{false};
  int port_ = 0;
  std::string error_;
  std::mutex logMutex_;
  std::FILE* log_ = nullptr;
};

// Helpers of the pages, exposed for their tests.
std::string HtmlEscape(const std::string& s);
std::string UrlEncode(const std::string& s);
// Query values arrive percent-decoded; bytes that are not UTF-8 are read as Windows-1252.
std::string ToUtf8(const std::string& bytes);
// "0556123456" -> "05 56 12 34 56" (sep " ") or "05.56.12.34.56" (sep ".").
std::string GroupNumber(const std::string& digits, const std::string& sep);

}  // namespace standin
