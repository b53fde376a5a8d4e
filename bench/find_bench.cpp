// Finding a bill in a billing file of about 1 GB (117,000 bills or so): the
// search for a text that only the last bill holds, from the first bill, next
// to grep -F -i on the same file (its peer) and a plain read in 1 MB blocks
// (the limit); going to the last bill (End) from the first, with its first
// page read for the view; going back one bill (PgUp) from bill 100,000, with
// its first page read for the view; going back over a bill that holds a run of 1 GB of
// NULs (a sparse file), the bill before it shown; and one bill of 10,000,000 empty lines (a 10 MB file
// of line ends) read and shown, then scrolled (save:0) or saved (save:1), with
// the peak memory of the process that did it, and the time from opening that
// file to its first page's lines. All warm: the files are read once before, so they
// come from the page cache. REBILL_BENCH_MB sets another size (1024 by default).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/billing_file.h"
#include "bills/bill_file.h"
#include "bills/bill_reader.h"
#include "bills/bill_sinks.h"
#include "platform/runtime/runtime.h"
#include "platform/files/text_file.h"

namespace {

const std::string Folder = FIND_BENCH_FOLDER;
const std::string FindFile = Folder + "/find_bench.bll";
const std::string LineEndsFile = Folder + "/line_ends.bll";
const std::string NulRunFile = Folder + "/nul_run.bll";
constexpr std::int64_t NulRunBytes = std::int64_t{1} << 30;
const std::string SaveFile = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : Folder) + "/find_bench.dbl";

// The last bill, and the text only it holds.
const std::string LastBill = std::string("\f\0", 2) + "   ACCOUNT 987654  ZEBRA WORKS\r\n" +
                             "   METER READING PREVIOUS 000001 PRESENT 000002\r\n" + std::string(1, '\0') +
                             "   END OF RUN\r\n";
const char* const Text = "zebra works";
constexpr std::int64_t PgUpBill = 100'000;

std::int64_t FileBytes = 0;


void StartAtFirstBill(BillReader& reader) {
  reader.Start(FindFile);
  IoCheck(IoResultOf(reader.BillingFile));
  reader.ReadingBill = true;
  reader.ReadNextBill();
}

void FindInLastBill(benchmark::State& state) {
  BillReader reader;
  std::int64_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StartAtFirstBill(reader);
    state.ResumeTiming();
    if (reader.FindText(Text, found) != FindOutcome::Found) state.SkipWithError("the text was not found");
  }
  IoCheck(CloseText(reader.BillingFile));
  state.SetBytesProcessed(state.iterations() * FileBytes);
  state.counters["line_found"] = static_cast<double>(found);
  state.counters["peak_MB"] = bench::PeakMegabytes();
}

// The peer: grep for the same text, ignoring case, stopping at the first match.
void GrepPeer(benchmark::State& state) {
  const std::string command = "LC_ALL=C grep -F -i -q -m 1 '" + std::string(Text) + "' '" + FindFile + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("grep found nothing");
  }
  state.SetBytesProcessed(state.iterations() * FileBytes);
}

void PlainRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bench::ReadPlainly(FindFile));
  state.SetBytesProcessed(state.iterations() * FileBytes);
}

