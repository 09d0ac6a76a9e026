// Reading a directory to its end. readdir ends a listing with a null entry on an error as at the
// end, and only errno tells which: a listing cut short by an error is never taken for the whole.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace pc {

// Appends every name in `dir` but "." and ".." to `names`, in readdir's order. 0 when the
// directory was read to its end, else the error number (and the names read until then).
inline int read_directory(DIR* dir, std::vector<std::string>& names) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return errno;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
}

}  // namespace pc
