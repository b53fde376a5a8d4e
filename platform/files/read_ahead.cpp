// Reading ahead on a thread of its own. The thread makes the reads asked for
// one after another with ReadBlockAt (the file's offsets, its checks and its
// content watch, as on the caller's thread), and hands each outcome back;
// the caller touches neither the file nor the buffers meanwhile, so the two
// threads share only the hand-over: a request is written before asked_
// passes it, an outcome before made_ does. With the next read asked for
// while one runs, the thread goes from one to the next without waiting. Each side waits for the
// other by looking at those counts for a while before it sleeps, as a read is over in tens of
// microseconds and waking a sleeping thread can take longer than that. Signals stay with the
// program's own thread, which handles them. StartReadingAhead only asks the
// system to read a file's first pages in, for a reader that opens it next.
#include "platform/files/read_ahead.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <utility>

#include "platform/files/file_primitives.h"
#include "platform/runtime/dos_errors.h"
#include "platform/runtime/posix_io.h"

namespace {

// How long a side looks for the other's move before it sleeps: a few reads' time.
constexpr auto SpinTime = std::chrono::microseconds(200);

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

IoResult StartReadingAhead(const std::string& path, std::uint64_t bytes) {
  const int fd = OpenRetrying(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    return IoFailure(OpenErrorNumber(err, path), path, SystemMessage(err));
  }
  // The pages come in on the system's own time; closing the file keeps them.
  const int advised = posix_fadvise(fd, 0, static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
  close(fd);
  if (advised != 0 && advised != ESPIPE && advised != EINVAL)
    return IoFailure(DosError::DiskReadError, path, SystemMessage(advised));
  return {};
}

template <typename Done>
void ReadAhead::Await(Done done, bool& sleeping) {
  // First a few looks in a row, then a look each time the thread has given
  // its processor to any other that waits for it (on a busy machine the
  // other side may be waiting for that very processor), and after SpinTime
  // asleep.
  const auto until = std::chrono::steady_clock::now() + SpinTime;
  for (unsigned look = 1; !done(); ++look) {
    if (look < 64) {
      Pause();
      continue;
    }
    std::this_thread::yield();
    if (look % 16 == 0 && std::chrono::steady_clock::now() > until) {
      std::unique_lock<std::mutex> hold(lock_);
      sleeping = true;
      changed_.wait(hold, done);
      sleeping = false;
      return;
    }
  }
}

ReadAhead::~ReadAhead() {
  if (!thread_.joinable()) return;
  while (Running() > 0) {
    std::size_t count = 0;
    try {
      static_cast<void>(Finish(count));
    } catch (...) {
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    quit_.store(true);
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAhead::Start(TextFile& file, std::uint64_t offset, unsigned char* buffer, std::size_t size,
                      std::uint64_t minLength) {
  if (!thread_.joinable()) {
    // Made with every signal blocked, which it keeps; the caller's mask is
    // put back at once, so a signal meanwhile only waits for it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread([this] { Work(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  Read& read = reads_[started_ % Depth];
  read.file = &file;
  read.offset = offset;
  read.buffer = buffer;
  read.size = size;
  read.minLength = minLength;
  asked_.store(++started_, std::memory_order_release);
  std::lock_guard<std::mutex> hold(lock_);
  if (workerSleeping_) changed_.notify_all();
}

IoResult ReadAhead::Finish(std::size_t& count) {
  count = 0;
  if (Running() == 0) return {};
  Await([this] { return made_.load(std::memory_order_acquire) > finished_; }, callerSleeping_);
  Read& read = reads_[finished_++ % Depth];
  count = read.count;
  if (read.thrown) std::rethrow_exception(std::exchange(read.thrown, nullptr));
  return std::move(read.result);
}

void ReadAhead::Work() {
  for (std::uint64_t made = 0;;) {
    Await([&] { return quit_.load() || asked_.load(std::memory_order_acquire) > made; },
          workerSleeping_);
    if (quit_.load()) return;
    Read& read = reads_[made % Depth];
    read.result = {};
    read.count = 0;
    try {
      read.result =
          ReadBlockAt(*read.file, read.offset, read.buffer, read.size, read.minLength, read.count);
    } catch (...) {
      read.thrown = std::current_exception();
    }
    made_.store(++made, std::memory_order_release);
    std::lock_guard<std::mutex> hold(lock_);
    if (callerSleeping_) changed_.notify_all();
  }
}