// Times PgUp from the reader's current bill and the first page of the bill
// before it; the way forward again, back to the same bill, is not timed.
// Closes the billing file at the end.
void TimePgUp(benchmark::State& state, BillReader& reader, const char* notBack) {
  const std::int64_t firstLine = reader.BillFirst();
  std::uint64_t seen = 0;
  for (auto _ : state) {
    if (!reader.ReadPreviousBill()) state.SkipWithError("no bill before");
    for (std::int64_t k = reader.BillFirst(); k < reader.BillFirst() + 17; ++k) seen += reader.BufferLine(k)[3];
    state.PauseTiming();
    reader.ReadingBill = true;
    reader.ReadNextBill();
    if (reader.BillFirst() != firstLine) state.SkipWithError(notBack);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(seen);
  IoCheck(CloseText(reader.BillingFile));
}

// End from the first bill (the last bill made current and its first page
// read for the view); the way back to the first bill is not timed.
void EndFromFirstBill(benchmark::State& state) {
  BillReader reader;
  StartAtFirstBill(reader);
  std::uint64_t seen = 0;
  for (auto _ : state) {
    if (!reader.ReadLastBill()) state.SkipWithError("no last bill");
    for (std::int64_t k = reader.BillFirst(); k < reader.BillFirst() + 17; ++k) seen += reader.BufferLine(k)[3];
    state.PauseTiming();
    reader.ReadFirstBill();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(seen);
  IoCheck(CloseText(reader.BillingFile));
  state.SetBytesProcessed(state.iterations() * FileBytes);
}

// PgUp from bill 100,000 and the first page of the bill before it; the way
// forward again is not timed.
void PgUpFromBill100000(benchmark::State& state) {
  BillReader reader;
  StartAtFirstBill(reader);
  for (std::int64_t bill = 2; bill <= PgUpBill; ++bill) {
    reader.ReadingBill = true;
    reader.ReadNextBill();
  }
  const std::int64_t firstLine = reader.BillFirst();
  TimePgUp(state, reader, "not back at bill 100,000");
  state.counters["bill_line"] = static_cast<double>(firstLine);
}

// PgUp from the bill after one with a line of 1 GB of NULs: the search back
// passes the whole run.
void PgUpOverANulRun(benchmark::State& state) {
  BillReader reader;
  reader.Start(NulRunFile);
  IoCheck(IoResultOf(reader.BillingFile));
  for (int bill = 1; bill <= 3; ++bill) {
    reader.ReadingBill = true;
    reader.ReadNextBill();
  }
  TimePgUp(state, reader, "not back at the third bill");
  state.SetBytesProcessed(state.iterations() * NulRunBytes);
}

// From opening the file of one bill of 10,000,000 empty lines to the 17
// lines of its first page, as the view asks for them: the bill's end is not
// needed for them.
void FirstPageOf10MillionLines(benchmark::State& state) {
  BillReader reader;
  std::uint64_t seen = 0;
  for (auto _ : state) {
    reader.Start(LineEndsFile);
    IoCheck(IoResultOf(reader.BillingFile));
    reader.ReadingBill = true;
    reader.ReadNextBill();
    for (std::int64_t k = reader.BillFirst(); k < reader.BillFirst() + 17; ++k) {
      if (reader.InBill(k)) seen += reader.BufferLine(k)[0];
    }
  }
  benchmark::DoNotOptimize(seen);
  IoCheck(CloseText(reader.BillingFile));
}

// The bill of 10,000,000 empty lines read and its first page shown, then
// (view) 1,000 lines scrolled and its middle and last page looked at, or
// (save) the whole bill saved.
int ShowLineEnds(bool save) {
  CaptureExitsForTesting(false);
  BillReader reader;
  reader.Start(LineEndsFile);
  IoCheck(IoResultOf(reader.BillingFile));
  reader.ReadingBill = true;
  reader.ReadNextBill();
  std::uint64_t seen = 0;
  for (std::int64_t k = 1; k <= 17; ++k) seen += reader.BufferLine(k)[0];
  if (save) {
    SaveSink out(SaveFile, LockWait);
    IoCheck(out.Open());
    bool once = false;
    IoCheck(WriteBill(out, CurrentBillLines(reader), once));
    IoCheck(out.Finish());
    unlink(SaveFile.c_str());
    return seen == std::uint64_t{' '} * 17 ? 0 : 2;
  }
  for (std::int64_t top = 2; top <= 1001; ++top) {
    for (std::int64_t k = top; k < top + 17; ++k) seen += reader.BufferLine(k)[0];
  }
  for (std::int64_t k = reader.BillEnd() / 2; k < reader.BillEnd() / 2 + 17; ++k) seen += reader.BufferLine(k)[0];
  for (std::int64_t k = reader.BillEnd() - 17; k < reader.BillEnd(); ++k) seen += reader.BufferLine(k)[0];
  return seen == std::uint64_t{' '} * 17 * 1003 ? 0 : 2;
}

// The same in a process of its own (this program started again), so that
// its peak memory is its own.
void LineEnds10MB(benchmark::State& state) {
  const char* mode = state.range(0) == 0 ? "--line-ends-view" : "--line-ends-save";
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
      execl("/proc/self/exe", "find_bench", mode, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(seconds);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the child failed");
    state.counters["child_peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  state.SetBytesProcessed(state.iterations() * bench::SizeOf(LineEndsFile));
}

BENCHMARK(FindInLastBill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(GrepPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(EndFromFirstBill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(PgUpFromBill100000)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);
BENCHMARK(PgUpOverANulRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(FirstPageOf10MillionLines)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50);
BENCHMARK(LineEnds10MB)->ArgName("save")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The find file is right when its size is and its last bill is the one the search looks for.
bool FindFileReady(std::int64_t wanted) {
  if (!bench::SizeFits(FindFile, wanted)) return false;
  std::FILE* in = std::fopen(FindFile.c_str(), "rb");
  if (in == nullptr) return false;
  std::string tail(LastBill.size(), '\0');
  fseeko(in, -static_cast<off_t>(tail.size()), SEEK_END);
  bool same = std::fread(tail.data(), 1, tail.size(), in) == tail.size() && tail == LastBill;
  std::fclose(in);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--line-ends-view") return ShowLineEnds(false);
  if (argc == 2 && std::string(argv[1]) == "--line-ends-save") return ShowLineEnds(true);
  const std::int64_t wanted = bench::WantedBytes();
  if (!FindFileReady(wanted)) {
    std::fprintf(stderr, "generating %s (%lld MB) ...\n", FindFile.c_str(), static_cast<long long>(wanted >> 20));
    bench::GenerateBillingFile(FindFile, wanted, LastBill);
  }
  if (bench::SizeOf(LineEndsFile) != 10'000'000) {
    std::FILE* out = std::fopen(LineEndsFile.c_str(), "wb");
    const std::string ends(10'000'000, '\r');
    if (out == nullptr || std::fwrite(ends.data(), 1, ends.size(), out) != ends.size() || std::fclose(out) != 0) {
      std::perror(LineEndsFile.c_str());
      return 1;
    }
  }
  const std::string nulRunHead = std::string("\0   ACCOUNT 1  FIRST\r\n", 23) + std::string("\0   ACCOUNT 2  NULS\r\n", 22) + "   ";
  const std::string nulRunTail = std::string("\r\n\0   ACCOUNT 3  AFTER\r\n", 25) + "   END OF RUN\r\n";
  if (bench::SizeOf(NulRunFile) != static_cast<std::int64_t>(nulRunHead.size() + nulRunTail.size()) + NulRunBytes) {
    // The run is a hole: the file takes no room on disk for it.
    std::FILE* out = std::fopen(NulRunFile.c_str(), "wb");
    if (out == nullptr || std::fwrite(nulRunHead.data(), 1, nulRunHead.size(), out) != nulRunHead.size() ||
        fseeko(out, static_cast<off_t>(nulRunHead.size() + NulRunBytes), SEEK_SET) != 0 ||
        std::fwrite(nulRunTail.data(), 1, nulRunTail.size(), out) != nulRunTail.size() || std::fclose(out) != 0) {
      std::perror(NulRunFile.c_str());
      return 1;
    }
  }
  FileBytes = bench::SizeOf(FindFile);
  bench::ReadPlainly(FindFile);  // into the page cache
  bench::ReadPlainly(LineEndsFile);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
