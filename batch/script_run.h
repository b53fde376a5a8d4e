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

// What one command-line run asks for.
struct ScriptRequest {
  std::string name;  // the billing file's base name: NAME.BLL is read, NAME.DBL saved to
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

// True when the request runs as a command rather than on the screen.
bool IsScriptRequest(const ScriptRequest& request);
// Runs the request in the current folder and returns the exit code: 0 when
// any bill was selected (listed, found or acted on), 1 when none, 2 for a
// text that code page 437 cannot hold (a line on stderr); a file or device
// failure throws ProgramExit, as on the screen.
int RunScript(const ScriptRequest& request);
