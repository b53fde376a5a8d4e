// Writing to the terminal, for every piece of the terminal layer: one write
// of whole escape sequences, which a stop signal does not cut in two, and
// the note that the cursor's shape was changed, kept where the crash
// handler may read it at any moment (a sig_atomic_t of its own).
#include "platform/terminal/terminal_output.h"

#include <unistd.h>

#include <csignal>

#include "platform/runtime/posix_io.h"
#include "platform/runtime/runtime.h"

namespace {

volatile sig_atomic_t ShapeSent = 0;

}  // namespace

// A stop signal waits for the end of the write (see runtime.h).
void WriteOut(std::string_view bytes) {
  BeginTerminalOutput();
  WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
  EndTerminalOutput();
}

void NoteCursorShapeSent() { ShapeSent = 1; }

void ForgetCursorShapeSent() { ShapeSent = 0; }

bool CursorShapeSent() noexcept { return ShapeSent != 0; }
