// Drawing a print image as a PDF with cairo, the font found through
// fontconfig. Coordinates: the page's own, in points from its top-left
// corner (cairo's user space on a PDF surface); the image's position is a
// column (0-based, one font advance wide) and a row (0-based, 12 pt high)
// within the printable area.
//
// The font size is chosen so that the full-height box-drawing glyphs are at
// least one line pitch tall: vertical rules and frame corners of adjacent
// lines then touch, as they do on a line printer. Each glyph is placed at
// its own column, so text extracted from the PDF keeps the image's columns,
// and each is drawn with its Unicode text, so that the PDF's text layer
// reads as the bill does.
//
// A form page (one that a form feed starts or ends) is held until its end is
// known: when it has more lines than 6 lines per inch fit, but no more than
// a form's 66, its line pitch shrinks so that it fills one sheet (the font
// and the columns stay as they are); a longer one, and a page of a job
// without form feeds, is drawn at 6 lines per inch and goes on to the next
// sheet when full.
#include "platform/print/pdf_drawing.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/runtime/cp437.h"

namespace {

constexpr double LinePitch = 72.0 / 6;  // 6 lines per inch
constexpr double Margin = 36;           // half an inch above and below
constexpr int FormLines = 66;           // an 11-inch form at 6 lines per inch
constexpr const char* FontName = "DejaVu Sans Mono";
constexpr std::uint8_t CarriageReturn = 13, LineFeed = 10, FormFeed = 12, Delete = 127;

cairo_status_t WriteToSink(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<PdfSink*>(closure);
  return (*sink)(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// The monospaced font as fontconfig finds it; null (with error set) when
// what it offers is another family, since columns and glyphs would be wrong.
FcPattern* MatchFont(std::string& error) {
  FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(FontName));
  if (wanted == nullptr) {
    error = "fontconfig cannot parse the font name";
    return nullptr;
  }
  FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
  FcDefaultSubstitute(wanted);
  FcResult result;
  FcPattern* found = FcFontMatch(nullptr, wanted, &result);
  FcPatternDestroy(wanted);
  FcChar8* family = nullptr;
  if (found == nullptr || FcPatternGetString(found, FC_FAMILY, 0, &family) != FcResultMatch ||
      std::string(reinterpret_cast<const char*>(family)) != FontName) {
    if (found != nullptr) FcPatternDestroy(found);
    error = std::string("font \"") + FontName + "\" not found (fonts-dejavu-core)";
    return nullptr;
  }
  return found;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

// fontconfig (2.14) leaks a few hundred bytes while it parses its own
// configuration files, once a process, however FcFini is called afterwards.
// The library is built without frame pointers, so the leak checker's stacks
// end inside it and the leak can only be named by the library: what the
// drawing itself allocates is still checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// A leak passed over is no finding: the checker says nothing of it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

struct PdfDrawing::State {
  PageSize page;
  PdfSink sink;
  std::string error;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  cairo_font_face_t* face = nullptr;
  cairo_scaled_font_t* font = nullptr;

  double advance = 0;  // one column's width
  double ascent = 0;   // from a row's top to its baseline
  double left = 0;     // column 0's left edge
  int rowsPerPage = 1;     // at 6 lines per inch
  double pitch = LinePitch;  // the current page's
  int pageRows = 1;          // the current page's

  // The form page being held until its end: its bytes, its line feeds, and
  // whether anything follows the last of them; formPage once a form feed started it.
  std::string held;
  int heldLines = 0;
  bool heldTail = false;
  bool holding = true;
  bool formPage = false;

  // The glyph index and UTF-8 text of each byte, looked up once.
  std::array<unsigned long, 256> glyph{};
  std::array<std::string, 256> text;

  int column = 0, row = 0;
  bool pageUsed = false;  // something was printed or a line fed on this page
  int pages = 0;          // pages ended so far
  bool finished = false;

  // The current row's glyphs, drawn in one go when the row is left.
  std::vector<cairo_glyph_t> glyphs;
  std::vector<cairo_text_cluster_t> clusters;
  std::string utf8;

  bool Fail(std::string what) {
    if (error.empty()) error = std::move(what);
    return false;
  }

  bool CheckCairo() {
    cairo_status_t status = cr != nullptr ? cairo_status(cr) : cairo_surface_status(surface);
    if (status == CAIRO_STATUS_SUCCESS) return true;
    return Fail(std::string("cairo: ") + cairo_status_to_string(status));
  }

  bool Open() {
    FcPattern* pattern = MatchFont(error);
    if (pattern == nullptr) return false;
    face = cairo_ft_font_face_create_for_pattern(pattern);
    FcPatternDestroy(pattern);

    surface = cairo_pdf_surface_create_for_stream(WriteToSink, &sink, page.width, page.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return CheckCairo();
    cr = cairo_create(surface);
    cairo_set_font_face(cr, face);

    // Sized so that a full block (the tallest box-drawing glyph) spans one
    // line pitch with a hair to spare.
    cairo_set_font_size(cr, 1);
    cairo_text_extents_t block;
    cairo_text_extents(cr, "\u2588", &block);
    if (!CheckCairo() || block.height <= 0) return Fail("the font has no box-drawing glyphs");
    const double size = LinePitch * 1.01 / block.height;
    cairo_set_font_size(cr, size);
    cairo_set_source_rgb(cr, 0, 0, 0);
    font = cairo_get_scaled_font(cr);
    cairo_text_extents(cr, "\u2588", &block);
    cairo_font_extents_t metrics;
    cairo_font_extents(cr, &metrics);
    advance = metrics.max_x_advance;
    ascent = -block.y_bearing;
    // Centred, on a whole column, so that text read back from the PDF by
    // columns gives each line the same margin.
    // Centred across the page.
    left = std::max(0.0, (page.width - 79 * advance) / 2);
    rowsPerPage = std::max(1, static_cast<int>(std::floor((page.height - 2 * Margin) / LinePitch)));
    pageRows = rowsPerPage;

    for (int b = 32; b < 256; ++b) {
      if (b == Delete) continue;
      std::string& t = text[b];
      const char32_t cp = b == 255 ? U'\u00A0' : UnicodeFromCp437(static_cast<std::uint8_t>(b));
      AppendUtf8(t, cp);
      cairo_glyph_t* found = nullptr;
      int count = 0;
      if (cairo_scaled_font_text_to_glyphs(font, 0, 0, t.data(), static_cast<int>(t.size()), &found,
                                           &count, nullptr, nullptr,
                                           nullptr) != CAIRO_STATUS_SUCCESS ||
          count != 1) {
        if (found != nullptr) cairo_glyph_free(found);
        return Fail("the font cannot draw code page 437 byte " + std::to_string(b));
      }
      glyph[b] = found[0].index;
      cairo_glyph_free(found);
    }
    return CheckCairo();
  }

  void Close() {
    if (cr != nullptr) cairo_destroy(cr);
    cr = nullptr;
    if (surface != nullptr) cairo_surface_destroy(surface);
    surface = nullptr;
    if (face != nullptr) cairo_font_face_destroy(face);
    face = nullptr;
  }

  void FlushRow() {
    if (glyphs.empty()) return;
    cairo_show_text_glyphs(cr, utf8.data(), static_cast<int>(utf8.size()), glyphs.data(),
                           static_cast<int>(glyphs.size()), clusters.data(),
                           static_cast<int>(clusters.size()),
                           static_cast<cairo_text_cluster_flags_t>(0));
    glyphs.clear();
    clusters.clear();
    utf8.clear();
  }

  void EndPage() {
    FlushRow();
    cairo_show_page(cr);
    ++pages;
    pageUsed = false;
    row = 0;
  }

  // Draws the held page at the pitch that its length asks for, when the
  // page is a form page (else at 6 lines per inch), and stops holding.
  void Release(bool form) {
    const int rows = heldLines + (heldTail ? 1 : 0);
    pitch = LinePitch;
    pageRows = rowsPerPage;
    if (form && rows > rowsPerPage && rows <= FormLines) {
      pitch = (page.height - 2 * Margin) / rows;
      pageRows = rows;
    }
    holding = false;
    for (char c : held) Step(static_cast<std::uint8_t>(c));
    held.clear();
    heldLines = 0;
    heldTail = false;
  }

  // Takes the next byte: held while the page's length is not known, drawn otherwise.
  void Take(std::uint8_t b) {
    if (b == FormFeed) {
      if (holding) Release(true);
      Step(b);
      // The next page is a form page, held until its length is known.
      pitch = LinePitch;
      pageRows = rowsPerPage;
      holding = true;
      formPage = true;
      return;
    }
    if (!holding) {
      Step(b);
      return;
    }
    held.push_back(static_cast<char>(b));
    if (b == LineFeed) {
      ++heldLines;
      heldTail = false;
    } else if (b >= 32 && b != Delete) {
      heldTail = true;
    }
    // Longer than a form: drawn as it comes, breaking where a sheet is full.
    if (heldLines + (heldTail ? 1 : 0) > FormLines) Release(false);
  }

  void Put(std::uint8_t b) {
    if (row >= pageRows) EndPage();
    const std::string& t = text[b];
    glyphs.push_back(
        cairo_glyph_t{glyph[b], left + column * advance, Margin + row * pitch + ascent});
    clusters.push_back(cairo_text_cluster_t{static_cast<int>(t.size()), 1});
    utf8 += t;
    ++column;
    pageUsed = true;
  }

  void Step(std::uint8_t b) {
    switch (b) {
      case CarriageReturn:
        column = 0;
        return;
      case LineFeed:
        // A full page is ended only when more comes, so that a form feed
        // right after its last line ejects it once, not a blank sheet too.
        FlushRow();
        if (row >= pageRows) EndPage();
        ++row;
        pageUsed = true;
        return;
      case FormFeed:
        // A form feed before anything was printed would only eject a blank sheet.
        if (pageUsed || pages > 0) EndPage();
        row = 0;
        return;
      default:
        if (b < 32 || b == Delete) return;
        Put(b);
    }
  }
};

PdfDrawing::PdfDrawing(PageSize page, PdfSink sink) : state_(std::make_unique<State>()) {
  state_->page = page;
  state_->sink = std::move(sink);
  if (!state_->Open()) state_->Close();
}

PdfDrawing::~PdfDrawing() { state_->Close(); }

void ReleaseDrawingCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}

void PdfDrawing::SetTitle(const std::string& title) {
  if (state_->surface != nullptr && !title.empty())
    cairo_pdf_surface_set_metadata(state_->surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
}

bool PdfDrawing::Ok() const { return state_->error.empty(); }

const std::string& PdfDrawing::Error() const { return state_->error; }

void PdfDrawing::Feed(std::string_view bytes) {
  State& s = *state_;
  if (!Ok() || s.finished) return;
  for (char c : bytes) s.Take(static_cast<std::uint8_t>(c));
  s.CheckCairo();
}

bool PdfDrawing::FeedFrom(std::FILE* image) {
  char chunk[65536];
  std::size_t n;
  while (Ok() && (n = std::fread(chunk, 1, sizeof chunk, image)) > 0)
    Feed(std::string_view(chunk, n));
  return std::ferror(image) == 0;
}

bool PdfDrawing::Finish() {
  State& s = *state_;
  if (!Ok() || s.finished) return false;
  if (s.holding) s.Release(s.formPage);
  s.finished = true;
  if (s.pageUsed) s.EndPage();
  if (!s.CheckCairo()) return false;
  cairo_destroy(s.cr);
  s.cr = nullptr;
  cairo_surface_finish(s.surface);
  const bool written = s.CheckCairo();
  s.Close();
  return written;
}

int PdfDrawing::Pages() const { return state_->pages; }

double PdfDrawing::ColumnWidth() const { return state_->advance; }

double PdfDrawing::LeftEdge() const { return state_->left; }

std::string DrawPdf(std::string_view image, PageSize page, std::string& error, int* pages,
                    double* columnWidth) {
  std::string pdf;
  PdfDrawing drawing(page, [&pdf](const unsigned char* bytes, std::size_t length) {
    pdf.append(reinterpret_cast<const char*>(bytes), length);
    return true;
  });
  drawing.Feed(image);
  if (!drawing.Finish()) {
    error = drawing.Error();
    return {};
  }
  if (pages != nullptr) *pages = drawing.Pages();
  if (columnWidth != nullptr) *columnWidth = drawing.ColumnWidth();
  return pdf;
}
