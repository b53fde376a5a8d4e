// A library that the save race tests preload (LD_PRELOAD) into the program
// to hold it at one exact point of a save: just before the first flock(2),
// or the first fsync(2), that it makes on a file of a given name. Nothing of
// it is in the program itself; it only wraps those two calls.
//
// LOCK_GATE_FILE names the file (the last part of its path), LOCK_GATE_AT
// the calls to hold at ("flock", "fsync" or both, each held once), and
// LOCK_GATE_FIFO the start of the FIFOs' paths: at the hold before CALL the
// program opens LOCK_GATE_FIFO.CALL for reading, which waits until the test
// opens it for writing (so the test knows the program stands there), and
// reads until the test closes it again.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool HeldAtFlock = false;
bool HeldAtFsync = false;
// The C library's own calls, found at the first use (no C++ runtime needed).
int (*NextFlock)(int, int) = nullptr;
int (*NextFsync)(int) = nullptr;

bool Wanted(const char* call) {
  const char* at = std::getenv("LOCK_GATE_AT");
  return at != nullptr && std::strstr(at, call) != nullptr;
}

// True when fd is open on a file of the name LOCK_GATE_FILE gives.
bool OnTheFile(int fd) {
  const char* name = std::getenv("LOCK_GATE_FILE");
  if (name == nullptr) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char* leaf = std::strrchr(target, '/');
  return std::strcmp(leaf != nullptr ? leaf + 1 : target, name) == 0;
}

// Waits at the gate before call until the test lets the program go on.
void Hold(const char* call) {
  const char* prefix = std::getenv("LOCK_GATE_FIFO");
  if (prefix == nullptr) return;
  char fifo[PATH_MAX];
  std::snprintf(fifo, sizeof fifo, "%s.%s", prefix, call);
  int fd;
  do {
    fd = open(fifo, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  char bytes[64];
  ssize_t n;
  while ((n = read(fd, bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR)) {
  }
  close(fd);
}

}  // namespace

extern "C" int flock(int fd, int operation) {
  if (NextFlock == nullptr)
    NextFlock = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
  if (!HeldAtFlock && (operation & LOCK_EX) != 0 && Wanted("flock") && OnTheFile(fd)) {
    HeldAtFlock = true;
    Hold("flock");
  }
  return NextFlock(fd, operation);
}

extern "C" int fsync(int fd) {
  if (NextFsync == nullptr) NextFsync = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  if (!HeldAtFsync && Wanted("fsync") && OnTheFile(fd)) {
    HeldAtFsync = true;
    Hold("fsync");
  }
  return NextFsync(fd);
}
