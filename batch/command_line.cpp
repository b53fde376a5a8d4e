// The command line, read before anything else runs. Options by getopt_long's
// rules: -h/--help and -V/--version print on stdout and exit 0 (4 when it
// cannot be written); "--" ends the options; an unknown option is named as
// getopt names it, followed by the usage line, exit 2. One operand at most
// for the screen (a second is a usage error: it is named, then the usage
// line); a run without the screen takes several. Every line on
// stderr starts with "rebill: ", and the arguments it quotes have their
// control bytes escaped (platform/runtime/message_text.h):
// - a folder (DIR, DIR/): the run starts in it, at the file-name prompt;
// - a path DIR/NAME or DIR/NAME.BLL: the run starts in DIR, and NAME is the
//   prompt's first answer; NAME must be a billing file's base name;
// - anything else, a plain NAME: the prompt's first answer, exactly as if
//   typed there and ended with Enter.
// A folder that cannot be entered, or a path's NAME that is no base name, is
// one line on stderr and exit 2, all before the terminal is taken; a run in
// DIR is as if started there (the listing, NAME.DBL and the listing file
// are DIR's).
// The command options (--list, --find, --find-from, --bill, --show, --print,
// --printer, --copies, --save, --pdf, --paper) ask for a run without the screen: they need
// operands, and each usage error among them is one line on stderr and exit 2.
// One operand NAME or DIR/NAME is run as the screen would open it, in DIR;
// several, or a folder among them (DIR or DIR/: all its billing files), are
// run from the current folder, each NAME as DIR/NAME.BLL, the results named
// by file. Names and texts are the arguments' bytes; a --pdf FILE is made
// absolute before the folder changes.
#include "batch/command_line.h"

#include <getopt.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/files/dos_names.h"
#include "platform/files/text_lines.h"
#include "platform/runtime/message_text.h"

namespace {

constexpr int GoOn = -1;
constexpr int UsageError = ScriptStatus::UsageError;

constexpr const char* Usage =
    "rebill: usage: rebill [NAME | DIR | DIR/NAME]  (also: rebill --help, rebill --version)\n";

constexpr const char* Help =
    "usage: rebill [NAME | DIR | DIR/NAME]\n"
    "Looks through the bills of the billing file NAME.BLL, prints them again or\n"
    "saves them to NAME.DBL. NAME is taken as if typed at the file-name prompt;\n"
    "without it the program asks for the name, and Enter alone there lists the\n"
    "billing files. With DIR it works in that folder, as if started there:\n"
    "DIR/NAME (or DIR/NAME.BLL) opens NAME there, a base name of up to 8\n"
    "characters, and DIR alone starts at the prompt.\n"
    "\n"
    "Without the screen, for scripts: rebill OPTION... FILE... where each FILE is\n"
    "NAME or DIR/NAME, or DIR for all its billing files (in name order); the\n"
    "files in the order given, bills in file order. With several files or a DIR,\n"
    "each line of --list and --find starts with the billing file's name and a tab.\n"
    "  --list         one line per bill: number, first line, line count, byte offset\n"
    "  --find TEXT    the bills holding TEXT as F3 finds it (repeatable); their\n"
    "                 numbers, or the bills the actions below act on\n"
    "  --find-from FILE  the same for each line of FILE\n"
    "  --bill N[-M]   bill N (to M) only (repeatable)\n"
    "  --show         each bill's print image in UTF-8 on stdout\n"
    "  --print        each bill printed as P prints it\n"
    "  --printer QUEUE  --print to the print server's queue QUEUE, not its default\n"
    "  --copies N     --print N copies of each bill\n"
    "  --save         each bill appended to its own file's NAME.DBL as S saves it\n"
    "  --pdf FILE     all the bills of all files drawn into one PDF file, a page\n"
    "                 per form feed\n"
    "  --paper a4|letter  the --pdf paper, not the system's (PAPERSIZE, /etc/papersize)\n"
    "  Exit 0 when a bill was selected, 1 when none (or the file holds no bill),\n"
    "  2 for a usage error, 3 when a billing file or DIR cannot be read (the other\n"
    "  files are still run), 4 when a save or standard output fails, 5 when a\n"
    "  print or the PDF file fails.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --             end the options: what follows is the name\n"
    "\n"
    "Environment: REBILL_PRINTER, REBILL_PRINT_FORMAT, LPDEST, PRINTER (where\n"
    "printed bills go), NO_COLOR, ESCDELAY. See rebill(1).\n";

constexpr const char* Version =
    "rebill " REBILL_VERSION "\n"
    "Copyright (c) " REBILL_COPYRIGHT "\n"
    "License: MIT (Expat) <https://spdx.org/licenses/MIT.html>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

constexpr int BaseNameLength = 8;
// The longest name of a billing file or save file that a run opens.
constexpr std::size_t BillingNameLimit = 255;
// The most copies of a job that a print server is asked for.
constexpr int MaxCopies = 9999;

// The long options without a letter.
enum CommandOption {
  OptList = 256,
  OptFind,
  OptFindFrom,
  OptBill,
  OptShow,
  OptPrint,
  OptPrinter,
  OptSave,
  OptPdf,
  OptCopies,
  OptPaper
};

const option LongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"list", no_argument, nullptr, OptList},
    {"find", required_argument, nullptr, OptFind},
    {"find-from", required_argument, nullptr, OptFindFrom},
    {"bill", required_argument, nullptr, OptBill},
    {"show", no_argument, nullptr, OptShow},
    {"print", no_argument, nullptr, OptPrint},
    {"printer", required_argument, nullptr, OptPrinter},
    {"save", no_argument, nullptr, OptSave},
    {"pdf", required_argument, nullptr, OptPdf},
    {"copies", required_argument, nullptr, OptCopies},
    {"paper", required_argument, nullptr, OptPaper},
    {nullptr, 0, nullptr, 0},
};

