/*
 * Builds the HTML page that lists a folder: the entries are copied and sorted by name, then each
 * becomes one anchor line inside a pre block, with a slash added to folders in both link and text.
 */
#include "folder_listing.hpp"

#include "text_helpers.hpp"
#include "url_path.hpp"

#include <algorithm>
#include <vector>

namespace zolk {

std::string folderListing(std::span<const ListingEntry> entries) {
  std::vector<ListingEntry> sorted(entries.begin(), entries.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::string out = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& entry : sorted) {
    std::string name(entry.name);
    if (entry.folder) name += '/';
    out += "<a href=\"";
    // The link goes through escapePath and then escapeHtml; the visible text goes through
    // escapeHtml alone.
    out += escapeHtml(escapePath(name));
    out += "\">";
    out += escapeHtml(name);
    out += "</a>\n";
  }
  out += "</pre>\n";
  return out;
}

}  // namespace zolk
