#pragma once

#include "multipart_body.hpp"

#include <boost/beast/http/fields.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolk {

// What the router and the handlers see of a request: views into the connection's parsed message.
struct Request {
  std::string_view method;
  std::string_view path;      // decoded URL path, as sent (not cleaned)
  std::string_view rawQuery;  // without "?"; empty where there is none
  const boost::beast::http::fields& headers;
  std::string_view peer;  // the connection's peer address
};

// An answer before it is written. The body is `text`; or, where `pieces` is set, the concatenation of
// `pieces`, which view the embedded bytes or the tree index's listings (never copied); or, where
// `multipart` is set, the many-part body it lays out as it is written. It never views the request,
// which may go before the answer is written.
struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string_view, std::string>> headers;
  std::string text;
  std::vector<std::string_view> pieces;
  std::shared_ptr<const MultipartBody> multipart;

  void set(std::string_view name, std::string value) { headers.emplace_back(name, std::move(value)); }

  std::string_view header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return {};
  }

  std::uint64_t bodySize() const {
    if (multipart) return multipart->size();
    if (pieces.empty()) return text.size();
    std::uint64_t size = 0;
    for (const auto piece : pieces) size += piece.size();
    return size;
  }

  // What the answer holds of its own until it is written: the texts it made (the views of the tree
  // are free) and, for a many-part body, what laying it out takes.
  std::size_t heldBytes() const {
    std::size_t bytes = text.capacity() + headers.capacity() * sizeof(decltype(headers)::value_type) +
                        pieces.capacity() * sizeof(std::string_view);
    for (const auto& [name, value] : headers) bytes += value.capacity();
    if (multipart) bytes += multipart->heldBytes();
    return bytes;
  }

  // The pieces the answer is sent in at most at once: the head, then the body's (a many-part body's, a
  // batch at a time).
  std::size_t mostPieces() const {
    if (multipart) return 1 + multipart->mostPieces();
    return 1 + std::max<std::size_t>(1, pieces.size());
  }

  std::string body() const {
    if (multipart) {
      std::string out;
      MultipartBody::Batches batches(*multipart);
      while (true) {
        const auto batch = batches.next();
        if (batch.empty()) return out;
        for (const auto piece : batch) out += piece;
      }
    }
    if (pieces.empty()) return text;
    std::string out;
    for (const auto piece : pieces) out += piece;
    return out;
  }
};

// The error form: the status, a plain-text body of the message and a line feed, no sniffing.
inline Response errorResponse(unsigned status, std::string_view message) {
  Response response;
  response.status = status;
  response.set("Content-Type", "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  response.text = std::string(message) + '\n';
  return response;
}

}  // namespace zolk