// A usage error's line on stderr, "rebill: " before it; the exit code.
int UsageFailure(const char* line) {
  std::fprintf(stderr, "rebill: %s\n", line);
  return UsageError;
}

// The line for an argument that names no billing file by its base name.
void ReportNotABillingFileName(const std::string& argument) {
  std::fprintf(stderr,
               "rebill: '%s': not a billing file name (a base name of 1 to %d characters, "
               "no blank, full stop or backslash, .BLL or nothing after it)\n",
               EscapedText(argument).c_str(), BaseNameLength);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last component of a path without a ".BLL" ending in any casing.
std::string_view WithoutBillingExtension(std::string_view name) {
  constexpr std::string_view Extension = ".BLL";
  if (name.size() >= Extension.size() &&
      UpperAscii(name.substr(name.size() - Extension.size())) == Extension) {
    name.remove_suffix(Extension.size());
  }
  return name;
}

// True for a billing file's base name as a path names it: 1 to 8
// characters, none of them a blank, a full stop, a backslash (a folder
// separator at the prompt) or a control character, so that typed at the
// prompt it opens exactly NAME.BLL.
bool IsBaseName(std::string_view name) {
  if (name.empty() || name.size() > BaseNameLength) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127 || c == ' ' || c == '.' || c == '\\') return false;
  }
  return true;
}

// Reads the operand into line; false after a line on stderr.
bool ReadOperand(const std::string& operand, CommandLine& line) {
  if (IsFolder(operand)) {
    line.folder = operand;
    return true;
  }
  const std::size_t slash = operand.rfind('/');
  if (slash == std::string::npos) {
    line.nameGiven = true;
    line.name = operand;
    return true;
  }
  if (slash + 1 == operand.size()) {
    line.folder = operand;  // DIR/ that is no folder: entering it says why
    return true;
  }
  line.folder = slash == 0 ? std::string("/") : operand.substr(0, slash);
  const std::string_view base =
      WithoutBillingExtension(std::string_view(operand).substr(slash + 1));
  if (!IsBaseName(base)) {
    ReportNotABillingFileName(operand);
    return false;
  }
  line.nameGiven = true;
  line.name = std::string(base);
  return true;
}

// Makes folder the current one, as if the program had been started there;
// false after a line on stderr.
bool EnterFolder(const std::string& folder) {
  if (chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "rebill: cannot enter the folder '%s': %s\n", EscapedText(folder).c_str(),
                 std::strerror(errno));
    return false;
  }
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) != nullptr) setenv("PWD", here, 1);
  return true;
}

