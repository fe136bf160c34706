#pragma once

#include "http_message.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace zolk {

// Text from the request made safe for a log line: quotes, backslashes and every byte outside printable
// ASCII escaped, so that a request can never start a line of its own or steer the terminal.
std::string escapeForLog(std::string_view text);
void appendEscaped(std::string& out, std::string_view text);

// The client that a request stands for: the first X-Forwarded-For address, else X-Real-IP, else the peer.
std::string_view clientAddress(const Request& request);

// What the request log needs of a request, kept while its answer is written so that the request itself
// (whose header may be large) can go first.
struct LoggedRequest {
  explicit LoggedRequest(const Request& request);

  std::string client;
  std::string method;
  std::string path;
  std::string query;
};

// One request-log line (without its line feed): tag, local date and time, status, time taken, client,
// method and path with its query.
std::string requestLogLine(const LoggedRequest& request, unsigned status, std::chrono::nanoseconds taken);

}  // namespace zolk
