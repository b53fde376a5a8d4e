// The rebill program: reads the arguments, then runs the main flow.
// Options by getopt_long's rules: -h/--help and -V/--version print on stdout
// and exit 0; "--" ends the options; an unknown option is named as getopt
// names it, followed by the usage line, exit 2. One operand at most (a
// second is a usage error: the usage line alone):
// - a folder (DIR, DIR/): the run starts in it, at the file-name prompt;
// - a path DIR/NAME or DIR/NAME.BLL: the run starts in DIR, and NAME is the
//   prompt's first answer; NAME must be a billing file's base name;
// - anything else, a plain NAME: the prompt's first answer, exactly as if
//   typed there and ended with Enter.
// A folder that cannot be entered, or a path's NAME that is no base name, is
// one line on stderr and exit 2, all before the terminal is taken; a run in
// DIR is as if started there (the listing, NAME.DBL and the listing file
// are DIR's). Otherwise the exit code is 0 after an orderly end, the error
// number after an input or output failure (a ProgramExit with its report),
// 255 after Ctrl-C (which unwinds to here as a ProgramExit while threads of
// the run's own work).
// The command options (--list, --find, --find-from, --bill, --show, --print,
// --save, --pdf) run without the screen (batch/): they need one operand, NAME or
// DIR/NAME, and give their exit codes (a usage error is 2).
#include <getopt.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "batch/script_run.h"
#include "platform/dos_errors.h"
#include "platform/dos_names.h"
#include "platform/runtime.h"
#include "review/main_flow.h"
#include "select/select.h"

namespace {

constexpr int UsageError = 2;

constexpr const char* Usage =
    "usage: rebill [NAME | DIR | DIR/NAME]  (also: rebill --help, rebill --version)\n";

constexpr const char* Help =
    "usage: rebill [NAME | DIR | DIR/NAME]\n"
    "Looks through the bills of the billing file NAME.BLL, prints them again or\n"
    "saves them to NAME.DBL. NAME is taken as if typed at the file-name prompt;\n"
    "without it the program asks for the name, and Enter alone there lists the\n"
    "billing files. With DIR it works in that folder, as if started there:\n"
    "DIR/NAME (or DIR/NAME.BLL) opens NAME there, a base name of up to 8\n"
    "characters, and DIR alone starts at the prompt.\n"
    "\n"
    "Without the screen, for scripts (NAME or DIR/NAME needed; bills in file order):\n"
    "  --list         one line per bill: number, first line, line count, byte offset\n"
    "  --find TEXT    the bills holding TEXT as F3 finds it (repeatable); their\n"
    "                 numbers, or the bills the actions below act on\n"
    "  --find-from FILE  the same for each line of FILE\n"
    "  --bill N[-M]   bill N (to M) only (repeatable)\n"
    "  --show         each bill's print image in UTF-8 on stdout\n"
    "  --print        each bill printed as P prints it\n"
    "  --save         each bill appended to NAME.DBL as S saves it\n"
    "  --pdf FILE     all the bills drawn into one PDF file, a page per form feed\n"
    "  Exit 0 when a bill was selected, 1 when none, 2 for a usage error.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --             end the options: what follows is the name\n"
    "\n"
    "Environment: REBILL_PRINTER, REBILL_PRINT_FORMAT, LPDEST, PRINTER (where\n"
    "printed bills go), NO_COLOR, ESCDELAY. See rebill(1).\n";

constexpr int BaseNameLength = 8;

// Where the run starts and what the prompt is given first.
struct Start {
  std::string folder;  // the folder to change into; empty: the current one
  bool nameGiven = false;
  std::string name;  // the prompt's first answer, when given
  ScriptRequest script;  // the command options, when any is given
};

// The long options without a letter.
enum CommandOption {
  OptList = 256,
  OptFind,
  OptFindFrom,
  OptBill,
  OptShow,
  OptPrint,
  OptSave,
  OptPdf
};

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

// Reads the operand into start; false after a line on stderr.
bool ReadOperand(const std::string& operand, Start& start) {
  if (IsFolder(operand)) {
    start.folder = operand;
    return true;
  }
  const std::size_t slash = operand.rfind('/');
  if (slash == std::string::npos) {
    start.nameGiven = true;
    start.name = operand;
    return true;
  }
  if (slash + 1 == operand.size()) {
    start.folder = operand;  // DIR/ that is no folder: entering it says why
    return true;
  }
  start.folder = slash == 0 ? std::string("/") : operand.substr(0, slash);
  const std::string_view base =
      WithoutBillingExtension(std::string_view(operand).substr(slash + 1));
  if (!IsBaseName(base)) {
    std::fprintf(stderr,
                 "rebill: '%s': not a billing file name (a base name of 1 to %d characters, "
                 "no blank, full stop or backslash, .BLL or nothing after it)\n",
                 operand.c_str(), BaseNameLength);
    return false;
  }
  start.nameGiven = true;
  start.name = std::string(base);
  return true;
}

// Makes folder the current one, as if the program had been started there;
// false after a line on stderr.
bool EnterFolder(const std::string& folder) {
  if (chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "rebill: cannot enter the folder '%s': %s\n", folder.c_str(),
                 std::strerror(errno));
    return false;
  }
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) != nullptr) setenv("PWD", here, 1);
  return true;
}

