// The archive codec against raw zlib on the same data: deflate (engine: CRC + deflate from a
// stream; zlib: deflate alone from memory) and inflate (engine: inflate + CRC to a stream;
// zlib: inflate alone), compressible text and random bytes, levels 1, 6 and 9; and the
// traditional cipher. Each case works on 256 MiB; both sides run in turns in every iteration
// and the counters report the best run of each, so a busy machine weighs on both alike.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "toolkit/classes.h"
#include "zip/codec.h"
#include "zip/crypt.h"
#include "zip/records.h"

namespace {

constexpr std::size_t kCaseSize = std::size_t(256) << 20;

std::vector<std::uint8_t> MakeData(bool text) {
  std::vector<std::uint8_t> d(kCaseSize);
  std::mt19937_64 rng(42);
  if (!text) {
    for (std::size_t i = 0; i + 8 <= d.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(&d[i], &v, 8);
    }
    return d;
  }
  static const char* words[] = {"appel ", "patient ", "client ", "rendez-vous ", "Orvela ", "secretariat\r\n",
                                "0142536475 ", "lundi ", "standard ", "urgence ", "Dupont ", "annulation "};
  std::size_t i = 0;
  while (i < d.size()) {
    const char* w = words[rng() % 12];
    for (const char* p = w; *p && i < d.size(); ++p) d[i++] = static_cast<std::uint8_t>(*p);
  }
  return d;
}

const std::vector<std::uint8_t>& Data(bool text) {
  static std::map<bool, std::vector<std::uint8_t>> cache;
  auto it = cache.find(text);
  if (it == cache.end()) it = cache.emplace(text, MakeData(text)).first;
  return it->second;
}

// Raw deflate the way the engine writes it (1 MiB blocks, Z_FINISH on the last).
std::vector<std::uint8_t> RawDeflate(const std::vector<std::uint8_t>& in, int level) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&zs, in.size()));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

const std::vector<std::uint8_t>& Compressed(bool text, int level) {
  static std::map<std::pair<bool, int>, std::vector<std::uint8_t>> cache;
  auto key = std::make_pair(text, level);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, RawDeflate(Data(text), level)).first;
  return it->second;
}

class NullStream : public toolkit::TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t n) override {
    size_ += n;
    return n;
  }
  std::int64_t Seek(std::int64_t, toolkit::TSeekOrigin) override { return size_; }
  void SetSize(std::int64_t s) override { size_ = s; }
  std::int64_t size_ = 0;
};

class Host : public zip::TZipCodecHost {
 public:
  zip::TZipBatchState& BatchState() override { return batch; }
  void DoOnFileProgress(const std::string&, double, zip::TZipProcessOperation, zip::TZipProgressPhase,
                        bool& cancel) override { cancel = false; }
  void DoOnOverallProgress(double, zip::TZipProcessOperation, zip::TZipProgressPhase, bool& cancel) override {
    cancel = false;
  }
  void DoOnPassword(const std::string&, std::string&, bool& skip) override { skip = true; }
  std::string Password() const override { return ""; }
  void SetPassword(const std::string&) override {}
  zip::TZip64Mode Zip64Mode() const override { return zip::zmAuto; }
  zip::TZipBatchState batch;
};

