/*
 * Checks that userDataFolder takes the first of AppData, XDG_DATA_HOME and the home's .local/share
 * that is set, non-empty and absolute, and appends the executable's name to it; when none
 * qualifies, it expects an empty path.
 */
#include "user_data_folder.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(UserDataFolder, NamedByTheExecutableInsideTheFirstAbsoluteFolder) {
  using Environment = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Environment environment;
    std::optional<std::string> home;
    const char* expected;
  };
  const Case cases[] = {
      {"AppData wins",
       {{"AppData", "/data/app"}, {"XDG_DATA_HOME", "/xdg"}},
       "/home/op",
       "/data/app/zolk.exe"},
      {"then XDG_DATA_HOME", {{"XDG_DATA_HOME", "/xdg"}}, "/home/op", "/xdg/zolk.exe"},
      {"then the home's .local/share", {}, "/home/op", "/home/op/.local/share/zolk.exe"},
      {"empty values count as unset",
       {{"AppData", ""}, {"XDG_DATA_HOME", ""}},
       "/home/op",
       "/home/op/.local/share/zolk.exe"},
      {"relative values never name the current folder",
       {{"AppData", "app"}, {"XDG_DATA_HOME", "./xdg"}},
       "/home/op",
       "/home/op/.local/share/zolk.exe"},
      {"no folder at all", {{"AppData", "app"}}, std::nullopt, ""},
      {"relative home", {}, "op", ""},
  };
  for (const Case& c : cases) {
    // The lookup reads only this case's map, so the real environment never enters the test: an
    // absent name gives nullopt, while a name mapped to "" gives an empty string.
    const zolk::EnvironmentLookup lookup = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(zolk::userDataFolder("zolk.exe", lookup, c.home), std::filesystem::path(c.expected)) << c.what;
  }
}

}  // namespace
