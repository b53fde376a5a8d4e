// The rebill program: run in the directory that holds the billing files.
// Arguments: --help and --version print on stdout and exit 0; one NAME is
// taken as the first answer at the file-name prompt; anything else is a usage
// error (exit 2). Otherwise the exit code is 0 after an orderly end, the error
// number after an input or output failure (a DosFailure, reported here), 255
// after Ctrl-C.
#include <cstdio>
#include <string_view>

#include "platform/dos_errors.h"
#include "platform/runtime.h"
#include "review/main_flow.h"
#include "select/select.h"

namespace {

constexpr const char* Usage = "usage: rebill [NAME]  (also: rebill --help, rebill --version)\n";

constexpr const char* Help =
    "usage: rebill [NAME]\n"
    "Looks through the bills of the billing file NAME.BLL in the current directory,\n"
    "prints them again or saves them to NAME.DBL. Without NAME it asks for the name;\n"
    "Enter alone there lists the billing files.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Environment: REBILL_PRINTER (printer destination), NO_COLOR, ESCDELAY.\n"
    "See rebill(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const std::string_view argument = argv[1];
    if (argument == "--help") {
      std::fputs(Help, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("rebill %s\n", REBILL_VERSION);
      return 0;
    }
  }
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fputs(Usage, stderr);
    return 2;
  }
  if (argc == 2) GiveFirstFileName(argv[1]);
  int code = 0;
  try {
    code = RunRebill();
  } catch (const DosFailure& failure) {
    // The one way a file or device failure ends the run: the terminal given
    // back, the report on stderr, the error number as exit code.
    EndProgramWithReport(failure.code, failure.report);
  }
  EndProgram(code);
}
