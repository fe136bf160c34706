#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <cstddef>
#include <string_view>

namespace zolk {

// Reads one request's header into a message and drops its body (and its trailers, if any) as it arrives,
// whatever its size.
// The header may take `headerLimit` bytes in all, however the reads fall. Beast's own limit does not see
// to that: it applies to the bytes of one call, and where a call ends fewer than three bytes into a line
// Beast hands the complete lines before it to the message and consumes them, header unfinished, so
// that the next call counts from there. This reader counts what Beast took.
// A field name or value too long for the message's field store is refused with http::error::header_limit
// before it is stored: the store holds at most 65,535 bytes per name or value and throws beyond that. So
// is a header of more than kMostFields fields: the store costs far more than their bytes for each one,
// and no client needs that many.
class RequestReader : public boost::beast::http::basic_parser<true> {
 public:
  using Message = boost::beast::http::request<boost::beast::http::empty_body>;

  explicit RequestReader(std::size_t headerLimit);

  static constexpr std::size_t kMostFields = 100;

  // Parses what `bytes` holds as the basic parser's put does (the body eagerly once the header is read),
  // and gives how many it used; the header's bytes beyond the limit give http::error::header_limit.
  std::size_t take(std::string_view bytes, boost::beast::error_code& ec);

  const Message& get() const { return message_; }
  // What the message holds of the request: its target and the field store's entries.
  std::size_t heldBytes() const { return held_; }
  // Once the request has been answered from its header: the header goes, the body is still read.
  void dropHeader();

  // Why the request cannot go on when its unparsed bytes, `pending`, may grow no further: its header, or
  // the trailer section of a chunked body, is too large (header_limit); or a chunk's size line with its
  // extensions is (bad_chunk).
  boost::beast::error_code tooLarge(std::string_view pending) const;

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view methodText,
                       boost::beast::string_view target, int version, boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) override;
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override;

  const std::size_t headerLimit_;
  std::size_t headerTaken_ = 0;
  Message message_;
  std::size_t held_ = 0;
  std::size_t fields_ = 0;
};

}  // namespace zolk
