#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zolk {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The browser engine's user-data folder for an executable of that file name: the folder of that name
// inside the folder that AppData names; where AppData is unset, inside XDG_DATA_HOME, else inside
// ~/.local/share of `home`. Only absolute folders count, so the profile never lands in whatever folder
// the program was started from. Empty when no absolute folder can be had.
std::filesystem::path userDataFolder(std::string_view executableName, const EnvironmentLookup& environment,
                                     const std::optional<std::string>& home);

// The same for this process: its executable's file name, its environment and its user's home.
std::filesystem::path defaultUserDataFolder();

}  // namespace zolk