// Checks a command run's operand and sets its billing file's base name
// (capitals, as the prompt makes it); false after a line on stderr.
bool ReadScriptName(Start& start) {
  const ScriptRequest& script = start.script;
  if (!script.list && !script.show && !script.print && !script.save && script.pdf.empty() &&
      !script.find) {
    std::fputs("rebill: --bill needs an action: --list, --show, --print, --save or --pdf\n",
               stderr);
    return false;
  }
  if (!start.nameGiven) {
    std::fputs(
        "rebill: a billing file NAME (or DIR/NAME) is needed with --list, --find, --bill and the "
        "actions\n",
        stderr);
    return false;
  }
  const std::string_view base = WithoutBillingExtension(start.name);
  if (!IsBaseName(base)) {
    std::fprintf(stderr,
                 "rebill: '%s': not a billing file name (a base name of 1 to %d characters, "
                 "no blank, full stop or backslash, .BLL or nothing after it)\n",
                 start.name.c_str(), BaseNameLength);
    return false;
  }
  start.script.name = UpperAscii(base);
  return true;
}

// path made absolute, so that it still names the same file after a change
// of folder.
std::string AbsolutePath(const char* path) {
  char here[PATH_MAX];
  if (path[0] == '/' || getcwd(here, sizeof here) == nullptr) return path;
  return std::string(here) + "/" + path;
}

// Reads the command line into start; returns -1 to go on, else the exit code.
int ReadArguments(int argc, char** argv, Start& start) {
  static const option LongOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"list", no_argument, nullptr, OptList},
      {"find", required_argument, nullptr, OptFind},
      {"find-from", required_argument, nullptr, OptFindFrom},
      {"bill", required_argument, nullptr, OptBill},
      {"show", no_argument, nullptr, OptShow},
      {"print", no_argument, nullptr, OptPrint},
      {"save", no_argument, nullptr, OptSave},
      {"pdf", required_argument, nullptr, OptPdf},
      {nullptr, 0, nullptr, 0},
  };
  // getopt names the program by argv[0]: as "rebill", however it was started.
  std::vector<char*> arguments(argv, argv + argc);
  if (arguments.empty()) arguments.push_back(nullptr);
  char programName[] = "rebill";
  arguments[0] = programName;
  const int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  for (;;) {
    const int letter = getopt_long(count, arguments.data(), "hV", LongOptions, nullptr);
    if (letter == -1) break;
    switch (letter) {
      case 'h':
        std::fputs(Help, stdout);
        return 0;
      case 'V':
        std::printf("rebill %s\n", REBILL_VERSION);
        return 0;
      case OptList:
        start.script.list = true;
        break;
      case OptFind:
        start.script.find = true;
        start.script.texts.emplace_back(optarg);
        break;
      case OptFindFrom:
        start.script.find = true;
        if (!ReadTextsFrom(optarg, start.script.texts)) return UsageError;
        break;
      case OptBill: {
        BillRange range;
        if (!ReadBillRange(optarg, range)) {
          std::fprintf(stderr,
                       "rebill: --bill '%s': not a bill number N or range N-M (1 <= N <= M)\n",
                       optarg);
          return UsageError;
        }
        start.script.bills.push_back(range);
        break;
      }
      case OptShow:
        start.script.show = true;
        break;
      case OptPrint:
        start.script.print = true;
        break;
      case OptSave:
        start.script.save = true;
        break;
      case OptPdf:
        if (*optarg == '\0') {
          std::fputs("rebill: --pdf needs a file name\n", stderr);
          return UsageError;
        }
        start.script.pdf = AbsolutePath(optarg);
        break;
      default:  // getopt has named the option
        std::fputs(Usage, stderr);
        return UsageError;
    }
  }
  if (count - optind > 1) {
    std::fputs(Usage, stderr);
    return UsageError;
  }
  if (optind < count && !ReadOperand(arguments[optind], start)) return UsageError;
  if (IsScriptRequest(start.script) && !ReadScriptName(start)) return UsageError;
  if (!start.folder.empty() && !EnterFolder(start.folder)) return UsageError;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Start start;
  if (const int code = ReadArguments(argc, argv, start); code >= 0) return code;
  const bool script = IsScriptRequest(start.script);
  if (start.nameGiven && !script) GiveFirstFileName(start.name);
  int code = 0;
  try {
    code = script ? RunScript(start.script) : RunRebill();
  } catch (const ProgramExit& end) {
    // The one way a file or device failure ends the run: the terminal given
    // back, the report on stderr, the error number as exit code. Ctrl-C, a
    // signal or the terminal gone come here too while threads of the run's
    // own worked (their owners have stopped and joined them on the way up).
    EndRun(end);
  }
  EndRun(ProgramExit{code, {}, ProgramExit::Ending::LastScreen});
}
