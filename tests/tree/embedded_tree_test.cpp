// The program carries exactly the staged tree: the same paths, in byte order, with the same bytes.
#include "embedded_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so line endings stay untouched; a file that cannot be
// opened reads as empty.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedTree, HoldsEveryStagedFileWithItsBytes) {
  const fs::path top = ZOLK_TREE_DIR;
  std::set<std::string> staged;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    // Only regular files count, taken relative to the top in generic form with forward slashes, so
    // they compare directly with the embedded paths.
    if (entry.is_regular_file()) staged.insert(fs::relative(entry.path(), top).generic_string());
  }
  std::set<std::string> embedded;
  for (const auto& file : zolk::embeddedFiles()) {
    embedded.insert(std::string(file.path));
    // Each embedded file's bytes must equal the file of the same path on disk; the set comparison
    // below then catches files present on one side only.
    EXPECT_EQ(file.bytes, readFile(top / file.path)) << file.path;
  }
  EXPECT_EQ(embedded, staged);
}

TEST(EmbeddedTree, PathsAreInByteOrderUnderHtml) {
  const auto files = zolk::embeddedFiles();
  // The comparator compares the path strings character by character, which is byte order rather
  // than any locale order.
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  for (const auto& file : files) EXPECT_TRUE(file.path.starts_with("html/")) << file.path;
}

TEST(EmbeddedTree, EmptyFileIsPresentAndEmpty) {
  const auto files = zolk::embeddedFiles();
  const auto it = std::find_if(files.begin(), files.end(),
                               [](const auto& f) { return f.path == "html/types.d.ts"; });
  ASSERT_NE(it, files.end());
  EXPECT_TRUE(it->bytes.empty());
}

}  // namespace
