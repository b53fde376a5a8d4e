// The bill reader's throughput and memory on a billing file of about 1 GB,
// next to a plain sequential read of the same file in 1 MB blocks, which is
// the limit, and the text-file layer's line reading alone. The file is generated once (bills of 1 to 400 lines, lines of 0
// to 100 characters, a marker line opening each bill) and reused while its
// size is right. Each benchmark runs warm (cold:0, the file in the page
// cache, where the plain read runs at memory speed) and cold (cold:1, the
// file dropped from the page cache before every pass, so it comes from the
// disk). REBILL_BENCH_MB sets another size (1024 by default).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text_file.h"
#include "review/bill_reader.h"
#include "review/review.h"

namespace {

const char* const BenchFile = READER_BENCH_FILE;
std::int64_t FileBytes = 0;

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in kilobytes
}

// Drops the file from the page cache (its pages are clean once written out).
void DropFromCache() {
  int fd = open(BenchFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// Before a pass: the file in the page cache, or not, as the benchmark's argument says.
void PrepareCache(benchmark::State& state) {
  state.PauseTiming();
  if (state.range(0) != 0) DropFromCache();
  state.ResumeTiming();
}

std::int64_t SizeOf(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_size : -1;
}

// A small generator of its own, so that the file is the same on every machine.
struct Random {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 11);
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

void GenerateBillingFile(std::int64_t bytes) {
  std::string temporary = std::string(BenchFile) + ".part";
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
  Random random;
  std::int64_t written = 0;
  while (written < bytes) {
    std::uint32_t billLines = 1 + random.Below(400);
    for (std::uint32_t line = 0; line < billLines; ++line) {
      if (line == 0) {
        chunk += random.Below(2) == 0 ? std::string("\f\0", 2) : std::string(1, '\0');  // the marker
      }
      std::uint32_t length = random.Below(8) == 0 ? 0 : random.Below(101);
      chunk.append(Text + random.Below(20), length < sizeof Text - 21 ? length : sizeof Text - 21);
      chunk += "\r\n";
    }
    if (chunk.size() >= (1u << 20) - 64 * 1024) {
      std::fwrite(chunk.data(), 1, chunk.size(), out);
      written += static_cast<std::int64_t>(chunk.size());
      chunk.clear();
    }
  }
  std::fwrite(chunk.data(), 1, chunk.size(), out);
  if (std::fclose(out) != 0 || std::rename(temporary.c_str(), BenchFile) != 0) {
    std::perror(BenchFile);
    std::exit(1);
  }
}

// Reads the whole file with read() in 1 MB blocks; the number of bytes read.
std::int64_t ReadPlainly() {
  // Page-aligned, as the reader's own buffer: the kernel's copy into a buffer
  // at another offset within its page can be several times slower.
  constexpr std::size_t BlockSize = 1 << 20;
  static char* block = static_cast<char*>(std::aligned_alloc(4096, BlockSize));
  int fd = open(BenchFile, O_RDONLY | O_CLOEXEC);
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

void PlainRead(benchmark::State& state) {
  for (auto _ : state) {
    PrepareCache(state);
    benchmark::DoNotOptimize(ReadPlainly());
  }
  state.SetBytesProcessed(state.iterations() * FileBytes);
  state.counters["peak_MB"] = PeakMegabytes();
}

// The text-file layer alone: ReadLine and AtEnd over the whole file.
void ReadLines(benchmark::State& state) {
  std::int64_t lines = 0;
  for (auto _ : state) {
    PrepareCache(state);
    TextFile file;
    BindName(file, BenchFile);
    OpenRead(file);
    IoCheck();
    ShortString<255> text;
    lines = 0;
    while (!AtEnd(file)) {
      ReadLine(file, text);
      ++lines;
    }
    IoCheck();
    benchmark::DoNotOptimize(text);
    CloseText(file);
  }
  state.SetBytesProcessed(state.iterations() * FileBytes);
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["peak_MB"] = PeakMegabytes();
}

void ReadBills(benchmark::State& state) {
  std::int64_t bills = 0;
  std::int64_t longest = 0;
  for (auto _ : state) {
    PrepareCache(state);
    ResetPageBuffer();
    BindName(BillingFile, BenchFile);
    OpenRead(BillingFile);
    IoCheck();
    NextLine = 1;
    AtFirstLine = true;
    EscPressed = false;
    bills = 0;
    std::uint64_t seen = 0;
    while (!AtEnd(BillingFile)) {
      IoCheck();
      ReadingBill = true;
      ReadNextBill();
      ++bills;
      if (BillEnd - BillFirst > longest) longest = BillEnd - BillFirst;
      seen += PageBuffer(1, BillFirst) + PageBuffer(80, BillEnd - 1);
    }
    benchmark::DoNotOptimize(seen);
    CloseText(BillingFile);
    IoCheck();
  }
  state.SetBytesProcessed(state.iterations() * FileBytes);
  state.counters["bills"] = static_cast<double>(bills);
  state.counters["longest_bill"] = static_cast<double>(longest);
  state.counters["lines"] = static_cast<double>(NextLine - 1);
  state.counters["peak_MB"] = PeakMegabytes();
}

// Warm first (the page cache filled by the pass before), then cold.
void Passes(benchmark::internal::Benchmark* b) {
  b->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}
BENCHMARK(PlainRead)->Apply(Passes);
BENCHMARK(ReadLines)->Apply(Passes);
BENCHMARK(ReadBills)->Apply(Passes);

}  // namespace

int main(int argc, char** argv) {
  const char* megabytes = std::getenv("REBILL_BENCH_MB");
  std::int64_t wanted = (megabytes != nullptr ? std::atoll(megabytes) : 1024) << 20;
  std::int64_t size = SizeOf(BenchFile);
  if (size < wanted || size > wanted + (2 << 20)) {
    std::fprintf(stderr, "generating %s (%lld MB) ...\n", BenchFile, static_cast<long long>(wanted >> 20));
    GenerateBillingFile(wanted);
  }
  FileBytes = SizeOf(BenchFile);
  ReadPlainly();  // into the page cache

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
