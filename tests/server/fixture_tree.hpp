#pragma once

#include "embedded_files.hpp"

#include <array>

// A small tree with what the served one may hold: folders with and without index.html, nested
// folders, names that need escaping, an empty file.
namespace fixture {

inline constexpr std::array<zolk::EmbeddedFile, 9> files{{
    {"html/index.html", "<!doctype html><title>home</title>"},
    {"html/libs/a?b&c.js", "export const odd = 1;\n"},
    {"html/libs/fonts/x.woff2", "wOF2font-bytes"},
    {"html/libs/z<\"'>.css", "p{}"},
    {"html/style.css", "body { color: black; }\n"},
    {"html/types.d.ts", ""},
    {"html/zolk/config.js", "export default {};\n"},
    {"html/zolk/index.html", "<html>manager</html>"},
    {"other/secret.txt", "outside html"},
}};

}  // namespace fixture
