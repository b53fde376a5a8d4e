// Helpers for the file, printer and listing tests: a scratch folder, whole
// files in and out, a text file read back as its lines, and running a piece
// of code in a child process to see what it writes, how it ends, or what a
// real (not captured) exit reports.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/dos_errors.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/short_string.h"
#include "platform/files/text_file.h"

namespace file_test {

// A fresh folder under /tmp, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/rebill-test-XXXXXX";
    path_ = mkdtemp(pattern);
    chmod(path_.c_str(), 0755);  // reachable by an unprivileged child too
  }
  ~ScratchFolder() {
    std::error_code ignored;
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
        chmod(entry.path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every line of the file as ReadLine gives it, until AtEnd, with the open
// and the close expected to succeed. More than limit lines means a reader
// that never ends: reading stops there.
inline std::vector<std::string> ReadTextLines(const std::string& path, std::size_t limit = 100000) {
  TextFile file;
  BindName(file, path);
  EXPECT_EQ(OpenRead(file).number, 0);
  std::vector<std::string> lines;
  ShortString<255> text;
  while (!AtEnd(file)) {
    EXPECT_EQ(ReadLine(file, text).number, 0);
    lines.emplace_back(text.view());
    if (lines.size() > limit) break;
  }
  EXPECT_EQ(IoResultOf(file).number, 0);
  EXPECT_EQ(CloseText(file).number, 0);
  return lines;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct ChildResult {
  int exitCode = -1;   // the exit status, or -1 when killed by a signal
  int signal = 0;      // the signal that killed it
  std::string out;     // what it wrote on stdout
  std::string err;     // what it wrote on stderr
};

// Runs body in a child process with its stdout and stderr captured and exits
// not captured, so that the program's own ways out really end it. A body that
// returns ends the child with exit status 0.
template <class Body>
ChildResult RunInChild(Body&& body) {
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) std::abort();
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    CaptureExitsForTesting(false);
    try {
      body();
    } catch (const ProgramExit& failure) {
      EndRun(failure);  // as main does
    }
    std::fflush(nullptr);
    _exit(0);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  ChildResult result;
  pollfd watch[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(watch, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (watch[i].fd < 0 || watch[i].revents == 0) continue;
      char chunk[4096];
      ssize_t n = read(watch[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      } else {
        close(watch[i].fd);
        watch[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace file_test
