#pragma once

#include <string>
#include <string_view>

namespace zolk {

// The canonical form of a URL path: rooted, "." and ".." segments resolved (".." never climbs above the
// root), repeated slashes collapsed, no trailing slash except for the root itself.
std::string cleanPath(std::string_view path);

}  // namespace zolk
