// The bill view, end to end: after every key that shows a bill (Enter, PgDn,
// Down, Up, PgUp, F3, Shift-F3, Home, End) each of the 17 rows from screen
// row 4 shows exactly its line of the current bill as it is printed (frames
// and accented letters too, cut at the window's edge) or is blank past the
// bill's end; scrolling stops at the bill's end and start; a bill far into a
// long file shows like the first; the end of the file ends the run without
// a message; and Esc at the prompt leaves without the command.
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/app_fixture.h"

namespace app {
namespace {

const std::string Trailer = std::string{Nul} + "   END OF RUN";

// "   <id> <text>": a bill line as printed, with its three-column margin.
std::string BillLine(const std::string& id, const std::string& text = "line") {
  return "   " + id + " " + text;
}

class BillViewTest : public AppTest {
 protected:
  // Screen row of view row r (1..17).
  static int Row(int r) { return BillFirstRow + r - 1; }
};

constexpr int ViewRows = 17;
constexpr char Box = static_cast<char>(196), Corner = static_cast<char>(218),
               Shade = static_cast<char>(178);

// Window columns 1..77 of a view row (screen columns 2..78) showing a bill
// line as it is printed: its characters 32..126 and 128..255, from its first
// column in window column 1, cut at column 77, blank after.
std::string RowOf(const std::string& line) {
  std::string shown;
  for (char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 32 && b <= 126) || b >= 128) shown += c;
  }
  std::string row = shown.substr(0, 77);
  row.resize(77, ' ');
  return row;
}

// Bill lines with a three-column margin.
std::string L(const std::string& text) { return "   " + text; }

// Five bills: A of 5 lines with accented names and a frame, B of a single
// line, C of 21 lines where long and short lines alternate (so that a row
// left standing shows), D of 17 lines, E of 3; all begin with a NUL marker
// line, and a NUL trailer ends the file.
struct Bills {
  std::vector<std::vector<std::string>> bills;
  std::vector<std::string> trailer{Trailer};

  Bills() {
    bills.push_back({Marker(L("ACCOUNT 15-187046-3  S\x9Brensen Bakery")),
                     L(Corner + Repeat(Box, 40) + static_cast<char>(191)),
                     L(static_cast<char>(179) + std::string(" Caf\x82 D\x82lice, R\x82") +
                       "al Pe\xA4"
                       "a"),
                     L("Standing charge" + Repeat('.', 57) + "21.82"),  // 80 columns
                     L("Total\tdue\x7f 42.00\x01")});
    bills.push_back({Marker(L("ACCOUNT 15-187047-1  ONE LINE ONLY"))});
    std::vector<std::string> c{Marker(L("ACCOUNT 15-187048-9  LONG BILL"))};
    for (int k = 2; k <= 21; ++k) {
      const std::string id = "C" + std::string(k < 10 ? "0" : "") + std::to_string(k);
      if (k == 20) {
        c.push_back(L(id + " omega only here"));
      } else if (k == 6) {
        c.push_back("  x");  // nothing left once its margin is dropped
      } else if (k % 2 == 0) {
        c.push_back(L(id + " " + Repeat(Shade, 73)));  // 80 columns of frame characters
      } else {
        c.push_back(L(id + " short"));
      }
    }
    bills.push_back(c);
    std::vector<std::string> d{Marker(L("ACCOUNT 15-187049-7  SEVENTEEN"))};
    for (int k = 2; k <= 17; ++k)
      d.push_back(L("D" + std::string(k < 10 ? "0" : "") + std::to_string(k) + " Instalment " +
                    std::to_string(k) + " of 17"));
    bills.push_back(d);
    bills.push_back({Marker(L("ACCOUNT 15-187050-2  LAST")), L("E02 late fee"), L("E03 12.00")});
  }

  std::string Bytes() const {
    std::vector<std::string> all;
    for (const auto& bill : bills) all.insert(all.end(), bill.begin(), bill.end());
    all.insert(all.end(), trailer.begin(), trailer.end());
    return Lines(all);
  }

