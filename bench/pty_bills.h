// The billing files of the pseudo-terminal benchmark and what each line of
// them shows. The bills are printed forms in code page 437: a double frame
// around the heading with the account line and an accented customer name
// and address, a single-framed table of items, a total; lines of up to 75
// characters, so that neither rebill's view nor a terminal of 80 columns
// cuts them. Every bill holds a line "ACCOUNT nnnnnnn REFERENCE ..." with
// its own number, the text the find steps search for. The same shape gives
// the same bytes on every machine.
//
// Each file is written twice: NAME.BLL in code page 437 for rebill, and
// NAME.TXT for less, the same bytes with every byte from 128 on as the
// UTF-8 of its glyph, so that both programs draw the same characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pty_bills {

// What a file holds: bills of minLines to maxLines lines, until `bills` of
// them (when not 0) or until about `bytes` have been written, then a last
// bill of one line, "END OF RUN".
struct Shape {
  std::string name;  // the base name, NAME.BLL and NAME.TXT
  int minLines = 20;
  int maxLines = 60;
  std::int64_t bills = 0;
  std::int64_t bytes = 0;
};

// The first lines of a file as generated: code page 437 bytes without CR LF,
// and the index of each bill's first line.
struct Model {
  std::vector<std::string> lines;
  std::vector<std::int64_t> billStarts;
  bool cut = false;  // the last bill goes on past the lines held
  // The index one past bill b's last line (b counted from 0); for a bill
  // that goes on past the lines held, a number beyond all of them.
  std::int64_t BillEnd(std::size_t b) const;
  // The index of the line of bill b that holds FindText(b).
  std::int64_t AccountLine(std::size_t b) const;
};

// The first `bills` bills of the file of that shape, but no more than
// maxLines lines.
Model ModelOf(const Shape& shape, std::int64_t bills, std::int64_t maxLines);

// Writes NAME.BLL and NAME.TXT into folder unless a stamp there says that
// files of this shape are already made; throws when a file cannot be written.
void MakeFiles(const Shape& shape, const std::string& folder);

// The 30 characters that a find step types for bill b (counted from 0):
// the start of its account line, which no other bill holds.
std::string FindText(std::size_t b);

// The line as the UTF-8 copy holds it: bytes below 128 as they are, the
// others as the UTF-8 of their code page 437 glyph.
std::string Utf8Of(const std::string& line);

}  // namespace pty_bills
