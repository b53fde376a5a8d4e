// A print image drawn as a PDF, read back with poppler's own tools: the
// pages that form feeds and full pages make, the text of each page (code
// page 437 as Unicode, columns kept), the paper size, and frame lines that
// join from one line to the next on the rendered page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/cp437.h"
#include "platform/print/pdf_drawing.h"

namespace {

// cairo's and fontconfig's caches are freed once all tests have drawn, as the
// print helper frees them, so that a leak check sees only real leaks.
class DrawingCaches : public ::testing::Environment {
  void TearDown() override { ReleaseDrawingCaches(); }
};
[[maybe_unused]] ::testing::Environment* const Caches =
    ::testing::AddGlobalTestEnvironment(new DrawingCaches);

const PageSize Letter{612, 792};
const PageSize A4{595.28, 841.89};

// A scratch file, removed at the end.
class Scratch {
 public:
  explicit Scratch(const std::string& suffix) {
    char pattern[] = "/tmp/rebill-pdf-XXXXXX";
    const int fd = mkstemp(pattern);
    close(fd);
    base_ = pattern;
    path_ = base_ + suffix;
    std::rename(base_.c_str(), path_.c_str());
  }
  ~Scratch() {
    std::remove(path_.c_str());
    std::remove((base_ + "-1.pgm").c_str());
  }
  const std::string& path() const { return path_; }
  const std::string& base() const { return base_; }