  // The 17 rows with bill b's line top (1-based) on the first.
  std::vector<std::string> View(std::size_t b, int top) const {
    std::vector<std::string> rows;
    for (int r = 0; r < ViewRows; ++r) {
      const std::size_t k = static_cast<std::size_t>(top - 1 + r);
      rows.push_back(k < bills[b].size() ? RowOf(bills[b][k]) : RowOf(""));
    }
    return rows;
  }
};

// True when the 17 view rows (window columns 1..77) show rows.
bool ShowsRows(const Session& s, const std::vector<std::string>& rows) {
  for (int r = 1; r <= ViewRows; ++r)
    if (s.Text(BillFirstRow + r - 1, 2, 78) != rows[static_cast<std::size_t>(r - 1)]) return false;
  return true;
}

// One step: what is sent, the bill and top line shown after it, and the
// text a find shows highlighted (black on light grey) until the next key.
struct ViewStep {
  std::string name;
  std::function<void()> keys;
  std::size_t bill;
  int top;
  std::string found = "";
};

TEST_F(BillViewTest, EveryRowShowsItsBillLineAsPrintedAfterEveryKey) {
  const Bills file;
  WriteFile("ROWS.BLL", file.Bytes());
  ASSERT_NO_FATAL_FAILURE(Start());

  auto press = [this](Key key) { return [this, key] { S().Press(key); }; };
  // F3 or Shift-F3, the field cleared, text typed, Enter.
  auto find = [this](const std::string& opener, const std::string& text) {
    return [=, this] {
      S().SendBytes(opener);
      ASSERT_TRUE(S().WaitForText(19, 10, "FIND TEXT: ")) << Screen(S());
      for (int i = 0; i < 30; ++i) S().Press(Key::Delete);
      S().Type(text);
      ASSERT_TRUE(S().WaitForText(30, 10, text)) << Screen(S());
      S().Press(Key::Enter);
    };
  };
  const std::string F3 = "\x1bOR", ShiftF3 = "\x1b[1;2R";
  const std::vector<ViewStep> steps{
      {"open", [this] { S().Type("rows"); S().Press(Key::Enter); }, 0, 1},
      {"Down on a short bill", press(Key::Down), 0, 1},
      {"Enter to the one-line bill", press(Key::Enter), 1, 1},
      {"PgDn to the long bill", press(Key::PgDn), 2, 1},
      {"Down", press(Key::Down), 2, 2},
      {"Down", press(Key::Down), 2, 3},
      {"Down", press(Key::Down), 2, 4},
      {"Down, past the last line", press(Key::Down), 2, 5},
      {"Down at the limit", press(Key::Down), 2, 5},
      {"Up", press(Key::Up), 2, 4},
      {"PgUp", press(Key::PgUp), 1, 1},
      {"F3 to a later bill", find(F3, "instalment 9"), 3, 1, "Instalment 9"},
      {"Shift-F3 to an earlier bill", find(ShiftF3, "bakery"), 0, 1, "Bakery"},
      {"F3 to a later bill's first line holding the text", find(F3, "short"), 2, 3, "short"},
      // Backwards from the long bill: no other bill holds the text, the current one does.
      {"Shift-F3 twice: the last text, backwards", [&, this] {
         S().SendBytes(ShiftF3);
         ASSERT_TRUE(S().WaitForText(30, 10, "short")) << Screen(S());
         S().SendBytes(ShiftF3);
       }, 2, 3, "short"},
      {"F3 finds a text only the current bill holds", find(F3, "omega"), 2, 5, "omega"},
      {"Home", press(Key::Home), 0, 1},
      {"Home on the first bill", press(Key::Home), 0, 1},
      {"End", press(Key::End), 4, 1},
      {"End on the last bill", press(Key::End), 4, 1},
      {"PgUp to the bill of 17 lines", press(Key::PgUp), 3, 1},
      {"Down on a bill that fills the view", press(Key::Down), 3, 1},
      {"F1, then Esc", [this] {
         S().Press(Key::F1);
         ASSERT_TRUE(S().WaitForText(13, 2, "File: ROWS.BLL")) << Screen(S());
         S().Press(Key::Esc);
       }, 3, 1},
  };
  for (const ViewStep& step : steps) {
    ASSERT_NO_FATAL_FAILURE(step.keys()) << step.name;
    const std::vector<std::string> rows = file.View(step.bill, step.top);
    const bool shown = S().WaitFor([&](const Session& s) {
      return ShowsRows(s, rows) && ShowsBill(s, {}) && s.Text(10, 19, 29) != "FIND TEXT: ";
    });
    ASSERT_TRUE(shown) << step.name << Screen(S());
    // Every cell in the view's colours but the text found, highlighted.
    std::string highlighted;
    for (int r = 1; r <= ViewRows; ++r)
      for (int c = 2; c <= 78; ++c) {
        const Cell cell = S().At(c, Row(r));
        if (cell.fg == 0 && cell.bg == 7)
          highlighted += static_cast<char>(cell.ch);
        else
          EXPECT_TRUE(cell.fg == 11 && cell.bg == 6) << step.name << " row " << r << " column " << c;
      }
    EXPECT_EQ(highlighted, step.found) << step.name;
  }
  // Enter on the last bill ends the run.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"ACCOUNT 15-187050-2  LAST"}));
  S().Press(Key::Enter);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_EQ(Stderr(), "");
}

