// The command-line runs: one pass through each billing file, bill by bill,
// in file order, the files one after another, each with a billing file and
// reader of its own made and ended in turn (the same reader, and so the same
// bills, as on the screen; one reader's memory, whatever the number of
// files). Standard output, the PDF file and the printer are the run's, across
// its files; each file saves into its own save file. Each bill is tested
// against the selection (--bill ranges, --find texts) and then listed, its
// number written, shown, printed, saved or drawn into the PDF file (all
// chosen bills in one file, through the print helper). Showing, printing,
// saving and drawing all go through the bill writer (bills/bill_writer.h)
// that "P" and "S" use, each to its own sink with its own once flag,
// straight from the reader's lines: printing and saving give the same bytes
// as the screen's, and nothing is written anywhere on the way. Bills are
// numbered from 1 in each file's order; lines and columns are the reader's buffer
// lines and columns 1 to 80. Output goes to stdout in UTF-8, errors to
// stderr; nothing here touches a terminal.
#include "batch/script_run.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bills/bill_file.h"
#include "bills/bill_sinks.h"
#include "bills/bill_writer.h"
#include "platform/runtime/cp437.h"
#include "platform/runtime/message_text.h"
#include "platform/runtime/runtime.h"
#include "platform/files/folder_files.h"
#include "platform/files/text_file.h"

namespace {

// The UTF-8 text as code page 437 bytes; false when it is not UTF-8 or has a
// character that code page 437 lacks.
bool Cp437FromUtf8(std::string_view text, std::string& bytes) {
  bytes.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    std::size_t length = 1;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      c = lead & 0x1F, length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      c = lead & 0x0F, length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      c = lead & 0x07, length = 4;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    std::uint8_t byte = 0;
    if (c < 0x80) {
      byte = static_cast<std::uint8_t>(c);
    } else if (!Cp437FromUnicode(c, byte)) {
      return false;
    }
    bytes.push_back(static_cast<char>(byte));
    i += length;
  }
  return true;
}

// A byte of a bill as UTF-8: its code page 437 glyph.
void AppendGlyph(std::string& out, std::uint8_t byte) {
  if (byte < 0x80 && byte >= 32 && byte != 127) {
    out.push_back(static_cast<char>(byte));
  } else {
    AppendUtf8(out, UnicodeFromCp437(byte));
  }
}

// Bit i for column i + 1 of a buffer line: which columns are control
// characters (0 to 31, 127), which are above 127 (their glyphs take more
// than one byte), which are blanks.
struct ColumnKinds {
  unsigned __int128 control = 0, high = 0, blank = 0;
};

ColumnKinds KindsOf(const std::uint8_t* columns) {
  ColumnKinds kinds;
  for (int i = 0; i < PageColumns; i += 16) {
    unsigned control = 0, high = 0, blank = 0;
#if defined(__SSE2__)
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + i));
    high = static_cast<unsigned>(_mm_movemask_epi8(x));
    // Signed, bytes above 127 are below 32 as well.
    control = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                  _mm_cmplt_epi8(x, _mm_set1_epi8(32)), _mm_cmpeq_epi8(x, _mm_set1_epi8(127))))) &
              ~high;
    blank = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(' '))));
#else
    for (int k = 0; k < 16; ++k) {
      const std::uint8_t c = columns[i + k];
      control |= static_cast<unsigned>(c < 32 || c == 127) << k;
      high |= static_cast<unsigned>(c >= 128) << k;
      blank |= static_cast<unsigned>(c == ' ') << k;
    }
#endif
    kinds.control |= static_cast<unsigned __int128>(control) << i;
    kinds.high |= static_cast<unsigned __int128>(high) << i;
    kinds.blank |= static_cast<unsigned __int128>(blank) << i;
  }
  return kinds;
}

