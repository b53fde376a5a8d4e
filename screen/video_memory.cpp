// Video memory access: runs of cells between ordinary memory and screen
// memory, the whole screen with the console's cursor position, and the
// hardware cursor's shape. Cells are numbered 0..1999 in grid order (row by
// row from the top-left); a run is clipped at the grid's end so nothing is
// ever read or written outside it. On a terminal there is no retrace to wait
// for, so both adapters take the plain copy, one block per run; a run marks
// the rows it writes for the terminal's next update.
#include <cstddef>
#include <cstring>

#include "platform/terminal/console.h"
#include "screen/screen.h"

namespace {

// The number of cells of a run from cell `first` that lie inside the grid.
std::uint16_t CellsInGrid(std::uint16_t first, std::uint16_t count) {
  if (first >= ScreenCellCount) return 0;
  int room = ScreenCellCount - first;
  return static_cast<std::uint16_t>(count < room ? count : room);
}

}  // namespace

void InitScreen() { NoteVideoAdapter(); }

// A cell is laid out as screen memory holds it, so runs move as blocks.
static_assert(sizeof(ScreenCell) == 2 && offsetof(ScreenCell, Attr) == 1);

void CopyToScreen(const ScreenCell* source, std::uint16_t destCell, std::uint16_t count) {
  const std::uint16_t n = CellsInGrid(destCell, count);
  if (n == 0) return;
  std::memcpy(VideoCellsToWrite(destCell, n), source, 2 * std::size_t{n});
}

void CopyFromScreen(std::uint16_t sourceCell, ScreenCell* destination, std::uint16_t count) {
  const std::uint16_t n = CellsInGrid(sourceCell, count);
  if (n == 0) return;
  std::memcpy(destination, VideoMemoryToRead() + 2 * sourceCell, 2 * std::size_t{n});
}

void SaveScreen(ScreenImage& image) {
  CopyFromScreen(0, image.Cells, ScreenCellCount);
  image.CursorCol = CursorColumn();
  image.CursorRow = CursorRow();
}

void RestoreScreen(const ScreenImage& image) {
  CopyToScreen(image.Cells, 0, ScreenCellCount);
  PlaceCursor(image.CursorCol, image.CursorRow);
}

void HideCursor() { SetHiddenCursor(); }

void ShowNormalCursor() { SetUnderlineCursor(ColourAdapter); }
