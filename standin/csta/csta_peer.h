#pragma once
// A stand-in CSTA server for the navigator's call-control component, on a small line protocol
// over TCP. Lines end with LF; fields are separated by TAB.
//   client -> peer   MONITOR <station>               start monitoring; answered by SR
//                    MAKECALL <station> <number>     place a call from a monitored station
//   peer -> client   SR <station> <result>           0 success, else an error code
//                    EV <event> <station> <field>... an event of a monitored station:
//                      DELIVERED/QUEUED: device, calling, called, last redirection, data
//                      CLEARED: releasing device, data      FAILED: failing, called, data
//                      BACKINSERVICE: device, data
//                      CONFERENCE: controller, last added, conferencing, party 2, party 3, data
// The peer answers monitors (with a scripted result per station), records the calls asked for
// and fires the events a script or a test gives it to every connection that monitors the station.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

inline constexpr int kCstaDefaultPort = 2555;

struct CstaCallRequest {
  std::string station;
  std::string number;
};

class CstaPeer {
 public:
  CstaPeer() = default;
  ~CstaPeer();
  CstaPeer(const CstaPeer&) = delete;
  CstaPeer& operator=(const CstaPeer&) = delete;

  // Listens on host:port (0: any free port); false with Error() when it cannot.
  bool Start(const std::string& host, int port = 0);
  void Stop();
  int Port() const { return port_; }
  const std::string& Error() const { return error_; }

  // The result the next monitor requests of station get (0 unless set).
  void SetMonitorResult(const std::string& station, int result);
  // Stations monitored successfully, in the order of the requests (one entry per request).
  std::vector<std::string> Monitors() const;
  std::vector<CstaCallRequest> CallRequests() const;
  int Connections() const;

  // Sends an event of station to every connection monitoring it; the number of connections
  // that got it.
  int Fire(const std::string& event, const std::string& station, const std::vector<std::string>& fields);
  // Closes every client connection (as a server going down does).
  void DropConnections();

  // Called on the peer's thread, with its lock held, for every line a client sends, with what
  // the peer made of it ("MONITOR 201 -> 0", "MAKECALL 201 0556123456", "ignored ..."). Set it
  // before Start; it must not call the peer back.
  std::function<void(const std::string&)> OnCommand;

  // Tab and line breaks cannot travel inside a field: they become blanks.
  static std::string CleanField(const std::string& s);

 private:
  struct Client {
    int fd;
    std::string in;
    std::vector<std::string> stations;
  };
  void Run();
  void HandleLine(Client& c, const std::string& line);
  static bool SendAll(int fd, const std::string& text);

  mutable std::mutex mutex_;
  std::vector<Client> clients_;
  std::map<std::string, int> results_;
  std::vector<std::string> monitors_;
  std::vector<CstaCallRequest> calls_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace standin