// Appends the list's text of a buffer line to out: its columns without NULs
// and control characters, in UTF-8, without the blanks that end it. Only the
// columns up to the last that is neither blank nor a control character
// count; runs of plain characters among them go out as they are.
void AppendListText(std::string& out, const std::uint8_t* columns) {
  const ColumnKinds kinds = KindsOf(columns);
  const unsigned __int128 kept =
      ~(kinds.control | kinds.blank) & ((static_cast<unsigned __int128>(1) << PageColumns) - 1);
  if (kept == 0) return;
  const int last = 127 - (static_cast<std::uint64_t>(kept >> 64) != 0
                              ? __builtin_clzll(static_cast<std::uint64_t>(kept >> 64))
                              : 64 + __builtin_clzll(static_cast<std::uint64_t>(kept)));
  unsigned __int128 special =
      (kinds.control | kinds.high) & ((static_cast<unsigned __int128>(1) << (last + 1)) - 1);
  int from = 0;
  while (special != 0) {
    const auto low = static_cast<std::uint64_t>(special);
    const int at = low != 0 ? __builtin_ctzll(low)
                            : 64 + __builtin_ctzll(static_cast<std::uint64_t>(special >> 64));
    out.append(reinterpret_cast<const char*>(columns + from), static_cast<std::size_t>(at - from));
    if (columns[at] >= 128) AppendGlyph(out, columns[at]);
    from = at + 1;
    special &= special - 1;
  }
  out.append(reinterpret_cast<const char*>(columns + from),
             static_cast<std::size_t>(last + 1 - from));
}

// Appends a number's decimal digits to out.
template <typename Number>
void AppendNumber(std::string& out, Number number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

bool InRanges(const std::vector<BillRange>& ranges, std::int64_t bill) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [bill](const BillRange& r) { return bill >= r.first && bill <= r.last; });
}

}  // namespace

bool IsScriptRequest(const ScriptRequest& request) {
  return request.list || request.find || !request.bills.empty() || request.show || request.print ||
         request.save || !request.pdf.empty();
}

