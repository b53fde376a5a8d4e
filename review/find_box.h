// The Find box, a command of the bill view and of the file-name prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "bills/bill_file.h"
#include "bills/folder_find.h"

// What the Find box came to: a bill of this file found (its first line
// holding the text), a result picked from the list of the folder's, or nothing.
struct FindResult {
  std::optional<std::int64_t> line;
  std::optional<FolderHit> picked;
};

// The Find box (window slot 5): asks for a text and, in this file, finds
// the next bill of bills that holds it (backwards: the nearest earlier one),
// round through the file to the current bill last, and makes it current,
// giving back its first line holding it, which the caller shows; Tab turns
// the box to every billing file of the folder, searched into the list of
// results (SearchFolder), and back. Nothing when "Text NOT FOUND" was shown,
// or Esc or an empty text changed nothing.
FindResult FindBill(BillFile& bills, bool backwards);
// The Find box over every billing file of the folder alone (no file open):
// the result picked from the list, or nothing (Esc, an empty text).
std::optional<FolderHit> FindInFolder();
// The text searched for last (empty before the first search).
std::string_view LastFindText();
