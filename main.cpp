// The rebill program: reads the command line (batch/command_line.h), then
// runs the main flow on the screen, or a run without the screen when a
// command option asks for one. A usage error, --help and --version end it
// before either, with their exit codes. Otherwise the exit code is 0 after
// an orderly end, the error number after an input or output failure (a
// ProgramExit with its report), 255 after Ctrl-C (which unwinds to here as
// a ProgramExit while threads of the run's own work); a run without the screen
// gives its own (batch/script_run.h).
#include "batch/command_line.h"
#include "batch/script_run.h"
#include "platform/runtime/runtime.h"
#include "review/main_flow.h"
#include "select/select.h"

int main(int argc, char** argv) {
  CommandLine line;
  if (const int code = ReadCommandLine(argc, argv, line); code >= 0) return code;
  const bool script = IsScriptRequest(line.script);
  if (line.nameGiven && !script) GiveFirstFileName(line.name);
  int code = 0;
  try {
    code = script ? RunScript(line.script) : RunRebill();
  } catch (const ProgramExit& end) {
    // The one way a file or device failure ends the run: the terminal given
    // back, the report on stderr, the error number as exit code. Ctrl-C, a
    // signal or the terminal gone come here too while threads of the run's
    // own worked (their owners have stopped and joined them on the way up).
    EndRun(end);
  }
  EndRun(ProgramExit{code, {}, ProgramExit::Ending::LastScreen});
}
