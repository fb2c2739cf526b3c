// Listing a folder: the one place that calls opendir/readdir.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace zv {

enum class EntryType {
  kFile,   // a regular file, or a link to one
  kDir,    // a folder (never a link to one, so that walks cannot loop)
  kOther,  // anything else: links to folders, dangling links, devices, pipes, sockets
};

struct DirEntry {
  std::string name;
  EntryType type;
};

// The entries of the folder at `path` (without "." and ".."), sorted by name bytes. Entries
// whose type cannot be read are left out.
Result<std::vector<DirEntry>> ListDir(const std::string& path);

// Whether the folder at `path` can be opened for listing, without reading it: kIo
// "opendir <path>: …" when not.
Result<void> CheckListable(const std::string& path);

}  // namespace zv
