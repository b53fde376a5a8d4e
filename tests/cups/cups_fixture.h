// The private CUPS scheduler and its printers for the printing tests: the
// fixture CupsPrintTest that starts them (see cups_print_test.cpp for how they
// are set up), the two bills of TWO.BLL and the jobs P sends for them, and
// the readers of what a printer received (PDF pages, PWG raster pages).
// Included by one test file each; its helpers are that file's own.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/app_fixture.h"

extern char** environ;

namespace app {
namespace {


using namespace std::chrono_literals;

const std::string FF(1, FormFeed);
const std::string Queue = "rebilltest";

// Two bills, each starting with a form feed (a marker line), then the trailer
// line. Their frames and letters are code page 437 bytes, so that a wrong
// mapping to Unicode shows; the second bill's fourth line begins a page of
// its own with a form feed. Words stand one blank apart: pdftotext keeps a
// line's leading blanks but makes one blank of a run between words.
const std::string Bills = Lines({
    Marker("   FIRST BILL"),
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xBF",
    "\xB3 Caf\x82 \xB3 1",
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xD9",
    Marker("   SECOND BILL"),
    "\xC9\xCD\xCD\xBB Se\xA4or Men\xA3 " + Repeat('x', 90),
    "\xBA \x9B 12 \xBA",
    FF + "\xC8\xCD\xCD\xBC PAGE 2",
    "   total \x9B 12",
    std::string{Nul} + "END",
});

// A print job as the program sends it: the print image (79-column CR LF
// lines; the run's first line loses its form feeds), and the text of each of
// its pages in UTF-8 as a PDF of it must hold them, trailing blanks left out.
struct Job {
  std::string image;
  std::vector<std::vector<std::string>> pages;
};
const Job FirstJob{
    Out("   FIRST BILL") + Out("\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xBF") + Out("\xB3 Caf\x82 \xB3 1") +
        Out("\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xD9"),
    {{"   FIRST BILL", "┌──────┐", "│ Café │ 1", "└──────┘"}},
};
// A form feed opens the job; it starts the first page, not an empty one before it.
const Job SecondJob{
    Out(FF + "   SECOND BILL") + Out("\xC9\xCD\xCD\xBB Se\xA4or Men\xA3 " + Repeat('x', 63)) +
        Out("\xBA \x9B 12 \xBA") + Out(FF + "\xC8\xCD\xCD\xBC PAGE 2") + Out("   total \x9B 12"),
    {{"   SECOND BILL", "╔══╗ Señor Menú " + Repeat('x', 63), "║ ¢ 12 ║"},
     {"╚══╝ PAGE 2", "   total ¢ 12"}},
};

bool Executable(const char* path) { return access(path, X_OK) == 0; }

bool InContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Something the tests need cannot run on this machine: a failure in CI,
// where it must run, and elsewhere a skip that says why.
#define CUPS_UNAVAILABLE(why)                            \
  do {                                                   \
    if (InContinuousIntegration()) {                     \
      FAIL() << why << " (CI=true: this is a failure)";  \
    } else {                                             \
      GTEST_SKIP() << why;                               \
    }                                                    \
  } while (false)

// The kinds of printer a queue reaches.
enum class Printer {
  Raw,     // a raw queue and the capture backend
  Pdf,     // a driverless printer taking PDF and PWG raster
  Raster,  // a driverless printer taking PWG raster alone
};

// True when something accepts connections on the Unix socket at path.
bool Accepting(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// The loopback address with port.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// True when something accepts connections on the loopback port.
bool Listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = Loopback(port);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// True when the printer answering on the loopback port is the one named so
// (and not another program that took the port first).
bool PrinterNamed(int port, const std::string& name) {
  const std::string command = "/usr/bin/ipptool -T 5 -tv ipp://localhost:" + std::to_string(port) +
                              "/ipp/print get-printer-attributes.test 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output.find("printer-name (nameWithoutLanguage) = " + name + "\n") != std::string::npos;
}

// A loopback port that nothing holds at the moment, below the kernel's range
// for outgoing connections (which every job's connection to a printer takes
// from), chosen at random so that tests running at once rarely pick the same.
int FreePort() {
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> ports(20000, 32000);
  for (;;) {
    const int port = ports(random);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return port;
    sockaddr_in address = Loopback(port);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
}

// The number of pages of a PWG raster document: the sync word "RaS2", then
// for each page a 1796-byte header and its lines, each a repeat count and
// runs of pixels (a count byte: up to 127 repeats one pixel, 129 and up
// starts that many literal pixels, 128 blanks the rest of the line); -1
// when the bytes are not such a document, to the last byte.
[[maybe_unused]] int PwgRasterPages(const std::string& bytes) {
  constexpr std::size_t HeaderSize = 1796;
  if (bytes.compare(0, 4, "RaS2") != 0) return -1;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const auto word = [&](std::size_t at) {
    return std::uint32_t{byte(at)} << 24 | std::uint32_t{byte(at + 1)} << 16 |
           std::uint32_t{byte(at + 2)} << 8 | std::uint32_t{byte(at + 3)};
  };
  std::size_t at = 4;
  int pages = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < HeaderSize ||
        bytes.compare(at, 10, std::string("PwgRaster\0", 10)) != 0)
      return -1;
    const std::uint64_t height = word(at + 376), bitsPerPixel = word(at + 388),
                        bytesPerLine = word(at + 392);
    const std::uint64_t pixel = (bitsPerPixel + 7) / 8;
    if (height == 0 || pixel == 0 || bytesPerLine == 0) return -1;
    at += HeaderSize;
    for (std::uint64_t line = 0; line < height;) {
      if (at >= bytes.size()) return -1;
      line += byte(at++) + 1u;
      for (std::uint64_t filled = 0; filled < bytesPerLine;) {
        if (at >= bytes.size()) return -1;
        const unsigned count = byte(at++);
        if (count == 128) {
          filled = bytesPerLine;
        } else if (count < 128) {
          at += pixel;
          filled += (count + 1) * pixel;
        } else {
          at += (257 - count) * pixel;
          filled += (257 - count) * pixel;
        }
      }
    }
    if (at > bytes.size()) return -1;
    ++pages;
  }
  return pages;
}

// pdftotext's text of a document, page by page and line by line, each line
// without its trailing blanks. pdftotext ends every line with a newline and
// every page with a form feed; nothing else is left out.
std::vector<std::vector<std::string>> PageLines(std::string text) {
  if (!text.empty() && text.back() == '\f') text.pop_back();
  std::vector<std::vector<std::string>> pages;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\f', start);
    std::string page =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!page.empty() && page.back() == '\n') page.pop_back();
    std::vector<std::string> lines;
    for (std::size_t from = 0;;) {
      const std::size_t stop = page.find('\n', from);
      lines.push_back(e2e::Trimmed(
          page.substr(from, stop == std::string::npos ? std::string::npos : stop - from)));
      if (stop == std::string::npos) break;
      from = stop + 1;
    }
    pages.push_back(std::move(lines));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pages;
}

class CupsPrintTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    for (const char* tool :
         {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lp", "/usr/bin/lpstat",
          "/usr/sbin/cupsreject", "/usr/sbin/cupsdisable", "/usr/sbin/cupsenable"}) {
      ASSERT_TRUE(Executable(tool))
          << tool << " is missing: scripts/install-deps test installs the CUPS packages";
    }
    if (geteuid() != 0) {
      CUPS_UNAVAILABLE(
          "the private cupsd runs its capture backend (mode 0700) as root only when it runs as "
          "root");
    }
    // The scheduler's folder is short: a Unix socket path holds at most 107 bytes.
    char folder[] = "/tmp/rebill-cups.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    cups_ = folder;
    chmod(cups_.c_str(), 0755);
    socket_ = cups_ + "/cups.sock";
    home_ = Path("home").string();
    fs::create_directories(home_);
    // Nothing of the caller's own printer choice may reach the tools or the program.
    for (const char* name : {"LPDEST", "PRINTER", "REBILL_PRINTER", "REBILL_PRINT_FORMAT"})
      unsetenv(name);
    setenv("CUPS_SERVER", socket_.c_str(), 1);