// A folder operand without the slashes that end it ("/" stays "/").
std::string WithoutEndSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Reads a command run's operands into its files: one NAME or DIR/NAME as the
// screen takes it (line's name and folder, the folder entered later), else
// each as a folder or as DIR/NAME from here (base name in capitals, as the
// prompt makes it); false after a line on stderr.
bool ReadScriptFiles(const std::vector<const char*>& operands, CommandLine& line) {
  ScriptRequest& script = line.script;
  const auto isFolder = [](const std::string& operand) {
    return IsFolder(operand) || (!operand.empty() && operand.back() == '/');
  };
  const bool oneFile = operands.size() == 1 && !isFolder(operands.front());
  if (oneFile && !ReadOperand(operands.front(), line)) return false;
  if (!script.list && !script.show && !script.print && !script.save && script.pdf.empty() &&
      !script.find) {
    UsageFailure("--bill needs an action: --list, --show, --print, --save or --pdf");
    return false;
  }
  if (operands.empty()) {
    UsageFailure(
        "a billing file NAME (or DIR/NAME) is needed with --list, --find, --bill and the "
        "actions");
    return false;
  }
  if (oneFile) {
    const std::string_view base = WithoutBillingExtension(line.name);
    if (!IsBaseName(base)) {
      ReportNotABillingFileName(line.name);
      return false;
    }
    script.files.push_back({UpperAscii(base), false});
    return true;
  }
  script.named = true;
  // The billing file's name, DIR/ and ".BLL" included, is opened as one
  // name of at most 255 bytes (bills/bill_file.h): a longer one would name
  // another file.
  const auto tooLong = [](const std::string& operand, std::size_t size) {
    if (size <= BillingNameLimit) return false;
    std::fprintf(stderr, "rebill: '%s': too long a path for a billing file (%zu bytes at most)\n",
                 EscapedText(operand).c_str(), BillingNameLimit);
    return true;
  };
  for (const std::string operand : operands) {
    if (operand.empty()) {
      ReportNotABillingFileName(operand);
      return false;
    }
    if (isFolder(operand)) {
      const std::string folder = WithoutEndSlashes(operand);
      if (tooLong(operand, folder.size() + 1 + BaseNameLength + 4)) return false;
      script.files.push_back({folder, true});
      continue;
    }
    const std::size_t slash = operand.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view base = WithoutBillingExtension(std::string_view(operand).substr(start));
    if (!IsBaseName(base)) {
      ReportNotABillingFileName(operand);
      return false;
    }
    if (tooLong(operand, start + base.size() + 4)) return false;
    script.files.push_back({operand.substr(0, start) + UpperAscii(base), false});
  }
  return true;
}

// Reads "N" or "N-M" (1 <= N <= M) into range; false when it is neither.
bool ReadBillRange(const std::string& text, BillRange& range) {
  auto number = [](std::string_view digits, std::int64_t& value) {
    if (digits.empty() || digits.size() > 18) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return value >= 1;
  };
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!number(text, range.first)) return false;
    range.last = range.first;
    return true;
  }
  const std::string_view view(text);
  return number(view.substr(0, dash), range.first) && number(view.substr(dash + 1), range.last) &&
         range.first <= range.last;
}

// Adds the texts of file (one a line, empty lines skipped) to texts; false
// after a line on stderr when the file cannot be read.
bool ReadTextsFrom(const std::string& file, std::vector<std::string>& texts) {
  std::string error;
  if (ReadTextLines(file, texts, error)) return true;
  std::fprintf(stderr, "rebill: cannot read '%s': %s\n", EscapedText(file).c_str(),
               EscapedText(error).c_str());
  return false;
}

// path made absolute, so that it still names the same file after a change
// of folder.
std::string AbsolutePath(const char* path) {
  char here[PATH_MAX];
  if (path[0] == '/' || getcwd(here, sizeof here) == nullptr) return path;
  return std::string(here) + "/" + path;
}

// Writes text (--help's, --version's) on stdout; 0, or after a line on
// stderr when it could not be written, the status of a failed write.
int WriteOut(const char* text) {
  if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "rebill: standard output: %s\n", std::strerror(errno));
  return ScriptStatus::WriteFailed;
}

// What getopt_long says of an option it refuses, with its control bytes
// escaped: the option is the user's text. getopt writes on stderr, which
// points at a memory stream while it runs.
class OptionMessages {
 public:
  OptionMessages() : stream_(open_memstream(&text_, &size_)) {
    if (stream_ != nullptr) stderr = stream_;
  }
  ~OptionMessages() {
    if (stream_ == nullptr) return;
    stderr = real_;
    std::fclose(stream_);
    if (size_ > 0) {
      const std::string_view said(text_, size_);
      const bool ended = said.back() == '\n';
      std::fprintf(stderr, "%s%s", EscapedText(ended ? said.substr(0, size_ - 1) : said).c_str(),
                   ended ? "\n" : "");
    }
    std::free(text_);
  }
  OptionMessages(const OptionMessages&) = delete;
  OptionMessages& operator=(const OptionMessages&) = delete;

 private:
  FILE* real_ = stderr;
  char* text_ = nullptr;
  std::size_t size_ = 0;
  FILE* stream_ = nullptr;
};

