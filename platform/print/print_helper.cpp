// rebill-print: the print spooler's side of the printer "LPT1". rebill
// starts it for each print job with the job's print image on stdin, and
// loads nothing of CUPS, cairo or fontconfig itself, so that a run that
// prints nothing pays nothing for them.
//
// The whole job is read before the print server hears of it, so that a job
// the program gives up (it kills this process) leaves nothing queued. Then
// it goes to the default destination, or with --destination QUEUE to that
// queue, raw or as a PDF (REBILL_PRINT_FORMAT forces one form), and is
// followed until the printer has it. Its exit status says how the job ended
// (helper_status.h).
//
// rebill-print --destinations writes the print server's queues on stdout,
// one line each (helper_status.h), and reads nothing.
//
// rebill-print --pdf FILE draws the image on stdin into the PDF file FILE
// instead (Letter pages, as for a queue that names no media). It is drawn
// into an unnamed file in FILE's folder, which is synced and only then
// given a name and renamed to FILE: FILE is the whole drawing or what it was
// before, whenever the helper is killed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/print/cups_job.h"
#include "platform/print/helper_status.h"
#include "platform/print/pdf_drawing.h"
#include "platform/runtime/posix_io.h"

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
  int fd = open(folder != nullptr && *folder != '\0' ? folder : "/tmp",
                O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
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
    if (std::fwrite(chunk, 1, static_cast<std::size_t>(n), file) != static_cast<std::size_t>(n))
      return false;
    length += static_cast<std::size_t>(n);
  }
  return std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
}

// Draws stdin into the PDF file path, replacing it only once it is whole.
int WritePdfFile(const std::string& path) {
  const std::string folder = FolderOf(path);
  std::string named;  // the drawing's name beside path, once it has one
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A file system without unnamed files: a named one from the start.
    named = folder + "/.rebill-pdf-XXXXXX";
    fd = mkostemp(named.data(), O_CLOEXEC);
    if (fd >= 0) {
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0666 & ~mask);
    }
  }
  if (fd < 0) return Fail(PrintHelperRefused, path + ": " + std::strerror(errno));
  auto fail = [&](const std::string& why) {
    close(fd);
    if (!named.empty()) unlink(named.c_str());
    return Fail(PrintHelperRefused, path + ": " + why);
  };
  std::string writeError;
  int pages = 0;
  {
    PdfDrawing drawing(PageSize{}, [&](const unsigned char* bytes, std::size_t length) {
      const int err = WriteAll(fd, reinterpret_cast<const char*>(bytes), length);
      if (err == 0) return true;
      writeError = SystemMessage(err);
      return false;
    });
    if (!drawing.Ok()) return fail(drawing.Error());
    if (!drawing.FeedFrom(stdin))
      return fail(std::string("cannot read the print image: ") + std::strerror(errno));
    if (!drawing.Finish()) return fail(!writeError.empty() ? writeError : drawing.Error());
    pages = drawing.Pages();
  }
  ReleaseDrawingCaches();
  if (pages == 0) return fail("nothing to draw");
  if (fsync(fd) != 0) return fail(std::strerror(errno));
  if (named.empty()) {
    named = folder + "/.rebill-pdf-" + std::to_string(getpid());
    unlink(named.c_str());
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      named.clear();
      return fail(std::strerror(errno));
    }
  }
  if (rename(named.c_str(), path.c_str()) != 0) return fail(std::strerror(errno));
  close(fd);
  // The new name on disk too.
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    fsync(folderFd);
    close(folderFd);
  }
  return PrintHelperPrinted;
}

// Writes the print server's queues on stdout, a line each.
int ListDestinations() {
  std::vector<QueueListing> queues;
  const JobResult listed = ListQueues(queues);
  if (listed.outcome != JobOutcome::Printed) return Fail(PrintHelperNotReady, listed.detail);
  for (const QueueListing& queue : queues) {
    const char tab = PrintHelperListSeparator;
    std::string line = queue.name + tab + PrintHelperStateWords[queue.state] + tab +
                       (queue.accepting ? PrintHelperAccepting : PrintHelperRejecting) + tab +
                       (queue.raw ? PrintHelperRaw : PrintHelperDriverless) + tab +
                       (queue.isDefault ? PrintHelperDefault : "") + '\n';
    std::fputs(line.c_str(), stdout);
  }
  if (std::fflush(stdout) != 0)
    return Fail(PrintHelperNotReady, std::string("cannot write the list: ") + std::strerror(errno));
  return PrintHelperPrinted;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string option = argc > 1 ? argv[1] : "";
  if (argc == 3 && option == "--pdf") return WritePdfFile(argv[2]);
  if (argc == 2 && option == "--destinations") return ListDestinations();
  std::string queue;  // empty: the default destination
  if (argc == 3 && option == "--destination") {
    queue = argv[2];
  } else if (argc != 1) {
    return Fail(PrintHelperNotReady,
                "usage: rebill-print [--destination QUEUE | --destinations | --pdf FILE]");
  }
  JobFormat format;
  const char* setting = std::getenv("REBILL_PRINT_FORMAT");
  if (!FormatFromSetting(setting, format)) {
    return Fail(PrintHelperNotReady,
                std::string("REBILL_PRINT_FORMAT=") + setting + ": not raw or pdf");
  }
  std::FILE* image = ScratchFile();
  if (image == nullptr)
    return Fail(PrintHelperNotReady,
                std::string("no room for the print job: ") + std::strerror(errno));
  std::size_t length = 0;
  if (!Spool(image, length))
    return Fail(PrintHelperNotReady,
                std::string("cannot keep the print job: ") + std::strerror(errno));
  if (length == 0) return PrintHelperPrinted;

  JobResult result = PrintImage(image, queue, format, FollowSeconds);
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
