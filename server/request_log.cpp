/*
 * Turns what the request log needs of a request into one line. LoggedRequest is built from the
 * request and keeps, per field, at most kLoggedFieldLimit raw bytes and a count of the rest, so
 * that the request can go while its answer is written; heldFor gives that cost beforehand from the
 * same sizes. requestLogLine later escapes each kept field byte by byte through appendLoggedField,
 * which cuts at the limit and adds one marker counting both the bytes cut there and those the
 * KeptField left out.
 */
#include "request_log.hpp"

#include "output_log.hpp"
#include "outward_texts.hpp"
#include "text_helpers.hpp"

#include <algorithm>
#include <cstdio>

namespace zolk {

namespace {

// Picks the unit by size, with three decimals above nanoseconds: 999 ns gives "999ns", and
// 1,234,567 ns gives "1.235ms".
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

// Pads only the part appended since `from`; a part already `width` bytes or wider is left as it
// is.
void padTo(std::string& out, std::size_t from, std::size_t width) {
  if (out.size() - from < width) out.append(width - (out.size() - from), ' ');
}

// Quote and backslash are printable, so they are tested first; any other byte outside printable
// ASCII without a short form becomes \x and two digits from kLowerHexDigits, high half first.
void appendEscapedChar(std::string& out, char ch) {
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

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
  for (const char ch : text) appendEscapedChar(out, ch);
}

// The limit counts only what this call appends. With 5,000 plain bytes, the 4,097th pushes the
// field to 4,097, is taken back, and the marker reads "...[904 bytes left out]".
void appendLoggedField(std::string& out, std::string_view text, std::size_t leftOut) {
  const std::size_t from = out.size();
  std::size_t taken = 0;
  for (; taken < text.size(); ++taken) {
    const std::size_t before = out.size();
    appendEscapedChar(out, text[taken]);
    // The escape that takes the field past the limit is taken back whole.
    if (out.size() - from > kLoggedFieldLimit) {
      out.resize(before);
      break;
    }
  }
  leftOut += text.size() - taken;
  if (leftOut == 0) return;
  out += "...[";
  out += std::to_string(leftOut);
  out += " bytes left out]";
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

// Every byte of the field that its escaped form can show: no escape is shorter than one byte.
KeptField::KeptField(std::string_view text)
    : shown(text.substr(0, kLoggedFieldLimit)), leftOut(text.size() - shown.size()) {}

std::size_t KeptField::heldFor(std::string_view text) {
  // A short text is kept in the string itself, whose room is counted all the same.
  return std::max(std::string().capacity(), std::min(text.size(), kLoggedFieldLimit));
}

std::size_t LoggedRequest::heldFor(const Request& request) {
  return KeptField::heldFor(clientAddress(request)) + KeptField::heldFor(request.method) +
         KeptField::heldFor(request.path) + KeptField::heldFor(request.rawQuery);
}

LoggedRequest::LoggedRequest(const Request& request)
    : client(clientAddress(request)), method(request.method), path(request.path), query(request.rawQuery) {}

std::string requestLogLine(const LoggedRequest& request, unsigned status, std::chrono::nanoseconds taken) {
  std::string line;
  // A first guess only: escaping and the marker may take more, and the string then grows.
  line.reserve(96 + request.path.shown.size() + request.query.shown.size());
  line += kRequestLogTag;
  line += localTimestamp();
  line += " | ";
  line += std::to_string(status);
  line += " | ";
  const std::string duration = formatDuration(taken);
  if (duration.size() < 13) line.append(13 - duration.size(), ' ');
  line += duration;
  line += " | ";
  // The client is right-aligned to 15 bytes, so its escaped width must be known before it goes in;
  // the method, left-aligned to 8, is padded after it is written.
  std::string client;
  appendLoggedField(client, request.client.shown, request.client.leftOut);
  if (client.size() < 15) line.append(15 - client.size(), ' ');
  line += client;
  line += " | ";
  const std::size_t from = line.size();
  appendLoggedField(line, request.method.shown, request.method.leftOut);
  padTo(line, from, 8);
  line += " \"";
  appendLoggedField(line, request.path.shown, request.path.leftOut);
  if (!request.query.shown.empty()) {
    line += '?';
    appendLoggedField(line, request.query.shown, request.query.leftOut);
  }
  line += '"';
  return line;
}

}  // namespace zolk
