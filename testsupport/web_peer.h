#pragma once
// A second web server for browser tests: nginx on a loopback address and a free port, serving
// the pages a test writes (any path, as HTML) and the redirects it asks for, with the targets
// of the requests it got. Started by the constructor, stopped by the destructor.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "testsupport/files.h"

namespace testsupport {

class WebPeer {
 public:
  // redirects: path -> Location of a 302 answer.
  explicit WebPeer(const std::string& host, const std::map<std::string, std::string>& redirects = {});
  ~WebPeer();
  WebPeer(const WebPeer&) = delete;
  WebPeer& operator=(const WebPeer&) = delete;

  bool Running() const { return pid_ > 0; }
  const std::string& Why() const { return why_; }  // why it is not running
  unsigned Port() const { return port_; }
  std::string HostPort() const { return host_ + ":" + std::to_string(port_); }
  std::string Url(const std::string& path) const { return "http://" + HostPort() + path; }
  // Writes the page served at path (its query aside).
  void Add(const std::string& path, const std::string& html);
  // The request targets logged so far, in order.
  std::vector<std::string> Requests() const;

 private:
  std::string host_;
  unsigned port_ = 0;
  pid_t pid_ = -1;
  std::string why_;
  Folder dir_;
};

}  // namespace testsupport
