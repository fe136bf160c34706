#pragma once

#include <string_view>

namespace zolk {

// The content type of bytes that come with none, by the WHATWG MIME Sniffing rules for an unknown type
// (scriptable types included), with the font signatures as well; only the first 512 bytes are looked at.
// Text types carry their charset ("text/plain; charset=utf-8").
std::string_view sniffContentType(std::string_view bytes);

}  // namespace zolk
