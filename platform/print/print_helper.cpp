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
// (helper_status.h). SIGTERM gives the job up: one not yet queued never is,
// one waiting for its printer is cancelled, one the printer is taking is left to it.
//
// rebill-print --destinations writes the print server's queues on stdout,
// one line each (helper_status.h), and reads nothing.
//
// A job goes with the destination's own settings (lpoptions); --title NAME
// names it (job-name and the PDF's title) and --copies N asks for N copies.
//
// rebill-print --pdf FILE draws the image on stdin into the PDF file FILE
// instead, on the system's paper as libpaper finds it (PAPERSIZE, else the
// first word of the file PAPERCONF or /etc/papersize, else Letter), or on
// the paper that --paper NAME names. It is drawn
// into an unnamed file in FILE's folder, which is synced and only then
// given a name and renamed to FILE: FILE is the whole drawing or what it was
// before, whenever the helper is killed.
#include <fcntl.h>
#include <signal.h>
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

// How long a sent job is followed without any progress before it is left to the printer.
constexpr double FollowSeconds = 10;

// Set by SIGTERM: the program gives the job up (it was cancelled or never queued,
// or it is left to a printer already taking it).
volatile sig_atomic_t Stopping = 0;

void NoteStop(int) { Stopping = 1; }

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
    if (Stopping) return false;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (std::fwrite(chunk, 1, static_cast<std::size_t>(n), file) != static_cast<std::size_t>(n))
      return false;
    length += static_cast<std::size_t>(n);
  }
  return std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
}

// The first word of the paper file (lines starting with # are comments), as libpaper reads it.
std::string PaperFromFile(const char* path) {
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return {};
  char line[256];
  std::string word;
  while (word.empty() && std::fgets(line, sizeof line, file) != nullptr) {
    const char* at = line + std::strspn(line, " \t");
    if (*at == '#') continue;
    word.assign(at, std::strcspn(at, " \t\r\n"));
  }
  std::fclose(file);
  return word;
}

// The system's paper name: PAPERSIZE, else the paper file's first word; empty when none says.
std::string SystemPaper() {
  const char* setting = std::getenv("PAPERSIZE");
  if (setting != nullptr && *setting != '\0') return setting;
  const char* file = std::getenv("PAPERCONF");
  return PaperFromFile(file != nullptr && *file != '\0' ? file : "/etc/papersize");
}

// Draws stdin into the PDF file path on page, replacing it only once it is whole.
int WritePdfFile(const std::string& path, PageSize page) {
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
    PdfDrawing drawing(page, [&](const unsigned char* bytes, std::size_t length) {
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
  constexpr const char* Usage =
      "usage: rebill-print [--destination QUEUE] [--title NAME] [--copies N] | --destinations | "
      "--pdf FILE [--paper NAME]";
  if (argc == 2 && std::string(argv[1]) == "--destinations") return ListDestinations();
  std::string queue;  // empty: the default destination
  std::string pdf, paper;
  JobSettings settings;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Fail(PrintHelperNotReady, Usage);
    const std::string value = argv[i + 1];
    if (option == "--destination") {
      queue = value;
    } else if (option == "--title") {
      settings.title = value;
    } else if (option == "--copies") {
      char* end = nullptr;
      const long copies = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || copies < 1 || copies > 9999)
        return Fail(PrintHelperNotReady, "--copies " + value + ": not a number of copies");
      settings.copies = static_cast<int>(copies);
    } else if (option == "--pdf") {
      pdf = value;
    } else if (option == "--paper") {
      paper = value;
    } else {
      return Fail(PrintHelperNotReady, Usage);
    }
  }
  if (!pdf.empty()) {
    if (paper.empty()) paper = SystemPaper();
    // Letter when the system names no paper, or one not known.
    PageSize page;
    if (!paper.empty() && !PaperByName(paper, page)) page = PageSize{};
    return WritePdfFile(pdf, page);
  }
  // SIGTERM gives the job up: it is looked for between the job's steps.
  struct sigaction stop {};
  stop.sa_handler = NoteStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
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
  if (!Spool(image, length)) {
    if (Stopping) return Fail(PrintHelperStopped, "job never queued");
    return Fail(PrintHelperNotReady,
                std::string("cannot keep the print job: ") + std::strerror(errno));
  }
  if (length == 0) return PrintHelperPrinted;

  settings.stop = &Stopping;
  JobResult result = PrintImage(image, queue, format, settings, FollowSeconds);
  std::fclose(image);
  ReleaseDrawingCaches();
  switch (result.outcome) {
    case JobOutcome::Printed:
      return PrintHelperPrinted;
    case JobOutcome::NotReady:
      return Fail(PrintHelperNotReady, result.detail);
    case JobOutcome::Queued:
      return Fail(PrintHelperQueued, result.detail);
    case JobOutcome::Stopped:
      return Fail(PrintHelperStopped, result.detail);
    case JobOutcome::LeftToPrinter:
      return Fail(PrintHelperLeftToPrinter, result.detail);
    case JobOutcome::Refused:
      break;
  }
  return Fail(PrintHelperRefused, result.detail);
}
