#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zolk {

// The small text helpers of the server, in one place.

// ASCII case only: the tokens compared this way (range units, extensions, HTML tag names) are ASCII,
// and every other byte must stay as it is whatever the locale.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The optional white space of HTTP field values (spaces and tabs) taken off both ends.
std::string_view trimSpace(std::string_view text);

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
// The value of a hex digit of either case; -1 for any other character.
int hexValue(char c);

// The texts below are made in room taken once, of exactly their size: they may be as long as a request's
// target, and what making an answer takes is counted before it is made.

// A redirect's Location: `parts` one after another, then "?" and the request's query where it has one.
std::string redirectLocation(std::initializer_list<std::string_view> parts, std::string_view rawQuery);

// Text with "&", "<", ">", '"' and "'" written as character references.
std::string escapeHtml(std::string_view text);
void appendEscapedHtml(std::string& out, std::string_view text);
std::size_t escapedHtmlSize(std::string_view text);

// A date and time text that is formatted anew only when the second has turned, for the lines and
// headers that want it many times a second. Not for sharing between threads: one thread_local per use.
class PerSecondTimeText {
 public:
  enum class Zone { Local, Utc };
  constexpr PerSecondTimeText(const char* format, Zone zone) : format_(format), zone_(zone) {}

  // The text for this second, as strftime writes it with the format; valid until the next call.
  std::string_view now();

 private:
  const char* format_;
  Zone zone_;
  std::time_t shown_ = -1;
  char text_[40] = {};
};

}  // namespace zolk
