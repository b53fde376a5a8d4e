// DOS file names on a POSIX file system. DOS does not tell "ABC.BLL" from
// "abc.bll"; the files a billing system leaves on a Linux share often come in
// lower case while the program asks for capitals. A name is looked up as given
// first; only when no entry of that exact name exists is its folder scanned
// for the one entry that differs in casing alone. Only the last component is
// matched this way; the folders on the way must be spelt as they are.
#include "platform/files/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/runtime/posix_io.h"

namespace {

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Closes the folder stream on every way out.
struct FolderStream {
  DIR* dir;
  explicit FolderStream(const std::string& path) : dir(opendir(path.c_str())) {}
  ~FolderStream() {
    if (dir != nullptr) closedir(dir);
  }
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;
};

}  // namespace

std::string UpperAscii(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), UpperChar);
  return result;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  }
  return true;
}

bool IsDevicePath(std::string_view path) { return path.rfind("/dev/", 0) == 0; }

std::string ResolveDosName(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) == 0) return path;

  std::size_t slash = path.rfind('/');
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") return path;

  FolderStream folder(FolderOf(path));
  if (folder.dir == nullptr) return path;
  std::string found;
  int candidates = 0;
  while (dirent* entry = readdir(folder.dir)) {
    if (EqualNoCase(entry->d_name, leaf)) {
      if (++candidates > 1) return path;
      found = entry->d_name;
    }
  }
  if (candidates != 1) return path;
  return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
}
