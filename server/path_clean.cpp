/*
 * Builds the canonical path segment by segment in `out`, which starts as "/" and gets a slash only
 * between segments.
 */
#include "path_clean.hpp"

namespace zolk {

std::string cleanPath(std::string_view path) {
  std::string out = "/";
  out.reserve(path.size() + 1);
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(i, end - i);
    i = end;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      const std::size_t slash = out.rfind('/');
      // ".." drops the last segment: "/a/b" becomes "/a", and "/a" gives slash 0, so erasing from
      // 1 leaves "/".
      out.erase(slash == 0 ? 1 : slash);
      continue;
    }
    if (out.size() > 1) out += '/';
    out += segment;
  }
  return out;
}

}  // namespace zolk
