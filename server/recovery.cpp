#include "recovery.hpp"

#include "output_log.hpp"
#include "outward_texts.hpp"
#include "request_log.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/stacktrace.hpp>

#include <sstream>

namespace zolk {

std::string describeFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string failureReport(const Request& request, std::exception_ptr failure) {
  std::string report(kRecoveryTag);
  report += localTimestamp();
  report += " failure while answering ";
  report += escapeForLog(request.method);
  report += " \"";
  report += escapeForLog(request.path);
  report += "\": ";
  report += escapeForLog(describeFailure(failure));
  report += '\n';
  for (const auto& field : request.headers) {
    report += escapeForLog(field.name_string());
    report += ": ";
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
  if (!report.ends_with('\n')) report += '\n';
  return report;
}

}  // namespace zolk
