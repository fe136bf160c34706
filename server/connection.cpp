#include "connection.hpp"

#include "guarded_executor.hpp"
#include "outgoing_answer.hpp"
#include "output_log.hpp"
#include "request_log.hpp"
#include "request_reader.hpp"
#include "response_head.hpp"
#include "url_path.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

namespace zolk {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Socket = asio::generic::stream_protocol::socket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Headers of up to 1 MiB, as common HTTP servers accept.
constexpr std::uint32_t kHeaderLimit = 1 << 20;

std::string peerText(const Socket& socket) {
  beast::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec || (peer.protocol().family() != AF_INET && peer.protocol().family() != AF_INET6)) return "unknown";
  tcp::endpoint endpoint;
  std::memcpy(endpoint.data(), peer.data(), peer.size());
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string(ec);
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Socket socket, const Router& router, ReadBudget& budget)
      : socket_(std::move(socket)),
        router_(router),
        peer_(std::make_shared<const std::string>(peerText(socket_))),
        executor_(*socket_.get_executor().target<asio::io_context::executor_type>(), peer_),
        buffer_(budget, kHeaderLimit) {}

  void start() {
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);
    readRequest();
  }

 private:
  // Every completion runs through the guarded executor.
  template <class Handler>
  auto guarded(Handler handler) {
    return asio::bind_executor(executor_, std::move(handler));
  }

  void readRequest() {
    reader_.emplace(kHeaderLimit);
    headerSeen_ = false;
    parse();
  }

  // Parses what has arrived, and reads on while the request is unfinished.
  void parse() {
    while (!buffer_.data().empty()) {
      const std::string_view pending = buffer_.data();
      beast::error_code ec;
      const std::size_t used = reader_->put(asio::buffer(pending.data(), pending.size()), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return failed(ec);
      if (!headerSeen_ && reader_->is_header_done()) {
        headerSeen_ = true;
        started_ = Clock::now();
        // The body is never used: where the client waits for leave to send it, answer and close instead.
        if (!reader_->is_done() && beast::iequals(reader_->get()[http::field::expect], "100-continue")) {
          return answer(true);
        }
        // From here on the body is dropped as fast as it comes.
        reader_->eager(true);
      }
      if (reader_->is_done()) return answer(false);
      if (used == 0) break;
    }
    readMore();
  }

  void readMore() {
    switch (buffer_.makeRoom()) {
      case RequestBuffer::Room::AtLimit:
      case RequestBuffer::Room::OverBudget:
        return failed(reader_->tooLarge(buffer_.data()));
      case RequestBuffer::Room::Ready:
        break;
    }
    const auto space = buffer_.space();
    socket_.async_read_some(asio::buffer(space.data(), space.size()),
                            guarded([self = shared_from_this()](beast::error_code ec, std::size_t received) {
                              self->onRead(ec, received);
                            }));
  }

  void onRead(beast::error_code ec, std::size_t received) {
    buffer_.commit(received);
    if (ec == asio::error::eof) {
      if (!reader_->got_some()) return failed(http::error::end_of_stream);
      reader_->put_eof(ec);
      if (ec) return failed(ec);
      return answer(false);
    }
    if (ec) return failed(ec);
    parse();
  }

  // A request that could not be read: bytes that are not HTTP/1.x or too large a header (or field)
  // get a 4xx and the connection ends; a peer that left just ends it.
  void failed(beast::error_code ec) {
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      return close();
    }
    const bool tooLarge = ec == http::error::header_limit;
    head_ = tooLarge ? "HTTP/1.1 431 Request Header Fields Too Large\r\n" : "HTTP/1.1 400 Bad Request\r\n";
    head_ += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    head_ += tooLarge ? "431 Request Header Fields Too Large" : "400 Bad Request";
    asio::async_write(
        socket_, asio::buffer(head_),
        guarded([self = shared_from_this()](beast::error_code, std::size_t) { self->close(); }));
  }

  void answer(bool closeAfter) {
    // The request is read: what it drew from the budget goes back before its answer is written.
    buffer_.settle();
    const auto& message = reader_->get();
    const std::string_view method = message.method_string();
    const TargetParts target = splitTarget(message.target());
    const auto decoded = percentDecode(target.rawPath);
    if (!decoded) return failed(http::error::bad_target);
    path_ = *decoded;
    const Request request{method, path_, target.rawQuery, message.base(), *peer_};
    routed_ = router_.answer(request);
    if (routed_.logged) logged_.emplace(request);
    keepAlive_ = !closeAfter && message.keep_alive();
    writeResponseHead(head_, routed_.response, message.version(), keepAlive_);
    const bool withBody = message.method() != http::verb::head;
    // The answer holds nothing of the request, so a large header need not wait for a slow reader.
    reader_.reset();

    outgoing_.start(head_, routed_.response, withBody);
    send();
  }

  void send() {
    std::error_code error;
    switch (outgoing_.sendSome(socket_.native_handle(), error)) {
      case OutgoingAnswer::Progress::Done:
        return onWritten(false);
      case OutgoingAnswer::Progress::Failed:
        return onWritten(true);
      case OutgoingAnswer::Progress::WouldBlock:
        socket_.async_wait(Socket::wait_write, guarded([self = shared_from_this()](beast::error_code ec) {
                             if (ec) return self->onWritten(true);
                             self->send();
                           }));
    }
  }

  void onWritten(bool broken) {
    if (logged_) {
      writeOutputLine(requestLogLine(*logged_, routed_.response.status, Clock::now() - started_));
      logged_.reset();
    }
    routed_ = {};
    if (broken || !keepAlive_) return close();
    if (buffer_.data().empty()) return readRequest();
    // A pipelined request is already here: taken from the run loop, so that a long run of them does not
    // nest one call deeper each.
    asio::post(executor_, [self = shared_from_this()] { self->readRequest(); });
  }

  // Ends the connection without losing the answer just written: stop sending, then drop whatever the
  // peer still sends until it closes, so that no reset overtakes the answer.
  void close() {
    beast::error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    drain();
  }

  void drain() {
    // Each io_context runs on one thread, so its connections can share one scratch buffer.
    thread_local std::array<char, 4096> dropped;
    socket_.async_read_some(asio::buffer(dropped),
                            guarded([self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) {
                                beast::error_code ignored;
                                self->socket_.close(ignored);
                                return;
                              }
                              self->drain();
                            }));
  }

  Socket socket_;
  const Router& router_;
  std::shared_ptr<const std::string> peer_;
  GuardedExecutor executor_;
  RequestBuffer buffer_;
  std::optional<RequestReader> reader_;
  bool headerSeen_ = false;
  std::string path_;
  RoutedAnswer routed_;
  std::optional<LoggedRequest> logged_;
  std::string head_;
  OutgoingAnswer outgoing_;
  Clock::time_point started_;
  bool keepAlive_ = false;
};

}  // namespace

void serveConnection(Socket socket, const Router& router, ReadBudget& budget) {
  // Started on the thread that owns the socket's io_context.
  const auto executor = socket.get_executor();
  auto connection = std::make_shared<Connection>(std::move(socket), router, budget);
  asio::post(executor, [connection] { connection->start(); });
}

}  // namespace zolk
