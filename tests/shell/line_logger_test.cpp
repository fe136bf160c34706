#include "line_logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

namespace {

std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(LineLogger, StampsDateAndTimeBeforeTheText) {
  EXPECT_EQ(zolk::formatLogLine(localTime(2025, 11, 16, 9, 5, 7), "Failed to load webview."),
            "2025/11/16 09:05:07 Failed to load webview.\n");
  EXPECT_EQ(zolk::formatLogLine(localTime(2026, 1, 2, 23, 59, 59), "DPI 缩放因子: 1.250000"),
            "2026/01/02 23:59:59 DPI 缩放因子: 1.250000\n");
  EXPECT_EQ(zolk::formatLogLine(localTime(2026, 12, 31, 0, 0, 0), ""), "2026/12/31 00:00:00 \n");
}

// logLine writes to standard error: point it at a file for the test and read back what arrived.
TEST(LineLogger, WritesOneStampedLineToStandardError) {
  char path[] = "/tmp/zolk-logger-XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  zolk::logLine("hello 世界");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  char buffer[256] = {};
  const ssize_t length = ::pread(file, buffer, sizeof buffer - 1, 0);
  ::close(file);
  ::unlink(path);
  ASSERT_GT(length, 0);
  EXPECT_TRUE(std::regex_match(std::string(buffer, length),
                               std::regex("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} hello 世界\n")))
      << buffer;
}

}  // namespace
