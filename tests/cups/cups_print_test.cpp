// Printing through a real CUPS scheduler, end to end. Each test starts a
// private cupsd that needs no service manager, no network port and no change
// under /etc: its server root, spool, cache, state, log and temporary
// folders lie in a scratch folder, it listens on a Unix socket there
// (CUPS_SERVER points at it), and it runs in the foreground as a child of the
// test, stopped again by its process id. Its one raw queue, the default
// destination, delivers through a small backend of our own
// (tests/cups/capture_backend) that appends every job's bytes to a file, so
// the test sees exactly what would reach the printer. The program runs
// without REBILL_PRINTER: each job goes through `lp` to that default queue.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

// Two bills, each starting with a form feed (a marker line), then the trailer line.
const std::string TwoBills = Lines({
    Marker("   FIRST BILL"),
    "   Caf\x82 \xB3 1",
    Marker("   SECOND BILL"),
    "   B02 " + Repeat('x', 90),
    std::string{Nul} + "END",
});
// What the printer gets: 79-column CR LF lines; the run's first line loses its form feeds.
const std::string FirstJob = Out("   FIRST BILL") + Out("   Caf\x82 \xB3 1");
const std::string SecondJob = Out(FF + "   SECOND BILL") + Out("   B02 " + Repeat('x', 72));

bool Executable(const char* path) { return access(path, X_OK) == 0; }

class CupsPrintTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    for (const char* tool : {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lp", "/usr/sbin/cupsreject"}) {
      ASSERT_TRUE(Executable(tool)) << tool << " is missing: scripts/install-deps test installs the CUPS packages";
    }
    if (geteuid() != 0) {
      GTEST_SKIP() << "the private cupsd runs its capture backend (mode 0700) as root only when it runs as root";
    }
    // The scheduler's folder is short: a Unix socket path holds at most 107 bytes.
    char folder[] = "/tmp/rebill-cups.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    cups_ = folder;
    chmod(cups_.c_str(), 0755);
    socket_ = cups_ + "/cups.sock";
    captured_ = Path("CAPTURED.OUT").string();
    home_ = Path("home").string();
    fs::create_directories(home_);
    // Nothing of the caller's own printer choice may reach the tools or the program.
    for (const char* name : {"LPDEST", "PRINTER", "REBILL_PRINTER"}) unsetenv(name);
    setenv("CUPS_SERVER", socket_.c_str(), 1);

    ASSERT_NO_FATAL_FAILURE(WriteConfiguration());
    ASSERT_NO_FATAL_FAILURE(StartScheduler());
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Tool("lpadmin -p " + Queue + " -E -v " + ShellWord("capture:" + captured_) + " -m raw"));
    ASSERT_NO_FATAL_FAILURE(Tool("lpadmin -d " + Queue));
  }

  void TearDown() override {
    session_.reset();
    StopScheduler();
    unsetenv("CUPS_SERVER");
    if (!cups_.empty() && (!HasFailure() || std::getenv("REBILL_KEEP_SCRATCH") == nullptr)) fs::remove_all(cups_);
    AppTest::TearDown();
  }

  void WriteConfiguration() {
    for (const char* sub : {"root", "spool", "cache", "state", "log", "tmp", "bin", "bin/backend"}) {
      fs::create_directories(cups_ + "/" + sub);
    }
    for (const char* sub : {"daemon", "notifier", "filter"}) {
      const std::string system = std::string("/usr/lib/cups/") + sub;
      if (fs::exists(system)) fs::create_directory_symlink(system, cups_ + "/bin/" + sub);
    }
    const std::string backend = cups_ + "/bin/backend/capture";
    fs::copy_file(REBILL_CAPTURE_BACKEND, backend);
    ASSERT_EQ(chmod(backend.c_str(), 0700), 0);  // root's own: cupsd runs it as root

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

  // Starts cupsd in the foreground and waits until its socket takes connections.
  void StartScheduler() {
    const std::string conf = cups_ + "/root/cupsd.conf", filesConf = cups_ + "/root/cups-files.conf";
    const std::string output = cups_ + "/log/cupsd.out";
    std::vector<std::string> args{"/usr/sbin/cupsd", "-f", "-c", conf, "-s", filesConf};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << "cannot start cupsd";

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!Accepting()) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        GTEST_SKIP() << "the private CUPS scheduler cannot run here: it ended at once, saying:\n"
                     << ReadFile(output) << ReadFile(cups_ + "/log/error_log");
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "cupsd never listened on " << socket_ << "\n" << ReadFile(cups_ + "/log/error_log");
      std::this_thread::sleep_for(10ms);
    }
  }

  bool Accepting() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }

  void StopScheduler() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
  }

  // Runs a CUPS tool against the private scheduler; it must succeed.
  void Tool(const std::string& commandLine) {
    const std::string log = cups_ + "/log/tool.out";
    const std::string command = "HOME=" + ShellWord(home_) + " " + commandLine + " >" + ShellWord(log) + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << commandLine << ":\n" << ReadFile(log);
  }

  // Waits until the queue has delivered at least `size` bytes; returns what it delivered.
  std::string WaitForDelivery(std::size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string delivered;
    while ((delivered = ReadFile(captured_)).size() < size && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return delivered;
  }

  // Starts the program with the spooler as its printer.
  void StartWithSpooler() {
    WriteFile("TWO.BLL", TwoBills);
    Launch("", {"CUPS_SERVER=" + socket_, "HOME=" + home_});
    ASSERT_TRUE(WaitForNamePrompt()) << Screen(S()) << Stderr();
    ASSERT_NO_FATAL_FAILURE(OpenBills("two", {"FIRST BILL"}));
  }

  // Absolute paths, as ReadFile takes them too; the scheduler's folder lies
  // outside the scratch folder.
  std::string cups_, socket_, captured_, home_;
  pid_t pid_ = -1;
};

TEST_F(CupsPrintTest, TwoBillsReachTheDefaultRawQueueByteForByte) {
  ASSERT_NO_FATAL_FAILURE(StartWithSpooler());
  ASSERT_NO_FATAL_FAILURE(Command("p", Key::Enter, "FIRST BILL"));
  EXPECT_EQ(WaitForDelivery(FirstJob.size()), FirstJob) << ReadFile(cups_ + "/log/error_log");

  S().Press(Key::PgDn);
  ASSERT_TRUE(WaitForBill({"SECOND BILL"})) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(Command("p", Key::Enter, "SECOND BILL"));
  EXPECT_EQ(WaitForDelivery(FirstJob.size() + SecondJob.size()), FirstJob + SecondJob)
      << ReadFile(cups_ + "/log/error_log");

  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Stderr();
  EXPECT_EQ(Stderr(), "");
  EXPECT_FALSE(Exists("PRINTER.OUT"));
}

TEST_F(CupsPrintTest, QueueRejectingJobsEndsTheRunWithLpsOwnWords) {
  ASSERT_NO_FATAL_FAILURE(Tool("cupsreject " + Queue));
  ASSERT_NO_FATAL_FAILURE(StartWithSpooler());
  ASSERT_NO_FATAL_FAILURE(Command("p"));
  EXPECT_EQ(S().WaitForExit(20s), 160) << Screen(S());
  const std::string report = Stderr();
  EXPECT_EQ(report.rfind("Runtime error 160", 0), 0u) << report;
  EXPECT_NE(report.find("\"" + Queue + "\" is not accepting jobs"), std::string::npos) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_EQ(ReadFile(captured_), "");
}

}  // namespace
}  // namespace app
