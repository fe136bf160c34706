#include "request_reader.hpp"

#include <boost/beast/http/error.hpp>

#include <limits>

namespace zolk {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// The field store keeps a name (with ": ") and a value (with CRLF) in 16-bit lengths.
constexpr std::size_t kLargestStored = std::numeric_limits<std::uint16_t>::max() - 2;

}  // namespace

RequestReader::RequestReader(std::uint32_t headerLimit) {
  header_limit(headerLimit);
  body_limit(boost::none);
}

beast::error_code RequestReader::tooLarge(std::string_view pending) const {
  if (!is_header_done() || !chunked()) return http::error::header_limit;
  // In a chunked body the parser keeps the chunk line it waits for unparsed, after the line end that
  // closes the chunk before. A whole line that is still there can only be the last chunk's, which waits
  // for the end of the trailers.
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  return pending.find("\r\n") == std::string_view::npos ? beast::error_code(http::error::bad_chunk)
                                                        : beast::error_code(http::error::header_limit);
}

void RequestReader::on_request_impl(http::verb method, beast::string_view methodText,
                                    beast::string_view target, int version, beast::error_code& ec) {
  ec = {};
  message_.target(target);
  if (method != http::verb::unknown) {
    message_.method(method);
  } else {
    message_.method_string(methodText);
  }
  message_.version(version);
}

void RequestReader::on_response_impl(int, beast::string_view, int, beast::error_code& ec) { ec = {}; }

void RequestReader::on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                                  beast::error_code& ec) {
  // Trailers are refused by the same sizes as header fields, but not stored: they come after the answer
  // has been made from the header, and nothing reads them.
  const bool trailer = is_header_done();
  if (nameText.size() > kLargestStored || value.size() > kLargestStored ||
      (!trailer && ++fields_ > kMostFields)) {
    ec = http::error::header_limit;
    return;
  }
  if (!trailer) message_.insert(name, nameText, value);
}

void RequestReader::on_header_impl(beast::error_code& ec) { ec = {}; }

void RequestReader::on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code& ec) {
  ec = {};
}

std::size_t RequestReader::on_body_impl(beast::string_view body, beast::error_code& ec) {
  ec = {};
  return body.size();
}

void RequestReader::on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code& ec) {
  ec = {};
}

std::size_t RequestReader::on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) {
  ec = {};
  return body.size();
}

void RequestReader::on_finish_impl(beast::error_code& ec) { ec = {}; }

}  // namespace zolk
