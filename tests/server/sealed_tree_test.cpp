// The sealed copy of the large files: every large file's bytes at the offsets it names, nothing for
// small pieces or files it did not copy, and a memory file that no one can change any more.
#include "sealed_tree.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>

namespace {

constexpr std::size_t kLarge = zolk::SealedTree::kSmallestSent;

const std::string first(kLarge + 10, 'a');
const std::string small = "body { color: black; }\n";
const std::string second = std::string(kLarge, 'b') + std::string(kLarge, 'c');
const std::array<zolk::EmbeddedFile, 3> files{{
    {"html/libs/first.js", first},
    {"html/style.css", small},
    {"html/libs/second.js", second},
}};

std::string readCopy(int fd, off_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  EXPECT_EQ(::pread(fd, bytes.data(), size, offset), static_cast<ssize_t>(size));
  return bytes;
}

TEST(SealedTree, HoldsTheLargeFilesAtTheOffsetsItNames) {
  const auto sealed = zolk::SealedTree::create(files);
  ASSERT_TRUE(sealed);
  const std::string_view secondView = files[2].bytes;
  for (const std::string_view piece :
       {files[0].bytes, secondView, secondView.substr(kLarge - 5, kLarge + 5), secondView.substr(kLarge)}) {
    const auto offset = sealed->offsetOf(piece);
    ASSERT_TRUE(offset);
    EXPECT_EQ(readCopy(sealed->fd(), *offset, piece.size()), piece);
  }
}

TEST(SealedTree, LeavesSmallPiecesAndOtherBytesToMemory) {
  const auto sealed = zolk::SealedTree::create(files);
  ASSERT_TRUE(sealed);
  const std::string elsewhere(kLarge * 2, 'b');
  const std::string_view firstView = files[0].bytes;
  EXPECT_FALSE(sealed->offsetOf(files[1].bytes));
  EXPECT_FALSE(sealed->offsetOf(firstView.substr(0, kLarge - 1)));
  EXPECT_FALSE(sealed->offsetOf(elsewhere));
  // A view that runs past its file's end is no piece of it.
  EXPECT_FALSE(sealed->offsetOf(std::string_view(firstView.data() + 20, firstView.size())));
}

TEST(SealedTree, CannotBeWrittenGrownOrShrunk) {
  const auto sealed = zolk::SealedTree::create(files);
  ASSERT_TRUE(sealed);
  const int fd = sealed->fd();
  EXPECT_EQ(::fcntl(fd, F_GET_SEALS), F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
  EXPECT_EQ(::pwrite(fd, "x", 1, 0), -1);
  EXPECT_EQ(::ftruncate(fd, 1), -1);
  EXPECT_EQ(::ftruncate(fd, 1 << 30), -1);
  EXPECT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(first.size() + second.size()));
}

}  // namespace
