// The command-line runs against grep on the same billing file of about 1 GB
// (bench/billing_file.h, made once in this build folder, a bill near its
// end holding two texts found nowhere else): `rebill --find TEXT NAME` and
// `grep -c TEXT` search the whole file, as do `rebill --find A --find B NAME`
// and `grep -c -e A -e B`; `rebill --list NAME` walks every bill, of that
// file and of one of short bills (5 to 20 lines each, about 1 GB too).
// REBILL_BENCH_PROGRAM names another rebill to run (an earlier build, to
// compare). Each case starts the program as a script would, its output to
// /dev/null, and counts the file's bytes per second of wall time; the cases
// run interleaved (random interleaving, several repetitions), so that a
// busy machine slows all of them alike. peak_MB is the child's peak resident
// set as wait4 reports it, which is at least this benchmark's own at the
// spawn (the kernel counts the memory the child started with): an upper
// bound for the child's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/billing_file.h"

extern char** environ;

namespace {

const std::string Folder = CLI_BENCH_FOLDER;
const std::string Program = [] {
  const char* other = std::getenv("REBILL_BENCH_PROGRAM");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(REBILL_PROGRAM);
}();
const std::string Name = "CLIBENCH";
const std::string ShortName = "CLISHORT";
const std::string Text = "ONLY IN THE LAST BILL";
const std::string Text2 = "NOWHERE ELSE EITHER";

// True when the file at path ends with tail.
bool EndsWith(const std::string& path, const std::string& tail) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  std::string end(tail.size(), '\0');
  const bool same = fseeko(in, -static_cast<off_t>(tail.size()), SEEK_END) == 0 &&
                    std::fread(end.data(), 1, end.size(), in) == end.size() && end == tail;
  std::fclose(in);
  return same;
}

// A billing file of name, made when missing, of another size than wanted or
// without the last bill that holds the texts.
std::int64_t EnsureFile(const std::string& name) {
  const std::string path = Folder + "/" + name + ".BLL";
  const std::string last = std::string("\f") + '\0' + "   " + Text + "\r\n   " + Text2 + "\r\n   x\r\n";
  if (!bench::SizeFits(path, bench::WantedBytes()) || !EndsWith(path, last)) {
    if (name == ShortName) {
      bench::GenerateBillingFile(path, bench::WantedBytes(), last, 5, 20);
    } else {
      bench::GenerateBillingFile(path, bench::WantedBytes(), last);
    }
  }
  return bench::SizeOf(path);
}

// Runs arguments in the bench folder, stdout to /dev/null; its exit status
// and peak resident set (KB).
std::pair<int, long> Run(std::vector<std::string> arguments) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, Folder.c_str());
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, 0};
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

void RunCase(benchmark::State& state, const std::vector<std::string>& arguments, const std::string& name = Name) {
  const std::int64_t size = EnsureFile(name);
  long peak = 0;
  for (auto _ : state) {
    const auto [code, kb] = Run(arguments);
    if (code != 0) {
      state.SkipWithError("the run failed");
      return;
    }
    peak = std::max(peak, kb);
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

void BM_GrepCount(benchmark::State& state) { RunCase(state, {"grep", "-c", Text, Name + ".BLL"}); }
void BM_RebillFind(benchmark::State& state) { RunCase(state, {Program, "--find", Text, Name}); }
void BM_GrepCountTwo(benchmark::State& state) { RunCase(state, {"grep", "-c", "-e", Text, "-e", Text2, Name + ".BLL"}); }
void BM_RebillFindTwo(benchmark::State& state) { RunCase(state, {Program, "--find", Text, "--find", Text2, Name}); }
void BM_RebillList(benchmark::State& state) { RunCase(state, {Program, "--list", Name}); }
void BM_RebillListShortBills(benchmark::State& state) { RunCase(state, {Program, "--list", ShortName}, ShortName); }

BENCHMARK(BM_GrepCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RebillFind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GrepCountTwo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RebillFindTwo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RebillList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RebillListShortBills)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// Interleaved unless the command line says otherwise.
int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char repetitions[] = "--benchmark_repetitions=3";
  arguments.insert(arguments.begin() + 1, {interleave, repetitions});
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
