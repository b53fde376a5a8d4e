// The list of the bills found in every billing file of the folder, in its
// own window (slot 6): filled as the search goes, then gone through with the
// arrows, and a result picked with Enter.
#pragma once

#include <optional>
#include <string_view>

#include "bills/folder_find.h"

// Searches every billing file of the current folder for text (F3's rule),
// the list showing each result as it is found and how far the search has
// got (files and bytes); Esc stops the search, the results so far kept. Then
// runs the list: the result picked with Enter, or nothing for Esc.
std::optional<FolderHit> SearchFolder(std::string_view text);
// Brings the last search's list back, the last pick marked and chosen; the
// result picked, or nothing (Esc, or no search made yet: nothing shown).
std::optional<FolderHit> ShowResultsAgain();
// True once a search of the folder has been made in this run.
bool HasFolderResults();
// The text of the last search of the folder, which its results hold (empty before one).
std::string_view FolderResultsText();
