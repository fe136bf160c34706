/*
 * Turns a handler's failure into text for standard error. `describeFailure` gets the failure's
 * text; `failureReport` builds the full report, escaping the request's method, path, failure text
 * and header lines and adding the call stack. `writeShortReport` is the fallback that needs no
 * heap.
 */
#include "recovery.hpp"

#include "output_log.hpp"
#include "outward_texts.hpp"
#include "request_log.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/stacktrace.hpp>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace zolk {

std::string describeFailure(std::exception_ptr failure) {
  try {
    // Rethrowing is the only way to reach the stored exception and tell whether it is a
    // std::exception.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void writeShortReport(std::string_view what) noexcept {
  // Laid out on the stack: this is the report for when the heap has nothing left.
  char report[256];
  const std::string_view timestamp = localTimestamp();
  const int length = std::snprintf(report, sizeof report, "%.*s%.*s %.*s (no memory for the full report)\n",
                                   static_cast<int>(kRecoveryTag.size()), kRecoveryTag.data(),
                                   static_cast<int>(timestamp.size()), timestamp.data(),
                                   static_cast<int>(what.size()), what.data());
  // `snprintf` returns the length it would have written, which passes 255 when the text is cut;
  // the length is capped at what the buffer holds before its terminating null.
  if (length > 0) writeErrorReport({report, std::min(static_cast<std::size_t>(length), sizeof report - 1)});
}

std::string failureReport(const Request& request, std::exception_ptr failure) {
  std::string report(kRecoveryTag);
  report += localTimestamp();
  report += " failure while answering ";
  // Escaped so that no request can make the report start a forged tagged line.
  report += escapeForLog(request.method);
  report += " \"";
  report += escapeForLog(request.path);
  report += "\": ";
  report += escapeForLog(describeFailure(failure));
  report += '\n';
  for (const auto& field : request.headers) {
    report += escapeForLog(field.name_string());
    report += ": ";
    // The name is compared without regard to case, so "authorization" is masked too.
    if (boost::beast::iequals(field.name_string(), "Authorization")) {
      report += '*';
    } else {
      report += escapeForLog(field.value());
    }
    report += '\n';
  }
  std::ostringstream stack;
  stack << boost::stacktrace::stacktrace();
  report += stack.str();
  // The stack's text may end without a line feed; one is added so the next report starts on a line
  // of its own.
  if (!report.ends_with('\n')) report += '\n';
  return report;
}

}  // namespace zolk
