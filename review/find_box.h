// The Find box, a command of the bill view.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "bills/bill_file.h"

// The Find box (window slot 5): asks for a text and finds the next bill of
// bills that holds it (backwards: the nearest earlier one), round through
// the file to the current bill last, and makes it current; gives back its
// first line holding it, which the caller shows. Nothing when "Text NOT
// FOUND" was shown, or Esc or an empty text changed nothing.
std::optional<std::int64_t> FindBill(BillFile& bills, bool backwards);
// The text searched for last (empty before the first search).
std::string_view LastFindText();