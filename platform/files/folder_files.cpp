// The files of a folder that the billing-file listing and the searches over
// a folder take: the entries of one folder, matched against a DOS wildcard
// by their names in capitals, as the name field types them. A name that two
// entries share in different casings opens the one spelt in capitals, or
// none when neither is; such a name is listed only when it opens a file.
#include "platform/files/folder_files.h"

#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <map>

#include "platform/files/dos_names.h"
#include "platform/runtime/dos_errors.h"
#include "platform/runtime/posix_io.h"

namespace {

// One part (base or extension) of a DOS wildcard: '*' matches the rest,
// '?' one character or none at the end.
bool MatchPart(std::string_view pattern, std::string_view text) {
  std::size_t i = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (i == text.size()) {
      if (p != '?') return false;
      continue;
    }
    if (p != '?' && std::toupper(static_cast<unsigned char>(p)) !=
                        std::toupper(static_cast<unsigned char>(text[i]))) {
      return false;
    }
    ++i;
  }
  return i == text.size();
}

void SplitName(std::string_view name, std::string_view& base, std::string_view& extension) {
  std::size_t dot = name.find('.');
  base = name.substr(0, dot);
  extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool MatchPattern(std::string_view pattern, std::string_view base, std::string_view extension) {
  std::string_view patternBase, patternExtension;
  SplitName(pattern, patternBase, patternExtension);
  return MatchPart(patternBase, base) && MatchPart(patternExtension, extension);
}

// A character the operator's name field can deliver into a file name.
bool IsTypeable(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte > 32 && byte < 127 && c != '.' && c != '/' && c != '\\';
}

bool IsTypeableName(std::string_view base, std::string_view extension) {
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  for (char c : base) {
    if (!IsTypeable(c)) return false;
  }
  for (char c : extension) {
    if (!IsTypeable(c)) return false;
  }
  return true;
}

// What goes before an entry's name to reach it from here: nothing for the
// current folder, else the folder and one slash.
std::string PathPrefix(std::string_view folder) {
  if (folder.empty()) return {};
  std::string prefix(folder);
  if (prefix.back() != '/') prefix += '/';
  return prefix;
}

}  // namespace

IoResult ListFolderFiles(std::string_view folder, std::string_view pattern,
                         std::vector<FolderFile>& files) {
  files.clear();
  const std::string path = folder.empty() ? std::string(".") : std::string(folder);
  const std::string prefix = PathPrefix(folder);
  // Every entry, grouped by its name in capitals, as the lookup sees them.
  std::map<std::string, std::vector<std::string>> byCapitals;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    const int err = errno;
    return IoFailure(err == ENOENT || err == ENOTDIR ? DosError::PathNotFound
                                                     : DosError::AccessDenied,
                     path, SystemMessage(err));
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    byCapitals[UpperAscii(name)].push_back(name);
  }
  closedir(dir);
  for (const auto& [capitals, names] : byCapitals) {
    std::string_view base, extension;
    SplitName(capitals, base, extension);
    if (!IsTypeableName(base, extension) || !MatchPattern(pattern, base, extension)) continue;
    // Typing the name gives it in capitals: an exact match wins, else the one other casing.
    std::string opened;
    for (const std::string& name : names) {
      if (name == capitals) opened = name;
    }
    if (opened.empty() && names.size() == 1) opened = names.front();
    if (opened.empty()) continue;
    FolderFile file{std::string(base), std::string(extension), opened, {}};
    if (stat((prefix + opened).c_str(), &file.info) != 0 || !S_ISREG(file.info.st_mode)) continue;
    files.push_back(std::move(file));
  }
  return {};
}

IoResult BillingFilesIn(std::string_view folder, std::vector<std::string>& bases) {
  bases.clear();
  std::vector<FolderFile> files;
  IoResult listed = ListFolderFiles(folder, "*.BLL", files);
  if (listed.Failed()) return listed;
  const std::string prefix = PathPrefix(folder);
  for (const FolderFile& file : files) bases.push_back(prefix + file.base);
  return {};
}
