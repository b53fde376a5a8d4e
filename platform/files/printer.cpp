// The printer device "LPT1" on a Linux machine. A print job goes to the
// print server through the print helper (rebill-print, which chooses the
// raw print image or a PDF of it by queue; the caller's queue, if it names
// one, on the helper's command line), to a command line, or to a device or
// file path, as REBILL_PRINTER says. The bytes are passed on
// unchanged and at once, so form feeds, code page 437 characters and the
// 79-column lines reach the helper, the command or the device as the
// program wrote them.
//
// The child is spawned directly (posix_spawn, no shell for the helper) with
// every signal back at its default and an empty signal mask, since the
// program may ignore or block signals (SIGPIPE, SIGXFSZ) that the child must
// not inherit. Its stdin is a pipe, its stdout goes to /dev/null (or, for a
// helper whose answer is wanted, to a memory file read once it has ended,
// so that it never waits on the program for that either) and its stderr to
// a second pipe, which the program reads at every write of the
// job and whenever it waits for the child (to take more of the job, or to
// end): the first PrintErrorsKept bytes are kept for the report, the rest
// read and dropped. So a child writing much on stderr never waits on the
// program for long and never blocks it, and the program's memory stays the
// same however much it writes. The child runs in a process group
// of its own, so that a hang-up of the terminal or a signal to the program's
// group does not reach it; the program ends it, group and all.
//
// Writes to the child or a device never block: the descriptor is
// non-blocking and the program waits in poll(), where a signal that ends the
// program, or Ctrl-C, wakes it (WaitForDescriptor). The child's end is waited
// for the same way, through a pidfd. A wait watches the child's stderr as
// well: both descriptors go into an epoll set, which is itself the one
// descriptor waited for.
#include "platform/files/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/runtime/dos_errors.h"
#include "platform/files/dos_names.h"
#include "platform/runtime/posix_io.h"

extern char** environ;

namespace {

using DosError::DeviceNotReady;
using DosError::DeviceWriteFault;

// What the pipe to a child is made to hold.
constexpr std::size_t JobPipeSize = 1024 * 1024;

// How long the print helper is given to cancel its job once asked to.
constexpr int HelperStopMs = 5000;

IoResult Failure(int number, std::string detail) { return IoResult{number, {}, std::move(detail)}; }

// The print helper that talks to the print server: beside the program (the
// build tree), else in LIBEXECDIR/rebill beside its BINDIR (an install, under
// any prefix). Empty when neither is there, why in missing: not installed,
// or there but not to be run (its mode, its file system).
std::string PrintHelperPath(std::string& missing) {
  missing = "rebill-print: print helper not installed beside rebill";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string folder(self, static_cast<std::size_t>(n));
  folder.erase(folder.rfind('/') + 1);
  bool unusable = false;
  for (const char* place : {"rebill-print", "../libexec/rebill/rebill-print"}) {
    const std::string candidate = folder + place;
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (!unusable)
      missing = candidate + ": print helper cannot be run (" + SystemMessage(errno) + ")";
    unusable = true;
  }
  return {};
}

void CloseQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what the child has written on stderr so far, without waiting: the
// first PrintErrorsKept bytes are kept, the rest dropped. At most a few pipe
// loads a call, so that a child that never stops writing cannot hold the
// program here; once every writer has closed it, the pipe is closed too.
void DrainErrors(PrintJob& job) {
  char chunk[65536];
  for (int round = 0; job.errors >= 0 && round < 16; ++round) {
    const ssize_t n = read(job.errors, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      CloseQuietly(job.errors);
      return;
    }
    const std::size_t room = PrintErrorsKept - job.errorText.size();
    const std::size_t kept = std::min(room, static_cast<std::size_t>(n));
    job.errorText.append(chunk, kept);
    if (kept < static_cast<std::size_t>(n)) job.errorsDropped = true;
  }
}

// Waits as WaitForDescriptor does for fd (ignored when negative), and reads
// the child's stderr whenever it has something meanwhile. Ready only once
// fd itself is ready; TimedOut also when the child's stderr was read before
// a timeout given (the caller looks again).
WaitResult WaitDraining(PrintJob& job, int fd, short events, int timeoutMs) {
  for (;;) {
    if (job.errors < 0) return WaitForDescriptor(fd, events, timeoutMs);
    const int set = epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) {
      // No epoll: both are looked at in turn, often.
      DrainErrors(job);
      const WaitResult result =
          WaitForDescriptor(fd, events, timeoutMs < 0 || timeoutMs > 10 ? 10 : timeoutMs);
      if (result != WaitResult::TimedOut || timeoutMs >= 0) return result;
      continue;
    }
    epoll_event target{};
    target.events = ((events & POLLIN) ? EPOLLIN : 0u) | ((events & POLLOUT) ? EPOLLOUT : 0u);
    target.data.fd = fd;
    epoll_event errors{};
    errors.events = EPOLLIN;
    errors.data.fd = job.errors;
    if (fd >= 0) epoll_ctl(set, EPOLL_CTL_ADD, fd, &target);
    epoll_ctl(set, EPOLL_CTL_ADD, job.errors, &errors);
    const WaitResult result = WaitForDescriptor(set, POLLIN, timeoutMs);
    epoll_event ready[2];
    const int count = result == WaitResult::Ready ? epoll_wait(set, ready, 2, 0) : 0;
    close(set);
    if (result != WaitResult::Ready) return result;
    bool targetReady = false;
    for (int i = 0; i < count; ++i) {
      if (job.errors >= 0 && ready[i].data.fd == job.errors) {
        DrainErrors(job);
      } else {
        targetReady = true;
      }
    }
    if (targetReady) return WaitResult::Ready;
    if (timeoutMs >= 0) return WaitResult::TimedOut;
  }
}

