#pragma once

#include "embedded_files.hpp"

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace zolk {

// What a path of the tree names: a file with its bytes and content type, or a folder with its
// index.html (when it holds one) and its ready-made listing.
struct TreeEntry {
  bool folder = false;
  std::string_view name;             // last segment; empty for the top
  std::string_view bytes;            // a file's bytes
  std::string contentType;           // a file's content type
  const TreeEntry* index = nullptr;  // a folder's index.html
  std::string listing;               // a folder's listing
};

// The folder view of the files under html/ (others are never served), built once and only read afterwards, so
// any number of threads may use it at once.
class TreeIndex {
 public:
  explicit TreeIndex(std::span<const EmbeddedFile> files);

  // The entry that a cleaned path ("/", "/html/zolk") names, or nullptr.
  const TreeEntry* find(std::string_view cleanedPath) const;

 private:
  std::map<std::string, TreeEntry, std::less<>> entries_;
};

}  // namespace zolk
