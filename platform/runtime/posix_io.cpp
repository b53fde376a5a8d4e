// Writing whole buffers to file descriptors, opens that a signal does not cut
// short, the system's error texts, and the folder of a path.
#include "platform/runtime/posix_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/runtime/runtime.h"

int WriteAll(int fd, const char* bytes, std::size_t size, off_t offset, WhenFull full) {
  while (size > 0) {
    ssize_t n = offset < 0 ? write(fd, bytes, size) : pwrite(fd, bytes, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (full == WhenFull::Wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Waits without a time limit. A signal cuts the wait short only outside a SignalDeferral;
        // bytes already taken stay written, and the caller is not told how many.
        if (WaitForDescriptor(fd, POLLOUT, -1) == WaitResult::Signalled) return WriteInterrupted;
        continue;
      }
      return errno;
    }
    // Without this, a write that takes nothing would repeat for ever, since size would not shrink.
    if (n == 0) return EIO;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    // pwrite does not move the descriptor's position, so the next piece's place is kept here.
    if (offset >= 0) offset += n;
  }
  return 0;
}

std::string SystemMessage(int err) { return std::strerror(err); }

int OpenRetrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void ClearNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/name" the cut below would give an empty string; "/a/b" has its last slash at 2 and gives
  // "/a".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
