/*
 * Builds one map from each path under html/ (keyed without its leading "/") to an entry, and
 * answers lookups in it. The constructor works in three passes: each file gets its name, bytes and
 * content type while every ancestor folder collects its child names; then every folder gets its
 * name and a listing made from those names; last, each folder is linked to its index.html file.
 * find drops one leading "/" and looks up the rest.
 */
#include "tree_index.hpp"

#include "content_type.hpp"
#include "folder_listing.hpp"

#include <set>
#include <utility>
#include <vector>

namespace zolk {

namespace {

std::string_view lastSegment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parentOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

}  // namespace

TreeIndex::TreeIndex(std::span<const EmbeddedFile> files) {
  // Keys are paths without their leading "/"; the top is the empty key.
  std::map<std::string, std::set<std::pair<std::string, bool>>, std::less<>> children;
  // The top gets an entry, and so a listing, even when no file lies under html/.
  children[""];
  for (const auto& file : files) {
    if (!file.path.starts_with("html/")) continue;  // the tree is html/ and nothing else
    TreeEntry& entry = entries_[std::string(file.path)];
    entry.name = lastSegment(file.path);
    entry.bytes = file.bytes;
    entry.contentType = contentTypeOf(entry.name, file.bytes);
    std::string_view child = file.path;
    bool folder = false;
    // Walks up from the file: "html/a/b.txt" adds ("b.txt", file) to "html/a", ("a", folder) to
    // "html" and ("html", folder) to the top; the set drops repeats from shared ancestors.
    while (!child.empty()) {
      const std::string_view parent = parentOf(child);
      children[std::string(parent)].insert({std::string(lastSegment(child)), folder});
      child = parent;
      folder = true;
    }
  }
  for (const auto& [path, names] : children) {
    TreeEntry& entry = entries_[path];
    entry.folder = true;
    // The name views the key in entries_, because the `children` map is destroyed when the
    // constructor ends.
    entry.name = lastSegment(entries_.find(path)->first);
    std::vector<ListingEntry> listed;
    for (const auto& [name, folder] : names) listed.push_back({name, folder});
    entry.listing = folderListing(listed);
  }
  for (auto& [path, entry] : entries_) {
    if (!entry.folder) continue;
    const auto index = entries_.find(path.empty() ? std::string("index.html") : path + "/index.html");
    // std::map nodes never move, so this pointer stays valid; a folder named index.html is not
    // taken.
    if (index != entries_.end() && !index->second.folder) entry.index = &index->second;
  }
}

const TreeEntry* TreeIndex::find(std::string_view cleanedPath) const {
  if (cleanedPath.starts_with('/')) cleanedPath.remove_prefix(1);
  const auto it = entries_.find(cleanedPath);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace zolk
