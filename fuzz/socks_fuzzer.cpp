// SOCKS 4, 4A and 5 replies: the socket connects through a scripted proxy on loopback. The
// first byte picks the level and whether a user code and password are offered; the rest is
// the proxy's answers, each as a length byte and that many bytes, sent one per message of the
// client (methods, authentication, connect); what follows a grant reaches the application.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "net/line_socket.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsupport::StartApplication(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kLevels[] = {"4", "4A", "5", "5"};
  const std::string level = kLevels[data[0] & 3];
  const bool withPassword = data[0] & 4;
  std::vector<std::string> chunks;
  for (std::size_t p = 1; p < size && chunks.size() < 8;) {
    const std::size_t n = std::min<std::size_t>(data[p], size - p - 1);
    chunks.emplace_back(reinterpret_cast<const char*>(data) + p + 1, n);
    p += 1 + n;
  }
  fuzzsupport::ScriptedPeer proxy(chunks, 1);

  net::TAsyncSocket sock;
  bool ended = false;
  std::string received;
  sock.OnSocksError = [&](toolkit::TObject*, int, const std::string&) { ended = true; };
  sock.OnSessionClosed = [&](toolkit::TObject*, net::Word) { ended = true; };
  sock.OnDataAvailable = [&](toolkit::TObject*, net::Word) {
    received += sock.ReceiveStr();
    if (received.size() > size) __builtin_trap();  // more than the proxy sent
  };
  sock.SetSocksServer(fuzzsupport::kPeerAddress);
  sock.SetSocksPort(std::to_string(proxy.Port()));
  sock.SetSocksLevel(level);
  if (withPassword) {
    sock.SetSocksUsercode("operateur");
    sock.SetSocksPassword("secret");
    sock.SetSocksAuthentication(net::socksAuthenticateUsercode);
  }
  sock.SetAddr(level == "4" ? fuzzsupport::kPeerAddress : "orvela.example");
  sock.SetPort("8080");
  try {
    sock.Connect();
  } catch (const toolkit::Exception&) {
    return 0;
  }
  if (!fuzzsupport::PumpUntil([&] { return ended; }, 15000)) {
    std::fprintf(stderr, "socks_fuzzer: the socket never saw the proxy close\n");
    std::abort();
  }
  sock.BoundAddr();
  sock.BoundPort();
  return 0;
}
