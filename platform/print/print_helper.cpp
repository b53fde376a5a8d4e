// rebill-print: the print spooler's side of the printer "LPT1". rebill
// starts it for each print job with the job's print image on stdin, and
// loads nothing of CUPS, cairo or fontconfig itself, so that a run that
// prints nothing pays nothing for them.
//
// The whole job is read before the print server hears of it, so that a job
// the program gives up (it kills this process) leaves nothing queued. Then
// it goes to the default destination, raw or as a PDF (REBILL_PRINT_FORMAT
// forces one form), and is followed until the printer has it.
// Its exit status says how the job ended (helper_status.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/print/cups_job.h"
#include "platform/print/helper_status.h"
#include "platform/print/pdf_drawing.h"

namespace {

// How long a sent job is followed before it is left to the printer.
constexpr double FollowSeconds = 10;

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return status;
}

// An unnamed scratch file for the job: in TMPDIR (else /tmp), gone when closed.
std::FILE* ScratchFile() {
  const char* folder = std::getenv("TMPDIR");
  int fd = open(folder != nullptr && *folder != '\0' ? folder : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return std::tmpfile();
  return fdopen(fd, "w+b");
}

// Copies stdin to the file; false on a read or write failure.
bool Spool(std::FILE* file, std::size_t& length) {
  char chunk[65536];
  length = 0;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (std::fwrite(chunk, 1, static_cast<std::size_t>(n), file) != static_cast<std::size_t>(n)) return false;
    length += static_cast<std::size_t>(n);
  }
  return std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
}

}  // namespace

int main() {
  JobFormat format;
  const char* setting = std::getenv("REBILL_PRINT_FORMAT");
  if (!FormatFromSetting(setting, format)) {
    return Fail(PrintHelperNotReady, std::string("REBILL_PRINT_FORMAT=") + setting + ": not raw or pdf");
  }
  std::FILE* image = ScratchFile();
  if (image == nullptr) return Fail(PrintHelperNotReady, std::string("no room for the print job: ") + std::strerror(errno));
  std::size_t length = 0;
  if (!Spool(image, length)) return Fail(PrintHelperNotReady, std::string("cannot keep the print job: ") + std::strerror(errno));
  if (length == 0) return PrintHelperPrinted;

  JobResult result = PrintImage(image, format, FollowSeconds);
  std::fclose(image);
  ReleaseDrawingCaches();
  switch (result.outcome) {
    case JobOutcome::Printed:
      return PrintHelperPrinted;
    case JobOutcome::NotReady:
      return Fail(PrintHelperNotReady, result.detail);
    case JobOutcome::Refused:
      break;
  }
  return Fail(PrintHelperRefused, result.detail);
}
