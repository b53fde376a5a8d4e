// Reading ahead on threads of their own. Each thread takes up the next read
// asked for and makes it with ReadBlockAt (the file's offsets, its checks and
// its content watch, as on the caller's thread, which ReadBlockAt holds in
// turn for reads made at once), and hands its outcome back; the caller
// touches neither the file nor the buffers meanwhile, so the threads share
// only the hand-over: a request is written before asked_ passes it, a
// thread takes it up by moving taken_ on, and its outcome is written before
// its made flag is set. With the next read asked for while one runs, a
// thread goes to it without waiting. Each side waits for the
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

#include "platform/files/dos_names.h"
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

IoResult StartReadingAhead(const std::string& name, std::uint64_t bytes) {
  // The name is found as the opens find it: in any casing.
  const std::string path = ResolveDosName(name);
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
void ReadAhead::Await(Done done, int& sleeping) {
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
      ++sleeping;
      changed_.wait(hold, done);
      --sleeping;
      return;
    }
  }
}

ReadAhead::~ReadAhead() {
  if (!threads_[0].joinable()) return;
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
  for (std::thread& thread : threads_) thread.join();
}

void ReadAhead::Start(TextFile& file, std::uint64_t offset, unsigned char* buffer, std::size_t size,
                      std::uint64_t minLength) {
  if (!threads_[0].joinable()) {
    // Made with every signal blocked, which they keep; the caller's mask is
    // put back at once, so a signal meanwhile only waits for it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    for (std::thread& thread : threads_) thread = std::thread([this] { Work(); });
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
  if (workersSleeping_ > 0) changed_.notify_all();
}

IoResult ReadAhead::Finish(std::size_t& count) {
  count = 0;
  if (Running() == 0) return {};
  Read& read = reads_[finished_ % Depth];
  Await([&read] { return read.made.load(std::memory_order_acquire); }, callerSleeping_);
  read.made.store(false, std::memory_order_relaxed);
  ++finished_;
  count = read.count;
  if (read.thrown) std::rethrow_exception(std::exchange(read.thrown, nullptr));
  return std::move(read.result);
}

void ReadAhead::Work() {
  for (;;) {
    // The next read asked for that no other thread has taken up.
    std::uint64_t mine = 0;
    auto takeOne = [&] {
      if (quit_.load()) return true;
      mine = taken_.load(std::memory_order_relaxed);
      while (mine < asked_.load(std::memory_order_acquire)) {
        if (taken_.compare_exchange_weak(mine, mine + 1, std::memory_order_acq_rel)) return true;
      }
      return false;
    };
    Await(takeOne, workersSleeping_);
    if (quit_.load()) return;
    Read& read = reads_[mine % Depth];
    read.result = {};
    read.count = 0;
    try {
      read.result =
          ReadBlockAt(*read.file, read.offset, read.buffer, read.size, read.minLength, read.count);
    } catch (...) {
      read.thrown = std::current_exception();
    }
    read.made.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> hold(lock_);
    if (callerSleeping_ > 0) changed_.notify_all();
  }
}
