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

// A request's text in a log line is cut where its escaped form would pass this many bytes, so that no
// request can make a line much longer than four of them.
inline constexpr std::size_t kLoggedFieldLimit = 4096;

// `text` escaped as appendEscaped does, cut before the first escape that would pass kLoggedFieldLimit
// bytes, with a marker of how many of its bytes were left out ("...[N bytes left out]"); `leftOut`
// more were taken off `text` before.
void appendLoggedField(std::string& out, std::string_view text, std::size_t leftOut = 0);

// The client that a request stands for: the first X-Forwarded-For address, else X-Real-IP, else the peer.
std::string_view clientAddress(const Request& request);

// A field of a request as the log keeps it: no more of its bytes than a log line can show, and how many
// more it had.
struct KeptField {
  explicit KeptField(std::string_view text);
  std::size_t heldBytes() const { return shown.capacity(); }
  // What keeping `text` takes, before it is kept.
  static std::size_t heldFor(std::string_view text);

  std::string shown;
  std::size_t leftOut = 0;
};

// What the request log needs of a request, kept while its answer is written so that the request itself
// (whose header may be large) can go first.
struct LoggedRequest {
  explicit LoggedRequest(const Request& request);
  std::size_t heldBytes() const {
    return client.heldBytes() + method.heldBytes() + path.heldBytes() + query.heldBytes();
  }
  static std::size_t heldFor(const Request& request);

  KeptField client;
  KeptField method;
  KeptField path;
  KeptField query;
};

// One request-log line (without its line feed): tag, local date and time, status, time taken, client,
// method and path with its query.
std::string requestLogLine(const LoggedRequest& request, unsigned status, std::chrono::nanoseconds taken);

}  // namespace zolk
