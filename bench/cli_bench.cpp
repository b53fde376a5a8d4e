// The command-line runs against grep on the same billing file of about 1 GB
// (bench/billing_file.h, made once in this build folder, a bill near its
// end holding two texts found nowhere else): `rebill --find TEXT NAME` and
// `grep -c TEXT` search the whole file, as do `rebill --find A --find B NAME`
// and `grep -c -e A -e B`; `rebill --list NAME` walks every bill, of that
// file and of one of short bills (5 to 20 lines each, about 1 GB too), and
// `rebill --show NAME` writes every bill of the first in UTF-8.
// Writing a bill of 10,000,000 lines (a file of its own, whose print image
// is 810 MB): `rebill --save` against `cp` of the same bytes and `sync` of
// the copy, and `rebill --print` to a file (REBILL_PRINTER=FILE) and to a
// command (REBILL_PRINTER='|cat > FILE') against `cat` of the same bytes
// into the file and into that command; what each writes is removed before
// it runs, outside the time measured.
// Finding, side by side with grep -c, rg -c and a plain read (dd of the
// same bytes): a text in nearly every bill of the 1 GB file (each hit's
// cost), the rare text in the file of short bills, and a folder of 12
// billing files of about 350 MB each (REBILL_BENCH_MB / 1024 * 350 MB; the
// rare text in the last file's last bill), searched by one `rebill --find
// TEXT F11.BLL ... F22.BLL`, against one `--find` over the same bytes in one
// file, rg -c over the twelve, and a plain read of all twelve, one after
// another; warm, and cold: each cold repetition first drops the twelve
// files' pages from the page cache (posix_fadvise DONTNEED, those files
// alone), outside the time measured. Each billing file is dropped and read
// back once before its first case, so that all of them stand in the page
// cache as a read brings them in (a file just written stands there in
// smaller pieces, which a read copies out slower: two thirds of the speed).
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
const std::string HugeName = "CLIHUGE";
constexpr std::uint32_t HugeLines = 10'000'000;
// The bill's print image, as rebill --save writes it: what cp and cat copy.
const std::string HugeImage = HugeName + ".REF";
const std::string Copy = "COPY.OUT";
const std::string Printed = "PRINTER.OUT";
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

// Drops the file's pages from the page cache (a clean file's: all of them).
void DropPages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED));
  close(fd);
}

// Reads the file through once, its bytes thrown away.
void ReadThrough(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buffer(1 << 20);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
  close(fd);
}

// The file's pages dropped and read back in, the first time this process
// asks, so that it stands in the page cache as a read brings it in.
void ReadBackOnce(const std::string& path) {
  static std::vector<std::string> done;
  if (std::find(done.begin(), done.end(), path) != done.end()) return;
  done.push_back(path);
  DropPages(path);
  ReadThrough(path);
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
  ReadBackOnce(path);
  return bench::SizeOf(path);
}

// The folder of twelve billing files and the one file of all their bytes,
// made when missing or of another size; their total size.
const std::string FolderName = "FOLDER12";
const std::string AllTwelve = "ALLTWELV";
constexpr int FolderFiles = 12;
std::string FolderFile(int k) {
  std::string name = FolderName;
  name += "/F";
  name += std::to_string(10 + k);
  name += ".BLL";
  return name;
}
// The twelve names, each after a blank.
std::string FolderFileList() {
  std::string list;
  for (int k = 1; k <= FolderFiles; ++k) {
    list += ' ';
    list += FolderFile(k);
  }
  return list;
}

std::int64_t EnsureFolder() {
  const std::int64_t each = bench::WantedBytes() / 1024 * 350;
  const std::string last = std::string("\f") + '\0' + "   " + Text + "\r\n   x\r\n";
  const std::string folder = Folder + "/" + FolderName;
  const std::string all = Folder + "/" + AllTwelve + ".BLL";
  bool made = false;
  for (int k = 1; k <= FolderFiles; ++k) {
    const std::string path = Folder + "/" + FolderFile(k);
    const bool isLast = k == FolderFiles;
    if (bench::SizeFits(path, each) && (!isLast || EndsWith(path, last))) continue;
    mkdir(folder.c_str(), 0755);
    bench::GenerateBillingFile(path, each, isLast ? last : std::string());
    made = true;
  }
  std::int64_t total = 0;
  for (int k = 1; k <= FolderFiles; ++k) total += bench::SizeOf(Folder + "/" + FolderFile(k));
  if (made || bench::SizeOf(all) != total) {
    std::string command = "cat" + FolderFileList();
    command += " > ";
    command += AllTwelve;
    command += ".BLL";
    if (std::system(("cd " + Folder + " && " + command).c_str()) != 0) {
      std::fprintf(stderr, "cannot make %s\n", all.c_str());
      std::exit(1);
    }
  }
  for (int k = 1; k <= FolderFiles; ++k) ReadBackOnce(Folder + "/" + FolderFile(k));
  ReadBackOnce(all);
  return total;
}