// The help box's rows (screen columns 13..67, rows 2..23) with the figures
// of where one is and the printer P uses.
std::vector<std::string> HelpRows(const std::string& where, const std::string& printer) {
  return {"File: MANY.BLL",
          where,
          "Printer: " + printer,
          "P         print the bill",
          "S         save the bill, then the next bill",
          std::string(1, DownArrow) + "         scroll down a line",
          std::string(1, UpArrow) + "         scroll up a line",
          "ENTER     the next bill (after P: the same)",
          "PgDn      the next bill",
          "PgUp      the bill before",
          "Home      the first bill",
          "End       the last bill",
          "F3        find a text, onwards",
          "Shift-F3  find a text, backwards",
          "F5        the list of bills found in the folder",
          "\x1A         shift the view right",
          "\x1B         shift the view left",
          "F2        go to bill number ...",
          "F4        choose the printer",
          "F1        this help",
          "Ctrl-L    redraw the screen",
          "ESC       leave the program"};
}

TEST_F(BillViewTest, HelpBoxTellsEveryKeyAndWhereTheOperatorIs) {
  // 3000 bills, bill k of k % 30 + 1 lines, "needle" in bill 17 only.
  std::vector<std::string> lines;
  for (int k = 1; k <= 3000; ++k) {
    lines.push_back(Marker(L("BILL " + std::to_string(k))));
    for (int n = 2; n <= k % 30 + 1; ++n)
      lines.push_back(
          L(std::to_string(k) + "." + std::to_string(n) + (k == 17 && n == 3 ? " needle" : "")));
  }
  lines.push_back(Trailer);
  WriteFile("MANY.BLL", Lines(lines));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("many", {"BILL 1", "1.2"}));

  auto expectHelp = [this](const std::string& where) {
    S().Press(Key::F1);
    const std::vector<std::string> rows = HelpRows(where, "the printer command (REBILL_PRINTER)");
    ASSERT_TRUE(S().WaitFor([&](const Session& s) {
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (e2e::Trimmed(s.Text(2 + static_cast<int>(i), 13, 67)) != rows[i]) return false;
      return s.At(10, 1).ch == 201 && s.At(70, 24).ch == 188 &&
             s.Text(24, 12, 27) == "ANY KEY to CLOSE";
    })) << where << Screen(S());
    EXPECT_TRUE(RowColours(S(), 2, 13, 26, 15, 1));
    EXPECT_TRUE(RowColours(S(), 6, 13, 36, 14, 1));
    // Any key closes it, and is not taken as a command.
    S().Type("s");
  };
  ASSERT_NO_FATAL_FAILURE(expectHelp("Bill 1 of 3000, lines 1-2 of 2"));
  ASSERT_TRUE(WaitForBill({"BILL 1", "1.2"})) << Screen(S());
  EXPECT_FALSE(Exists("MANY.DBL"));

  // End: the last bill (3000 % 30 + 1 = 1 line).
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::End, {"BILL 3000", Repeat(' ', 20)}));
  ASSERT_NO_FATAL_FAILURE(expectHelp("Bill 3000 of 3000, lines 1-1 of 1"));
  ASSERT_TRUE(WaitForBill({"BILL 3000"})) << Screen(S());
  // Back to bill 2999 (30 lines), scrolled down three lines.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgUp, {"BILL 2999"}));
  for (int i = 0; i < 3; ++i) S().Press(Key::Down);
  ASSERT_TRUE(WaitForBill({"2999.4"})) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(expectHelp("Bill 2999 of 3000, lines 4-20 of 30"));
  ASSERT_TRUE(WaitForBill({"2999.4"})) << Screen(S());

  // Shift-F3 from near the end: the nearest earlier bill holding it, far back.
  S().SendBytes("\x1b[1;2R");
  ASSERT_TRUE(S().WaitForText(19, 10, "FIND TEXT: ")) << Screen(S());
  S().Type("NEEDLE");
  ASSERT_TRUE(S().WaitForText(30, 10, "NEEDLE")) << Screen(S());
  S().Press(Key::Enter);
  // Its line on view: bill 17 has 18 lines, so the view starts one line down.
  ASSERT_TRUE(WaitForBill({"17.2", "17.3 needle"})) << Screen(S());
  ASSERT_NO_FATAL_FAILURE(expectHelp("Bill 17 of 3000, lines 2-18 of 18"));
  ASSERT_TRUE(WaitForBill({"17.2"})) << Screen(S());
  // Home: the first bill; Enter goes on from there.
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Home, {"BILL 1", "1.2"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Enter, {"BILL 2", "2.2", "2.3"}));
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_EQ(Stderr(), "");
}

