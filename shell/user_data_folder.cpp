/*
 * Chooses the folder for the web view's lasting data. It tries AppData, then XDG_DATA_HOME, then
 * the home folder's .local/share, and puts the executable's name after the first one that can be
 * used. userDataFolder takes the environment and home folder as arguments. defaultUserDataFolder
 * passes it the process's real values.
 */
#include "user_data_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zolk {

namespace {

std::optional<std::filesystem::path> absoluteFolder(const std::optional<std::string>& value) {
  // Unset, empty and relative values are skipped, so the search falls through to the next source.
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path folder(*value);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

std::string executableName() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  // The name comes from the /proc/self/exe link; "zolk" is used when the link cannot be read.
  if (!error && path.has_filename()) return path.filename().string();
  return "zolk";
}

std::optional<std::string> homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // No HOME: the account's own home, as the password database gives it.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report, and then 16384 bytes are used.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

}  // namespace

std::filesystem::path userDataFolder(std::string_view executableName, const EnvironmentLookup& environment,
                                     const std::optional<std::string>& home) {
  // With AppData unset and XDG_DATA_HOME=/d, executable "app" gives /d/app.
  if (auto appData = absoluteFolder(environment("AppData"))) return *appData / executableName;
  if (auto dataHome = absoluteFolder(environment("XDG_DATA_HOME"))) return *dataHome / executableName;
  if (auto homeDir = absoluteFolder(home)) return *homeDir / ".local" / "share" / executableName;
  // An empty path means no folder: the window host then keeps website data in memory only.
  return {};
}

std::filesystem::path defaultUserDataFolder() {
  const EnvironmentLookup environment = [](const char* name) -> std::optional<std::string> {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
  };
  return userDataFolder(executableName(), environment, homeFolder());
}

}  // namespace zolk
