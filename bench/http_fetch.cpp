// http_fetch URL [COUNT]: fetches URL COUNT times (default 1) with THttpClient, a new client
// each time, into a stream that only counts, and prints the bytes of the last reply. A whole
// process to time beside `curl -s -o /dev/null URL` (see README.md, net_http).
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/http_client.h"

namespace {

class CountingStream : public toolkit::TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    size_ += count;
    return count;
  }
  std::int64_t Seek(std::int64_t, toolkit::TSeekOrigin) override { return size_; }
  void SetSize(std::int64_t) override {}
  std::int64_t size_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: http_fetch URL [COUNT]\n");
    return 2;
  }
  // The programs run the sockets' notifications on Qt's event loop: so does this one.
  QCoreApplication app(argc, argv);
  const int count = argc > 2 ? std::atoi(argv[2]) : 1;
  std::int64_t last = 0;
  try {
    for (int i = 0; i < count; ++i) {
      CountingStream sink;
      net::THttpClient http;
      http.SetURL(argv[1]);
      http.ReceiveStream = &sink;
      http.SetTimeout(0);
      http.Get();
      last = sink.size_;
    }
  } catch (const toolkit::Exception& e) {
    std::fprintf(stderr, "http_fetch: %s\n", e.Message().c_str());
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(last));
  return 0;
}
