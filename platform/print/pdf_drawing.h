// A print image drawn as a PDF: what a line printer would put on paper,
// for printers that take page descriptions instead of text. The image is
// code page 437 bytes as the program prints them: lines ended by CR LF, a
// form feed starting a new page. Bytes in, PDF bytes out through a sink;
// nothing here touches a file, a printer or the print server.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// A page's size in PostScript points (1/72 in).
struct PageSize {
  double width = 612;   // Letter
  double height = 792;
};

// Takes the PDF's bytes as they are made; false stops the drawing.
using PdfSink = std::function<bool(const unsigned char* bytes, std::size_t length)>;

// Draws a print image in DejaVu Sans Mono at 6 lines per inch, columns as
// wide as the font's advance (79 columns fit Letter and A4), the lines
// centred across the page below a half-inch margin. A page that a form feed
// starts or ends and that holds up to 66 lines (a form) fills one sheet: its
// lines are drawn closer together where 6 lines per inch would not fit them.
class PdfDrawing {
 public:
  // Opens the drawing; Ok() tells whether the font and the PDF surface could be had.
  PdfDrawing(PageSize page, PdfSink sink);
  ~PdfDrawing();
  PdfDrawing(const PdfDrawing&) = delete;
  PdfDrawing& operator=(const PdfDrawing&) = delete;

  // Gives the document the title (UTF-8) in its information.
  void SetTitle(const std::string& title);

  // True while nothing has failed; Error() says what failed otherwise.
  bool Ok() const;
  const std::string& Error() const;

  // Draws the next bytes of the image: a printable byte as its glyph at the
  // current column, CR back to column 1, LF down one line (a full page goes
  // on to the next), a form feed to the top of a new page (none for a form
  // feed before anything was printed); other control bytes are left out.
  void Feed(std::string_view bytes);
  // Feeds everything left in image, to its end; false when it cannot be read.
  bool FeedFrom(std::FILE* image);
  // Ends the last page that holds anything and writes the PDF out; false on
  // failure. The number of pages it holds is Pages() afterwards.
  bool Finish();
  int Pages() const;

  // Where the image lies on the page, in points: one column's width, and
  // column 1's left edge (79 columns centred on the page).
  double ColumnWidth() const;
  double LeftEdge() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Frees what cairo and fontconfig keep for later drawings (fonts, caches),
// so that a program ending after its last drawing leaves nothing allocated.
// No drawing may be open.
void ReleaseDrawingCaches();

// The whole image drawn as one PDF in memory; empty with error set on
// failure. pages and columnWidth, when given, receive those of the drawing.
std::string DrawPdf(std::string_view image, PageSize page, std::string& error, int* pages = nullptr,
                    double* columnWidth = nullptr);
