#include "connection.hpp"

#include "output_log.hpp"
#include "request_log.hpp"
#include "response_head.hpp"
#include "url_path.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace zolk {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Request bodies are never used: they are read and dropped as they arrive, whatever their size.
struct DiscardedBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      return asio::buffer_size(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

// Headers of up to 1 MiB, as common HTTP servers accept.
constexpr std::uint32_t kHeaderLimit = 1 << 20;

std::string peerText(const tcp::socket& socket) {
  beast::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "unknown";
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string(ec);
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const Router& router) : socket_(std::move(socket)), router_(router) {}

  void start() {
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    peer_ = peerText(socket_);
    readHeader();
  }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec) return failed(ec);
    started_ = Clock::now();
    const auto& message = parser_->get();
    if (parser_->is_done()) return answer(false);
    // The body is never used: where the client waits for leave to send it, answer and close instead.
    if (beast::iequals(message[http::field::expect], "100-continue")) return answer(true);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->failed(ec);
                       self->answer(false);
                     });
  }

  // A request that could not be read: bytes that are not HTTP/1.x or too large a header get a 4xx
  // and the connection ends; a peer that left just ends it.
  void failed(beast::error_code ec) {
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      return close();
    }
    const bool tooLarge = ec == http::error::header_limit;
    head_ = tooLarge ? "HTTP/1.1 431 Request Header Fields Too Large\r\n" : "HTTP/1.1 400 Bad Request\r\n";
    head_ += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    head_ += tooLarge ? "431 Request Header Fields Too Large" : "400 Bad Request";
    asio::async_write(socket_, asio::buffer(head_),
                      [self = shared_from_this()](beast::error_code, std::size_t) { self->close(); });
  }

  void answer(bool closeAfter) {
    const auto& message = parser_->get();
    const std::string_view method = message.method_string();
    const TargetParts target = splitTarget(message.target());
    const auto decoded = percentDecode(target.rawPath);
    if (!decoded) return failed(http::error::bad_target);
    path_ = *decoded;
    const Request request{method, path_, target.rawQuery, message.base(), peer_};
    routed_ = router_.answer(request);
    keepAlive_ = !closeAfter && message.keep_alive();

    writeResponseHead(head_, routed_.response, message.version(), keepAlive_);
    buffers_.clear();
    buffers_.emplace_back(head_.data(), head_.size());
    if (message.method() != http::verb::head) {
      const Response& response = routed_.response;
      if (response.pieces.empty()) {
        if (!response.text.empty()) buffers_.emplace_back(response.text.data(), response.text.size());
      } else {
        for (const auto piece : response.pieces) {
          if (!piece.empty()) buffers_.emplace_back(piece.data(), piece.size());
        }
      }
    }
    asio::async_write(socket_, buffers_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onWritten(ec);
    });
  }

  void onWritten(beast::error_code ec) {
    if (routed_.logged) {
      const auto& message = parser_->get();
      const TargetParts target = splitTarget(message.target());
      const Request request{message.method_string(), path_, target.rawQuery, message.base(), peer_};
      writeOutputLine(requestLogLine(request, routed_.response.status, Clock::now() - started_));
    }
    routed_ = {};
    if (ec) return close();
    if (!keepAlive_) return close();
    readHeader();
  }

  // Ends the connection without losing the answer just written: stop sending, then drop whatever the
  // peer still sends until it closes, so that no reset overtakes the answer.
  void close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    drain();
  }

  void drain() {
    // Each io_context runs on one thread, so its connections can share one scratch buffer.
    thread_local std::array<char, 4096> dropped;
    socket_.async_read_some(asio::buffer(dropped),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) {
                                beast::error_code ignored;
                                self->socket_.close(ignored);
                                return;
                              }
                              self->drain();
                            });
  }

  tcp::socket socket_;
  const Router& router_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<DiscardedBody>> parser_;
  std::string path_;
  RoutedAnswer routed_;
  std::string head_;
  std::vector<asio::const_buffer> buffers_;
  Clock::time_point started_;
  bool keepAlive_ = false;
};

}  // namespace

void serveConnection(tcp::socket socket, const Router& router) {
  // Started on the thread that owns the socket's io_context.
  const auto executor = socket.get_executor();
  auto connection = std::make_shared<Connection>(std::move(socket), router);
  asio::post(executor, [connection] { connection->start(); });
}

}  // namespace zolk
