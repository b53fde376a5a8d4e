// The program against less in a pseudo-terminal, in one run: rebill and
// `less -f` take turns on the same generated billing files in an 80 x 25
// terminal (TERM=xterm-256color, C.UTF-8), and every figure is the time from
// a key written to the last byte the program wrote for it (the program then
// stays silent for a while), the bytes written per step, the cells of the
// screen that changed per step (read back through libvterm: the least any
// terminal update could send), and the program's peak RSS (VmHWM).
//
// Files (made once in the data folder, reused while their size is right):
// GEN.BLL, about 1 GB of bills of 20 to 60 lines; LONG.BLL, one bill of
// 5,000 lines. The steps: start to first screen; next bill (Enter) in rebill
// against next page (Space) in less on GEN.BLL; Down in the long bill against
// a line forward (j) in less on LONG.BLL. The table goes to standard output
// and, with the machine and the date, to the results file.
//
// Usage: pty_bench REBILL DATA_FOLDER RESULTS_FILE [STEPS]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_random.h"
#include "bench/billing_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int Columns = 80, Rows = 25;

// ---- the files ----------------------------------------------------------------

// One line of a printed bill: a three-column margin and up to 76 characters.
std::string BillLine(BenchRandom& random) {
  static const char Text[] =
      "ACCOUNT 000123  VORT UTILITIES  KWH 0001234.5  AMOUNT DUE 00123.45  DUE DATE 12-22-26  "
      "METER READING PREVIOUS 012345 PRESENT 013579 CHARGES 00045.10 TAX 00003.20 ";
  const std::uint32_t length = random.Next() % 8 == 0 ? 0 : random.Between(10, 76);
  return "   " + std::string(Text + random.Between(0, 40), length) + "\r\n";
}

