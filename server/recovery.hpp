#pragma once

#include "http_message.hpp"
#include "output_log.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace zolk {

// What failed, as the failure tells it: the exception's text, or "unknown exception" for one that is no
// std::exception. Unescaped.
std::string describeFailure(std::exception_ptr failure);

// Writes a failure report on standard error: the text that `build` makes, or, where making it fails (no
// memory left, say), a short fixed form that needs none: the tag, the local date and time and `what`.
// Throws nothing, so a failure on the way to reporting one cannot end the process.
void writeShortReport(std::string_view what) noexcept;
template <class Build>
void writeReport(std::string_view what, Build&& build) noexcept {
  try {
    writeErrorReport(build());
  } catch (...) {
    writeShortReport(what);
  }
}

// The report of a handler that failed while answering: local date and time, what failed, the request's
// header lines (an Authorization value shown as "*"), and the call stack where the failure was caught.
std::string failureReport(const Request& request, std::exception_ptr failure);

}  // namespace zolk