// The pages of the folder's twelve files dropped from the page cache.
void DropFolderPages() {
  for (int k = 1; k <= FolderFiles; ++k) DropPages(Folder + "/" + FolderFile(k));
}

// Runs arguments in the bench folder, stdout to /dev/null, with the
// environment settings given ("NAME=VALUE") added; its exit status and peak
// resident set (KB).
std::pair<int, long> Run(std::vector<std::string> arguments,
                         std::vector<std::string> settings = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, Folder.c_str());
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, 0};
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

void RunCase(benchmark::State& state, const std::vector<std::string>& arguments,
             const std::string& name = Name, bool cold = false) {
  const std::int64_t size = name == FolderName ? EnsureFolder() : EnsureFile(name);
  long peak = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      DropFolderPages();
      state.ResumeTiming();
    }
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

// The file of one bill of HugeLines lines (then a marker line, the file's
// last, which belongs to no bill) and the bill's print image, made when missing.
std::int64_t EnsureHugeFile() {
  const std::string path = Folder + "/" + HugeName + ".BLL";
  const std::string end = std::string(1, '\0') + "\r\n";
  if (bench::SizeOf(path) < 2 * std::int64_t{HugeLines} || !EndsWith(path, end))
    bench::GenerateBillingFile(path, 1, end, HugeLines, HugeLines);
  const std::string image = Folder + "/" + HugeImage;
  if (bench::SizeOf(image) != std::int64_t{HugeLines} * 81) {
    const std::string saved = Folder + "/" + HugeName + ".DBL";
    std::remove(saved.c_str());
    if (Run({Program, "--save", HugeName}).first != 0 ||
        std::rename(saved.c_str(), image.c_str()) != 0) {
      std::fprintf(stderr, "cannot make %s\n", image.c_str());
      std::exit(1);
    }
  }
  return bench::SizeOf(image);
}

// Removes a file of the bench folder, if it is there.
void Remove(const std::string& name) { std::remove((Folder + "/" + name).c_str()); }

// A run that writes the huge bill's print image, or copies it, with the
// settings given: the files it writes (written) are removed before each run,
// outside the time measured, and after the last. Bytes per second of the image.
void RunWriteCase(benchmark::State& state, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& written,
                  const std::vector<std::string>& settings = {}) {
  const std::int64_t size = EnsureHugeFile();
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string& name : written) Remove(name);
    state.ResumeTiming();
    const auto [code, kb] = Run(arguments, settings);
    if (code != 0) {
      state.SkipWithError("the run failed");
      return;
    }
    peak = std::max(peak, kb);
  }
  for (const std::string& name : written) Remove(name);
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

void BM_GrepCount(benchmark::State& state) { RunCase(state, {"grep", "-c", Text, Name + ".BLL"}); }
void BM_RgCount(benchmark::State& state) { RunCase(state, {"rg", "-c", Text, Name + ".BLL"}); }
void BM_RebillFind(benchmark::State& state) { RunCase(state, {Program, "--find", Text, Name}); }
void BM_GrepCountTwo(benchmark::State& state) { RunCase(state, {"grep", "-c", "-e", Text, "-e", Text2, Name + ".BLL"}); }
void BM_RebillFindTwo(benchmark::State& state) { RunCase(state, {Program, "--find", Text, "--find", Text2, Name}); }
void BM_RebillList(benchmark::State& state) { RunCase(state, {Program, "--list", Name}); }
void BM_RebillListShortBills(benchmark::State& state) { RunCase(state, {Program, "--list", ShortName}, ShortName); }
void BM_RebillShow(benchmark::State& state) { RunCase(state, {Program, "--show", Name}); }

// Found in nearly every bill ("KWH" stands in most lines of the generator's).
const std::string EveryBill = "KWH";
// A plain read of a file: dd's read() of 1 MB at a time into one buffer
// (cat and grep see that their output is /dev/null: cat then splices and
// reads nothing, grep -c stops at the first line found, so grep's count
// goes to a pipe).
std::vector<std::string> ReadOne(const std::string& file) {
  return {"dd", "if=" + file, "of=/dev/null", "bs=1M", "status=none"};
}
void BM_PlainReadFile(benchmark::State& state) { RunCase(state, ReadOne(Name + ".BLL")); }
void BM_GrepCountEveryBill(benchmark::State& state) {
  RunCase(state, {"sh", "-c", "grep -c " + EveryBill + " " + Name + ".BLL | cat"});
}
void BM_RgCountEveryBill(benchmark::State& state) {
  RunCase(state, {"sh", "-c", "rg -c " + EveryBill + " " + Name + ".BLL | cat"});
}
void BM_RebillFindEveryBill(benchmark::State& state) { RunCase(state, {Program, "--find", EveryBill, Name}); }
void BM_PlainReadShortBills(benchmark::State& state) { RunCase(state, ReadOne(ShortName + ".BLL"), ShortName); }
void BM_GrepCountShortBills(benchmark::State& state) { RunCase(state, {"grep", "-c", Text, ShortName + ".BLL"}, ShortName); }
void BM_RgCountShortBills(benchmark::State& state) { RunCase(state, {"rg", "-c", Text, ShortName + ".BLL"}, ShortName); }
void BM_RebillFindShortBills(benchmark::State& state) { RunCase(state, {Program, "--find", Text, ShortName}, ShortName); }

