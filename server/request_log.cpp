#include "request_log.hpp"

#include "output_log.hpp"
#include "outward_texts.hpp"
#include "text_helpers.hpp"

#include <cstdio>

namespace zolk {

namespace {

std::string formatDuration(std::chrono::nanoseconds taken) {
  char text[32];
  const double ns = static_cast<double>(taken.count());
  if (ns < 1e3) {
    std::snprintf(text, sizeof text, "%.0fns", ns);
  } else if (ns < 1e6) {
    std::snprintf(text, sizeof text, "%.3fµs", ns / 1e3);
  } else if (ns < 1e9) {
    std::snprintf(text, sizeof text, "%.3fms", ns / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.3fs", ns / 1e9);
  }
  return text;
}

void padTo(std::string& out, std::size_t from, std::size_t width) {
  if (out.size() - from < width) out.append(width - (out.size() - from), ' ');
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kLowerHexDigits[c >> 4];
      out += kLowerHexDigits[c & 15];
    }
  }
}

std::string escapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

std::string_view clientAddress(const Request& request) {
  const auto forwarded = request.headers.find("X-Forwarded-For");
  if (forwarded != request.headers.end()) {
    const std::string_view value = forwarded->value();
    const std::string_view first = trimSpace(value.substr(0, value.find(',')));
    if (!first.empty()) return first;
  }
  const auto real = request.headers.find("X-Real-IP");
  if (real != request.headers.end()) {
    const std::string_view value = trimSpace(real->value());
    if (!value.empty()) return value;
  }
  return request.peer;
}

LoggedRequest::LoggedRequest(const Request& request)
    : client(clientAddress(request)), method(request.method), path(request.path), query(request.rawQuery) {}

std::string requestLogLine(const LoggedRequest& request, unsigned status, std::chrono::nanoseconds taken) {
  std::string line;
  line.reserve(96 + request.path.size() + request.query.size());
  line += kRequestLogTag;
  line += localTimestamp();
  line += " | ";
  line += std::to_string(status);
  line += " | ";
  const std::string duration = formatDuration(taken);
  if (duration.size() < 13) line.append(13 - duration.size(), ' ');
  line += duration;
  line += " | ";
  const std::string client = escapeForLog(request.client);
  if (client.size() < 15) line.append(15 - client.size(), ' ');
  line += client;
  line += " | ";
  const std::size_t from = line.size();
  appendEscaped(line, request.method);
  padTo(line, from, 8);
  line += " \"";
  appendEscaped(line, request.path);
  if (!request.query.empty()) {
    line += '?';
    appendEscaped(line, request.query);
  }
  line += '"';
  return line;
}

}  // namespace zolk
