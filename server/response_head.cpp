/*
 * Writes an answer's status line and headers into a reused string, sized first so that it is
 * allocated at most once.
 */
#include "response_head.hpp"

#include "text_helpers.hpp"

#include <boost/beast/http/status.hpp>

namespace zolk {

// Each thread has its own text, so no lock is needed; the view stays valid, but its content
// changes once this thread asks again in a later second.
std::string_view httpDate() {
  thread_local PerSecondTimeText text("%a, %d %b %Y %H:%M:%S GMT", PerSecondTimeText::Zone::Utc);
  return text.now();
}

void writeResponseHead(std::string& out, const Response& response, unsigned version, bool keepAlive) {
  namespace http = boost::beast::http;
  const auto reason = http::obsolete_reason(http::int_to_status(response.status));
  const std::string status = std::to_string(response.status);
  const std::string length = std::to_string(response.bodySize());
  const std::string_view date = httpDate();
  // HTTP/1.0 closes by default and so needs keep-alive said; HTTP/1.1 keeps the connection by
  // default.
  const std::string_view connection = !keepAlive      ? "Connection: close\r\n"
                                      : version == 10 ? "Connection: keep-alive\r\n"
                                                      : "";
  // Room of exactly the head's size, taken once: a Location may be as long as the request's target.
  std::size_t size = std::string_view("HTTP/1.1 \r\nContent-Length: \r\nDate: \r\n\r\n").size() +
                     status.size() + 1 + reason.size() + length.size() + date.size() + connection.size();
  // Each header adds its name, ": ", its value and CRLF.
  for (const auto& [name, value] : response.headers) size += name.size() + 2 + value.size() + 2;
  out.clear();
  out.reserve(size);
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += status;
  out += ' ';
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += length;
  out += "\r\nDate: ";
  out += date;
  out += "\r\n";
  out += connection;
  out += "\r\n";
}

}  // namespace zolk