// What the child wrote on stderr, as one line ("..." at its end when more
// was written than was kept).
std::string QuotedErrors(const PrintJob& job) {
  std::string line;
  bool pendingBreak = false;
  for (char c : job.errorText) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r') {
      pendingBreak = !line.empty();
      continue;
    }
    if (pendingBreak) {
      line += "; ";
      pendingBreak = false;
    }
    line += (byte < 32 || byte == 127) ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (job.errorsDropped && !line.empty()) line += " ...";
  return line;
}

// The job is over: it has no kind, and signals no longer wait for it.
void EndJob(PrintJob& job) {
  job.kind = PrintJob::None;
  job.watch.reset();
}

// Stands for the errno of a wait cut short by a signal that ends the program.
constexpr int Interrupted = WriteInterrupted;
// Stands for the errno of a wait that the job's watch gave up.
constexpr int GivenUp = -2;

// Waits up to timeoutMs, or a look's time when the job has a watch, which
// is looked at after every wait; GivenUp when it gives up, Interrupted for a
// signal, else 0 with ready telling whether fd was.
int WaitWatched(PrintJob& job, int fd, short events, int timeoutMs, bool& ready) {
  const WaitResult result =
      WaitDraining(job, fd, events, job.keepWaiting ? PrintWaitLookMs : timeoutMs);
  ready = result == WaitResult::Ready;
  if (result == WaitResult::Signalled) return Interrupted;
  if (job.keepWaiting && !job.keepWaiting()) return GivenUp;
  return 0;
}

// Waits for the child, reading its stderr meanwhile; its raw wait status in
// status, or 0 when it cannot be known (children reaped elsewhere).
// Interrupted when a signal that ends the program came first, GivenUp when
// the job's watch gave up; 0 otherwise.
int WaitForChild(PrintJob& job, int& status) {
  const pid_t child = job.child;
  status = 0;
  int handle = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  int result = 0;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      status = 0;
      break;
    }
    // Without a pidfd (an old kernel) the child is looked at every 20 ms.
    bool ready = false;
    result = WaitWatched(job, handle, POLLIN, handle >= 0 ? -1 : 20, ready);
    if (result != 0) break;
  }
  if (handle >= 0) close(handle);
  return result;
}

