#pragma once
// What stands in for the maker's update server: plain files from a folder over HTTP/1.1 on a
// loopback address, with a request log, and faults to order: a file whose transfer breaks
// off after a number of bytes while the announced length promised more, a stall, a status, a
// reply that announces no length.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace standin {

struct UpdateRequest {
  std::string path;
  std::string userAgent;
  std::string accept;
};

class UpdateServer {
 public:
  explicit UpdateServer(std::string root);
  ~UpdateServer();  // stops
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Listens on host (port 0: any free one) and serves in a thread of its own; returns the
  // port, or -1 when it cannot listen.
  int Start(const std::string& host, int port = 0);
  void Stop();
  int Port() const { return port_; }

  // The transfer of path stops after bytes bytes and the connection closes (-1: no more).
  void BreakOff(const std::string& path, std::int64_t bytes);
  // The reply to path announces its length and then sends nothing until the server stops.
  void Stall(const std::string& path);
  // How the body of path is delimited: by its announced length (the default), by the end of
  // the connection without any length, or by chunks ending with the last, empty one.
  enum class Framing { Length, Close, Chunked };
  void Frame(const std::string& path, Framing framing);
  // path is answered with status, a short page, and location as its Location header unless
  // it is empty (304: no page); status 0 serves the file again.
  void Answer(const std::string& path, int status, const std::string& location = "");
  // path is answered with status (206 or 200) and its first bytes bytes only, announced as
  // that part of the file by a Content-Range, whatever the request asked (-1: the whole file);
  // status 0 serves the file again.
  void Part(const std::string& path, std::int64_t bytes, int status = 206);
  std::vector<UpdateRequest> Requests() const;

 private:
  std::string root_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::vector<UpdateRequest> requests_;
  std::map<std::string, std::int64_t> breaks_;  // -2: stall
  struct Status {
    int code;
    std::string location;
  };
  std::map<std::string, Status> answers_;
  std::map<std::string, Framing> framing_;
  struct Piece {
    std::int64_t bytes;
    int status;
  };
  std::map<std::string, Piece> parts_;
  std::condition_variable stopping_;
  bool stop_ = false;
};

}  // namespace standin
