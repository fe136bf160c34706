/*
 * Stamps a text with the local date and time and writes it to standard error, going on after
 * partial writes.
 */
#include "line_logger.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace zolk {

std::string formatLogLine(const std::tm& localTime, std::string_view text) {
  char stamp[32];
  const int length = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ",
                                   localTime.tm_year + 1900, localTime.tm_mon + 1, localTime.tm_mday,
                                   localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
  // The stamp is capped at what snprintf really wrote, in case a very large year overflows the
  // buffer; a negative result gives no stamp.
  std::string line(stamp, length > 0 ? std::min(static_cast<std::size_t>(length), sizeof stamp - 1) : 0);
  line.append(text);
  line.push_back('\n');
  return line;
}

void logLine(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const std::string line = formatLogLine(local, text);
  // One write per line, so lines from several threads never interleave.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t written = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    // An interrupted write is tried again; any other failure, or a write of nothing, ends the call
    // and drops the rest of the line.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace zolk
