#pragma once

#include <string_view>

namespace zolk {

// The type that the built-in table gives a file name's extension (from its last "."), compared without
// regard to case; empty where the table has none.
std::string_view contentTypeByExtension(std::string_view name);

// A file's content type: the built-in table, else sniffed from its first bytes. No operating-system
// register of types is consulted, so every machine serves the same types.
std::string_view contentTypeOf(std::string_view name, std::string_view bytes);

}  // namespace zolk
