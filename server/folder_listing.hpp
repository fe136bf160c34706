#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zolk {

struct ListingEntry {
  std::string_view name;
  bool folder = false;
};

// The HTML listing of a folder's entries: one anchor per entry in ascending byte order of the names,
// folders with a trailing "/".
std::string folderListing(std::span<const ListingEntry> entries);

}  // namespace zolk
