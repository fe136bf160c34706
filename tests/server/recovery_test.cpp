// A failure report that cannot be built for want of memory is written in its short form.
#include "recovery.hpp"

#include <gtest/gtest.h>

#include <new>
#include <regex>
#include <string>

namespace {

TEST(Recovery, AReportThatCannotBeBuiltIsWrittenInItsShortForm) {
  testing::internal::CaptureStderr();
  zolk::writeReport("failure while serving a connection", []() -> std::string { throw std::bad_alloc(); });
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      report, std::regex(R"(\[Recovery\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d )"
                         R"(failure while serving a connection \(no memory for the full report\)\n)")))
      << report;
}

}  // namespace
