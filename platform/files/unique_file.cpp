// The unique file: a new empty file of a name of its own for this run, made
// exclusively and never through a link, in the current folder or, where that
// takes no new files, in the user's temporary folder; every way out of the
// program deletes it.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/files/file_primitives.h"
#include "platform/runtime/io_result.h"
#include "platform/runtime/posix_io.h"
#include "platform/runtime/runtime.h"
#include "platform/files/text_file.h"

IoResult CreateUniqueFile(ShortString<255>& name) {
  std::string given(name.view());
  std::size_t dot = given.rfind('.');
  std::string stem = given.substr(0, dot == std::string::npos ? given.size() : dot);
  std::string extension = dot == std::string::npos ? "" : given.substr(dot);
  std::string folder;  // "" is the current folder
  for (int attempt = 0;; ++attempt) {
    unsigned char random[5];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      for (unsigned char& r : random) r = static_cast<unsigned char>(std::rand());
    }
    std::string leaf = stem;
    for (unsigned char r : random) leaf += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[r % 36];
    leaf += extension;
    std::string path = folder.empty() ? leaf : folder + "/" + leaf;
    int fd =
        OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      RemoveFileOnExit(path);
      name = path;
      return {};
    }
    int err = errno;
    if (err == EEXIST && attempt < 100) continue;
    bool noRoom = err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT;
    if (folder.empty() && noRoom) {
      // The folder takes no new files: the user's temporary folder does.
      const char* tmp = std::getenv("TMPDIR");
      folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
      if (folder.size() + leaf.size() + 1 > ShortString<255>::capacity()) folder = "/tmp";
      attempt = 0;
      continue;
    }
    if (!folder.empty() && folder != "/tmp") {
      // $TMPDIR missing, not a folder, or taking no new files either: /tmp.
      folder = "/tmp";
      attempt = 0;
      continue;
    }
    return IoFailure(OpenErrorNumber(err, path), given, SystemMessage(err));
  }
}
