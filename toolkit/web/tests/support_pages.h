#pragma once
// A small HTTP server on 127.0.0.1 that serves fixed pages to the browser under test, and a
// bounded wait that pumps messages until a condition holds.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTcpServer;

namespace testpages {

class PageServer {
 public:
  PageServer();  // listens on a free port
  ~PageServer();  // stops listening
  void Add(const std::string& path, const std::string& html);
  // Answers path with a 302 to location.
  void AddRedirect(const std::string& path, const std::string& location);
  // Answers path with these bytes as they are: status line, header fields and body.
  void AddAnswer(const std::string& path, const std::string& response);
  // Takes the requests for path and never answers them while the server runs.
  void AddSilent(const std::string& path);
  std::string Url(const std::string& path) const;
  std::string HostPort() const;  // "127.0.0.1:port"
  const std::vector<std::string>& Requests() const { return requests_; }
  // Every request whole, as the browser sent it.
  struct Request {
    std::string method, path, body;
  };
  const std::vector<Request>& Received() const { return received_; }

 private:
  std::unique_ptr<QTcpServer> server_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, std::string> answers_;
  std::vector<std::string> requests_;
  std::vector<Request> received_;
};

// How many of the request targets start with prefix.
long CountPrefix(const std::vector<std::string>& requests, const std::string& prefix);

// An address of a loopback port where nobody listens: connections to it are refused.
std::string UnheardUrl(const std::string& path);

// Pumps messages and events (short waits, at most `rounds` of them) until cond() is true.
bool PumpUntil(const std::function<bool()>& cond, int rounds = 3000);
// Pumps for a number of rounds whatever happens (to let stray events arrive).
void Pump(int rounds);

}  // namespace testpages
