// Chunked transfer coding: the document is handed on without its framing; sizes and lines
// are bounded, trailers are read and dropped, and broken framing ends the request.
#include <algorithm>
#include <cctype>

#include "net/http_client.h"

namespace net {

namespace {

constexpr size_t kMaxChunkLine = 1024;  // a size line (with extensions) or a trailer line
constexpr size_t kMaxSizeDigits = 15;   // below 2^60 bytes

}  // namespace

void THttpClient::ChunkedData(const char* data, int len) {
  int i = 0;
  while (i < len && !finishPosted_) {
    switch (chunkStep_) {
      case ChunkStep::Data: {
        const int n = int(std::min<std::int64_t>(chunkLeft_, len - i));
        DeliverBody(data + i, n);
        i += n;
        chunkLeft_ -= n;
        if (chunkLeft_ == 0) chunkStep_ = ChunkStep::DataEnd;
        break;
      }
      case ChunkStep::Done:
        return;  // bytes after the last chunk belong to no document
      default: {
        // A line: a chunk size, the line end after a chunk's data, or a trailer.
        const char c = data[i++];
        if (c != '\n') {
          if (chunkLine_.size() >= kMaxChunkLine) {
            Fail(httpErrTransferCoding, "Invalid chunked reply: line too long");
            return;
          }
          chunkLine_ += c;
          break;
        }
        if (!chunkLine_.empty() && chunkLine_.back() == '\r') chunkLine_.pop_back();
        const std::string line = std::move(chunkLine_);
        chunkLine_.clear();
        if (!ChunkLine(line)) return;
        break;
      }
    }
  }
}

// One complete line of the framing; false when the request has ended.
bool THttpClient::ChunkLine(const std::string& line) {
  switch (chunkStep_) {
    case ChunkStep::DataEnd:
      if (!line.empty()) {
        Fail(httpErrTransferCoding, "Invalid chunked reply: no line end after a chunk");
        return false;
      }
      chunkStep_ = ChunkStep::Size;
      return true;
    case ChunkStep::Size: {
      std::string digits = line.substr(0, line.find(';'));  // extensions are ignored
      while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.pop_back();
      bool hex = !digits.empty() && digits.size() <= kMaxSizeDigits;
      std::int64_t size = 0;
      for (char c : digits) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isxdigit(u)) hex = false;
        else size = size * 16 + (std::isdigit(u) ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      if (!hex) {
        Fail(httpErrTransferCoding, "Invalid chunked reply: bad chunk size \"" +
                                        line.substr(0, 40) + "\"");
        return false;
      }
      chunkLeft_ = size;
      chunkStep_ = size == 0 ? ChunkStep::Trailer : ChunkStep::Data;
      return true;
    }
    case ChunkStep::Trailer:
      if (!line.empty()) {
        // Trailer fields count against the header's bound and are not used.
        headerBytes_ += std::int64_t(line.size() + 2);
        if (headerBytes_ > kHttpMaxHeaderBytes) {
          Fail(httpErrHeaderTooLarge, "HTTP header too large (over " +
                                          std::to_string(kHttpMaxHeaderBytes) + " bytes)");
          return false;
        }
        return true;
      }
      chunkStep_ = ChunkStep::Done;
      if (bodyLineCount_ > 0) {
        EndDocument();
      } else {  // an empty document, as with a Content-Length of 0
        lineHandler_ = LineHandler::None;
        Finish();
        CloseConnection();
      }
      return false;
    default:
      return true;
  }
}

}  // namespace net
