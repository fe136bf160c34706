#pragma once

#include <span>
#include <string_view>

namespace zolk {

// One file of the served tree, as built into the program: its path from the tree's top
// ("html/zolk/qel.js") and its bytes. Nothing else is kept.
struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

// Every file of the tree, in ascending byte order of their paths. Folders are implied by the paths.
std::span<const EmbeddedFile> embeddedFiles();

}  // namespace zolk