void Generate(const std::string& path, std::int64_t bytes, int minLines, int maxLines, int bills) {
  const std::string temporary = path + ".part";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + temporary);
  BenchRandom random(0x2545f4914f6cdd1dULL);
  std::string chunk;
  std::int64_t written = 0;
  for (int bill = 0; (bills > 0 ? bill < bills : written < bytes); ++bill) {
    const int lines = static_cast<int>(random.Between(minLines, maxLines));
    chunk += std::string("\f\0   BILL ", 10) + std::to_string(bill + 1) + "\r\n";
    for (int k = 1; k < lines; ++k) chunk += BillLine(random);
    if (chunk.size() >= (1u << 20)) {
      std::fwrite(chunk.data(), 1, chunk.size(), out);
      written += static_cast<std::int64_t>(chunk.size());
      chunk.clear();
    }
  }
  chunk += std::string("\0   END OF RUN\r\n", 16);
  std::fwrite(chunk.data(), 1, chunk.size(), out);
  if (std::fclose(out) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

// ---- a program on a pseudo-terminal -------------------------------------------

class Terminal {
 public:
  Terminal(const std::vector<std::string>& argv, const std::string& folder) {
    vt_ = vterm_new(Rows, Columns);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Terminal::Answer, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    std::vector<std::string> environment{"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                         "PATH=/usr/bin:/bin", "HOME=" + folder, "LESSHISTFILE=-",
                                         "REBILL_PRINTER=/dev/null"};
    std::vector<char*> envp, args;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = argv;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    winsize size{};
    size.ws_row = Rows;
    size.ws_col = Columns;
    started_ = Clock::now();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(126);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }

  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) close(master_);
    vterm_free(vt_);
  }

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes in output until the program has been silent for quiet; the bytes
  // taken in. lastByte() is when the last of them arrived.
  std::size_t Settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = 10s) {
    std::size_t total = 0;
    const auto end = Clock::now() + limit;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms) break;
      if (poll(&p, 1, static_cast<int>(std::min(quiet, left).count())) <= 0) break;
      char buffer[65536];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      lastByte_ = Clock::now();
      total += static_cast<std::size_t>(n);
      vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
    }
    vterm_screen_flush_damage(screen_);
    return total;
  }

  void Send(std::string_view bytes) {
    sent_ = Clock::now();
    while (!bytes.empty()) {
      const ssize_t n = write(master_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Milliseconds from the last key sent (or the start) to the last byte taken in.
  double SinceKey() const { return std::chrono::duration<double, std::milli>(lastByte_ - sent_).count(); }
  double SinceStart() const { return std::chrono::duration<double, std::milli>(lastByte_ - started_).count(); }

  // Every cell's character and look, to count the cells a step changed.
  std::vector<std::uint64_t> Cells() const {
    std::vector<std::uint64_t> cells;
    for (int row = 0; row < Rows; ++row) {
      for (int col = 0; col < Columns; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        std::uint64_t key = cell.chars[0];
        key = key * 1000003u + (VTERM_COLOR_IS_INDEXED(&cell.fg) ? cell.fg.indexed.idx + 1 : 0) +
              (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? 777 : 0);
        key = key * 1000003u + (VTERM_COLOR_IS_INDEXED(&cell.bg) ? cell.bg.indexed.idx + 1 : 0) +
              (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? 777 : 0);
        key = key * 31u + cell.attrs.bold + 2u * cell.attrs.underline + 8u * cell.attrs.reverse + 16u * cell.attrs.blink;
        cells.push_back(key);
      }
    }
    return cells;
  }

  // The program's peak resident set, in kB (VmHWM), or -1.
  long PeakKilobytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
  }

 private:
  static void Answer(const char* bytes, std::size_t length, void* self) {
    auto* t = static_cast<Terminal*>(self);
    [[maybe_unused]] ssize_t n = write(t->master_, bytes, length);
  }

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  pid_t pid_ = -1;
  int master_ = -1;
  Clock::time_point started_, sent_, lastByte_;
};

int Changed(const std::vector<std::uint64_t>& before, const std::vector<std::uint64_t>& after) {
  int n = 0;
  for (std::size_t i = 0; i < before.size(); ++i) n += before[i] != after[i];
  return n;
}

// ---- measuring ----------------------------------------------------------------

struct Steps {
  std::vector<double> ms;
  std::vector<double> bytes;
  std::vector<double> cells;
  long peakKb = 0;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

constexpr auto StepQuiet = 30ms;

// Starts a program, takes in its first screen, optionally types an opening,
// then presses key steps times.
void RunSteps(const std::vector<std::string>& argv, const std::string& folder, const std::string& opening,
              const std::string& key, int steps, Steps& into) {
  Terminal t(argv, folder);
  t.Settle(300ms);
  if (!opening.empty()) {
    t.Send(opening);
    t.Settle(300ms);
  }
  std::vector<std::uint64_t> before = t.Cells();
  for (int i = 0; i < steps; ++i) {
    t.Send(key);
    const std::size_t bytes = t.Settle(StepQuiet);
    std::vector<std::uint64_t> after = t.Cells();
    if (bytes > 0) into.ms.push_back(t.SinceKey());
    into.bytes.push_back(static_cast<double>(bytes));
    into.cells.push_back(Changed(before, after));
    before = std::move(after);
  }
  into.peakKb = std::max(into.peakKb, t.PeakKilobytes());
}

struct Start {
  std::vector<double> ms;
  long peakKb = 0;
};

void RunStart(const std::vector<std::string>& argv, const std::string& folder, Start& into) {
  Terminal t(argv, folder);
  if (t.Settle(200ms) == 0) throw std::runtime_error(argv[0] + " showed nothing");
  into.ms.push_back(t.SinceStart());
  into.peakKb = std::max(into.peakKb, t.PeakKilobytes());
}

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string CommandOutput(const char* command) {
  std::string out;
  if (std::FILE* p = popen(command, "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

// Measures both programs in turns and writes the table; throws when a program shows nothing.
void Measure(const std::string& rebill, const std::string& folder, const std::string& results, int steps,
             const std::string& less) {
  const std::vector<std::string> rebillAlone{rebill};
  const std::vector<std::string> lessGen{less, "-f", "GEN.BLL"};
  const std::vector<std::string> lessLong{less, "-f", "LONG.BLL"};

  // In turns: each round runs rebill, then less, so that the machine's
  // changing load falls on both alike.
  Start rebillStart, lessStart;
  for (int i = 0; i < 20; ++i) {
    RunStart(rebillAlone, folder, rebillStart);
    RunStart(lessGen, folder, lessStart);
  }
  Steps rebillNext, lessNext, rebillDown, lessDown;
  const int half = steps / 2;
  for (int round = 0; round < 2; ++round) {
    const int n = round == 0 ? half : steps - half;
    RunSteps(rebillAlone, folder, "gen\r", "\r", n, rebillNext);
    RunSteps(lessGen, folder, "", " ", n, lessNext);
    RunSteps(rebillAlone, folder, "long\r", "\033[B", n, rebillDown);
    RunSteps(lessLong, folder, "", "j", n, lessDown);
  }

  struct Row {
    std::string step, lessValue, rebillValue, ratio;
  };
  auto ratio = [](double rebillValue, double lessValue) {
    return lessValue > 0 ? Fixed(rebillValue / lessValue, 2) : std::string("-");
  };
  auto ms = [](double v) { return Fixed(v, 3) + " ms"; };
  auto mb = [](long kb) { return Fixed(static_cast<double>(kb) / 1024.0, 1) + " MB"; };
  std::vector<Row> rows;
  auto timeRow = [&](const std::string& name, const std::vector<double>& l, const std::vector<double>& r) {
    rows.push_back({name, ms(Median(l)), ms(Median(r)), ratio(Median(r), Median(l))});
  };
  timeRow("start to first screen (median of 20)", lessStart.ms, rebillStart.ms);
  timeRow("next bill (Enter) vs next page (Space), 1 GB file, median", lessNext.ms, rebillNext.ms);
  timeRow("Down in a 5,000-line bill vs a line forward (j), median", lessDown.ms, rebillDown.ms);
  auto countRow = [&](const std::string& name, double l, double r) {
    rows.push_back({name, Fixed(l, 1), Fixed(r, 1), ratio(r, l)});
  };
  countRow("bytes per next bill / next page (mean)", Mean(lessNext.bytes), Mean(rebillNext.bytes));
  countRow("bytes per Down step (mean)", Mean(lessDown.bytes), Mean(rebillDown.bytes));
  countRow("changed cells per next bill / next page (mean, the floor)", Mean(lessNext.cells), Mean(rebillNext.cells));
  countRow("changed cells per Down step (mean, the floor)", Mean(lessDown.cells), Mean(rebillDown.cells));
  auto least = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); };
  countRow("least changed cells in a next bill / next page step", least(lessNext.cells), least(rebillNext.cells));
  countRow("least changed cells in a Down step", least(lessDown.cells), least(rebillDown.cells));
  rows.push_back({"bytes per changed cell, next bill / next page", Fixed(Mean(lessNext.bytes) / std::max(1.0, Mean(lessNext.cells)), 2),
                  Fixed(Mean(rebillNext.bytes) / std::max(1.0, Mean(rebillNext.cells)), 2), "-"});
  rows.push_back({"bytes per changed cell, Down", Fixed(Mean(lessDown.bytes) / std::max(1.0, Mean(lessDown.cells)), 2),
                  Fixed(Mean(rebillDown.bytes) / std::max(1.0, Mean(rebillDown.cells)), 2), "-"});
  rows.push_back({"peak RSS (VmHWM), first screen", mb(lessStart.peakKb), mb(rebillStart.peakKb),
                  ratio(static_cast<double>(rebillStart.peakKb), static_cast<double>(lessStart.peakKb))});
  rows.push_back({"peak RSS (VmHWM), after the steps in the 1 GB file", mb(lessNext.peakKb), mb(rebillNext.peakKb),
                  ratio(static_cast<double>(rebillNext.peakKb), static_cast<double>(lessNext.peakKb))});
  rows.push_back({"peak RSS (VmHWM), after the steps in the 5,000-line bill", mb(lessDown.peakKb),
                  mb(rebillDown.peakKb),
                  ratio(static_cast<double>(rebillDown.peakKb), static_cast<double>(lessDown.peakKb))});

  std::ostringstream table;
  table << "| step | less -f | rebill | ratio |\n|---|---|---|---|\n";
  for (const Row& r : rows) table << "| " << r.step << " | " << r.lessValue << " | " << r.rebillValue << " | " << r.ratio << " |\n";

  char date[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  const std::string model = CommandOutput("lscpu | sed -n 's/^Model name: *//p' | head -1");
  const std::string cores = CommandOutput("nproc");
  const std::string lessVersion = CommandOutput("less --version | head -1");

  std::ostringstream text;
  text << "# Benchmark results\n\n"
       << "rebill against `less -f` in an 80 x 25 pseudo-terminal (TERM=xterm-256color, C.UTF-8), in turns in one "
          "run, "
       << steps << " steps each (2 rounds of about " << half
       << "). Times run from the key written to the last byte the program wrote for it.\n\n"
       << "- machine: " << model << ", " << cores << " cores\n"
       << "- date: " << date << "\n"
       << "- less: " << lessVersion << "\n\n"
       << table.str();
  std::fputs(text.str().c_str(), stdout);
  std::ofstream out(results);
  out << text.str();
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s REBILL DATA_FOLDER RESULTS_FILE [STEPS]\n", argv[0]);
    return 2;
  }
  // The programs start in the data folder: the program's path must not be relative.
  char* absolute = realpath(argv[1], nullptr);
  if (absolute == nullptr) {
    std::fprintf(stderr, "pty_bench: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const std::string rebill = absolute, folder = argv[2], results = argv[3];
  std::free(absolute);
  const int steps = argc > 4 ? std::atoi(argv[4]) : 300;
  const std::string less = "/usr/bin/less";
  if (access(less.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "pty_bench: %s is missing (Debian package less)\n", less.c_str());
    return 1;
  }
  mkdir(folder.c_str(), 0755);
  const std::string gen = folder + "/GEN.BLL", longBill = folder + "/LONG.BLL";
  const std::int64_t wanted = std::int64_t{1} << 30;
  if (!bench::SizeFits(gen, wanted)) {
    std::fprintf(stderr, "generating %s (1 GB) ...\n", gen.c_str());
    Generate(gen, wanted, 20, 60, 0);
  }
  if (bench::SizeOf(longBill) <= 0) Generate(longBill, 0, 5000, 5000, 2);
  // Both files into the page cache.
  for (const std::string& f : {gen, longBill}) bench::ReadPlainly(f);

  try {
    Measure(rebill, folder, results, steps, less);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pty_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
