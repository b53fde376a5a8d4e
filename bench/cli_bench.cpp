// The command-line runs against grep on the same billing file of about 1 GB
// (bench/billing_file.h, made once in this build folder, a bill near its
// end holding a text found nowhere else): `rebill --find TEXT NAME` and
// `grep -c TEXT` search the whole file, `rebill --list NAME` walks every
// bill. Each case starts the program as a script would, its output to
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

#include <string>
#include <vector>

#include "bench/billing_file.h"

extern char** environ;

namespace {

const std::string Folder = CLI_BENCH_FOLDER;
const std::string Program = REBILL_PROGRAM;
const std::string Name = "CLIBENCH";
const std::string Text = "ONLY IN THE LAST BILL";

// The billing file, made when missing or of another size than wanted.
std::int64_t EnsureFile() {
  static std::int64_t size = [] {
    const std::string path = Folder + "/" + Name + ".BLL";
    if (!bench::SizeFits(path, bench::WantedBytes())) {
      bench::GenerateBillingFile(path, bench::WantedBytes(),
                                 std::string("\f") + '\0' + "   " + Text + "\r\n   x\r\n");
    }
    return bench::SizeOf(path);
  }();
  return size;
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

void RunCase(benchmark::State& state, const std::vector<std::string>& arguments) {
  const std::int64_t size = EnsureFile();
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
void BM_RebillList(benchmark::State& state) { RunCase(state, {Program, "--list", Name}); }

BENCHMARK(BM_GrepCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RebillFind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RebillList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
