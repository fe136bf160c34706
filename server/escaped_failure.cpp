/*
 * Builds a one-line, timestamped report of a failure that escaped while serving a peer. The peer
 * and the failure text are escaped for the log.
 */
#include "escaped_failure.hpp"

#include "output_log.hpp"
#include "outward_texts.hpp"
#include "recovery.hpp"
#include "request_log.hpp"

#include <string>

namespace zolk {

void reportEscapedFailure(std::string_view peer, std::exception_ptr failure) noexcept {
  writeReport("failure while serving a connection", [&] {
    std::string report(kRecoveryTag);
    report += localTimestamp();
    report += " failure while serving the connection from ";
    report += escapeForLog(peer);
    report += ": ";
    report += escapeForLog(describeFailure(failure));
    report += '\n';
    return report;
  });
}

}  // namespace zolk