// Takes one option getopt_long gave (its letter or CommandOption, its
// argument in optarg) into line; GoOn, or the exit code to end with.
int TakeOption(int letter, CommandLine& line) {
  ScriptRequest& script = line.script;
  switch (letter) {
    case 'h':
      return WriteOut(Help);
    case 'V':
      return WriteOut(Version);
    case OptList:
      script.list = true;
      return GoOn;
    case OptFind:
      // Blanks at a text's end do not count: one of blanks alone finds nothing.
      if (std::string_view(optarg).find_first_not_of(' ') == std::string_view::npos)
        return UsageFailure("--find: the text is empty (blanks at its end do not count)");
      script.find = true;
      script.texts.emplace_back(optarg);
      return GoOn;
    case OptFindFrom:
      script.find = true;
      return ReadTextsFrom(optarg, script.texts) ? GoOn : UsageError;
    case OptBill: {
      BillRange range;
      if (!ReadBillRange(optarg, range)) {
        std::fprintf(stderr,
                     "rebill: --bill '%s': not a bill number N or range N-M (1 <= N <= M)\n",
                     EscapedText(optarg).c_str());
        return UsageError;
      }
      script.bills.push_back(range);
      return GoOn;
    }
    case OptShow:
      script.show = true;
      return GoOn;
    case OptPrint:
      script.print = true;
      return GoOn;
    case OptPrinter:
      if (*optarg == '\0') return UsageFailure("--printer needs a queue name");
      script.printer = optarg;
      return GoOn;
    case OptSave:
      script.save = true;
      return GoOn;
    case OptPdf:
      if (*optarg == '\0') return UsageFailure("--pdf needs a file name");
      script.pdf = AbsolutePath(optarg);
      return GoOn;
    case OptCopies: {
      char* end = nullptr;
      errno = 0;
      const long copies = std::strtol(optarg, &end, 10);
      if (end == optarg || *end != '\0' || errno != 0 || copies < 1 || copies > MaxCopies) {
        std::fprintf(stderr, "rebill: --copies '%s': not a number of copies (1 to %d)\n", optarg,
                     MaxCopies);
        return UsageError;
      }
      script.copies = static_cast<int>(copies);
      return GoOn;
    }
    case OptPaper:
      if (std::strcmp(optarg, "a4") != 0 && std::strcmp(optarg, "letter") != 0) {
        std::fprintf(stderr, "rebill: --paper '%s': not a4 or letter\n", optarg);
        return UsageError;
      }
      script.paper = optarg;
      return GoOn;
    default:  // getopt has named the option
      std::fputs(Usage, stderr);
      return UsageError;
  }
}

// False when the print server's jobs would be sent in a form that
// REBILL_PRINT_FORMAT names wrongly (it matters only without REBILL_PRINTER).
bool PrintFormatValid() {
  const char* printer = std::getenv("REBILL_PRINTER");
  const char* format = std::getenv("REBILL_PRINT_FORMAT");
  if ((printer != nullptr && *printer != '\0') || format == nullptr || *format == '\0') return true;
  return std::strcmp(format, "raw") == 0 || std::strcmp(format, "pdf") == 0;
}

}  // namespace

int ReadCommandLine(int argc, char** argv, CommandLine& line) {
  // getopt names the program by argv[0]: as "rebill", however it was started.
  std::vector<char*> arguments(argv, argv + argc);
  if (arguments.empty()) arguments.push_back(nullptr);
  char programName[] = "rebill";
  arguments[0] = programName;
  const int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  for (;;) {
    int letter = 0;
    {
      const OptionMessages messages;
      letter = getopt_long(count, arguments.data(), "hV", LongOptions, nullptr);
    }
    if (letter == -1) break;
    if (const int code = TakeOption(letter, line); code != GoOn) return code;
  }
  // A queue names where --print's jobs go; nothing else prints.
  if (!line.script.printer.empty() && !line.script.print)
    return UsageFailure("--printer needs --print");
  if (line.script.copies > 0 && !line.script.print) return UsageFailure("--copies needs --print");
  if (!line.script.paper.empty() && line.script.pdf.empty())
    return UsageFailure("--paper needs --pdf");
  if (IsScriptRequest(line.script)) {
    const std::vector<const char*> operands(arguments.begin() + optind,
                                            arguments.begin() + count);
    if (!ReadScriptFiles(operands, line)) return UsageError;
  } else {
    if (count - optind > 1) {
      std::fprintf(stderr, "rebill: extra operand '%s'\n%s",
                   EscapedText(arguments[optind + 1]).c_str(), Usage);
      return UsageError;
    }
    if (optind < count && !ReadOperand(arguments[optind], line)) return UsageError;
  }
  // A run that may print learns of a wrong print format now, not at its first job.
  if ((!IsScriptRequest(line.script) || line.script.print) && !PrintFormatValid()) {
    std::fprintf(stderr, "rebill: REBILL_PRINT_FORMAT='%s': not raw or pdf\n",
                 std::getenv("REBILL_PRINT_FORMAT"));
    return UsageError;
  }
  if (!line.folder.empty() && !EnterFolder(line.folder)) return UsageError;
  return GoOn;
}
