// The archive engine's byte-level work: CRC-32 (against zlib's own call), the traditional
// cipher, and reading and writing a central directory of 70,000 entries.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <vector>

#include "toolkit/classes.h"
#include "zip/crc32.h"
#include "zip/crypt.h"
#include "zip/dir_manager.h"

namespace {

// Seed 7 is fixed, so every run and every benchmark here works on the same bytes; each byte is the
// low 8 bits of one 32-bit draw.
std::vector<std::uint8_t> RandomBytes(std::size_t n) {
  std::mt19937 g(7);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = std::uint8_t(g());
  return v;
}

void BM_EngineCrc32(benchmark::State& state) {
  auto data = RandomBytes(std::size_t(state.range(0)));
  // The engine's call gets an all-ones start value and zlib's below gets zero; only speed is
  // measured, and DoNotOptimize keeps each result so the call is not removed.
  for (auto _ : state) benchmark::DoNotOptimize(zip::UpdateCRC32(0xFFFFFFFF, data.data(), data.size()));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EngineCrc32)->Arg(1 << 20);

void BM_ZlibCrc32(benchmark::State& state) {
  auto data = RandomBytes(std::size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, data.data(), data.size()));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZlibCrc32)->Arg(1 << 20);

void BM_CipherEncode(benchmark::State& state) {
  auto data = RandomBytes(std::size_t(state.range(0)));
  zip::TZipKeys keys;
  zip::ZipCryptInitKeys("secret", keys);
  for (auto _ : state) {
    // The same buffer is ciphered in place again on each iteration; ClobberMemory makes those
    // writes count as observed.
    zip::ZipCryptEncodeBuffer(data.size(), 0, data.data(), keys);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CipherEncode)->Arg(1 << 20);

void BM_CipherDecode(benchmark::State& state) {
  auto data = RandomBytes(std::size_t(state.range(0)));
  zip::TZipKeys keys;
  zip::ZipCryptInitKeys("secret", keys);
  for (auto _ : state) {
    zip::ZipCryptDecodeBuffer(data.data(), data.size(), keys);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CipherDecode)->Arg(1 << 20);

// A directory of n empty stored members (the local headers are not needed to read it).
void FillDirectory(zip::TZipDirManager& dir, int n) {
  for (int i = 0; i < n; ++i) {
    zip::TDirItem item;
    char name[32];
    // For example, i = 3042 gives "d03/03042.txt": a thousand entries per folder, so 70,000
    // entries span d00 to d69.
    std::snprintf(name, sizeof name, "d%02d/%05d.txt", i / 1000, i);
    item.Name = name;
    item.Header.VersionMadeBy = item.Header.VersionNeeded = zip::kVersionOEM;
    item.Header.ExternalAttributes = 0x20;
    // The offsets only need to differ (entry 2 gets 60); nothing is written at them.
    item.SetLocalHeaderOffset(std::uint64_t(i) * 30);
    dir.Items().Add(std::move(item));
  }
}

void BM_DirectoryWrite(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh stream and directory on each iteration, so the time covers adding 70,000 items as
    // well as writing them.
    toolkit::TMemoryStream m;
    zip::TZipDirManager dir(&m, zip::TZipDirSettings{}, true);
    FillDirectory(dir, int(state.range(0)));
    dir.WriteCentralDirectory(true);
    benchmark::DoNotOptimize(m.Size());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DirectoryWrite)->Arg(70000)->Unit(benchmark::kMillisecond);

void BM_DirectoryRead(benchmark::State& state) {
  toolkit::TMemoryStream m;
  {
    // This manager lives only in this block, so it is gone before the timed loop, while m keeps
    // the bytes it wrote.
    zip::TZipDirManager dir(&m, zip::TZipDirSettings{}, true);
    FillDirectory(dir, int(state.range(0)));
    dir.WriteCentralDirectory(true);
  }
  for (auto _ : state) {
    // Each iteration reads the same stream with a new manager, so no items carry over between
    // runs.
    zip::TZipDirManager dir(&m, zip::TZipDirSettings{});
    dir.ReadCentralDirectory();
    benchmark::DoNotOptimize(dir.Items().Count());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DirectoryRead)->Arg(70000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
