#include "response_head.hpp"

#include <boost/beast/http/status.hpp>

#include <ctime>

namespace zolk {

std::string_view httpDate() {
  thread_local std::time_t shown = -1;
  thread_local char text[40];
  const std::time_t now = std::time(nullptr);
  if (now != shown) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    shown = now;
  }
  return text;
}

void writeResponseHead(std::string& out, const Response& response, unsigned version, bool keepAlive) {
  namespace http = boost::beast::http;
  out.clear();
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  const auto reason = http::obsolete_reason(http::int_to_status(response.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::to_string(response.bodySize());
  out += "\r\nDate: ";
  out += httpDate();
  out += "\r\n";
  if (!keepAlive) {
    out += "Connection: close\r\n";
  } else if (version == 10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
}

}  // namespace zolk
