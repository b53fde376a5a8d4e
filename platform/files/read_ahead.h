// Reading ahead: positioned reads of a file open for input made on threads
// of their own, so that the caller can work on the bytes it has while the
// next ones come in. Each read is ReadBlockAt's, with its checks
// (text_file.h). Up to Depth reads wait or run at once, each on a thread of
// its own (the copies of a file's bytes out of memory go at twice one
// thread's pace); they are taken up in the order they were started, and
// finished in it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "platform/runtime/io_result.h"
#include "platform/files/text_file.h"
#include "platform/runtime/runtime.h"

// Asks the system to bring the first `bytes` of the file named name (found in
// any casing, as the opens find it) into memory
// without waiting for it (posix_fadvise WILLNEED): for the file a run reads
// next while it reads another, so that its first reads need not wait for
// the disk. Reads nothing itself; a file that cannot be opened fails as its
// open would, and its own open then reports that again.
IoResult StartReadingAhead(const std::string& name, std::uint64_t bytes);
// How much of the next file a run over several asks for with StartReadingAhead.
inline constexpr std::uint64_t NextFileAheadBytes = std::uint64_t{8} << 20;

class ReadAhead {
 public:
  static constexpr std::size_t Depth = 2;

  ReadAhead() = default;
  // Waits for the reads still running, then ends the threads.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts ReadBlockAt(file, offset, buffer, size, minLength) on a thread
  // (the threads made on first use, signals kept from them), beside or after
  // those started before;
  // until it is finished, neither file nor buffer may be used otherwise.
  // Fewer than Depth reads may be running.
  void Start(TextFile& file, std::uint64_t offset, unsigned char* buffer, std::size_t size,
             std::uint64_t minLength);
  // How many reads are started and not finished.
  std::size_t Running() const { return static_cast<std::size_t>(started_ - finished_); }
  // The offset of the read Finish finishes next; of the read started last.
  std::uint64_t Offset() const { return reads_[finished_ % Depth].offset; }
  std::uint64_t LastOffset() const { return reads_[(started_ - 1) % Depth].offset; }
  // The buffer of the read Finish finishes next; of the read started last.
  unsigned char* Buffer() const { return reads_[finished_ % Depth].buffer; }
  unsigned char* LastBuffer() const { return reads_[(started_ - 1) % Depth].buffer; }
  // True when a read started and not finished reads into buffer.
  bool Uses(const unsigned char* buffer) const {
    for (std::uint64_t k = finished_; k < started_; ++k) {
      if (reads_[k % Depth].buffer == buffer) return true;
    }
    return false;
  }
  // Waits for the oldest read running and gives ReadBlockAt's outcome, the
  // count read in count; what the read threw is thrown here. With no read
  // running: nothing read, no failure.
  IoResult Finish(std::size_t& count);

 private:
  // One read: asked for, then its outcome.
  struct Read {
    TextFile* file = nullptr;
    std::uint64_t offset = 0;
    unsigned char* buffer = nullptr;
    std::size_t size = 0;
    std::uint64_t minLength = 0;
    IoResult result;
    std::size_t count = 0;
    std::exception_ptr thrown;
    std::atomic<bool> made{false};  // its outcome is there
  };

  void Work();
  // Waits until done() holds: a short while by looking again and again (a
  // thread put to sleep and woken costs more than a whole read), then asleep
  // until another thread wakes it; sleeping counts the threads that do.
  template <typename Done>
  void Await(Done done, int& sleeping);

  // While the threads may run, the ways out of the program unwind, so that
  // the owner's end (this destructor) stops and joins them before the process ends.
  UnwindOnExit unwinding_;
  std::array<std::thread, Depth> threads_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::array<Read, Depth> reads_;
  // Reads started and finished (the caller's), asked for and taken up by a
  // thread: a read's request is written before asked_ passes it, its
  // outcome before its made flag is set.
  std::uint64_t started_ = 0, finished_ = 0;
  std::atomic<std::uint64_t> asked_{0}, taken_{0};
  std::atomic<bool> quit_{false};
  int workersSleeping_ = 0, callerSleeping_ = 0;  // under lock_
};
