// The list of the bills found in the folder's billing files: window slot 6,
// interior screen columns 3..77, rows 3..23, over the main window. Its first
// row says how far the search has got or how it ended, the second names the
// columns, rows 3 to 20 hold nine results of two rows each (the mark of the
// last pick, the file, the bill's number and its first line; under them the
// line that holds the text), and the last row names the keys. Drawing is in
// absolute screen positions (WriteAt): interior cell (c, r) is screen cell
// (c + 2, r + 2). The results are kept for the run, up to ResultsKept of
// them, so that the list can be brought back after a pick.
#include "review/results_list.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bills/bill_reader.h"
#include "bills/folder_find.h"
#include "dialogs/dialogs.h"
#include "input/input.h"
#include "platform/files/folder_files.h"
#include "platform/terminal/console.h"
#include "review/bill_view.h"
#include "screen/screen.h"
#include "windows/windows.h"

namespace {

using Clock = std::chrono::steady_clock;

// The most results the list keeps; a search that finds more stops there and says so.
constexpr std::size_t ResultsKept = 10'000;

// The interior, and where its parts stand (interior rows).
constexpr std::uint8_t Left = 3, Top = 3, Right = 77, Bottom = 23;
constexpr int Width = Right - Left + 1;  // 75
constexpr std::uint8_t StatusRow = 1, HeadingRow = 2, FirstResultRow = 3, KeysRow = 21;
constexpr int ResultsOnView = 9;  // two rows each: rows 3 to 20
// A result's first row: the mark in column 1, the file from column 2 and
// the number ending at column 19 (their widths), then the line.
constexpr int FileWidth = 12, NumberWidth = 6;
constexpr int LineColumn = 21, LineWidth = Width - LineColumn + 1;  // 55

// The list is redrawn this often while the search goes on.
constexpr auto RedrawEvery = std::chrono::milliseconds(100);

// The run's last search: its text, its results, how it ended, the last pick.
struct Search {
  bool made = false;
  std::string text;
  std::vector<FolderHit> results;
  FolderProgress progress;
  bool stopped = false, full = false;
  std::size_t picked = ~std::size_t{0};
  std::size_t chosen = 0, top = 0;  // the result the bar is on, the first on view
};
Search Last;

void Put(int column, int row, std::string_view text, std::uint8_t fg, std::uint8_t bg) {
  WriteAt(static_cast<std::uint8_t>(Left - 1 + column), static_cast<std::uint8_t>(Top - 1 + row),
          text, fg, bg);
}

// text cut or filled with blanks to width.
std::string Fitted(std::string text, int width) {
  text.resize(static_cast<std::size_t>(width), ' ');
  return text;
}

// The characters of a line that a view row shows, from its first that is
// not a blank.
std::string Shown(const std::string& columns) {
  std::string shown;
  for (char c : columns) {
    const auto b = static_cast<std::uint8_t>(c);
    if (ViewShows(b) && !(shown.empty() && b == ' ')) shown.push_back(c);
  }
  return shown;
}

// The line holding the text as its row shows it: from its start, or shifted
// so that the text (its letters in either case, as the search matches them) ends in view.
std::string ShownAround(const std::string& columns, std::string_view text) {
  std::string shown = Shown(columns);
  text = WithoutEndBlanks(text);
  const std::size_t at = FindFolded(shown, text);
  if (at != std::string_view::npos && at + text.size() > static_cast<std::size_t>(LineWidth))
    shown.erase(0, at + text.size() - static_cast<std::size_t>(LineWidth));
  return shown;
}

// An amount of bytes in the unit the total is told in.
std::string Amount(std::uint64_t bytes, std::uint64_t total) {
  if (total < (10ull << 20)) return std::to_string((bytes + 1023) / 1024) + " KB";
  return std::to_string(bytes >> 20) + " MB";
}

void DrawStatus(bool searching) {
  const FolderProgress& p = Last.progress;
  std::string status;
  if (searching) {
    status = "SEARCHING ...  file " + std::to_string(std::min(p.filesDone + 1, p.files)) + " of " +
             std::to_string(p.files) + ", " + Amount(p.bytesDone, p.bytes) + " of " +
             Amount(p.bytes, p.bytes);
  } else if (Last.full) {
    // The count is the list's size: said once.
    status = "The list is FULL: the first " + std::to_string(ResultsKept) +
             " found, the search stopped at file " +
             std::to_string(std::min(p.filesDone + 1, p.files)) + " of " +
             std::to_string(p.files);
    Put(1, StatusRow, Fitted(" " + status, Width), Colour::White, Colour::Blue);
    return;
  } else if (Last.stopped) {
    status = "STOPPED at file " + std::to_string(std::min(p.filesDone + 1, p.files)) + " of " +
             std::to_string(p.files);
  } else {
    status = std::to_string(p.files) + " billing files searched";
  }
  std::size_t bills = 0;
  for (const FolderHit& hit : Last.results) bills += hit.kind == FolderHit::Kind::Bill;
  status += ";  " + std::to_string(bills) + " found";
  Put(1, StatusRow, Fitted(" " + status, Width), Colour::White, Colour::Blue);
}

// Result k on view rows row and row + 1; the bar in black on light grey.
void DrawResult(std::size_t k, std::uint8_t row) {
  const bool bar = k == Last.chosen;
  const std::uint8_t fg = bar ? Colour::Black : Colour::LightCyan;
  const std::uint8_t bg = bar ? Colour::LightGrey : Colour::Blue;
  if (k >= Last.results.size()) {
    Put(1, row, Fitted("", Width), Colour::LightCyan, Colour::Blue);
    Put(1, row + 1, Fitted("", Width), Colour::LightCyan, Colour::Blue);
    return;
  }
  const FolderHit& hit = Last.results[k];
  std::string first(1, k == Last.picked ? '\x10' : ' ');
  // The number right-aligned in its column; a wider one takes the blanks
  // after the file's name, one kept, and pushes the line on.
  const std::string file = hit.base + ".BLL";
  const std::string number = hit.kind == FolderHit::Kind::Bill ? std::to_string(hit.bill) : "";
  const std::size_t width =
      std::max<std::size_t>(FileWidth + NumberWidth, file.size() + 1 + number.size());
  first += file + std::string(width - file.size() - number.size(), ' ') + number + " ";
  std::string second(static_cast<std::size_t>(LineColumn - 1), ' ');
  switch (hit.kind) {
    case FolderHit::Kind::Bill:
      first += Shown(hit.firstLine);
      second += ShownAround(hit.textLine, Last.text);
      break;
    case FolderHit::Kind::CannotRead:
      first += "cannot be read";
      break;
    case FolderHit::Kind::NoBill:
      first += "holds no bill";
      break;
  }
  Put(1, row, Fitted(first, Width), fg, bg);
  Put(1, row + 1, Fitted(second, Width), bar ? fg : Colour::Yellow, bg);
}

void DrawResults() {
  for (int r = 0; r < ResultsOnView; ++r)
    DrawResult(Last.top + static_cast<std::size_t>(r),
               static_cast<std::uint8_t>(FirstResultRow + 2 * r));
}

void DrawKeys(bool searching) {
  const std::string keys = searching ? "ESC to STOP"
                                     : "\x18\x19 PgUp PgDn Home End to MOVE   ENTER to OPEN   "
                                       "ESC to CLOSE";
  Put(1, KeysRow, Fitted(" " + keys, Width), Colour::LightMagenta, Colour::Blue);
}

void OpenList() {
  WindowSettings box = AskingBox(Left, Top, Right, Bottom, "");
  box.Title = " FOUND in the BILLING FILES of the FOLDER ";
  box.TitleAlign = AlignCentre;
  box.TitleColours = {Colour::White, Colour::Blue};
  DefineWindow(WindowTable[ResultsSlot], box);
  std::uint8_t status = 0;
  OpenWindow(ResultsSlot, status);
  Put(1, HeadingRow,
      Fitted(" FILE           BILL FIRST LINE, and under it the LINE with the TEXT", Width),
      Colour::Yellow, Colour::Blue);
}

// The bar moved to result k (within the results), the view following it.
void Choose(std::size_t k) {
  Last.chosen = k;
  if (Last.chosen < Last.top) Last.top = Last.chosen;
  if (Last.chosen >= Last.top + ResultsOnView) Last.top = Last.chosen + 1 - ResultsOnView;
}

// The list's keys until Enter on a bill or Esc; the window is open.
std::optional<FolderHit> RunList() {
  DrawStatus(false);
  DrawKeys(false);
  DrawResults();
  const std::size_t count = Last.results.size();
  for (;;) {
    std::uint8_t ch = 0;
    bool extended = false;
    KeyCode code = KeyNone;
    ReadKeyCode(ch, extended, code);
    const std::size_t last = count == 0 ? 0 : count - 1;
    switch (code) {
      case KeyEsc:
        return std::nullopt;
      case KeyEnter:
        if (Last.chosen < count && Last.results[Last.chosen].kind == FolderHit::Kind::Bill) {
          Last.picked = Last.chosen;
          return Last.results[Last.chosen];
        }
        continue;
      case KeyUp:
        Choose(Last.chosen > 0 ? Last.chosen - 1 : 0);
        break;
      case KeyDown:
        Choose(std::min(Last.chosen + 1, last));
        break;
      case KeyPgUp:
        Choose(Last.chosen > ResultsOnView ? Last.chosen - ResultsOnView : 0);
        break;
      case KeyPgDn:
        Choose(std::min(Last.chosen + ResultsOnView, last));
        break;
      case KeyHome:
        Choose(0);
        break;
      case KeyEnd:
        Choose(last);
        break;
      case KeyCtrlL:
        // As in every field: the whole screen sent again, after another program wrote over it.
        RedrawScreen();
        continue;
      default:
        continue;
    }
    DrawResults();
  }
}

}  // namespace

