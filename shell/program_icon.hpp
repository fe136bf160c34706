#pragma once

#include <string_view>

namespace zolk {

// The icon resource id of the program's icon.
inline constexpr int kProgramIconId = 2;

// The PNG bytes of the icon with that resource id; empty where the program has none.
std::string_view programIcon(int resourceId);

}  // namespace zolk
