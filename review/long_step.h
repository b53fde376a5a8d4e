// A step of the bill view that reads the billing file and may take long:
// finding a text, going back a bill, going to the last bill, counting the bills.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/input.h"

// The step's progress and its way out. Once the step has run a quarter of a
// second its progress shows, "LABEL ...  42%  ESC to STOP", refreshed five
// times a second: on a row of the box already open (the Find box), or in a
// box of its own in window slot 5, opened then and closed by Finish. Keys are
// looked at throughout (EscWatch): Esc stops the step, Ctrl-C ends the
// program; other keys typed before the progress shows are kept for after the
// step, those typed at it are dropped.
class LongStep {
 public:
  // Progress on row `row` of the console window (the open box), from column 3.
  LongStep(std::string_view label, std::uint8_t row);
  // Progress in a box of its own.
  explicit LongStep(std::string_view label);
  LongStep(const LongStep&) = delete;
  LongStep& operator=(const LongStep&) = delete;

  // How much of the step is done (0 to 100); false once Esc was typed.
  bool operator()(int percent);
  // The step is over: true when an Esc was typed during it (the caller then
  // puts back what the step changed); closes the box of its own. Called
  // before the step's result is drawn: every key typed from its return on
  // is kept for the prompt, in order.
  bool Finish();

 private:
  void Show(int percent);

  std::string label_;
  std::uint8_t row_;
  bool ownBox_;
  bool boxOpen_ = false;
  bool shown_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point shownAt_{};
  EscWatch watch_;
};
