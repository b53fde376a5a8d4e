// Reads a list file line by line through stdio; a line ends at LF, a CR
// before it is dropped, and the last line needs no line end.
#include "platform/files/text_lines.h"

#include <cerrno>
#include <cstdio>

#include "platform/runtime/posix_io.h"

namespace {

void Keep(std::string& line, std::vector<std::string>& lines) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.empty()) lines.push_back(line);
  line.clear();
}

}  // namespace

bool ReadTextLines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  std::FILE* in = std::fopen(path.c_str(), "re");
  if (in == nullptr) {
    error = SystemMessage(errno);
    return false;
  }
  std::string line;
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (c == '\n') {
      Keep(line, lines);
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  const int failure = std::ferror(in) != 0 ? errno : 0;
  std::fclose(in);
  if (failure != 0) {
    error = SystemMessage(failure);
    return false;
  }
  Keep(line, lines);
  return true;
}
