#pragma once

#include "http_message.hpp"

#include <string>

namespace zolk {

// The status line and header block of an answer: its own headers, then Content-Length, Date and the
// connection's fate. `version` is the request's (10 or 11).
void writeResponseHead(std::string& out, const Response& response, unsigned version, bool keepAlive);

// The current date in the HTTP form ("Tue, 15 Dec 2026 10:12:00 GMT"), formatted once per second per thread.
std::string_view httpDate();

}  // namespace zolk
