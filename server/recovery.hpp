#pragma once

#include "http_message.hpp"

#include <exception>
#include <string>

namespace zolk {

// What failed, as the failure tells it: the exception's text, or "unknown exception" for one that is no
// std::exception. Unescaped.
std::string describeFailure(std::exception_ptr failure);

// The report of a handler that failed while answering: local date and time, what failed, the request's
// header lines (an Authorization value shown as "*"), and the call stack where the failure was caught.
std::string failureReport(const Request& request, std::exception_ptr failure);

}  // namespace zolk
