#pragma once
// Line mode on top of the SOCKS layer (one OnDataAvailable per complete line, optional echo
// and terminal editing, a limit against endless lines), a message-pumping wait, and
// TAsyncSocket, the class the HTTP client uses.
#include <functional>
#include <string>
#include <vector>

#include "net/socks_socket.h"
#include "platform/sync/sync.h"

namespace net {

using TLineLimitEvent =
    std::function<void(TObject* Sender, int RcvdLength, bool& ClearData)>;

// Posted to the socket's own window to deliver buffered bytes after a line-mode switch.
constexpr platform::UINT WM_TRIGGER_DATA_AVAILABLE = 1044;

class TCustomLineSocket : public TCustomSocksSocket {
 public:
  explicit TCustomLineSocket(TComponent* owner = nullptr);
  ~TCustomLineSocket() override;

  bool LineMode() const { return lineMode_; }
  void SetLineMode(bool v);
  int LineLimit() const { return lineLimit_; }
  void SetLineLimit(int v) { lineLimit_ = v; }
  const std::string& LineEnd() const { return lineEnd_; }
  void SetLineEnd(const std::string& v) { lineEnd_ = v; }
  bool LineEcho() const { return lineEcho_; }
  void SetLineEcho(bool v) { lineEcho_ = v; }
  bool LineEdit() const { return lineEdit_; }
  void SetLineEdit(bool v) { lineEdit_ = v; }

  TLineLimitEvent OnLineLimitExceeded;

  int RcvdCount() override;
  // Bytes held in the line buffer (for inspection).
  int BufferedCount() const { return rcvdCnt_; }

 protected:
  void WndProc(platform::Message& msg) override;
  bool FireDataAvailable(Word error) override;
  void FireSessionClosed(Word error) override;
  int RecvRaw(void* buffer, int len, int flags) override;
  void ResetDefaults() override;
  virtual void EditLine(int& len);
  virtual void FireLineLimitExceeded(int rcvdLength, bool& clearData);

 private:
  void GrowBuffer(size_t size);
  void FreeBuffer();
  void TakeFront(int n);
  // Offers the complete lines found from searchStart on, then applies the line limit.
  void DeliverLines(int searchStart);
  void DeliverBuffered();

  bool lineMode_ = false;
  int lineLimit_ = 65536;
  std::string lineEnd_ = "\r\n";
  bool lineEcho_ = false;
  bool lineEdit_ = false;
  std::vector<char> rcvdPtr_;  // the line buffer; a NUL follows the valid bytes
  int rcvdCnt_ = 0;
  int lineLength_ = 0;  // pending line, terminator included
  bool lineClearData_ = false;
  unsigned bufferGeneration_ = 0;  // changes whenever the buffer is freed
  bool delivering_ = false;
};

class TCustomSyncSocket : public TCustomLineSocket {
 public:
  explicit TCustomSyncSocket(TComponent* owner = nullptr);
  int Timeout() const { return timeout_; }
  void SetTimeout(int ms) { timeout_ = ms; }
  // Pumps messages until doneFlag is set: 0, or 12001 on time-out or application end.
  virtual int WaitForFlag(bool& doneFlag);
  virtual int RunAndWait(const std::function<void()>& proc, bool& doneFlag);

 protected:
  int timeout_ = 0;
  platform::DWORD timeStop_ = 0;
};

class TAsyncSocket : public TCustomSyncSocket {
 public:
  explicit TAsyncSocket(TComponent* owner = nullptr) : TCustomSyncSocket(owner) {}
};

}  // namespace net
