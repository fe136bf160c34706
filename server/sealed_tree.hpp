#pragma once

#include "embedded_files.hpp"

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zolk {

// A copy of the tree's large files in a sealed memory file, made once at start, so that their bytes can
// go to a socket with sendfile instead of being copied out of the program's memory for every answer.
// Sealed, the copy can no longer be written, grown or shrunk by anyone: it stays the embedded bytes.
class SealedTree {
 public:
  // Pieces of at least this size are sent from the copy; smaller ones are written from memory.
  static constexpr std::size_t kSmallestSent = 64 * 1024;

  // The copy of the files of at least kSmallestSent bytes; nullptr where the system cannot make one.
  static std::unique_ptr<const SealedTree> create(std::span<const EmbeddedFile> files);

  SealedTree(const SealedTree&) = delete;
  SealedTree& operator=(const SealedTree&) = delete;
  ~SealedTree();

  int fd() const { return fd_; }

  // Where `piece`, a view into the embedded bytes of one file, lies in the copy; nullopt where the
  // piece is smaller than kSmallestSent or its file was not copied.
  std::optional<off_t> offsetOf(std::string_view piece) const;

 private:
  struct CopiedFile {
    std::string_view bytes;
    off_t offset;
  };

  SealedTree(int fd, std::vector<CopiedFile> files) : fd_(fd), files_(std::move(files)) {}

  int fd_;
  std::vector<CopiedFile> files_;
};

}  // namespace zolk