// Every cell's glyph and colours, and the cursor: what the operator sees.
std::string Picture(const Session& s) {
  std::string picture;
  for (int row = 1; row <= s.Rows(); ++row)
    for (int column = 1; column <= s.Columns(); ++column) {
      const Cell c = s.At(column, row);
      picture += static_cast<char>(c.ch);
      picture += static_cast<char>(c.fg + 1);
      picture += static_cast<char>(c.bg + 1);
    }
  const harness::CursorState cursor = s.Cursor();
  return picture + std::to_string(cursor.column) + "," + std::to_string(cursor.row) + "," +
         std::to_string(cursor.visible) + "," + std::to_string(cursor.shape);
}

TEST_F(BillViewTest, CtrlLRedrawsWhatAnotherProgramWroteOver) {
  const Bills file;
  WriteFile("ROWS.BLL", file.Bytes());
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Type("rows");
  S().Press(Key::Enter);
  S().Press(Key::PgDn);
  S().Press(Key::PgDn);
  S().Press(Key::Down);
  const std::vector<std::string> rows = file.View(2, 2);
  ASSERT_TRUE(S().WaitFor([&rows](const Session& s) { return ShowsRows(s, rows); })) << Screen(S());
  const std::string before = Picture(S());

  // Another program clears the screen, writes in colour, narrows the scroll
  // region and hides the cursor.
  S().WriteAside("\x1b[2J\x1b[5;5H\x1b[41mwall message\x1b[0m\x1b[6;9r\x1b[?25l");
  ASSERT_TRUE(S().WaitForText(5, 5, "wall message")) << Screen(S());
  S().SendBytes("\x0c");
  ASSERT_TRUE(S().WaitFor([&before](const Session& s) { return Picture(s) == before; }))
      << Screen(S());

  // The command field is still open, and the terminal's scroll region is the
  // program's again: Down scrolls the whole view.
  S().Press(Key::Down);
  const std::vector<std::string> next = file.View(2, 3);
  ASSERT_TRUE(S().WaitFor([&next](const Session& s) { return ShowsRows(s, next); })) << Screen(S());
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_EQ(Stderr(), "");
}

