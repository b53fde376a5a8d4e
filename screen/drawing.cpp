// Drawing primitives: text, lines and frames at absolute screen positions
// (column 1..80, row 1..25), written straight into screen memory through
// CopyToScreen. Each primitive tests its own arguments and draws nothing
// when they are out of range; the console's window, cursor and colours are
// never consulted or changed.
#include <array>

#include "screen/screen.h"

namespace {

struct FrameChars {
  std::uint8_t horizontal, vertical, topLeft, topRight, bottomLeft, bottomRight;
};
constexpr FrameChars SingleLine{196, 179, 218, 191, 192, 217};
constexpr FrameChars DoubleLine{205, 186, 201, 187, 200, 188};

// Positions arrive as int sums (column + i - 1 ...); one past 255 must not
// wrap around to a small column, so the range is tested before narrowing.
void WriteChar(int column, int row, std::uint8_t ch, std::uint8_t fg, std::uint8_t bg) {
  if (column > ScreenColumns || row > ScreenRows) return;
  const char text[1] = {static_cast<char>(ch)};
  WriteAt(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row),
          std::string_view(text, 1), fg, bg);
}

void DrawFrame(const FrameChars& c, std::uint8_t x1, std::uint8_t y1, std::uint8_t x2,
               std::uint8_t y2, std::uint8_t fg, std::uint8_t bg) {
  const int width = x2 - x1;  // signed differences
  const int height = y2 - y1;
  if (x1 < 1 || x2 > ScreenColumns || y1 < 1 || y2 > ScreenRows || width < 2 || height < 2) return;
  DrawHorizontalLine(x1 + 1, y1, static_cast<std::uint8_t>(width - 1), c.horizontal, fg, bg);
  DrawHorizontalLine(x1 + 1, y2, static_cast<std::uint8_t>(width - 1), c.horizontal, fg, bg);
  DrawVerticalLine(x1, y1 + 1, static_cast<std::uint8_t>(height - 1), c.vertical, fg, bg);
  DrawVerticalLine(x2, y1 + 1, static_cast<std::uint8_t>(height - 1), c.vertical, fg, bg);
  WriteChar(x1, y1, c.topLeft, fg, bg);
  WriteChar(x2, y1, c.topRight, fg, bg);
  WriteChar(x1, y2, c.bottomLeft, fg, bg);
  WriteChar(x2, y2, c.bottomRight, fg, bg);
  FillFrameInterior(x1, y1, x2, y2, fg, bg);
}

}  // namespace

void WriteAt(std::uint8_t column, std::uint8_t row, std::string_view text, std::uint8_t fg,
             std::uint8_t bg) {
  if (text.empty() || column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return;
  const std::uint8_t attr = MakeAttribute(fg, bg);
  std::array<ScreenCell, 256> cells;
  const std::size_t n = text.size() < cells.size() ? text.size() : cells.size();
  for (std::size_t i = 0; i < n; ++i) cells[i] = {static_cast<std::uint8_t>(text[i]), attr};
  // CopyToScreen drops whatever would run past the grid's last cell.
  CopyToScreen(cells.data(), static_cast<std::uint16_t>((row - 1) * ScreenColumns + (column - 1)),
               static_cast<std::uint16_t>(n));
}

void DrawHorizontalLine(std::uint8_t column, std::uint8_t row, std::uint8_t count, std::uint8_t ch,
                        std::uint8_t fg, std::uint8_t bg) {
  for (int i = 1; i <= count; ++i) WriteChar(column + i - 1, row, ch, fg, bg);
}

void DrawVerticalLine(std::uint8_t column, std::uint8_t row, std::uint8_t count, std::uint8_t ch,
                      std::uint8_t fg, std::uint8_t bg) {
  if (count == 0 || column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return;
  int n = count;
  if (row + n - 1 > ScreenRows) n = ScreenRows + 1 - row;
  for (int i = 1; i <= n; ++i) WriteChar(column, row + i - 1, ch, fg, bg);
}

void FillFrameInterior(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                       std::uint8_t fg, std::uint8_t bg) {
  const int width = x2 - x1 - 1;
  if (width < 1 || y2 - y1 < 2) return;
  static const std::string_view Blanks(
      "                                                                                ");  // 80
  const std::string_view spaces = Blanks.substr(0, static_cast<std::size_t>(width));
  for (int row = y1 + 1; row <= y2 - 1; ++row)
    WriteAt(x1 + 1, static_cast<std::uint8_t>(row), spaces, fg, bg);
}

void DrawSingleFrame(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                     std::uint8_t fg, std::uint8_t bg) {
  DrawFrame(SingleLine, x1, y1, x2, y2, fg, bg);
}

void DrawDoubleFrame(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                     std::uint8_t fg, std::uint8_t bg) {
  DrawFrame(DoubleLine, x1, y1, x2, y2, fg, bg);
}
