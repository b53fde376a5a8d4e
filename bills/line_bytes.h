// A bill's lines as a walk through the billing file hands them over, a run
// of them at a time, and what a walk hands its runs to. Line i of a run (0
// to count - 1) is given by its bytes from bytes + starts[i] up to bytes +
// ends[i]: those before its line end, all of them, or of a longer line at
// least its first 80. Its first 80 bytes (all of them when fewer) are its
// columns 1 to 80, and the columns past its end are blanks. 80 bytes may be
// read from a line's start whatever its length: the buffers a walk hands
// lines from have room after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

// Lines one after another in one buffer, valid while the walk hands them over.
struct LineRun {
  const std::uint8_t* bytes = nullptr;
  const std::uint32_t* starts = nullptr;
  const std::uint32_t* ends = nullptr;
  std::size_t count = 0;
};

// What a walk hands each run of lines to, in order: a callable, by
// reference (neither copied nor kept past the walk); false stops the walk.
class LineRunVisit {
 public:
  template <typename Visit,
            typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<Visit>, LineRunVisit>>>
  LineRunVisit(Visit&& visit)  // taken from a lambda where a walk is asked for
      : callable_(const_cast<void*>(static_cast<const void*>(std::addressof(visit)))),
        call_([](void* callable, const LineRun& run) -> bool {
          return (*static_cast<std::remove_reference_t<Visit>*>(callable))(run);
        }) {}
  // Hands run to the callable.
  bool operator()(const LineRun& run) const { return call_(callable_, run); }

 private:
  void* callable_;
  bool (*call_)(void*, const LineRun&);
};
