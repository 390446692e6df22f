/*
 * Serves the files under a root folder over HTTP with cpp-httplib, and lets a test set faults for
 * each path in maps guarded by mutex_. The setters (BreakOff, Stall, Part, Frame, Answer) write
 * those maps from any thread. The GET handler runs on the server thread: it logs the request and
 * copies the settings for its path under the lock, then picks one kind of reply in a fixed order:
 * a set status, a rejected path, a missing file, a partial reply, a stall, a body sent in pieces,
 * a broken transfer, or the whole file. Start must come before any serving. Stop wakes stalled
 * replies through stopping_ and then joins the thread.
 */
#include "standin/update/update_server.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace standin {

namespace {

// Reads the file in binary mode. It fails only when the file cannot be opened, so an empty file
// gives an empty body.
bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

}  // namespace

UpdateServer::UpdateServer(std::string root) : root_(std::move(root)) {}

UpdateServer::~UpdateServer() { Stop(); }

int UpdateServer::Start(const std::string& host, int port) {
  // Stopping first means a second Start replaces the earlier server and thread instead of leaving
  // them running. Clearing stop_ lets the stall providers of the new server wait again.
  Stop();
  stop_ = false;
  http_ = std::make_unique<httplib::Server>();
  // One request per connection: a reply without a length ends when its connection closes,
  // right after its last byte (not once an idle connection times out).
  http_->set_keep_alive_max_count(1);
  http_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    // These defaults stand when the path has no setting: no break (-1), no status (code 0), length
    // framing and no partial reply (status 0).
    std::int64_t breakAt = -1;
    Status answer{0, ""};
    Framing framing = Framing::Length;
    Piece part{-1, 0};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({req.path, req.get_header_value("User-Agent"), req.get_header_value("Accept")});
      auto it = breaks_.find(req.path);
      if (it != breaks_.end()) breakAt = it->second;
      auto a = answers_.find(req.path);
      if (a != answers_.end()) answer = a->second;
      auto f = framing_.find(req.path);
      if (f != framing_.end()) framing = f->second;
      auto p = parts_.find(req.path);
      if (p != parts_.end()) part = p->second;
    }
    // A set status wins over every other setting, and it is answered even for a file that does not
    // exist or a path containing "..".
    if (answer.code != 0) {
      res.status = answer.code;
      if (!answer.location.empty()) res.set_header("Location", answer.location);
      if (answer.code != 304) res.set_content("<html><body>" + std::to_string(answer.code) + "</body></html>", "text/html");
      return;
    }
    // Only plain names below the root: no way up and out of it.
    if (req.path.find("..") != std::string::npos) {
      res.status = 404;
      return;
    }
    auto body = std::make_shared<std::string>();
    if (!ReadWhole(root_ + req.path, *body)) {
      res.status = 404;
      res.set_content("<html><body>404 Not Found</body></html>", "text/html");
      return;
    }
    // The content type only separates ".zip" names from everything else.
    const std::string type = req.path.size() > 4 && req.path.compare(req.path.size() - 4, 4, ".zip") == 0
                                 ? "application/zip"
                                 : "text/html";
    if (part.status != 0) {
      const std::size_t total = body->size();
      // For a 1000-byte file with bytes 300, bytes 0..299 are sent as "bytes 0-299/1000". With
      // bytes -1 all of it is sent as "bytes 0-999/1000". An empty file gives "bytes 0-0/0".
      const std::size_t n = part.bytes < 0 ? total : std::min<std::size_t>(total, std::size_t(part.bytes));
      res.status = part.status;
      res.set_header("Content-Range", "bytes 0-" + std::to_string(n == 0 ? 0 : n - 1) + "/" + std::to_string(total));
      res.set_content(body->substr(0, n), type);
      return;
    }
    if (breakAt == -2) {
      // The full size is announced but nothing is written. Each call waits up to 50 ms for stop_
      // and returns true to be called again, then false once Stop has set stop_, which ends the
      // connection.
      res.set_content_provider(body->size(), type, [this](size_t, size_t, httplib::DataSink&) {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; });
        return !stop_;
      });
      return;
    }
    if (breakAt != -2 && framing != Framing::Length) {
      // In pieces, as a server that produces the body as it goes sends it; a break closes the
      // connection without the body's end (for chunks: without the last one).
      const size_t end = breakAt < 0 ? body->size() : std::min<size_t>(body->size(), static_cast<size_t>(breakAt));
      // Each call writes at most 4096 bytes. With breakAt 10000 the calls write 4096, 4096 and
      // 1808 bytes, then return false so the connection drops. Without a break, done() ends the
      // body, which for chunked framing sends the last empty chunk.
      auto piecewise = [body, end, breakAt](size_t offset, httplib::DataSink& sink) {
        if (offset >= end) {
          if (breakAt >= 0) return false;
          sink.done();
          return true;
        }
        sink.write(body->data() + offset, std::min<size_t>(4096, end - offset));
        return true;
      };
      if (framing == Framing::Close) res.set_content_provider(type, piecewise);
      else res.set_chunked_content_provider(type, piecewise);
      return;
    }
    // No break and length framing: the whole file is sent with its length.
    if (breakAt < 0) {
      res.set_content(*body, type);
      return;
    }
    res.set_content_provider(body->size(), type,
                             [body, breakAt](size_t offset, size_t length, httplib::DataSink& sink) {
                               // The announced length stays the full size, but writing stops at
                               // breakAt. For a 5000-byte file broken at 3000, a 4096-byte request
                               // gets 3000 bytes, and the next call returns false.
                               if (static_cast<std::int64_t>(offset) >= breakAt) return false;  // closes
                               const size_t n = std::min<size_t>(length, static_cast<size_t>(breakAt) - offset);
                               sink.write(body->data() + offset, n);
                               return true;
                             });
  });
  // With port 0, bind_to_any_port returns the port it chose. Otherwise the result is the given
  // port, or -1 when binding fails.
  port_ = port == 0 ? http_->bind_to_any_port(host) : (http_->bind_to_port(host, port) ? port : -1);
  if (port_ < 0) {
    http_.reset();
    return -1;
  }
  // listen_after_bind blocks on this thread until Stop calls stop().
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  while (!http_->is_running()) std::this_thread::yield();  // so that Stop always finds it running
  return port_;
}

void UpdateServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting stop_ under the mutex means a stall provider between checking its predicate and
    // waiting cannot miss the notify.
    stop_ = true;
  }
  stopping_.notify_all();
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
  http_.reset();
}

void UpdateServer::BreakOff(const std::string& path, std::int64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  breaks_[path] = bytes;
}

void UpdateServer::Stall(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stall and BreakOff share breaks_, so a later call of either on the same path replaces the
  // earlier one.
  breaks_[path] = -2;
}

void UpdateServer::Part(const std::string& path, std::int64_t bytes, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Status 0 removes the entry, and the file is served normally again.
  if (status == 0) parts_.erase(path);
  else parts_[path] = {bytes, status};
}

void UpdateServer::Frame(const std::string& path, Framing framing) {
  std::lock_guard<std::mutex> lock(mutex_);
  framing_[path] = framing;
}

void UpdateServer::Answer(const std::string& path, int status, const std::string& location) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (status == 0)
    answers_.erase(path);
  else
    answers_[path] = {status, location};
}

// Returns a copy, so the caller can read it while the server goes on logging.
std::vector<UpdateRequest> UpdateServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

}  // namespace standin