std::optional<FolderHit> SearchFolder(std::string_view text) {
  Last = Search{};
  Last.made = true;
  Last.text = text;
  std::vector<std::string> bases;
  // A folder that cannot be read has no billing file to search.
  if (BillingFilesIn("", bases).Failed()) bases.clear();
  OpenList();
  Last.progress.files = bases.size();
  DrawStatus(true);
  DrawKeys(true);
  DrawResults();
  {
    EscWatch watch;
    watch.DropOtherKeys();
    Clock::time_point drawnAt = Clock::now();
    bool changed = false;
    const bool finished = FindInFiles(
        bases, text,
        [&changed](const FolderHit& hit) {
          if (Last.results.size() < ResultsKept)
            Last.results.push_back(hit);
          else
            Last.full = true;
          changed = true;
        },
        [&](const FolderProgress& progress) {
          Last.progress = progress;
          if (watch.Pressed() || Last.full) return false;
          const Clock::time_point now = Clock::now();
          if (now - drawnAt >= RedrawEvery) {
            drawnAt = now;
            DrawStatus(true);
            if (changed) DrawResults();
            changed = false;
          }
          return true;
        });
    static_cast<void>(watch.Finish());
    Last.stopped = !finished && !Last.full;
  }
  std::optional<FolderHit> picked = RunList();
  CloseWindow();
  return picked;
}

std::optional<FolderHit> ShowResultsAgain() {
  if (!Last.made) return std::nullopt;
  if (Last.picked < Last.results.size()) Choose(Last.picked);
  OpenList();
  std::optional<FolderHit> picked = RunList();
  CloseWindow();
  return picked;
}

bool HasFolderResults() { return Last.made; }

std::string_view FolderResultsText() { return Last.text; }