 private:
  std::string base_, path_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a command prints on stdout; fails the test when it fails.
std::string Output(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char chunk[4096];
  std::size_t n;
  while (pipe != nullptr && (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
    out.append(chunk, n);
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  EXPECT_EQ(status, 0) << command << " (poppler-utils: scripts/install-deps test)";
  return out;
}

struct Drawn {
  std::string pdf;
  int pages = 0;
  double column = 0;
};

Drawn Draw(const std::string& image, PageSize page = Letter) {
  Drawn d;
  std::string error;
  d.pdf = DrawPdf(image, page, error, &d.pages, &d.column);
  EXPECT_FALSE(d.pdf.empty()) << error;
  return d;
}

// Each page's text as pdftotext reads it by columns, its lines with the
// page margin taken off and trailing blanks dropped.
std::vector<std::vector<std::string>> PagesText(const Drawn& d, PageSize page = Letter) {
  Scratch file(".pdf");
  std::ofstream(file.path(), std::ios::binary) << d.pdf;
  std::ostringstream pitch;
  pitch << d.column;
  const std::string text =
      Output("pdftotext -layout -fixed " + pitch.str() + " " + file.path() + " -");
  // The lines are centred: their margin is the nearest whole column to pdftotext.
  const std::size_t margin =
      static_cast<std::size_t>(std::lround((page.width - 79 * d.column) / 2 / d.column));
  std::vector<std::vector<std::string>> pages(1);
  std::string line;
  for (char c : text) {
    if (c == '\f') {
      pages.emplace_back();
    } else if (c == '\n') {
      line.erase(0, std::min(margin, line.find_first_not_of(' ')));
      line.erase(line.find_last_not_of(' ') + 1);
      pages.back().push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (pages.back().empty()) pages.pop_back();  // after the last page's form feed
  for (auto& p : pages) {
    while (!p.empty() && p.back().empty()) p.pop_back();
  }
  return pages;
}

std::string Utf8(const std::string& cp437) {
  std::string out;
  for (char c : cp437) AppendUtf8(out, UnicodeFromCp437(static_cast<std::uint8_t>(c)));
  return out;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string image;
  for (const std::string& l : lines) image += l + "\r\n";
  return image;
}

TEST(PdfDrawingTest, PagesFollowFormFeedsAndFullPages) {
  const std::string line = "x\r\n";
  std::string page60, page61;
  for (int i = 0; i < 60; ++i) page60 += line;  // a Letter page holds 60 lines
  page61 = page60 + line;
  const struct {
    const char* what;
    std::string image;
    int pages;
  } cases[] = {
      {"one line", line, 1},
      {"a form feed at the very start ejects nothing", "\f" + line, 1},
      {"a form feed between lines", line + "\f" + line, 2},
      {"two form feeds leave a blank page", line + "\f\f" + line, 3},
      {"a form feed at the end ejects nothing more", line + "\f", 1},
      {"a full page", page60, 1},
      {"one line more than a page", page61, 2},
      {"a form feed right after a full page", page60 + "\f" + line, 2},
      {"a page of blank lines", Lines({"   ", ""}), 1},
  };
  for (const auto& c : cases) {
    Drawn d = Draw(c.image);
    EXPECT_EQ(d.pages, c.pages) << c.what;
    EXPECT_EQ(PagesText(d).size(), static_cast<std::size_t>(c.pages)) << c.what;
  }
}

// Form pages of a billing run, numbered lines each, as a job of three pages:
// a form of up to 66 lines fills one sheet of either paper, a longer one
// breaks as a full sheet does, and a job without form feeds keeps 6 lines
// per inch.
TEST(PdfDrawingTest, FormPageOfUpTo66LinesFillsOneSheet) {
  const auto page = [](int lines, int from) {
    std::vector<std::string> numbered;
    for (int i = 0; i < lines; ++i) numbered.push_back("line " + std::to_string(from + i));
    return numbered;
  };
  const struct {
    const char* what;
    int lines;        // of each of three pages
    bool formFeeds;   // the pages start with a form feed
    int letterSheets, a4Sheets;
  } cases[] = {
      {"66-line forms", 66, true, 3, 3},
      {"70-line pages", 70, true, 6, 6},
      {"40-line forms", 40, true, 3, 3},
      {"66 lines a page without form feeds", 66, false, 4, 4},
  };
  for (const auto& c : cases) {
    for (PageSize size : {Letter, A4}) {
      SCOPED_TRACE(std::string(c.what) + (size.width == Letter.width ? " on Letter" : " on A4"));
      std::string image;
      std::vector<std::string> all;
      for (int p = 0; p < 3; ++p) {
        const std::vector<std::string> lines = page(c.lines, p * c.lines + 1);
        image += (c.formFeeds ? "\f" : "") + Lines(lines);
        all.insert(all.end(), lines.begin(), lines.end());
      }
      const Drawn d = Draw(image, size);
      const int sheets = size.width == Letter.width ? c.letterSheets : c.a4Sheets;
      EXPECT_EQ(d.pages, sheets);
      const auto pages = PagesText(d, size);
      ASSERT_EQ(pages.size(), static_cast<std::size_t>(sheets));
      // Every line once, in order, each sheet's lines its own.
      std::vector<std::string> read;
      for (const auto& p : pages) read.insert(read.end(), p.begin(), p.end());
      EXPECT_EQ(read, all);
      if (c.lines <= 66 && c.formFeeds) {
        for (int p = 0; p < 3; ++p) EXPECT_EQ(pages[p], page(c.lines, p * c.lines + 1));
      }
    }
  }
}

TEST(PdfDrawingTest, EachPageReadsAsItsLinesInUnicode) {
  // A framed bill: single and double box lines, accented names, a rule of 79.
  const std::vector<std::string> first = {
      "\xc9\xcd\xcd\xcd\xcd\xbb  Caf\x82 D\x82lice",
      "\xba BILL \xba  Ra\xa3l Pe\xa4\x61, S\x9brensen",
      "\xc8\xcd\xcd\xcd\xcd\xbc",
      "",
      "\xda\xc4\xc4\xc2\xc4\xc4\xbf    Total  \x9c 12.50",
      "\xb3  \xb3  \xb3    \xe1\xe6\xf8 \xfd \xae\xaf",
      "\xc0\xc4\xc4\xc1\xc4\xc4\xd9",
      std::string(79, '\xc4'),
  };
  const std::vector<std::string> second = {"\xb3 Page two \xb3", "  end"};
  Drawn d = Draw(Lines(first) + "\f" + Lines(second));
  ASSERT_EQ(d.pages, 2);
  const auto pages = PagesText(d);
  ASSERT_EQ(pages.size(), 2u);
  std::vector<std::string> want;
  for (const auto& l : first) want.push_back(Utf8(l));
  EXPECT_EQ(pages[0], want);
  want.clear();
  for (const auto& l : second) want.push_back(Utf8(l));
  EXPECT_EQ(pages[1], want);
}

TEST(PdfDrawingTest, ControlCharactersAreLeftOut) {
  Drawn d = Draw("a\x01" "b\x1b" "c\x7f" "d\r\n");
  const auto pages = PagesText(d);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], std::vector<std::string>{"abcd"});
}

TEST(PdfDrawingTest, PageHasTheMediaSizeAndTheLinesFitIt) {
  for (PageSize page : {Letter, A4}) {
    Drawn d = Draw(Lines({std::string(79, 'W')}), page);
    Scratch file(".pdf");
    std::ofstream(file.path(), std::ios::binary) << d.pdf;
    const std::string info = Output("pdfinfo " + file.path());
    double width = 0, height = 0;
    const std::size_t at = info.find("Page size:");
    ASSERT_NE(at, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &width, &height), 2) << info;
    EXPECT_NEAR(width, page.width, 0.01);
    EXPECT_NEAR(height, page.height, 0.01);
    EXPECT_LT(79 * d.column, page.width - 72) << "79 columns leave a margin on each side";
    EXPECT_EQ(PagesText(d, page)[0], std::vector<std::string>{std::string(79, 'W')});
    // The line is centred: as much paper left of it as right.
    const std::string box = Output("pdftotext -bbox " + file.path() + " -");
    double xMin = 0, xMax = 0;
    const std::size_t word = box.find("<word xMin=");
    ASSERT_NE(word, std::string::npos) << box;
    ASSERT_EQ(std::sscanf(box.c_str() + word, "<word xMin=\"%lf\" yMin=\"%*f\" xMax=\"%lf\"",
                          &xMin, &xMax),
              2)
        << box;
    EXPECT_NEAR(xMin, page.width - xMax, 0.5);
  }
}

// The longest unbroken dark run down any pixel column of the image's first
// page, rendered at dpi.
int LongestVerticalRun(const Drawn& d, int dpi) {
  Scratch file(".pdf");
  std::ofstream(file.path(), std::ios::binary) << d.pdf;
  Output("pdftoppm -gray -r " + std::to_string(dpi) + " " + file.path() + " " + file.base());
  const std::string pgm = ReadAll(file.base() + "-1.pgm");
  // Binary PGM: "P5 width height 255" then one byte a pixel.
  std::istringstream header(pgm);
  std::string magic;
  int width = 0, height = 0, max = 0;
  header >> magic >> width >> height >> max;
  const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
  if (magic != "P5" || pgm.size() != start + static_cast<std::size_t>(width) * height) {
    ADD_FAILURE() << "not a PGM image";
    return 0;
  }
  int longest = 0;
  for (int x = 0; x < width; ++x) {
    int run = 0;
    for (int y = 0; y < height; ++y) {
      run = static_cast<unsigned char>(pgm[start + y * width + x]) < 128 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return longest;
}

TEST(PdfDrawingTest, VerticalFrameLinesJoinFromLineToLine) {
  const int dpi = 300, row = 12 * dpi / 72;
  for (const char* rule : {"\xb3", "\xba", "\xc3", "\xcc"}) {
    Drawn d = Draw(Lines({rule, rule, rule, rule, rule}));
    // Five lines' rules as one: a gap between lines would cut it to one line's height.
    EXPECT_GE(LongestVerticalRun(d, dpi), 5 * row - 2)
        << "byte " << static_cast<int>(static_cast<std::uint8_t>(*rule));
  }
}

}  // namespace
