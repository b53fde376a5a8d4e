// The watch over the keyboard while long work runs that Esc stops. The work
// calls Pressed often (about once a block of the billing file); the watch
// looks at the keyboard only when a look is due: LookInterval after the last,
// or sooner when the bytes typed end in an Esc that the escape delay decides
// then. So an Esc is taken as the Esc key as soon as it can be told from the
// start of another key's sequence, and no Esc typed during the work is left
// over for the prompt that follows it: Finish waits for the last one to be
// decided. Times are the steady clock's.
#include <algorithm>
#include <thread>

#include "input/input.h"
#include "platform/terminal/console.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Well within the 50 ms in which a key typed must be seen.
constexpr auto LookInterval = 20ms;

}  // namespace

EscWatch::EscWatch() : nextLook_(Clock::now() + LookInterval) {}

void EscWatch::Look() {
  const TypedKeys typed = TakeTypedKeys(keep_);
  if (typed.escs > 0) pressed_ = true;
  undecided_ = typed.undecided;
  decideAt_ = typed.decideAt;
  nextLook_ = Clock::now() + LookInterval;
  if (undecided_) nextLook_ = std::min(nextLook_, decideAt_);
}

bool EscWatch::Pressed() {
  if (!pressed_ && Clock::now() >= nextLook_) Look();
  return pressed_;
}

void EscWatch::DropOtherKeys() {
  if (!keep_) return;
  keep_ = false;
  Look();
}

bool EscWatch::Finish() {
  Look();
  while (undecided_) {
    // Short waits, so that a Ctrl-C typed meanwhile still ends the program at once.
    const auto left = decideAt_ - Clock::now();
    std::this_thread::sleep_for(std::clamp<Clock::duration>(left, 1ms, LookInterval));
    Look();
  }
  // The result is drawn next: whatever is typed from now on is for it.
  keep_ = true;
  return pressed_;
}
