// The bill reader's throughput and memory on a billing file of about 1 GB,
// next to a plain sequential read of the same file in 1 MB blocks, which is
// the limit, and the text-file layer's line reading alone. The file is
// generated once (bench/billing_file.h) and reused while its size is right. Each benchmark runs
// warm (cold:0, the file in the page cache, where the plain read runs at memory speed) and cold
// (cold:1, the file dropped from the page cache before every pass, so it comes from the disk).
// REBILL_BENCH_MB sets another size (1024 by default).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/billing_file.h"
#include "bills/bill_reader.h"
#include "platform/files/text_file.h"

namespace {

using bench::PeakMegabytes;

const char* const BenchFile = READER_BENCH_FILE;
std::int64_t FileBytes = 0;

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

std::int64_t ReadPlainly() { return bench::ReadPlainly(BenchFile); }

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
    IoCheck(OpenRead(file));
    ShortString<255> text;
    lines = 0;
    while (!AtEnd(file)) {
      IoCheck(ReadLine(file, text));
      ++lines;
    }
    IoCheck(IoResultOf(file));
    benchmark::DoNotOptimize(text);
    IoCheck(CloseText(file));
  }
  state.SetBytesProcessed(state.iterations() * FileBytes);
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["peak_MB"] = PeakMegabytes();
}

void ReadBills(benchmark::State& state) {
  std::int64_t bills = 0;
  std::int64_t longest = 0;
  BillReader reader;
  for (auto _ : state) {
    PrepareCache(state);
    reader.Start(BenchFile);
    IoCheck(IoResultOf(reader.BillingFile));
    bills = 0;
    std::uint64_t seen = 0;
    while (!reader.AtEnd()) {
      reader.ReadingBill = true;
      reader.ReadNextBill();
      ++bills;
      if (reader.BillEnd() - reader.BillFirst() > longest)
        longest = reader.BillEnd() - reader.BillFirst();
      seen +=
          reader.PageBuffer(1, reader.BillFirst()) + reader.PageBuffer(80, reader.BillEnd() - 1);
    }
    benchmark::DoNotOptimize(seen);
  }
  IoCheck(CloseText(reader.BillingFile));
  state.SetBytesProcessed(state.iterations() * FileBytes);
  state.counters["bills"] = static_cast<double>(bills);
  state.counters["longest_bill"] = static_cast<double>(longest);
  state.counters["lines"] = static_cast<double>(reader.NextLine() - 1);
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
  const std::int64_t wanted = bench::WantedBytes();
  if (!bench::SizeFits(BenchFile, wanted)) {
    std::fprintf(stderr, "generating %s (%lld MB) ...\n", BenchFile,
                 static_cast<long long>(wanted >> 20));
    bench::GenerateBillingFile(BenchFile, wanted);
  }
  FileBytes = bench::SizeOf(BenchFile);
  ReadPlainly();  // into the page cache

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
