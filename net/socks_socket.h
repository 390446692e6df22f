/*
 * Declares the SOCKS layer that TCustomLineSocket builds on. socksState_ drives everything:
 * socksData means bytes pass through, and the three negotiation states mean FireDataAvailable
 * consumes them as proxy replies. reply_ and the leftover counters are shared by
 * FireDataAvailable, RcvdCount and RecvRaw, so data arriving with the last reply is delivered
 * before later socket reads.
 */
#pragma once
// SOCKS 4, 4A and 5 client layer: with SocksServer set, Connect goes to the proxy, the
// negotiation runs inside the socket's own notifications, and the application only sees the
// session once the proxy has granted the connection to the real destination.
#include <cstdint>
#include <functional>
#include <string>

#include "net/async_socket.h"

namespace net {

enum TSocksState { socksData, socksNegotiateMethods, socksAuthenticate, socksConnect };
enum TSocksAuthentication { socksNoAuthentication, socksAuthenticateUsercode };
enum TSocksAuthState { socksAuthStart, socksAuthSuccess, socksAuthFailure, socksAuthNotRequired };

using TSocksErrorEvent = std::function<void(TObject* Sender, int Error, const std::string& Msg)>;
using TSocksAuthStateEvent = std::function<void(TObject* Sender, TSocksAuthState AuthState)>;

class TCustomSocksSocket : public TCustomAsyncSocket {
 public:
  explicit TCustomSocksSocket(TComponent* owner = nullptr);

  const std::string& SocksServer() const { return socksServer_; }
  void SetSocksServer(const std::string& v);
  const std::string& SocksPort() const { return socksPort_; }
  void SetSocksPort(const std::string& v);
  const std::string& SocksLevel() const { return socksLevel_; }
  void SetSocksLevel(const std::string& v);
  const std::string& SocksUsercode() const { return socksUsercode_; }
  void SetSocksUsercode(const std::string& v) { socksUsercode_ = v; }
  const std::string& SocksPassword() const { return socksPassword_; }
  void SetSocksPassword(const std::string& v) { socksPassword_ = v; }
  TSocksAuthentication SocksAuthentication() const { return socksAuthentication_; }
  void SetSocksAuthentication(TSocksAuthentication v) { socksAuthentication_ = v; }

  // Bound address and port from a SOCKS 5 reply.
  const std::string& BoundAddr() const { return boundAddr_; }
  const std::string& BoundPort() const { return boundPort_; }
  TSocksState SocksState() const { return socksState_; }

  // Fired with the result of dialing the proxy, before any negotiation.
  TSessionConnected OnSocksConnected;
  TSocksErrorEvent OnSocksError;
  TSocksAuthStateEvent OnSocksAuthState;

  void Connect() override;
  void Listen() override;
  int RcvdCount() override;

 protected:
  void ResetDefaults() override;
  bool FireDataAvailable(Word error) override;
  void FireSessionConnected(Word error) override;
  void FireSessionClosed(Word error) override;
  int RecvRaw(void* buffer, int len, int flags) override;

  virtual void FireSocksConnected(Word error);
  virtual void FireSocksError(int error, const std::string& msg);
  virtual void FireSocksAuthState(TSocksAuthState state);

  // Lets derived layers leave proxy replies to this layer while negotiation runs.
  bool SocksNegotiating() const { return socksState_ != socksData; }

 private:
  void SocksReset();
  void SocksSendConnect();
  void SocksSendAuthentication();
  void SocksFail(int code, const std::string& msg);
  int ReadReply(int upTo);
  bool DataSocks4Connect();
  bool DataSocks5Connect();
  void DeliverLeftover();

  std::string socksServer_, socksPort_, socksLevel_ = "5";
  std::string socksUsercode_, socksPassword_;
  TSocksAuthentication socksAuthentication_ = socksNoAuthentication;
  // socksServerAssigned_ decides whether Connect and Listen go through the proxy.
  bool socksServerAssigned_ = false, socksPortAssigned_ = false;
  TSocksState socksState_ = socksData;
  // 2 when user/password was offered, else 0; the method reply is compared against it.
  int authMethod_ = 0;
  // Destination port in host order, sent high byte first.
  std::uint16_t destPort_ = 0;
  // Large enough for the longest SOCKS 5 reply (a 255-byte bound name: 262 bytes).
  std::uint8_t reply_[300] = {};
  // Bytes of the current reply collected so far; reset when a step begins.
  int replyCount_ = 0;
  std::string boundAddr_, boundPort_;
  // Unread bytes of reply_ starting at leftoverStart_.
  int leftoverCount_ = 0;
  int leftoverStart_ = 0;
};

}  // namespace net
