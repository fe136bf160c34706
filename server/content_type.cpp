/*
 * Gives a file name its content type from a fixed extension table, or, where the table has no
 * entry, by sniffing its bytes.
 */
#include "content_type.hpp"

#include "mime_sniff.hpp"
#include "text_helpers.hpp"

#include <array>
#include <utility>

namespace zolk {

namespace {

// Each entry keeps its leading dot, so it compares directly with the suffix taken from the last
// dot. The search is linear, so the order of entries does not matter.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> builtInTypes{{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
}};

}  // namespace

std::string_view contentTypeByExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // Only the text from the last dot counts: "app.min.js" gives ".js". A name that ends in "."
  // gives ".", which matches nothing.
  const std::string_view extension = name.substr(dot);
  for (const auto& [known, type] : builtInTypes) {
    if (equalsIgnoringAsciiCase(extension, known)) return type;
  }
  return {};
}

std::string_view contentTypeOf(std::string_view name, std::string_view bytes) {
  const std::string_view byExtension = contentTypeByExtension(name);
  // The extension wins. The bytes are looked at only when the table has no match.
  return byExtension.empty() ? sniffContentType(bytes) : byExtension;
}

}  // namespace zolk
