#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace zolk {

// One log line: local date "YYYY/MM/DD", a blank, local time "HH:MM:SS", a blank, the text, a line feed.
std::string formatLogLine(const std::tm& localTime, std::string_view text);

// Writes the text as one log line, stamped now, to standard error in a single write.
void logLine(std::string_view text);

}  // namespace zolk
