/*
 * Copies every file of at least kSmallestSent bytes into a sealed memory file, one after another,
 * noting each file's view and its offset in the copy. offsetOf later finds a piece's file by
 * address and turns the piece's start into an offset for sendfile.
 */
#include "sealed_tree.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace zolk {

namespace {

// Goes on after partial writes and EINTR; a write of nothing counts as failure.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::unique_ptr<const SealedTree> SealedTree::create(std::span<const EmbeddedFile> files) {
  const int fd = ::memfd_create("zolk-tree", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  std::vector<CopiedFile> copied;
  off_t offset = 0;
  bool written = true;
  for (const auto& file : files) {
    if (file.bytes.size() < kSmallestSent) continue;
    written = writeAll(fd, file.bytes);
    if (!written) break;
    copied.push_back({file.bytes, offset});
    offset += static_cast<off_t>(file.bytes.size());
  }
  // F_SEAL_SEAL comes with the others, so the seals can no longer be changed.
  if (!written || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<const SealedTree>(new SealedTree(fd, std::move(copied)));
}

SealedTree::~SealedTree() { ::close(fd_); }

std::optional<off_t> SealedTree::offsetOf(std::string_view piece) const {
  if (piece.size() < kSmallestSent) return std::nullopt;
  // std::less orders pointers into different arrays, which the built-in < does not specify.
  const std::less<const char*> before;
  for (const auto& file : files_) {
    const char* begin = file.bytes.data();
    const char* end = begin + file.bytes.size();
    if (!before(piece.data(), begin) && !before(end, piece.data() + piece.size())) {
      return file.offset + static_cast<off_t>(piece.data() - begin);
    }
  }
  return std::nullopt;
}

}  // namespace zolk
