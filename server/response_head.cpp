#include "response_head.hpp"

#include "text_helpers.hpp"

#include <boost/beast/http/status.hpp>

namespace zolk {

std::string_view httpDate() {
  thread_local PerSecondTimeText text("%a, %d %b %Y %H:%M:%S GMT", PerSecondTimeText::Zone::Utc);
  return text.now();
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
