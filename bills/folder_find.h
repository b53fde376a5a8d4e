// The search of several billing files, one after another, for the bills
// that hold a text, as F3 finds them in one file: the screen's search of
// every billing file of a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One result: a bill that holds the text, or a file that could not be searched.
struct FolderHit {
  // How the file came out: a bill found in it, or the file not searched.
  enum class Kind { Bill, CannotRead, NoBill };
  Kind kind = Kind::Bill;
  std::string base;       // the file's base name, as given
  std::int64_t bill = 0;  // Bill: its number, counted from the file's first bill (1)
  std::int64_t line = 0;  // Bill: the buffer line that holds the text (its first such)
  std::string firstLine;  // Bill: the bill's first line, columns 1 to 80 as BufferLine gives them
  std::string textLine;   // Bill: the line that holds the text, the same way
};

// How far a search of several files has got: files done of all, bytes
// searched of all the files' bytes (taken when the search starts).
struct FolderProgress {
  std::size_t filesDone = 0, files = 0;
  std::uint64_t bytesDone = 0, bytes = 0;
};

// Searches the billing files named by bases (as BillFile::SetBaseName takes
// them), in that order, each from its first bill to its end, for the bills
// with a line that holds text as F3 matches it, handing each to found as it
// is found; a file that does not open, holds no bill or fails to read on the
// way (after its bills found before) goes to found as such, and the rest are
// searched. A save into a file's NAME.DBL that a crash cut short is undone
// before the file is read. progress is called before every block; false from
// it stops the search. False when stopped.
bool FindInFiles(const std::vector<std::string>& bases, std::string_view text,
                 const std::function<void(const FolderHit&)>& found,
                 const std::function<bool(const FolderProgress&)>& progress = {});
