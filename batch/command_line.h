// The program's command line: the options, by getopt_long's rules, and the
// operand (several for a run without the screen), read into where the run
// starts and what it is asked for, the screen's run or a run without it
// (script_run.h).
#pragma once

#include <string>

#include "batch/script_run.h"

// What the command line asks for.
struct CommandLine {
  std::string folder;  // where the run works, entered already; empty: the current folder
  bool nameGiven = false;
  std::string name;      // the file-name prompt's first answer, when given
  ScriptRequest script;  // the options and files; a run without the screen when IsScriptRequest
};

// Reads the arguments into line and enters its folder. -1 to go on with the
// run; else the exit code to end with at once: 0 after --help or --version
// (written on stdout; 4 when stdout fails), 2 after a usage error (its line
// on stderr).
int ReadCommandLine(int argc, char** argv, CommandLine& line);
