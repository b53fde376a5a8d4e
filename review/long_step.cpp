// The progress of a long step of the bill view and its way out with Esc.
// Positions are relative to the console window: the open box's interior (the
// Find box, screen columns 17..63, rows 9..14), or the step's own box in
// window slot 5 (interior screen columns 17..63, rows 10..12).
#include "review/long_step.h"

#include <cstdio>

#include "dialogs/dialogs.h"
#include "platform/terminal/console.h"
#include "windows/windows.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The step shows its progress once it has run this long, and then this often.
constexpr auto QuietTime = 250ms;
constexpr auto ProgressInterval = 200ms;

// The box of its own is in BoxSlot, which the Find box also uses: the
// progress of a search shows on the Find box's row instead.
constexpr std::uint8_t OwnBoxRow = 2;

}  // namespace

LongStep::LongStep(std::string_view label, std::uint8_t row)
    : label_(label), row_(row), ownBox_(false), started_(Clock::now()) {}

LongStep::LongStep(std::string_view label)
    : label_(label), row_(OwnBoxRow), ownBox_(true), started_(Clock::now()) {}

void LongStep::Show(int percent) {
  char text[64];
  std::snprintf(text, sizeof text, "%s ... %3d%%  ESC to STOP", label_.c_str(), percent);
  PlaceCursor(3, row_);
  SetTextColour(15);
  SetBackColour(1);
  ConsoleWrite(text);
}

bool LongStep::operator()(int percent) {
  const Clock::time_point now = Clock::now();
  if (!shown_ && now - started_ >= QuietTime) {
    if (ownBox_) {
      DefineWindow(WindowTable[BoxSlot], AskingBox(17, 10, 63, 12, "ESC to STOP"));
      std::uint8_t status = 0;
      OpenWindow(BoxSlot, status);
      boxOpen_ = true;
    }
    // From now on the keys typed are for the box.
    watch_.DropOtherKeys();
    shown_ = true;
    shownAt_ = now - ProgressInterval;
  }
  if (shown_ && now - shownAt_ >= ProgressInterval) {
    shownAt_ = now;
    Show(percent);
  }
  return !watch_.Pressed();
}

bool LongStep::Finish() {
  const bool pressed = watch_.Finish();
  if (boxOpen_) {
    CloseWindow();
    boxOpen_ = false;
  }
  return pressed;
}
