// Dialog boxes shared by the file-name prompt and the bill view: the look of
// the boxes that ask for a text, and the small message box (window slot 4).
#pragma once

#include <cstdint>
#include <string_view>

#include "windows/windows.h"

// The look of the boxes that ask for a text (the file-name prompt, the Find
// box): 12 on blue in a double grey frame, footer (what Esc does there) on
// its left foot, for the interior (x1, y1)-(x2, y2).
WindowSettings AskingBox(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                         std::string_view footer = "ESC to EXIT");

// The message box's settings (screen columns 17..34, rows 12..16, 13 on
// black in a single frame) with the given footer.
WindowSettings MessageBox(std::string_view footer);
// The "... NOT FOUND" message box with text and footer (what Esc does there)
// on its foot, until Enter or Esc (LastKey tells which); the screen beneath comes back.
void ShowNotFoundBox(std::string_view text, std::string_view footer);
// The message box saying that the billing file fileName holds no bill, as
// the "File NOT FOUND" box says its words, until Enter or Esc (LastKey
// tells which), footer on its foot: at the prompt Esc there ends the program.
void ShowNoBillBox(std::string_view fileName, std::string_view footer = "ESC to EXIT");