TEST_F(BillViewTest, TheFirstPageShowsAccentsAndFramesAndCutsAtTheWindowsEdge) {
  const Bills file;
  WriteFile("ROWS.BLL", file.Bytes());
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("rows", {"ACCOUNT 15-187046-3  S\x9Brensen Bakery"}));
  EXPECT_EQ(S().Text(Row(2), 5, 46), Corner + Repeat(Box, 40) + static_cast<char>(191));
  EXPECT_EQ(S().Text(Row(3), 5, 28), static_cast<char>(179) +
                                         std::string(" Caf\x82 D\x82lice, R\x82") +
                                         "al Pe\xA4"
                                         "a");
  // 80 columns: the last three fall beyond the window, are not shown on the
  // next row, and the frame beside the row says so.
  EXPECT_EQ(S().Text(Row(4), 5, 79),
            "Standing charge" + Repeat('.', 57) + "21" + static_cast<char>(16));
  EXPECT_EQ(S().Text(Row(5), 2, 18), "   Totaldue 42.00");
  EXPECT_EQ(S().Text(Row(6), 2, 78), Repeat(' ', 77));
  // Rows past the bill's five lines: the next bill's first line is not shown.
  EXPECT_EQ(S().Output().find("ONE LINE ONLY"), std::string::npos);
  S().Press(Key::Esc);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
}

TEST_F(BillViewTest, BillFarIntoALongFileShowsLikeTheFirst) {
  // Bill A of 420 lines, then bill B: bill B starts at line 421.
  std::vector<std::string> lines{Marker(BillLine("A001", "HEAD"))};
  for (int k = 2; k <= 420; ++k)
    lines.push_back(BillLine("A" + std::to_string(1000 + k).substr(1)));
  lines.push_back(Marker(BillLine("B01", "HEAD")));
  lines.push_back(BillLine("B02"));
  lines.push_back(BillLine("B03"));
  lines.push_back(Trailer);
  WriteFile("LONG.BLL", Lines(lines));

  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("long", {"A001 HEAD", "A002 line", "", "", "", "", "", "", "",
                                             "", "", "", "", "", "", "", "A017 line"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::Down, {"A002 line", "", "", "", "", "", "", "", "", "",
                                                   "", "", "", "", "", "", "A018 line"}));
  ASSERT_NO_FATAL_FAILURE(PressAndWait(Key::PgDn, {"B01 HEAD", "B02 line", "B03 line"}));
  // Below the bill's last line nothing: neither the file's last line nor bill A's rows.
  for (int r = 4; r <= 17; ++r) EXPECT_EQ(S().Text(Row(r), 2, 78), Repeat(' ', 77)) << "row " << r;
  ASSERT_NO_FATAL_FAILURE(Command("s"));
  ASSERT_TRUE(S().WaitForText(20, BoxFirstRow, "Record Saved")) << Screen(S());
  S().Press(Key::Enter);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S()) << Stderr();
  EXPECT_EQ(ReadFile("LONG.DBL"),
            Out(BillLine("B01", "HEAD")) + Out(BillLine("B02")) + Out(BillLine("B03")));
}

struct EmptyCase {
  const char* label;
  std::string bytes;
};

class EmptyFileTest : public AppTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyFileTest, EndsRightAfterThePromptWithoutABill) {
  WriteFile("EMPTY.BLL", GetParam().bytes);
  ASSERT_NO_FATAL_FAILURE(Start());
  S().Type("empty");
  ASSERT_TRUE(S().WaitForText(NameFieldColumn, PromptLabelRow, "empty"));
  S().Press(Key::Enter);
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_EQ(S().Output().find("NOT FOUND"), std::string::npos);
  EXPECT_EQ(Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, EmptyFileTest,
                         ::testing::Values(EmptyCase{"Empty", ""},
                                           EmptyCase{"EndMarkFirst", "\x1a   A01 line\r\n"}),
                         [](const ::testing::TestParamInfo<EmptyCase>& tested) {
                           return std::string(tested.param.label);
                         });

TEST_F(BillViewTest, EscAtTheCommandPromptEndsWithoutCarryingOutTheCommand) {
  WriteFile("ESC.BLL", Lines({Marker(BillLine("A01", "HEAD")), BillLine("A02"), Trailer}));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenBills("esc", {"A01 HEAD", "A02 line"}));
  ASSERT_NO_FATAL_FAILURE(Command("s", Key::Esc));
  EXPECT_EQ(S().WaitForExit(), 0) << Screen(S());
  EXPECT_FALSE(Exists("ESC.DBL"));
  EXPECT_FALSE(S().AltScreen());
}

}  // namespace
}  // namespace app
