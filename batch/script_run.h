// Runs rebill as a command, without the screen: lists the bills of a billing
// file, finds the bills holding a text, and shows, prints or saves chosen
// bills, reading the file with the same reader as the screen and writing
// through the same print and save paths. Nothing here needs a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bills first to last (1-based), both included.
struct BillRange {
  std::int64_t first = 1;
  std::int64_t last = 1;
};

// One billing file, or a folder that stands for all its billing files, of a run.
struct ScriptOperand {
  std::string name;     // a base name, DIR/ before it if given: NAME.BLL read, NAME.DBL saved to
  bool folder = false;  // name is a folder: its billing files (BillingFilesIn), in name order
};

// What one command-line run asks for.
struct ScriptRequest {
  std::vector<ScriptOperand> files;  // in the order given
  bool named = false;                // several files or a folder: results start with FILE, tab

  bool list = false;               // --list
  bool find = false;               // --find or --find-from given (a FILE may hold no text)
  std::vector<std::string> texts;  // --find and --find-from, as given (UTF-8)
  std::vector<BillRange> bills;    // --bill
  bool show = false;               // --show
  bool print = false;              // --print
  bool save = false;               // --save
  std::string pdf;                 // --pdf FILE: the file, or empty
  std::string printer;             // --printer QUEUE: the queue for --print, or empty (the default)
  int copies = 0;                  // --copies N: copies of each printed bill, or 0 (the queue's)
  std::string paper;               // --paper: the --pdf paper, or empty (the system's)
};

// The exit statuses of a run without the screen (also of --help and
// --version), each below 126 so that no shell takes one for a signal's.
namespace ScriptStatus {
inline constexpr int Chosen = 0;       // a bill was chosen (listed, found or acted on)
inline constexpr int NoneChosen = 1;   // no bill was chosen, or the file holds none
inline constexpr int UsageError = 2;   // the command line cannot be used
inline constexpr int ReadFailed = 3;   // the billing file cannot be opened or read
inline constexpr int WriteFailed = 4;  // a save failed, or standard output could not be written
inline constexpr int PrintFailed = 5;  // a print failed, or the PDF file could not be made
}  // namespace ScriptStatus

// True when the request runs as a command rather than on the screen.
bool IsScriptRequest(const ScriptRequest& request);
// Runs the request in the current folder, file after file, and returns the
// exit status: 0 when any bill was selected (listed, found or acted on), 1
// when none or the files hold no bill ("no bill in NAME.BLL" on stderr), 2
// for a text that code page 437 cannot hold (a line on stderr). With named,
// a billing file or folder that cannot be read is its report on stderr, the
// other files are run, and the status is 3. A file or device failure
// otherwise throws the ProgramExit of the screen's report, "rebill: " before
// it, with the status of what failed (ScriptStatus); a closed pipe on
// standard output throws one that ends the run as SIGPIPE would.
int RunScript(const ScriptRequest& request);
