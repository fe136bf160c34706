/*
 * Splits a request target into its raw path and query, percent-decodes paths, and escapes names as
 * relative URL paths. splitTarget drops the scheme and authority of an absolute-form target first.
 * percentDecode refuses malformed escapes. escapePath counts its output size before writing, so it
 * allocates only once.
 */
#include "url_path.hpp"

#include "text_helpers.hpp"

#include <algorithm>

namespace zolk {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The scheme of an absolute-form target, when it has one: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) "://".
std::size_t schemeEnd(std::string_view target) {
  if (target.empty() || !isAlpha(target[0])) return 0;
  std::size_t i = 1;
  while (i < target.size() && (isAlpha(target[i]) || isDigit(target[i]) || target[i] == '+' ||
                               target[i] == '-' || target[i] == '.')) {
    ++i;
  }
  return target.substr(i).starts_with("://") ? i + 3 : 0;
}

bool keptInPath(unsigned char c) {
  if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

TargetParts splitTarget(std::string_view target) {
  if (const std::size_t authority = schemeEnd(target)) {
    const std::size_t pathStart = target.find_first_of("/?", authority);
    target = pathStart == std::string_view::npos ? std::string_view{} : target.substr(pathStart);
  }
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {target, {}};
  return {target.substr(0, question), target.substr(question + 1)};
}

std::optional<std::string> percentDecode(std::string_view raw) {
  // Room for exactly the decoded path: each escape gives one byte of its three.
  const auto escapes = static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '%'));
  // Each escape takes three bytes of input, so more than a third of "%" cannot be valid ("%%" is
  // refused); this also keeps the reserve below from wrapping.
  if (2 * escapes > raw.size()) return std::nullopt;
  std::string out;
  out.reserve(raw.size() - 2 * escapes);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // An escape cut short at the end, as in "a%4", is refused.
    if (i + 2 >= raw.size()) return std::nullopt;
    const int high = hexValue(raw[i + 1]);
    const int low = hexValue(raw[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string escapePath(std::string_view name) {
  const std::size_t colon = name.find(':');
  // npos counts as past every index, so a name without "/" that holds ":" gets "./" ("a:b" becomes
  // "./a:b"), while "x/a:b" does not.
  const bool dotted = colon != std::string_view::npos && colon < name.find('/');
  std::size_t size = dotted ? 2 : 0;
  for (const char ch : name) size += keptInPath(static_cast<unsigned char>(ch)) ? 1 : 3;
  std::string out;
  out.reserve(size);
  if (dotted) out = "./";
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptInPath(c)) {
      out += ch;
    } else {
      out += '%';
      // Each other byte becomes "%" and two upper-case hex digits: a space gives "%20".
      out += kUpperHexDigits[c >> 4];
      out += kUpperHexDigits[c & 15];
    }
  }
  return out;
}

}  // namespace zolk
