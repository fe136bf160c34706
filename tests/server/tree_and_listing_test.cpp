// The folder view of a file list, and the listing of a folder.
#include "fixture_tree.hpp"
#include "folder_listing.hpp"
#include "tree_index.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FolderListing, ListsEntriesInByteOrderWithEscapedNames) {
  const std::vector<zolk::ListingEntry> entries{
      {"b.js", false}, {"fonts", true}, {"a?b&c.js", false}, {"Z#1", false}, {"<x> \"q\" 'a'", false}};
  EXPECT_EQ(zolk::folderListing(entries),
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\"%3Cx%3E%20%22q%22%20%27a%27\">&lt;x&gt; &#34;q&#34; &#39;a&#39;</a>\n"
            "<a href=\"Z%231\">Z#1</a>\n"
            "<a href=\"a%3Fb&amp;c.js\">a?b&amp;c.js</a>\n"
            "<a href=\"b.js\">b.js</a>\n"
            "<a href=\"fonts/\">fonts/</a>\n"
            "</pre>\n");
}

TEST(FolderListing, EmptyFolderHasOnlyTheFrame) {
  EXPECT_EQ(zolk::folderListing({}),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n</pre>\n");
}

TEST(TreeIndex, FindsFilesAndImpliedFolders) {
  const zolk::TreeIndex tree(fixture::files);
  struct Case {
    const char* path;
    bool found;
    bool folder;
    bool index;
  };
  for (const Case c : {Case{"/", true, true, false}, Case{"/html", true, true, true},
                       Case{"/html/libs", true, true, false}, Case{"/html/libs/fonts", true, true, false},
                       Case{"/html/zolk", true, true, true}, Case{"/html/style.css", true, false, false},
                       Case{"/html/types.d.ts", true, false, false}, Case{"/html/nope", false, false, false},
                       Case{"/htm", false, false, false}, Case{"/html/libs/font", false, false, false},
                       Case{"/other", false, false, false}, Case{"/other/secret.txt", false, false, false}}) {
    const auto* entry = tree.find(c.path);
    ASSERT_EQ(entry != nullptr, c.found) << c.path;
    if (!entry) continue;
    EXPECT_EQ(entry->folder, c.folder) << c.path;
    EXPECT_EQ(entry->index != nullptr, c.index) << c.path;
  }
  EXPECT_EQ(tree.find("/html/zolk")->index->bytes, "<html>manager</html>");
  EXPECT_EQ(tree.find("/html/libs/fonts/x.woff2")->contentType, "font/woff2");
  EXPECT_EQ(tree.find("/html/types.d.ts")->contentType, "text/plain; charset=utf-8");
}

TEST(TreeIndex, ListsEachFolderOnce) {
  const zolk::TreeIndex tree(fixture::files);
  EXPECT_EQ(tree.find("/")->listing,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"html/\">html/</a>\n</pre>\n");
  EXPECT_EQ(tree.find("/html/libs")->listing,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a%3Fb&amp;c.js\">a?b&amp;c.js</a>\n<a href=\"fonts/\">fonts/</a>\n"
            "<a href=\"z%3C%22%27%3E.css\">z&lt;&#34;&#39;&gt;.css</a>\n</pre>\n");
}

}  // namespace
