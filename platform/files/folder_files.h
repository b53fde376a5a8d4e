// The files of a folder as the billing-file listing sees them: regular
// files whose name matches a DOS wildcard in any casing and whose base name
// the name field can type (1 to 8 printable ASCII characters, no blank, dot
// or slash), each once, in name order, named in capitals.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/io_result.h"

// One file of a folder: its base name and extension in capitals, the
// entry's own name on disk, and its status.
struct FolderFile {
  std::string base;
  std::string extension;
  std::string entry;
  struct stat info;
};

// The regular files of folder (empty: the current one) that match pattern
// ("*.BLL": '*' matches the rest of a part, '?' one character or none at
// its end, in any casing) and that typing their base name in capitals
// opens, in name order; a folder that cannot be read fails.
[[nodiscard]] IoResult ListFolderFiles(std::string_view folder, std::string_view pattern,
                                       std::vector<FolderFile>& files);

// The billing files (*.BLL) of folder as base names to open them by: the
// base name in capitals, after folder and a slash unless folder is empty
// (one slash: a folder named with its own gets no second), in name
// order; a folder that cannot be read fails.
[[nodiscard]] IoResult BillingFilesIn(std::string_view folder, std::vector<std::string>& bases);
