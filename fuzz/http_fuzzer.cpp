// HTTP replies: the input is what a server answers (status line, header, body), sent over
// loopback to the navigator's HTTP client with redirects followed, or, when the first byte is
// odd, to the updater's blocking HTTP component. A redirect may only lead back to the peer,
// which refuses after a few connections, and every wait is bounded, so the target cannot hang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/support.h"
#include "net/http_client.h"
#include "toolkit/classes.h"
#include "toolkit/http_client.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsupport::StartApplication(argc, argv);
  return 0;
}

namespace {

constexpr int kMaxConnections = 4;
// Far above what a loopback exchange takes; reaching it means the client never ended.
constexpr int kMaxMs = 15000;

void NavigatorClient(const std::string& reply) {
  fuzzsupport::ScriptedPeer peer({reply}, kMaxConnections);
  toolkit::TMemoryStream body;
  net::THttpClient client;
  client.SetURL(std::string("http://") + fuzzsupport::kPeerAddress + ":" + std::to_string(peer.Port()) +
                "/cgi-bin/kalmo.pl?base=x&tel=0102030405");
  client.SetUsername("operateur");
  client.SetPassword("secret");
  client.ReceiveStream = &body;
  bool done = false;
  client.OnRequestDone = [&](toolkit::TObject*, net::THttpRequest, toolkit::Word) { done = true; };
  int data = 0;
  client.OnDocData = [&](toolkit::TObject*, const void*, std::int32_t len) {
    if (len < 0) __builtin_trap();
    data += len;
  };
  try {
    client.DoRequestAsync(net::httpGET);
  } catch (const toolkit::Exception&) {
    return;
  }
  if (!fuzzsupport::PumpUntil([&] { return done && client.State() == net::httpReady; }, kMaxMs)) {
    std::fprintf(stderr, "http_fuzzer: the client never finished (%d connections)\n", peer.Connections());
    std::abort();
  }
  client.StatusCode();
  client.ReceivedHeader().Count();
  client.Location();
  // Never more body than the peer sent over all its connections.
  if (body.Size() > std::int64_t(reply.size()) * kMaxConnections) __builtin_trap();
}

void BlockingClient(const std::string& reply) {
  fuzzsupport::ScriptedPeer peer({reply}, 1);
  toolkit::TMemoryStream body;
  toolkit::TBlockingHttp http;
  http.SetHandleRedirects(false);  // the updater does not follow them
  http.SetReadTimeout(3000);
  try {
    http.Get(std::string("http://") + fuzzsupport::kPeerAddress + ":" + std::to_string(peer.Port()) +
                 "/ostrel/update-d.html",
             body);
  } catch (const toolkit::Exception&) {
  }
  if (body.Size() > std::int64_t(reply.size())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) BlockingClient(reply);
  else NavigatorClient(reply);
  return 0;
}
