// The command interpreter and child programs. The only child the program runs
// is "\COMMAND.COM /C DIR *.BLL > RBF.DTY", which a built-in interpreter of
// that one command carries out in-process, with no shell: it writes the
// listing file laid out as DOS's DIR lays it out, so the listing reader finds
// each base name in the first 8 characters of a line and every heading and
// total either empty or starting with a blank.
//
// The listing holds the regular files of the current folder that match the
// pattern in any casing and that the operator can open by typing their base
// name: 1 to 8 characters a typed name can hold (printable ASCII, no blank,
// no dot, no slash or backslash), reached by the name in capitals through
// the same case-insensitive lookup that OpenRead makes. Names appear in
// capitals, in name order, each once. The heading names the current folder
// with any control character in its path shown as "?", since a CR or a 26
// there would end the heading's line or the whole listing early.
//
// The redirection target is the rest of the command tail (so that a path
// with blanks, such as a temporary folder's, works). A regular file of this
// user's own with no other link is written in place (the listing's own
// temporary file, made beforehand); anything else standing under that name
// is removed and the file created afresh, never written through.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/files/command_interpreter.h"
#include "platform/files/dos_names.h"
#include "platform/files/folder_files.h"
#include "platform/runtime/posix_io.h"
#include "platform/files/text_file.h"

namespace {

struct DirCommand {
  std::string pattern;
  std::string target;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
}

// The next word: up to a blank or a '>'.
std::string_view TakeWord(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && !IsBlank(text[n]) && text[n] != '>') ++n;
  std::string_view word = text.substr(0, n);
  text.remove_prefix(n);
  return word;
}

// Recognises "/C DIR <pattern> > <file>" in any casing.
bool ParseDirCommand(std::string_view tail, DirCommand& command) {
  SkipBlanks(tail);
  if (!EqualNoCase(TakeWord(tail), "/C")) return false;
  SkipBlanks(tail);
  if (!EqualNoCase(TakeWord(tail), "DIR")) return false;
  SkipBlanks(tail);
  std::string_view pattern = TakeWord(tail);
  SkipBlanks(tail);
  if (tail.empty() || tail.front() != '>') return false;
  tail.remove_prefix(1);
  SkipBlanks(tail);
  std::string_view target = tail;
  while (!target.empty() && IsBlank(target.back())) target.remove_suffix(1);
  if (pattern.empty() || target.empty()) return false;
  if (pattern.find_first_of("/\\:") != std::string_view::npos) return false;
  command.pattern = std::string(pattern);
  command.target = std::string(target);
  return true;
}

bool IsCommandInterpreter(std::string_view program) {
  std::size_t slash = program.find_last_of("\\/:");
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  return EqualNoCase(program, "COMMAND.COM");
}

// The current folder as DOS shows it: C:\FOLDER\SUB.
std::string DosFolderName() {
  std::string folder = "C:\\";
  char here[4096];
  if (getcwd(here, sizeof here) != nullptr) {
    std::string path = UpperAscii(here);
    for (char& c : path) {
      auto byte = static_cast<unsigned char>(c);
      if (c == '/') c = '\\';
      if (byte < 32 || byte == 127) c = '?';
    }
    folder = "C:" + path;
  }
  return folder;
}

std::string EntryLine(const FolderFile& file) {
  std::tm when{};
  std::time_t stamp = file.info.st_mtime;
  localtime_r(&stamp, &when);
  int hour = when.tm_hour % 12 == 0 ? 12 : when.tm_hour % 12;
  char line[128];
  std::snprintf(line, sizeof line, "%-8s %-3s%10lld %02d-%02d-%02d %2d:%02d%c", file.base.c_str(),
                file.extension.c_str(), static_cast<long long>(file.info.st_size), when.tm_mon + 1,
                when.tm_mday, when.tm_year % 100, hour, when.tm_min, when.tm_hour < 12 ? 'a' : 'p');
  return line;
}

std::string Listing(const std::vector<FolderFile>& files) {
  std::string text;
  auto line = [&text](const std::string& content) { text += content + "\r\n"; };
  line("");
  line(" Volume in drive C has no label");
  line(" Directory of " + DosFolderName());
  line("");
  long long bytes = 0;
  for (const FolderFile& file : files) {
    line(EntryLine(file));
    bytes += file.info.st_size;
  }
  char total[128];
  std::snprintf(total, sizeof total, "%9zu file(s) %12lld bytes", files.size(), bytes);
  line(total);
  struct statvfs disk;
  if (statvfs(".", &disk) == 0) {
    std::snprintf(total, sizeof total, "%39llu bytes free",
                  static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize);
    line(total);
  }
  return text;
}

// Opens the redirection target for writing, emptied: a regular file of this
// user's own with no other link is taken as it is; whatever else stood under
// its name (a planted symbolic or hard link among them) is removed and the
// file created afresh, never written through. -1 when neither works.
int OpenRedirected(const std::string& path) {
  int fd = OpenRetrying(path, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
        ftruncate(fd, 0) == 0) {
      ClearNonBlocking(fd);
      return fd;
    }
    close(fd);
  }
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
  return OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
}

void WriteRedirected(const std::string& name, const std::string& text) {
  int fd = OpenRedirected(ResolveDosName(name));
  if (fd < 0) return;
  WriteAll(fd, text.data(), text.size());  // a listing cut short is read as far as it goes
  close(fd);
}

}  // namespace

// On DOS the interrupt vectors were exchanged around the child so that it ran
// with the handlers found at start-up. Here no child process is run for DIR,
// and the printer's child gets every signal at its default when it is
// spawned, so there is nothing to exchange.
void SwapInterruptVectors() {}

void RunChild(std::string_view program, std::string_view commandTail) {
  DirCommand command;
  if (!IsCommandInterpreter(program) || !ParseDirCommand(commandTail, command)) return;
  std::vector<FolderFile> files;
  // A folder that cannot be read lists no file.
  if (ListFolderFiles("", command.pattern, files).Failed()) files.clear();
  WriteRedirected(command.target, Listing(files));
}