namespace {

// The run itself. failure is the exit status that a failure thrown now
// (ProgramExit) ends the run with: a read of the billing file's unless an
// output's own result says otherwise.
int RunRequest(const ScriptRequest& request, int& failure) {
  std::vector<std::string> texts;
  for (const std::string& given : request.texts) {
    std::string bytes;
    if (!Cp437FromUtf8(given, bytes)) {
      std::fprintf(stderr, "rebill: '%s': not a text that a bill can hold (code page 437)\n",
                   EscapedText(given).c_str());
      return ScriptStatus::UsageError;
    }
    texts.push_back(bytes);
  }
  // Signals end the run as on the screen: a print child is ended first,
  // and the run's own files are deleted.
  InstallSignalHandlers();

  std::int64_t lastWanted = 0;  // with --bill alone, no bill after this one is wanted
  if (!request.find) {
    for (const BillRange& r : request.bills) lastWanted = std::max(lastWanted, r.last);
  }
  const bool numbersOnly =
      !request.list && !request.show && !request.print && !request.save && request.pdf.empty();

  // Each destination has its once flag: its first line of the run goes
  // without form feeds. Standard output, the PDF file and the printer are
  // the run's, across its files; each file has its own save file.
  StandardOutputSink out;
  ShownTextSink shown(out);
  BillWriter showWriter(shown);
  bool shownOnce = false;
  // However the run ends, the bills shown so far go out (before out ends).
  struct FlushAtEnd {
    BillWriter& writer;
    ~FlushAtEnd() { static_cast<void>(writer.Flush()); }
  } showFlushed{showWriter};
  std::unique_ptr<PdfSink> pdf;
  std::unique_ptr<BillWriter> pdfWriter;
  if (!request.pdf.empty()) {
    pdf = std::make_unique<PdfSink>(request.pdf, request.paper);
    pdfWriter = std::make_unique<BillWriter>(*pdf);
  }
  bool drawnOnce = false;
  // Drawn alone, the bills go to the drawing in blocks; beside another
  // action each bill goes at once, so that a failure of the drawing ends the
  // run where it always did, before the next bill's actions.
  const bool drawnAlone = !request.list && !request.show && !request.print && !request.save;
  // --printer names the queue; without it, the print server's default.
  const PrintDestination printer{request.printer};
  bool printedOnce = false;
  // An output's failure ends the run with that output's status; the
  // billing file's lines are read as they are written, and a failure of
  // that read, thrown from within, stays a read's.
  auto checkOutput = [&failure](int status, const IoResult& result) {
    if (!result.Failed()) return;
    failure = status;
    IoCheck(result);
  };
  std::int64_t selected = 0;
  std::string line;
  // A line on stderr about one of the files comes after the results of the
  // files before it, wherever both streams go.
  auto fileReport = [&](const std::string& text) {
    if (!showWriter.Flush().Failed()) static_cast<void>(out.Finish());
    std::fprintf(stderr, "rebill: %s\n", text.c_str());
  };

  // One billing file of the run, NAME.BLL of base, with a billing file and
  // reader of its own that go before the next file's.
  auto runFile = [&](const std::string& base) {
    BillFile bills;
    BillReader& reader = bills.Reader();
    bills.SetBaseName(base);
    // A save that a crash cut short is undone first, whatever the run does,
    // as when the file is opened on the screen.
    bills.RollBackUnfinishedSave();
    // A file of one line holds no bill, and neither does an empty one, which
    // HoldsNoBill leaves before its first line: nothing is listed, shown,
    // printed, saved or drawn, and no file is made.
    if (HoldsNoBill(bills) || reader.AtFirstLine) {
      fileReport("no bill in " + EscapedText(bills.BillingName().view()));
      return;
    }
    bills.Start();
    // Several files: each result line names its file first.
    const std::string fileField =
        request.named ? EscapedText(bills.BillingName().view()) + '\t' : std::string();
    bool savedOnce = false;

    // What is done with each bill chosen (number `bill`, the reader's current one).
    // The list's line of bill number `bill`: the text of its first line's columns, its line
    // count and its first line's offset.
    auto listBill = [&](std::int64_t bill, const std::uint8_t* columns, std::int64_t lines,
                        std::uint64_t offset) {
      line = fileField;
      AppendNumber(line, bill);
      line += '\t';
      AppendListText(line, columns);
      line += '\t';
      AppendNumber(line, lines);
      line += '\t';
      AppendNumber(line, offset);
      line += '\n';
      static_cast<void>(out.Write(line));  // a failure stays in out, as below
    };
    auto act = [&](std::int64_t bill) {
      ++selected;
      if (request.list) {
        // The columns last: they are valid until the reader's next call.
        const std::int64_t lines = reader.BillEnd() - reader.BillFirst();
        const std::uint64_t offset = reader.BillOffset();
        listBill(bill, reader.FirstLineColumns(), lines, offset);
      } else if (numbersOnly) {
        line = fileField;
        AppendNumber(line, bill);
        line += '\n';
        static_cast<void>(out.Write(line));
      }
      // A failure of standard output stays in out, which writes nothing more
      // then: the run ends after this bill (out.Failed()), with its report.
      const LineWalk lines = CurrentBillLines(reader);
      if (request.show) {
        IoResult shownResult = showWriter.Add(lines, shownOnce);
        // Listed too: each bill's text goes out before the next bill's line.
        if (!shownResult.Failed() && request.list) shownResult = showWriter.Flush();
      }
      if (pdf) {
        checkOutput(ScriptStatus::PrintFailed, pdfWriter->Add(lines, drawnOnce));
        if (!drawnAlone) checkOutput(ScriptStatus::PrintFailed, pdfWriter->Flush());
      }
      if (request.print) {
        const PrintJobInfo job{
            PrintJobTitle(bills.BillingName().view(), bill, reader.FirstLineColumns()),
            request.copies};
        // A job left queued for a stopped or busy printer is printed as far as the run goes.
        const IoResult printed = PrintBillLines(lines, printedOnce, printer, job);
        if (printed.number != PrintLeftQueued) checkOutput(ScriptStatus::PrintFailed, printed);
      }
      if (request.save) {
        // As "S" saves, but waiting for a save file that another program holds.
        SaveSink save(bills.SaveName().view(), LockWait);
        checkOutput(ScriptStatus::WriteFailed, save.Open());
        checkOutput(ScriptStatus::WriteFailed, WriteBill(save, lines, savedOnce));
        checkOutput(ScriptStatus::WriteFailed, save.Finish());
      }
      // The first result appears at once; the rest goes out in blocks.
      if (selected == 1 && !showWriter.Flush().Failed()) static_cast<void>(out.Finish());
    };
    // Makes the next bill current; false at the file's end.
    auto readNext = [&reader] {
      const bool atEnd = reader.AtEnd();
      IoCheck(IoResultOf(reader.BillingFile));
      if (atEnd) return false;
      reader.ReadingBill = true;
      reader.ReadNextBill();
      return true;
    };

    if (request.find) {
      // One search through the file finds each next bill holding a text, and
      // counts the bills it passes; the bills chosen by number are only those
      // found among them.
      std::int64_t lastChosen = std::numeric_limits<std::int64_t>::max();
      if (!request.bills.empty()) {
        lastChosen = 0;
        for (const BillRange& r : request.bills) lastChosen = std::max(lastChosen, r.last);
      }
      std::int64_t bill = 1;
      std::int64_t passed = 0;
      for (bool fromFirst = readNext();
           !out.Failed() && reader.FindBillOnward(texts, fromFirst, passed); fromFirst = false) {
        bill += passed;
        if (bill > lastChosen) break;
        if (request.bills.empty() || InRanges(request.bills, bill)) act(bill);
      }
    } else {
      std::int64_t bill = 1;
      if (request.list && !request.show && !request.print && !request.save && !pdf) {
        // A list alone: the bills that end at a marker line go by in one pass
        // through the file; the last, which runs to the file's end, as below.
        const auto listed = [&](const std::uint8_t* columns, std::int64_t lines,
                                std::uint64_t offset) {
          if (out.Failed() || (lastWanted != 0 && bill > lastWanted)) return false;
          if (request.bills.empty() || InRanges(request.bills, bill)) {
            ++selected;
            listBill(bill, columns, lines, offset);
            if (selected == 1) static_cast<void>(out.Finish());
          }
          ++bill;
          return true;
        };
        reader.ListBillsOnward(listed);
      }
      for (; !out.Failed(); ++bill) {
        if ((lastWanted != 0 && bill > lastWanted) || !readNext()) break;
        if (!request.bills.empty() && !InRanges(request.bills, bill)) continue;
        act(bill);
      }
    }
  };

  // With several files, one that cannot be read is reported and the others
  // are run; the run's status is then a read's, as grep's is after an
  // unreadable file. A failure of an output ends the run at once.
  bool readFailed = false;
  auto runChecked = [&](const std::string& base) {
    try {
      runFile(base);
    } catch (const ProgramExit& exit) {
      if (!request.named || exit.ending != ProgramExit::Ending::Report ||
          failure != ScriptStatus::ReadFailed)
        throw;
      fileReport(exit.report);
      readFailed = true;
    }
  };
  // While one file is run, the system reads the next one's first pages in
  // (a file that cannot be opened is reported by its own run).
  for (std::size_t f = 0; f < request.files.size(); ++f) {
    const ScriptOperand& file = request.files[f];
    if (out.Failed()) break;
    if (!file.folder) {
      if (f + 1 < request.files.size() && !request.files[f + 1].folder)
        StartReadingBillingFile(request.files[f + 1].name);
      runChecked(file.name);
      continue;
    }
    std::vector<std::string> bases;
    if (const IoResult listed = BillingFilesIn(file.name, bases); listed.Failed()) {
      fileReport(IoReport(listed));
      readFailed = true;
      continue;
    }
    if (bases.empty()) fileReport("no billing file in " + EscapedText(file.name));
    for (std::size_t k = 0; k < bases.size(); ++k) {
      if (out.Failed()) break;
      if (k + 1 < bases.size()) StartReadingBillingFile(bases[k + 1]);
      runChecked(bases[k]);
    }
  }
  if (pdf && !out.Failed()) {
    checkOutput(ScriptStatus::PrintFailed, pdfWriter->Flush());
    checkOutput(ScriptStatus::PrintFailed, pdf->Finish());
  }
  if (!showWriter.Flush().Failed()) static_cast<void>(out.Finish());
  if (out.Failed()) {
    const std::string report =
        std::string("rebill: standard output: ") + std::strerror(out.Error());
    // Its reader gone, the run ends as grep's does: by SIGPIPE, or where
    // SIGPIPE was ignored from the start, with the report.
    if (out.Error() == EPIPE)
      throw ProgramExit{ScriptStatus::WriteFailed, report, ProgramExit::Ending::ClosedPipe};
    std::fprintf(stderr, "%s\n", report.c_str());
    return ScriptStatus::WriteFailed;
  }
  if (readFailed) return ScriptStatus::ReadFailed;
  return selected > 0 ? ScriptStatus::Chosen : ScriptStatus::NoneChosen;
}

}  // namespace

int RunScript(const ScriptRequest& request) {
  int failure = ScriptStatus::ReadFailed;
  try {
    return RunRequest(request, failure);
  } catch (ProgramExit& exit) {
    // The screen's report, as one of this program's lines on stderr.
    if (exit.ending == ProgramExit::Ending::Report) {
      exit.code = failure;
      exit.report = "rebill: " + exit.report;
    }
    throw;
  }
}