// One run of each side; the benchmarks below time them in turns, so both meet the same load.
std::uint64_t RunZlibDeflate(const std::vector<std::uint8_t>& in, int level) {
  std::vector<std::uint8_t> out(zip::kCodecOutputBlock);
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  const std::size_t block = zip::BufferSizeForMode(level);
  for (std::size_t at = 0; at < in.size(); at += block) {
    const std::size_t n = std::min(block, in.size() - at);
    zs.next_in = const_cast<Bytef*>(in.data() + at);
    zs.avail_in = static_cast<uInt>(n);
    const int flush = at + n == in.size() ? Z_FINISH : Z_NO_FLUSH;
    int r;
    do {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      r = deflate(&zs, flush);
    } while (zs.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
  }
  const std::uint64_t total = zs.total_out;
  deflateEnd(&zs);
  return total;
}

std::uint64_t RunEngineDeflate(toolkit::TMemoryStream& source, int level, Host& host) {
  source.SetPosition(0);
  NullStream sink;
  zip::TZipCodecItem item;
  item.CompressionMode = level;
  zip::ZipCompressItem(source, sink, item, host);
  return item.CompressedSize;
}

std::uint64_t RunZlibInflate(const std::uint8_t* in, std::size_t size) {
  std::vector<std::uint8_t> out(zip::kCodecOutputBlock);
  z_stream zs{};
  inflateInit2(&zs, -MAX_WBITS);
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(size);
  int r;
  do {
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    r = inflate(&zs, Z_NO_FLUSH);
  } while (r == Z_OK);
  const std::uint64_t total = zs.total_out;
  inflateEnd(&zs);
  return total;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void Report(benchmark::State& state, double zlibBest, double engineBest) {
  state.counters["zlib_MBps"] = static_cast<double>(kCaseSize) / zlibBest / 1e6;
  state.counters["engine_MBps"] = static_cast<double>(kCaseSize) / engineBest / 1e6;
  state.counters["engine_pct"] = zlibBest / engineBest * 100.0;
}

// Deflate: zlib alone from memory against the engine (stream read, CRC-32, deflate, write).
void Deflate(benchmark::State& state) {
  const bool text = state.range(0);
  const int level = static_cast<int>(state.range(1));
  const auto& in = Data(text);
  toolkit::TMemoryStream source;
  source.Write(in.data(), static_cast<std::int64_t>(in.size()));
  Host host;
  double zlibBest = 1e9, engineBest = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint64_t a = RunZlibDeflate(in, level);
    const auto t1 = std::chrono::steady_clock::now();
    const std::uint64_t b = RunEngineDeflate(source, level, host);
    const auto t2 = std::chrono::steady_clock::now();
    if (a != b) state.SkipWithError("different output sizes");
    zlibBest = std::min(zlibBest, Seconds(t0, t1));
    engineBest = std::min(engineBest, Seconds(t1, t2));
  }
  Report(state, zlibBest, engineBest);
}

// Inflate: zlib alone into a buffer against the engine (stream read, inflate, CRC-32, write).
// Both read the very same bytes (the member's data inside the memory archive), and they take
// turns at going first, so neither always finds the other's input still in cache. Random data
// inflates in about 30 ms, so those cases time each side several times an iteration.
void Inflate(benchmark::State& state) {
  const bool text = state.range(0);
  const auto& data = Compressed(text, static_cast<int>(state.range(1)));
  toolkit::TMemoryStream archive;
  zip::TLocalFileHeader h;
  h.Method = 8;
  std::uint8_t raw[zip::kLocalHeaderSize];
  h.Pack(raw);
  archive.Write(raw, sizeof raw);
  archive.Write(data.data(), static_cast<std::int64_t>(data.size()));
  const std::uint8_t* member = archive.Memory() + zip::kLocalHeaderSize;
  zip::TZipCodecItem item;
  item.Method = 8;
  item.CompressedSize = data.size();
  item.UncompressedSize = kCaseSize;
  item.Crc32 = static_cast<std::uint32_t>(crc32_z(0, Data(text).data(), kCaseSize));
  Host host;
  const int rounds = text ? 1 : 4;
  double zlibBest = 1e9, engineBest = 1e9;
  bool zlibFirst = true;
  auto runZlib = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    if (RunZlibInflate(member, data.size()) != kCaseSize) state.SkipWithError("zlib output size");
    zlibBest = std::min(zlibBest, Seconds(t0, std::chrono::steady_clock::now()));
  };
  auto runEngine = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    archive.SetPosition(0);
    NullStream sink;
    if (!zip::ZipDecompressItem(archive, sink, item, host)) state.SkipWithError("member did not check");
    engineBest = std::min(engineBest, Seconds(t0, std::chrono::steady_clock::now()));
  };
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      if (zlibFirst) {
        runZlib();
        runEngine();
      } else {
        runEngine();
        runZlib();
      }
      zlibFirst = !zlibFirst;
    }
  }
  Report(state, zlibBest, engineBest);
}

void CipherEncode(benchmark::State& state) {
  std::vector<std::uint8_t> buf(Data(true).begin(), Data(true).begin() + (64 << 20));
  zip::TZipKeys keys;
  zip::ZipCryptInitKeys("s3cret", keys);
  for (auto _ : state) {
    zip::ZipCryptEncodeBuffer(buf.size(), 0, buf.data(), keys);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}

void CipherDecode(benchmark::State& state) {
  std::vector<std::uint8_t> buf(Data(true).begin(), Data(true).begin() + (64 << 20));
  zip::TZipKeys keys;
  zip::ZipCryptInitKeys("s3cret", keys);
  for (auto _ : state) {
    zip::ZipCryptDecodeBuffer(buf.data(), buf.size(), keys);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int text : {1, 0})
    for (int level : {1, 6, 9}) b->Args({text, level});
  b->ArgNames({"text", "level"})->Unit(benchmark::kMillisecond);
}

// Each iteration times both sides once; the counters give the best time of each side.
BENCHMARK(Deflate)->Apply(Cases)->Iterations(3);
BENCHMARK(Inflate)->Apply(Cases)->Iterations(8);
BENCHMARK(CipherEncode)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(CipherDecode)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
