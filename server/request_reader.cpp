#include "request_reader.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <limits>

namespace zolk {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// The field store keeps a name (with ": ") and a value (with CRLF) in 16-bit lengths.
constexpr std::size_t kLargestStored = std::numeric_limits<std::uint16_t>::max() - 2;

// What the field store takes for an entry beyond its name and value: the entry itself with its list and
// tree links, the four bytes of ": " and CRLF, the rounding of the block and the allocator's own words.
// For the target, the allocator's words and the leading blank it is kept with.
constexpr std::size_t kFieldEntryBytes = 128;
constexpr std::size_t kTargetBytes = 32;

}  // namespace

RequestReader::RequestReader(std::size_t headerLimit) : headerLimit_(headerLimit) { body_limit(boost::none); }

std::size_t RequestReader::take(std::string_view bytes, beast::error_code& ec) {
  const auto buffer = boost::asio::buffer(bytes.data(), bytes.size());
  if (is_header_done()) return put(buffer, ec);
  // Beast's limit, for this call: what the header has left. Not eager yet, so the call stops where the
  // header ends and what it used counts the header alone.
  const std::size_t left = headerLimit_ - headerTaken_;
  header_limit(static_cast<std::uint32_t>(left));
  const std::size_t used = put(buffer, ec);
  headerTaken_ += used;
  if (ec == http::error::need_more && bytes.size() - used >= headerLimit_ - headerTaken_) {
    ec = http::error::header_limit;
  }
  if (is_header_done()) eager(true);
  return used;
}

void RequestReader::dropHeader() {
  message_ = {};
  held_ = 0;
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
  held_ += target.size() + kTargetBytes;
  if (method != http::verb::unknown) {
    message_.method(method);
  } else {
    message_.method_string(methodText);
    held_ += methodText.size() + kTargetBytes;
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
  if (trailer) return;
  message_.insert(name, nameText, value);
  held_ += nameText.size() + value.size() + kFieldEntryBytes;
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