    ASSERT_NO_FATAL_FAILURE(WriteConfiguration());
    ASSERT_NO_FATAL_FAILURE(StartScheduler());
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(AddQueue(Queue, Printer::Raw));
    ASSERT_NO_FATAL_FAILURE(Tool("lpadmin -d " + Queue));
  }

  void TearDown() override {
    session_.reset();
    // The scheduler (started first) is stopped first, so that none of its
    // jobs is left talking to a printer; then the others, the last started first.
    if (!daemons_.empty()) Stop(daemons_.front());
    for (auto daemon = daemons_.rbegin(); daemon != daemons_.rend(); ++daemon) Stop(*daemon);
    unsetenv("CUPS_SERVER");
    if (!cups_.empty() && (!HasFailure() || std::getenv("REBILL_KEEP_SCRATCH") == nullptr))
      fs::remove_all(cups_);
    AppTest::TearDown();
  }

  void WriteConfiguration() {
    for (const char* sub :
         {"root", "spool", "cache", "state", "log", "tmp", "bin", "bin/backend", "documents"}) {
      fs::create_directories(cups_ + "/" + sub);
    }
    // The filters (a driverless queue's) run as lp and write their temporary files here.
    ASSERT_EQ(chmod((cups_ + "/tmp").c_str(), 01777), 0);
    for (const char* sub : {"daemon", "notifier", "filter"}) {
      const std::string system = std::string("/usr/lib/cups/") + sub;
      if (fs::exists(system)) fs::create_directory_symlink(system, cups_ + "/bin/" + sub);
    }
    for (const char* backend : {"ipp", "http"}) {
      const std::string system = std::string("/usr/lib/cups/backend/") + backend;
      if (fs::exists(system)) fs::create_symlink(system, cups_ + "/bin/backend/" + backend);
    }
    const std::string backend = cups_ + "/bin/backend/capture";
    fs::copy_file(REBILL_CAPTURE_BACKEND, backend);
    ASSERT_EQ(chmod(backend.c_str(), 0700), 0);  // root's own: cupsd runs it as root
    keeper_ = cups_ + "/bin/keep_document";
    fs::copy_file(REBILL_KEEP_DOCUMENT, keeper_);
    ASSERT_EQ(chmod(keeper_.c_str(), 0755), 0);

    std::ofstream daemon(cups_ + "/root/cupsd.conf");
    daemon << "Listen " << socket_ << "\n"
           << "LogLevel info\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
           << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
           << "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
           << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    std::ofstream files(cups_ + "/root/cups-files.conf");
    files << "ServerRoot " << cups_ << "/root\n"
          << "RequestRoot " << cups_ << "/spool\n"
          << "CacheDir " << cups_ << "/cache\n"
          << "StateDir " << cups_ << "/state\n"
          << "TempDir " << cups_ << "/tmp\n"
          << "ServerBin " << cups_ << "/bin\n"
          << "ErrorLog " << cups_ << "/log/error_log\n"
          << "AccessLog " << cups_ << "/log/access_log\n"
          << "PageLog " << cups_ << "/log/page_log\n"
          << "SystemGroup root\n";
  }

  // Starts a daemon in the foreground, its output going to log and
  // `environment` (NAME=VALUE) coming before the test's own, and waits up to
  // 20 s until ready() holds; TearDown stops it. A daemon that ends first
  // leaves pid -1, its log saying why.
  void StartDaemon(std::vector<std::string> args, const std::vector<std::string>& environment,
                   const std::string& log, const std::function<bool()>& ready, pid_t& pid) {
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << "cannot start " << args[0];
    daemons_.push_back(pid);  // stopped in TearDown, however this ends

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ready()) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        daemons_.back() = pid = -1;
        return;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << args[0] << " never got ready:\n"
                                                            << ReadFile(log);
      std::this_thread::sleep_for(10ms);
    }
  }

  // Starts cupsd and waits until its socket takes connections.
  void StartScheduler() {
    const std::string log = cups_ + "/log/cupsd.out";
    pid_t pid = -1;
    ASSERT_NO_FATAL_FAILURE(StartDaemon(
        {"/usr/sbin/cupsd", "-f", "-c", cups_ + "/root/cupsd.conf", "-s",
         cups_ + "/root/cups-files.conf"},
        {}, log, [this] { return Accepting(socket_); }, pid));
    if (pid < 0) {
      CUPS_UNAVAILABLE("the private CUPS scheduler cannot run here: it ended at once, saying:\n"
                       << ReadFile(log) << ReadFile(cups_ + "/log/error_log"));
    }
  }

  // Starts the private D-Bus system bus that ippeveprinter needs, once per test.
  void StartBus() {
    if (!bus_.empty()) return;
    ASSERT_TRUE(Executable("/usr/bin/dbus-daemon"))
        << "/usr/bin/dbus-daemon is missing: scripts/install-deps test installs dbus-daemon";
    const std::string socket = cups_ + "/dbus.sock", config = cups_ + "/root/dbus.conf",
                      log = cups_ + "/log/dbus.out";
    std::ofstream(config)
        << "<busconfig>\n  <type>system</type>\n  <listen>unix:path=" << socket << "</listen>\n"
        << "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
        << "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        << "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    pid_t pid = -1;
    ASSERT_NO_FATAL_FAILURE(StartDaemon(
        {"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"}, {}, log,
        [&] { return Accepting(socket); }, pid));
    if (pid < 0)
      CUPS_UNAVAILABLE("a private D-Bus system bus cannot run here: dbus-daemon said:\n"
                       << ReadFile(log));
    bus_ = socket;
  }

  // Adds the queue `name` reaching a printer of that kind; a driverless
  // printer is started for it first.
  void AddQueue(const std::string& name, Printer printer) {
    const std::string documents = cups_ + "/documents/" + name;
    fs::create_directories(documents);
    documents_[name] = documents;
    if (printer == Printer::Raw) {
      ASSERT_NO_FATAL_FAILURE(
          Tool("lpadmin -p " + name + " -E -v " + ShellWord("capture:" + documents) + " -m raw"));
      return;
    }
    for (const char* tool : {"/usr/sbin/ippeveprinter", "/usr/bin/ipptool"}) {
      ASSERT_TRUE(Executable(tool))
          << tool << " is missing: scripts/install-deps test installs cups-ipp-utils";
    }
    ASSERT_NO_FATAL_FAILURE(StartBus());
    if (IsSkipped()) return;
    const std::string formats =
        printer == Printer::Pdf ? "application/pdf,image/pwg-raster" : "image/pwg-raster";
    const std::string output = printer == Printer::Pdf ? "application/pdf" : "image/pwg-raster";
    const std::string spool = cups_ + "/printers/" + name, log = cups_ + "/log/" + name + ".out";
    fs::create_directories(spool);
    logs_.push_back(log);
    // Another program may take the port between the look and the printer's
    // start; the printer then ends at once, and another port is tried. Until
    // then the other program may answer on the port: the printer's unique
    // name tells the two apart.
    for (int attempt = 1;; ++attempt) {
      const int port = FreePort();
      const std::string printerName =
          name + "-" + std::to_string(getpid()) + "-" + std::to_string(port);
      pid_t pid = -1;
      ASSERT_NO_FATAL_FAILURE(StartDaemon(
          {"/usr/sbin/ippeveprinter", "-r", "off", "-n", "localhost", "-p", std::to_string(port),
           "-f", formats, "-F", output, "-c", keeper_, "-d", spool, "-k", printerName},
          {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + bus_, "REBILL_TEST_DOCUMENTS=" + documents}, log,
          [&] { return Listening(port) && PrinterNamed(port, printerName); }, pid));
      if (pid > 0) {
        ASSERT_NO_FATAL_FAILURE(Tool("lpadmin -p " + name + " -E -v ipp://localhost:" +
                                     std::to_string(port) + "/ipp/print -m everywhere"));
        // The scheduler finishes such a queue (its PPD, made from what the printer
        // says of itself) after lpadmin has returned, and then starts it: a change
        // of its state before that (cupsdisable) would not last.
        ASSERT_NO_FATAL_FAILURE(WaitForLog("Printer \"" + name + "\" is now available."));
        return;
      }
      if (attempt < 10 && ReadFile(log).find("Address already in use") != std::string::npos)
        continue;
      CUPS_UNAVAILABLE("a simulated printer cannot run here: ippeveprinter ended at once, saying:\n"
                       << ReadFile(log));
    }
  }

  // Waits up to 20 s until the scheduler's log holds text.
  void WaitForLog(const std::string& text) const {
    const std::string log = cups_ + "/log/error_log";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ReadFile(log).find(text) == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the scheduler never logged "
                                                            << text << Logs();
      std::this_thread::sleep_for(10ms);
    }
  }

  // Stops a daemon: SIGTERM, and SIGKILL when it has not ended within 10 s.
  static void Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid = -1;
  }

  // Runs a tool against the private scheduler; it must succeed. Its standard
  // output goes to *output when given.
  void Tool(const std::string& commandLine, std::string* output = nullptr) {
    const std::string out = cups_ + "/log/tool.out", err = cups_ + "/log/tool.err";
    const std::string command = "HOME=" + ShellWord(home_) + " " + commandLine + " >" +
                                ShellWord(out) + " 2>" + ShellWord(err);
    ASSERT_EQ(std::system(command.c_str()), 0) << commandLine << ":\n"
                                               << ReadFile(out) << ReadFile(err);
    if (output != nullptr) *output = ReadFile(out);
  }

  // The documents the queue has delivered, in the order of their job numbers.
  std::vector<std::string> Documents(const std::string& queue) const {
    std::vector<std::pair<long, std::string>> found;
    for (const auto& entry : fs::directory_iterator(documents_.at(queue))) {
      const std::string name = entry.path().filename().string();
      if (name[0] != '.')
        found.emplace_back(std::strtol(name.c_str(), nullptr, 10), entry.path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [job, path] : found) paths.push_back(path);
    return paths;
  }

  // What the scheduler gave the capture backend with a raw queue's document:
  // the job's title, its copies and its options.
  struct Delivered {
    std::string title, copies, options;
  };
  Delivered DeliveredWith(const std::string& document) const {
    const std::size_t slash = document.rfind('/');
    const std::string text =
        ReadFile(document.substr(0, slash + 1) + ".job-" + document.substr(slash + 1));
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
      const std::size_t end = text.find('\n', from);
      lines.push_back(text.substr(from, end - from));
      from = end == std::string::npos ? text.size() : end + 1;
    }
    lines.resize(3);
    return {lines[0], lines[1], lines[2]};
  }

  // Waits up to 30 s until the queue has delivered `count` documents; returns those it delivered.
  std::vector<std::string> WaitForDocuments(const std::string& queue, std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::vector<std::string> documents;
    while ((documents = Documents(queue)).size() < count &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return documents;
  }

  // Waits up to 30 s until the server holds no job of the queue that is not
  // over (lpstat -o lists those), so that the next job finds its printer idle.
  void WaitForIdleQueue(const std::string& queue) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (std::string listed = "?"; !listed.empty();) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << listed << Logs();
      ASSERT_NO_FATAL_FAILURE(Tool("lpstat -o " + queue, &listed));
      if (!listed.empty()) std::this_thread::sleep_for(20ms);
    }
  }

  // The box that tells what became of a print (its two lines), waiting for Enter.
  bool WaitForPrintOutcome(const std::string& first, const std::string& second) {
    return S().WaitFor([&](const Session& s) {
      const int end = BoxTextColumn - 1;
      return s.Text(BoxFirstRow - 1, BoxTextColumn, end + static_cast<int>(first.size())) ==
                 first &&
             s.Text(BoxFirstRow, BoxTextColumn, end + static_cast<int>(second.size())) == second &&
             s.Text(BoxAnswerRow, BoxTextColumn, BoxTextColumn + 13) ==
                 std::string("Press ENTER  ") + Fill;
    });
  }

  // The scheduler's and the printers' logs, for failure messages.
  std::string Logs() const {
    std::string text = "\n--- cupsd error_log:\n" + ReadFile(cups_ + "/log/error_log");
    for (const std::string& log : logs_) text += "\n--- " + log + ":\n" + ReadFile(log);
    return text;
  }

  // Checks a PDF document's pages, their number and their text, against the job.
  void CheckPdf(const std::string& path, const Job& job) {
    for (const char* tool : {"/usr/bin/pdfinfo", "/usr/bin/pdftotext"}) {
      ASSERT_TRUE(Executable(tool))
          << tool << " is missing: scripts/install-deps test installs poppler-utils";
    }
    ASSERT_EQ(ReadFile(path).rfind("%PDF-", 0), 0u) << "not a PDF:\n"
                                                    << ReadFile(path).substr(0, 200);
    std::string info, text;
    ASSERT_NO_FATAL_FAILURE(Tool("pdfinfo " + ShellWord(path), &info));
    const std::size_t pages = info.find("\nPages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::strtoul(info.c_str() + pages + 7, nullptr, 10), job.pages.size()) << info;
    ASSERT_NO_FATAL_FAILURE(Tool("pdftotext -layout -enc UTF-8 " + ShellWord(path) + " -", &text));
    EXPECT_EQ(PageLines(text), job.pages) << text;
  }

  // Starts the program with the spooler as its printer, `environment` added.
  void StartWithSpooler(const std::vector<std::string>& environment = {}) {
    WriteFile("TWO.BLL", Bills);
    std::vector<std::string> variables{"CUPS_SERVER=" + socket_, "HOME=" + home_};
    variables.insert(variables.end(), environment.begin(), environment.end());
    Launch("", variables);
    ASSERT_TRUE(WaitForNamePrompt()) << Screen(S()) << Stderr();
    ASSERT_NO_FATAL_FAILURE(OpenBills("two", {"FIRST BILL"}));
  }

  // Makes a queue reaching a printer of that kind the default destination:
  // the raw queue already is; a driverless one is added.
  void UseDefault(Printer printer) {
    if (printer == Printer::Raw) return;
    default_ = "driverless";
    ASSERT_NO_FATAL_FAILURE(AddQueue(default_, printer));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Tool("lpadmin -d " + default_));
  }

  // Absolute paths, as ReadFile takes them too; the scheduler's folder lies
  // outside the scratch folder.
  std::string cups_, socket_, home_, keeper_, bus_;
  std::string default_ = Queue;                      // the default destination
  std::map<std::string, std::string> documents_;     // each queue's folder of documents
  std::vector<std::string> logs_;                    // the printers' logs
  std::vector<pid_t> daemons_;  // the scheduler, the bus and the printers, in the order started
};

// A driverless printer taking PDF beside the default raw queue, for the
// tests that choose between two queues.
const std::string Driverless = "driverless";

class TwoPrinterTest : public CupsPrintTest {
 protected:
  void SetUp() override {
    CupsPrintTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(AddQueue(Driverless, Printer::Pdf));
  }
};

}  // namespace
}  // namespace app
