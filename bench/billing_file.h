// What the benchmarks share: the generated billing file (bills of 1 to 400
// lines by default, lines of 0 to 100 characters, a marker line opening each bill, the
// same on every machine), its size and the size wanted, a plain read of a
// file (the limit any reader is measured against), and the peak memory of
// the process.
#pragma once

#include "bench/bench_random.h"
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in kilobytes
}

inline std::int64_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The size the benchmarks' billing files are made to: REBILL_BENCH_MB
// megabytes, 1024 by default.
inline std::int64_t WantedBytes() {
  const char* megabytes = std::getenv("REBILL_BENCH_MB");
  return (megabytes != nullptr ? std::atoll(megabytes) : 1024) << 20;
}

// True when path is as large as a file GenerateBillingFile made for wanted
// bytes: at least that, and less than 2 MB more.
inline bool SizeFits(const std::string& path, std::int64_t wanted) {
  const std::int64_t size = SizeOf(path);
  return size >= wanted && size <= wanted + (2 << 20);
}

// Writes about `bytes` of bills of minLines to maxLines lines to path, then
// lastBill (whole lines) after them.
inline void GenerateBillingFile(const std::string& path, std::int64_t bytes,
                                const std::string& lastBill = {}, std::uint32_t minLines = 1,
                                std::uint32_t maxLines = 400) {
  std::string temporary = path + ".part";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) {
    std::perror(temporary.c_str());
    std::exit(1);
  }
  static const char Text[] =
      "ACCOUNT 000123  VORT UTILITIES  KWH 0001234.5  AMOUNT DUE 00123.45  DUE DATE 12-22-26  "
      "METER READING PREVIOUS 012345 PRESENT 013579 ";
  std::string chunk;
  chunk.reserve(1 << 20);
  BenchRandom random(0x9e3779b97f4a7c15ULL);
  std::int64_t written = 0;
  while (written < bytes) {
    std::uint32_t billLines = random.Between(minLines, maxLines);
    for (std::uint32_t line = 0; line < billLines; ++line) {
      if (line == 0) {
        chunk +=
            random.Below(2) == 0 ? std::string("\f\0", 2) : std::string(1, '\0');  // the marker
      }
      std::uint32_t length = random.Below(8) == 0 ? 0 : random.Below(101);
      chunk.append(Text + random.Below(20), length < sizeof Text - 21 ? length : sizeof Text - 21);
      chunk += "\r\n";
      // A bill of millions of lines goes out in pieces on the way (no bill
      // of the usual files comes near this).
      if (chunk.size() >= (2u << 20)) {
        std::fwrite(chunk.data(), 1, chunk.size(), out);
        written += static_cast<std::int64_t>(chunk.size());
        chunk.clear();
      }
    }
    if (chunk.size() >= (1u << 20) - 64 * 1024) {
      std::fwrite(chunk.data(), 1, chunk.size(), out);
      written += static_cast<std::int64_t>(chunk.size());
      chunk.clear();
    }
  }
  chunk += lastBill;
  std::fwrite(chunk.data(), 1, chunk.size(), out);
  if (std::fclose(out) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// Reads the whole file with read() in 1 MB blocks; the number of bytes read.
inline std::int64_t ReadPlainly(const std::string& path) {
  // Page-aligned, as the reader's own buffer: the kernel's copy into a buffer
  // at another offset within its page can be several times slower.
  constexpr std::size_t BlockSize = 1 << 20;
  static char* block = static_cast<char*>(std::aligned_alloc(4096, BlockSize));
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::int64_t total = 0;
  for (;;) {
    ssize_t n = read(fd, block, BlockSize);
    if (n <= 0) break;
    total += n;
  }
  close(fd);
  return total;
}

}  // namespace bench