// The folder's plain read: dd of every file in turn (a shell loop).
std::vector<std::string> ReadEachFile() {
  return {"sh", "-c",
          "for f in" + FolderFileList() + "; do dd of=/dev/null bs=1M status=none if=\"$f\" || exit 2; done"};
}
// A command of the folder's twelve files as its last operands.
std::vector<std::string> OverTheFolder(std::vector<std::string> command) {
  for (int k = 1; k <= FolderFiles; ++k) command.push_back(FolderFile(k));
  return command;
}
void BM_PlainReadFolder(benchmark::State& state) { RunCase(state, ReadEachFile(), FolderName); }
void BM_PlainReadFolderCold(benchmark::State& state) { RunCase(state, ReadEachFile(), FolderName, true); }
void BM_RgCountFolder(benchmark::State& state) {
  RunCase(state, OverTheFolder({"rg", "-c", Text}), FolderName);
}
void BM_RebillFindFolderAsOneFile(benchmark::State& state) {
  RunCase(state, {Program, "--find", Text, AllTwelve}, FolderName);
}
void BM_RebillFindFolder(benchmark::State& state) {
  RunCase(state, OverTheFolder({Program, "--find", Text}), FolderName);
}
void BM_RebillFindFolderCold(benchmark::State& state) {
  RunCase(state, OverTheFolder({Program, "--find", Text}), FolderName, true);
}

void BM_CpSyncHugeBill(benchmark::State& state) {
  RunWriteCase(state, {"sh", "-c", "cp " + HugeImage + " " + Copy + " && sync " + Copy}, {Copy});
}
void BM_RebillSaveHugeBill(benchmark::State& state) {
  RunWriteCase(state, {Program, "--save", HugeName}, {HugeName + ".DBL"});
}
void BM_CatToFileHugeBill(benchmark::State& state) {
  RunWriteCase(state, {"sh", "-c", "cat " + HugeImage + " > " + Printed}, {Printed});
}
void BM_RebillPrintToFileHugeBill(benchmark::State& state) {
  RunWriteCase(state, {Program, "--print", HugeName}, {Printed},
               {"REBILL_PRINTER=" + Folder + "/" + Printed});
}
void BM_CatIntoCommandHugeBill(benchmark::State& state) {
  RunWriteCase(state, {"sh", "-c", "cat " + HugeImage + " | cat > " + Printed}, {Printed});
}
void BM_RebillPrintToCommandHugeBill(benchmark::State& state) {
  RunWriteCase(state, {Program, "--print", HugeName}, {Printed},
               {"REBILL_PRINTER=|cat > " + Folder + "/" + Printed});
}

// The 90th percentile of the repetitions (with 3 of them, the slowest).
double P90(const std::vector<double>& v) {
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  return sorted.empty() ? 0 : sorted[static_cast<std::size_t>(0.9 * static_cast<double>(sorted.size() - 1) + 0.5)];
}
#define FIND_BENCHMARK(f) \
  BENCHMARK(f)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->ComputeStatistics("p90", P90)
FIND_BENCHMARK(BM_GrepCount);
FIND_BENCHMARK(BM_RgCount);
FIND_BENCHMARK(BM_RebillFind);
BENCHMARK(BM_GrepCountTwo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RebillFindTwo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RebillList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RebillListShortBills)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RebillShow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
FIND_BENCHMARK(BM_PlainReadFile);
FIND_BENCHMARK(BM_GrepCountEveryBill);
FIND_BENCHMARK(BM_RgCountEveryBill);
FIND_BENCHMARK(BM_RebillFindEveryBill);
FIND_BENCHMARK(BM_PlainReadShortBills);
FIND_BENCHMARK(BM_GrepCountShortBills);
FIND_BENCHMARK(BM_RgCountShortBills);
FIND_BENCHMARK(BM_RebillFindShortBills);
FIND_BENCHMARK(BM_PlainReadFolder);
FIND_BENCHMARK(BM_RgCountFolder);
FIND_BENCHMARK(BM_RebillFindFolderAsOneFile);
FIND_BENCHMARK(BM_RebillFindFolder);
FIND_BENCHMARK(BM_PlainReadFolderCold);
FIND_BENCHMARK(BM_RebillFindFolderCold);
BENCHMARK(BM_CpSyncHugeBill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RebillSaveHugeBill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CatToFileHugeBill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RebillPrintToFileHugeBill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CatIntoCommandHugeBill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RebillPrintToCommandHugeBill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
