#pragma once
// TCSTA: the CSTA call-control component. It monitors stations of a CSTA server and places
// calls from them, over the server's line protocol on TCP (see standin/csta/csta_peer.h):
// "MONITOR station" answered by "SR station result", "MAKECALL station number", and
// "EV event station fields..." for the events of the monitored stations.
// Answers and events reach the main thread through the event loop.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/component.h"
#include "toolkit/exception.h"

class QSocketNotifier;

namespace toolkit {

// A method of the control that failed (no server, connection lost, refused request).
class EOleError : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr int kCstaDefaultPort = 2555;

class TCSTA : public TComponent {
 public:
  explicit TCSTA(TComponent* owner);
  ~TCSTA() override;

  // Server address "host" or "host:port". Connects when needed and asks the server to monitor
  // device, which replaces the station monitored before; the answer comes through
  // OnSRCreateMonitoredObject. Raises EOleError when the server cannot be reached.
  void CreateMonitoredObject(const std::string& serverAddress, const std::string& device);
  // Places a call to number from the monitored station; returns once the request is sent.
  // Raises EOleError when no station is monitored or the connection is gone.
  void MakeCall(const std::string& number);

  bool Connected() const { return fd_ >= 0; }
  // Longest line the server may send; a longer one drops the connection.
  static constexpr size_t kMaxLineBytes = 64 * 1024;
  // Why the connection was last dropped by this side; empty when it never was.
  const std::string& LastError() const { return lastError_; }
  // The station whose monitor the server accepted, when it is still the one asked for last.
  const std::vector<std::string>& MonitoredDevices() const { return monitored_; }

  using StringArg = const std::string&;
  std::function<void(TObject* ASender, int ICR)> OnSRCreateMonitoredObject;
  std::function<void(TObject* ASender, StringArg AlertingDevice, StringArg CallingDevice, StringArg CalledDevice,
                     StringArg LastRedirDevice, StringArg AssociateData)>
      OnEDelivered;
  std::function<void(TObject* ASender, StringArg QueuingDevice, StringArg CallingDevice, StringArg CalledDevice,
                     StringArg LastRedirDevice, StringArg AssociateData)>
      OnEQueued;
  std::function<void(TObject* ASender, StringArg ReleasingDevice, StringArg AssociateData)> OnEConnectionCleared;
  // Also fired with the monitored station when the server closes the connection.
  std::function<void(TObject* ASender, StringArg FailingDevice, StringArg CalledDevice, StringArg AssociateData)>
      OnEFailed;
  std::function<void(TObject* ASender, StringArg BackInServiceDevice, StringArg AssociateData)> OnEBackInService;
  std::function<void(TObject* ASender, StringArg ControllerDevice, StringArg LastAddedDevice,
                     StringArg ConferencingDevice, StringArg Party2Device, StringArg Party3Device,
                     StringArg AssociateData)>
      OnEConference;

  // The connection to the server is gone (closed by the server, broken, or given up for another
  // server): the calls of the stations it monitored are no longer followed. Fired once per
  // connection, after OnEFailed.
  std::function<void(TObject* ASender)> OnConnectionLost;

  // Splits "host[:port]"; false when the text is no usable address.
  static bool ParseServerAddress(const std::string& text, std::string& host, int& port);

 private:
  void Connect(const std::string& host, int port);
  void Disconnect();
  void Send(const std::string& line);
  void ReadReady();
  void HandleLine(const std::string& line);
  void ConnectionLost();
  // Closes the connection and tells that its calls are no longer followed.
  void Drop();

  int fd_ = -1;
  std::string server_;
  std::string in_;
  std::string lastError_;
  std::vector<std::string> pending_;    // monitor requests not answered yet
  std::vector<std::string> monitored_;
  std::unique_ptr<QSocketNotifier> notifier_;
  // False once the component is destroyed: a handler may destroy it during a dispatch.
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

}  // namespace toolkit
