# cmake -P script: writes a C++ source that holds the program icon's PNG bytes.
# Arguments: PNG (the icon file), OUT (the source to write).
cmake_minimum_required(VERSION 3.25)
file(READ "${PNG}" hex HEX)
string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}" "// Generated from ${PNG}.
#include \"program_icon.hpp\"

namespace zolk {

namespace {
constexpr char kIconPng[] = {${bytes}};
}  // namespace

std::string_view programIcon(int resourceId) {
  if (resourceId != kProgramIconId) return {};
  return {kIconPng, sizeof kIconPng};
}

}  // namespace zolk
")