// Kills the child's whole group and reaps it.
void KillChild(pid_t child) {
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Asks the print helper to give its job up (SIGTERM: a queued job is
// cancelled) and waits up to HelperStopMs for it to end, reading its stderr
// meanwhile. Its raw wait status once reaped (the child then gone), else -1.
int StopHelper(PrintJob& job) {
  if (job.kind != PrintJob::Spooler || job.child < 0) return -1;
  kill(job.child, SIGTERM);
  for (int waited = 0; waited <= HelperStopMs; waited += 10) {
    int status = 0;
    const pid_t done = waitpid(job.child, &status, WNOHANG);
    if (done == job.child) {
      // Nothing of its group may stay behind it.
      kill(-job.child, SIGKILL);
      job.child = -1;
      EndChildGroupOnExit(0);
      DrainErrors(job);
      return status;
    }
    if (done < 0 && errno != EINTR) return -1;
    DrainErrors(job);
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return -1;
}

// Starts the spooler or the command with the job's pipe as its stdin.
IoResult SpawnChild(PrintJob& job) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return Failure(DeviceNotReady, SystemMessage(errno));
  // The child's stderr: a pipe that the child writes as usual (blocking), the
  // program reads without waiting.
  int errorEnds[2] = {-1, -1};
  if (pipe2(errorEnds, O_CLOEXEC) == 0) {
    job.errors = errorEnds[0];
    fcntl(job.errors, F_SETFL, fcntl(job.errors, F_GETFL) | O_NONBLOCK);
  }
  job.errorText.clear();
  job.errorsDropped = false;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
  if (job.capture >= 0) {
    posix_spawn_file_actions_adddup2(&actions, job.capture, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (errorEnds[1] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errorEnds[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  pid_t child = -1;
  int err;
  if (job.kind == PrintJob::Spooler) {
    std::vector<char*> argv{const_cast<char*>("rebill-print")};
    for (std::string& argument : job.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    err = posix_spawn(&child, job.command.c_str(), &actions, &attributes, argv.data(), environ);
  } else {
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), job.command.data(), nullptr};
    err = posix_spawn(&child, "/bin/sh", &actions, &attributes, argv, environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[0]);
  if (errorEnds[1] >= 0)
    close(errorEnds[1]);  // the child's alone now: its end tells when it is done
  if (err != 0) {
    close(pipeEnds[1]);
    CloseQuietly(job.errors);
    std::string what = job.kind == PrintJob::Spooler ? job.command : "/bin/sh";
    return Failure(DeviceNotReady, what + ": " + SystemMessage(err));
  }
  job.child = child;
  job.output = pipeEnds[1];
  fcntl(job.output, F_SETFL, fcntl(job.output, F_GETFL) | O_NONBLOCK);
  // A pipe that holds a few of the program's blocks lets the child read
  // while the program writes, with fewer turns between the two; where the
  // system allows less, the pipe stays as it is.
  fcntl(job.output, F_SETPIPE_SZ, static_cast<int>(JobPipeSize));
  EndChildGroupOnExit(child);
  return {};
}

// Writes all of bytes to the job's output, waiting while it takes no more
// (and reading the child's stderr meanwhile); a closed pipe gives EPIPE
// instead of SIGPIPE, a signal that ends the program Interrupted.
int WriteToJob(PrintJob& job, std::string_view bytes) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &pipeSignal, &before);
  sigset_t waiting;
  sigpending(&waiting);
  bool alreadyWaiting = sigismember(&waiting, SIGPIPE) == 1;

  DrainErrors(job);
  int err = 0;
  while (!bytes.empty()) {
    const ssize_t n = write(job.output, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      bool ready = false;
      err = WaitWatched(job, job.output, POLLOUT, -1, ready);
      if (err != 0) break;
      continue;
    }
    err = n < 0 ? errno : EIO;
    break;
  }
  if (err == EPIPE && !alreadyWaiting) {
    // Take the SIGPIPE this write raised, so that it never reaches the program.
    struct timespec noWait = {0, 0};
    sigtimedwait(&pipeSignal, nullptr, &noWait);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return err;
}

// Ends the job and then the program, for the signal noted meanwhile: the
// child goes first, so that it prints nothing of the job.
IoResult EndJobForSignal(PrintJob& job) {
  CancelPrintJob(job);
  HandlePendingSignals();
  return Failure(DeviceWriteFault, "interrupted");  // only while a deferral holds the signal
}

// Ends a job that its watch gave up: the helper asked to give up its job,
// any other child killed; what became of the job.
IoResult GiveUpJob(PrintJob& job) {
  const bool helper = job.kind == PrintJob::Spooler;
  const int status = StopHelper(job);
  // The helper's own words say what became of the job.
  const std::string words = helper ? QuotedErrors(job) : std::string();
  CancelPrintJob(job);
  const int exitStatus = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (exitStatus == PrintHelperPrinted) return {};  // printed meanwhile
  if (exitStatus == PrintHelperLeftToPrinter)
    return Failure(PrintLeftToPrinter, "job left to the printer");
  if (!words.empty() && exitStatus == PrintHelperStopped) return Failure(PrintStopped, words);
  return Failure(PrintStopped, helper ? "job cancelled" : "printer command stopped");
}

// Waits for the child and judges its status.
IoResult ReapChild(PrintJob& job) {
  CloseQuietly(job.output);
  int status = 0;
  const int waited = WaitForChild(job, status);
  if (waited == Interrupted) return EndJobForSignal(job);
  if (waited == GivenUp) return GiveUpJob(job);
  job.child = -1;
  EndChildGroupOnExit(0);
  job.watch.reset();
  // What the child wrote last is in the pipe still. Whoever keeps its stderr
  // open after it (a command left running in the background) writes into a
  // closed pipe from now on.
  DrainErrors(job);
  CloseQuietly(job.errors);
  std::string errors = QuotedErrors(job);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string who = job.kind == PrintJob::Spooler ? "print helper" : "printer command";
  if (errors.empty()) {
    errors = WIFSIGNALED(status)
                 ? who + " killed by signal " + std::to_string(WTERMSIG(status))
                 : who + " exited with status " + std::to_string(WEXITSTATUS(status));
  }
  // Not reached at all: the shell could not run the command (126, 127), or
  // the helper found no print server, queue or font (2).
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if ((job.kind == PrintJob::Command && (exitStatus == 126 || exitStatus == 127)) ||
      (job.kind == PrintJob::Spooler && exitStatus == PrintHelperNotReady)) {
    return Failure(DeviceNotReady, errors);
  }
  if (job.kind == PrintJob::Spooler && exitStatus == PrintHelperQueued)
    return Failure(PrintLeftQueued, errors);
  if (job.kind == PrintJob::Spooler && exitStatus == PrintHelperStopped)
    return Failure(PrintStopped, errors);
  if (job.kind == PrintJob::Spooler && exitStatus == PrintHelperLeftToPrinter)
    return Failure(PrintLeftToPrinter, errors);
  return Failure(DeviceWriteFault, errors);
}

// Finds the spooler (for the queue the destination names, if any), takes
// the command, or opens the device or file.
IoResult OpenTarget(PrintJob& job, const PrintDestination& destination,
                    const PrintJobInfo& info) {
  const char* setting = std::getenv("REBILL_PRINTER");
  std::string target = setting != nullptr ? setting : "";
  job.arguments.clear();
  if (target.empty()) {
    job.kind = PrintJob::Spooler;
    std::string missing;
    job.command = PrintHelperPath(missing);
    if (job.command.empty()) {
      job.kind = PrintJob::None;
      return Failure(DeviceNotReady, missing);
    }
    if (!destination.IsDefault()) job.arguments = {"--destination", destination.queue};
    if (!info.title.empty()) {
      job.arguments.push_back("--title");
      job.arguments.push_back(info.title);
    }
    if (info.copies > 0) {
      job.arguments.push_back("--copies");
      job.arguments.push_back(std::to_string(info.copies));
    }
    return {};
  }
  if (target[0] == '|') {
    std::size_t start = target.find_first_not_of(" \t", 1);
    if (start == std::string::npos) return Failure(DeviceNotReady, "empty printer command");
    job.kind = PrintJob::Command;
    job.command = target.substr(start);
    return {};
  }

  // A device is opened as it is; a missing file outside /dev/ is created.
  int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  if (!IsDevicePath(target)) flags |= O_CREAT;
  const int fd = OpenRetrying(target, flags, 0666);
  if (fd < 0) return Failure(DeviceNotReady, target + ": " + SystemMessage(errno));
  // Opened without blocking (a FIFO with no reader must not hang the
  // program), and so it stays: the job's writes wait for the device in poll().
  job.kind = PrintJob::Path;
  job.output = fd;
  return {};
}

}  // namespace

IoResult StartPrintJob(PrintJob& job, const PrintDestination& destination,
                       const PrintJobInfo& info) {
  CancelPrintJob(job);
  job.watch = std::make_unique<SignalWatch>();
  IoResult result = OpenTarget(job, destination, info);
  if (result.number != 0) EndJob(job);
  return result;
}

IoResult StartHelperJob(PrintJob& job, std::vector<std::string> arguments) {
  CancelPrintJob(job);
  job.watch = std::make_unique<SignalWatch>();
  job.kind = PrintJob::Spooler;
  std::string missing;
  job.command = PrintHelperPath(missing);
  job.arguments = std::move(arguments);
  if (job.command.empty()) {
    EndJob(job);
    return Failure(DeviceNotReady, missing);
  }
  return {};
}

IoResult WritePrintJob(PrintJob& job, std::string_view bytes) {
  // A printer that takes every byte at once never makes a write wait, so the
  // signals are looked for here as well.
  if (SignalEndPending()) return EndJobForSignal(job);
  if (bytes.empty()) return {};
  if ((job.kind == PrintJob::Spooler || job.kind == PrintJob::Command) && job.child < 0) {
    IoResult started = SpawnChild(job);
    if (started.number != 0) {
      EndJob(job);
      return started;
    }
  }
  if (job.output < 0) return Failure(DeviceNotReady, "printer not open");
  int err = WriteToJob(job, bytes);
  if (err == 0) return {};
  if (err == Interrupted) return EndJobForSignal(job);
  if (err == GivenUp) {
    IoResult ended = GiveUpJob(job);
    EndJob(job);
    return ended;
  }

  if (job.child >= 0) {
    // The child stopped reading: what it says on stderr tells why.
    IoResult ended = ReapChild(job);
    EndJob(job);
    if (ended.number != 0) return ended;
    return Failure(DeviceWriteFault, SystemMessage(err));
  }
  CloseQuietly(job.output);
  EndJob(job);
  int number = (err == ENODEV || err == ENXIO) ? DeviceNotReady : DeviceWriteFault;
  return Failure(number, SystemMessage(err));
}

IoResult FinishPrintJob(PrintJob& job) {
  IoResult result;
  if (job.child >= 0) {
    result = ReapChild(job);
  } else if (job.output >= 0) {
    if (close(job.output) != 0 && errno != EINTR)
      result = Failure(DeviceWriteFault, SystemMessage(errno));
    job.output = -1;
  }
  EndJob(job);
  return result;
}

void CancelPrintJob(PrintJob& job) {
  static_cast<void>(StopHelper(job));
  if (job.child >= 0) {
    KillChild(job.child);
    job.child = -1;
    EndChildGroupOnExit(0);
  }
  CloseQuietly(job.output);
  CloseQuietly(job.errors);
  CloseQuietly(job.capture);
  EndJob(job);
}

IoResult RunPrintHelper(std::vector<std::string> arguments, std::string& output) {
  output.clear();
  PrintJob job;
  IoResult result = StartHelperJob(job, std::move(arguments));
  if (result.Failed()) return result;
  job.capture = memfd_create("rebill-print", MFD_CLOEXEC);
  result = job.capture < 0 ? Failure(DeviceNotReady, SystemMessage(errno)) : SpawnChild(job);
  // Nothing for its stdin: the pipe is closed as the child is waited for.
  if (!result.Failed()) result = ReapChild(job);
  if (!result.Failed()) {
    char chunk[65536];
    for (off_t at = 0;;) {
      const ssize_t n = pread(job.capture, chunk, sizeof chunk, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = Failure(DeviceWriteFault, SystemMessage(errno));
        output.clear();
      }
      if (n <= 0) break;
      output.append(chunk, static_cast<std::size_t>(n));
      at += n;
    }
  }
  CancelPrintJob(job);
  return result;
}
