#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zolk {

// A request target split into its path (as sent, still percent-encoded) and its query (without "?").
// The absolute form ("http://host/path") gives its path; the authority and asterisk forms give a path
// that does not begin with "/".
struct TargetParts {
  std::string_view rawPath;
  std::string_view rawQuery;
};
TargetParts splitTarget(std::string_view target);

// Percent-decoding of a URL path; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view raw);

// A name escaped as a relative URL path, so that "?", "#", "%" and the like stay part of the path
// (and a first segment holding ":" cannot read as a scheme).
std::string escapePath(std::string_view name);

}  // namespace zolk
