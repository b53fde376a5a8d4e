// Reading ahead: a positioned read of a file open for input made on a thread
// of its own, so that the caller can work on the bytes it has while the next
// ones come in. The read is ReadBlockAt's, with its checks (text_file.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/io_result.h"
#include "platform/text_file.h"

class ReadAhead {
 public:
  ReadAhead() = default;
  // Waits for a read still running, then ends the thread.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts ReadBlockAt(file, offset, buffer, size, minLength) on the thread
  // (made on first use, signals kept from it); until Finish, neither file
  // nor buffer may be used otherwise. No read may be running.
  void Start(TextFile& file, std::uint64_t offset, unsigned char* buffer, std::size_t size,
             std::uint64_t minLength);
  // True from Start until Finish.
  bool Running() const { return running_; }
  // The offset the last read started at.
  std::uint64_t Offset() const { return offset_; }
  // Waits for the running read and gives ReadBlockAt's outcome, the count
  // read in count; what the read threw is thrown here. With no read
  // running: nothing read, no failure.
  IoResult Finish(std::size_t& count);

 private:
  void Work();
  // Waits until done() holds: a short while by looking again and again (a
  // thread put to sleep and woken costs more than a whole read), then asleep
  // until the other thread wakes it; sleeping says which it does.
  template <typename Done>
  void Await(Done done, bool& sleeping);

  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  // The reads asked for and those made; one more asked than made while a read runs.
  std::atomic<std::uint64_t> asked_{0}, made_{0};
  std::atomic<bool> quit_{false};
  bool workerSleeping_ = false, callerSleeping_ = false;  // under lock_
  bool running_ = false;
  // The read asked for, and its outcome: handed over through asked_ and made_.
  TextFile* file_ = nullptr;
  std::uint64_t offset_ = 0;
  unsigned char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t minLength_ = 0;
  IoResult result_;
  std::size_t count_ = 0;
  std::exception_ptr thrown_;
};
