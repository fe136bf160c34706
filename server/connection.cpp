#include "connection.hpp"

#include "guarded_executor.hpp"
#include "outgoing_answer.hpp"
#include "output_log.hpp"
#include "request_buffer.hpp"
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

#include <algorithm>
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

// The two answers for a request that cannot be read: the connection ends after them.
constexpr std::string_view kBadRequestAnswer =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request";
constexpr std::string_view kTooLargeAnswer =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n431 Request Header Fields Too Large";

// What one read takes at most.
constexpr std::size_t kLongestRead = 64 << 10;

// An answer's head of this size or less keeps its room for the next answer.
constexpr std::size_t kKeptHeadCapacity = 512;

using Activity = ConnectionTable::Activity;

class Connection final : public std::enable_shared_from_this<Connection>, public ConnectionTable::Member {
 public:
  Connection(Socket socket, const Router& router, MemoryBudget& budget, ConnectionTable& table)
      : socket_(std::move(socket)),
        router_(router),
        table_(table),
        peer_(std::make_shared<const std::string>(peerText(socket_))),
        executor_(*socket_.get_executor().target<asio::io_context::executor_type>(), peer_),
        share_(budget),
        buffer_(share_, kHeaderLimit) {
    table_.add(*this);
  }

  ~Connection() { table_.remove(*this); }

  void start() {
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);
    readRequest();
  }

  void closeIfStill(std::int64_t heardAt) override {
    // Already on its way out: leaving the table settles it.
    auto self = weak_from_this().lock();
    if (!self) return;
    asio::post(executor_, [self = std::move(self), heardAt] { self->closeForRoom(heardAt); });
  }

 private:
  // Every completion runs through the guarded executor.
  template <class Handler>
  auto guarded(Handler handler) {
    return asio::bind_executor(executor_, std::move(handler));
  }

  void readRequest() {
    reader_.emplace(kHeaderLimit);
    set(buffer_.data().empty() ? Activity::Waiting : Activity::Reading);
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
      if (!answerMade_ && reader_->is_header_done()) {
        started_ = Clock::now();
        // The body is never used: where the client waits for leave to send it, answer and close instead.
        const bool awaitsLeave =
            !reader_->is_done() && beast::iequals(reader_->get()[http::field::expect], "100-continue");
        if (!makeAnswer(awaitsLeave)) return;
        if (awaitsLeave) return sendAnswer();
        // From here on the body is dropped as fast as it comes.
        reader_->eager(true);
      }
      if (reader_->is_done()) return sendAnswer();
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
    // A read of a large header takes no more than its share of the thread at a time: the other
    // connections' requests are served between its reads.
    auto space = buffer_.space();
    space = space.first(std::min(space.size(), kLongestRead));
    socket_.async_read_some(asio::buffer(space.data(), space.size()),
                            guarded([self = shared_from_this()](beast::error_code ec, std::size_t received) {
                              self->onRead(ec, received);
                            }));
  }

  void onRead(beast::error_code ec, std::size_t received) {
    if (closedForRoom_) return;
    if (received > 0) {
      heard();
      set(Activity::Reading);
    }
    buffer_.commit(received);
    if (ec == asio::error::eof) {
      if (!reader_->got_some()) return failed(http::error::end_of_stream);
      reader_->put_eof(ec);
      if (ec) return failed(ec);
      if (!answerMade_ && !makeAnswer(false)) return;
      return sendAnswer();
    }
    if (ec) return failed(ec);
    parse();
  }

  // The header is read: the answer is made from it at once, so that neither its bytes nor its parsed
  // fields wait for a body that may be long in coming. Only the answer and the request-log fields are
  // kept, held in the connection's share; where that has no room for them, the request is refused.
  bool makeAnswer(bool closeAfter) {
    buffer_.settle();
    const auto& message = reader_->get();
    const TargetParts target = splitTarget(message.target());
    const auto path = percentDecode(target.rawPath);
    if (!path) {
      failed(http::error::bad_target);
      return false;
    }
    const Request request{message.method_string(), *path, target.rawQuery, message.base(), *peer_};
    routed_.emplace(router_.answer(request));
    if (routed_->logged) logged_.emplace(request);
    keepAlive_ = !closeAfter && message.keep_alive();
    withBody_ = message.method() != http::verb::head;
    writeResponseHead(head_, routed_->response, message.version(), keepAlive_);
    reader_->dropHeader();
    answerHeld_ = head_.capacity() + routed_->response.heldBytes() + (logged_ ? logged_->heldBytes() : 0);
    if (!share_.hold(answerHeld_)) {
      answerHeld_ = 0;
      failed(http::error::header_limit);
      return false;
    }
    answerMade_ = true;
    return true;
  }

  void sendAnswer() {
    set(Activity::Writing);
    reader_.reset();
    outgoing_.start(head_, routed_->response, withBody_);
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
      writeOutputLine(requestLogLine(*logged_, routed_->response.status, Clock::now() - started_));
    }
    releaseAnswer();
    if (broken || !keepAlive_) return close();
    if (buffer_.data().empty()) return readRequest();
    // A pipelined request is already here: taken from the run loop, so that a long run of them does not
    // nest one call deeper each.
    asio::post(executor_, [self = shared_from_this()] { self->readRequest(); });
  }

  // After an answer, or once no answer will come: the connection keeps nothing of the request.
  void releaseAnswer() {
    // Destroyed, not assigned anew: a text assigned a short one keeps its room.
    outgoing_.clear();
    routed_.reset();
    logged_.reset();
    if (head_.capacity() > kKeptHeadCapacity) {
      std::string().swap(head_);
    } else {
      head_.clear();
    }
    share_.release(answerHeld_);
    answerHeld_ = 0;
    answerMade_ = false;
  }

  void releaseRequest() {
    reader_.reset();
    buffer_.clear();
    releaseAnswer();
  }

  // A request that could not be read: bytes that are not HTTP/1.x or too large a header (or field)
  // get a 4xx and the connection ends; a peer that left just ends it. Either way what the connection
  // held for the request goes at once.
  void failed(beast::error_code ec) {
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      return close();
    }
    releaseRequest();
    set(Activity::Writing);
    const std::string_view refusal = ec == http::error::header_limit ? kTooLargeAnswer : kBadRequestAnswer;
    asio::async_write(
        socket_, asio::buffer(refusal),
        guarded([self = shared_from_this()](beast::error_code, std::size_t) { self->close(); }));
  }

  // Ends the connection without losing the answer just written: stop sending, then drop whatever the
  // peer still sends until it closes, so that no reset overtakes the answer.
  void close() {
    set(Activity::Draining);
    releaseRequest();
    beast::error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    drain();
  }

  void drain() {
    // Each io_context runs on one thread, so its connections can share one scratch buffer.
    thread_local std::array<char, 4096> dropped;
    socket_.async_read_some(asio::buffer(dropped),
                            guarded([self = shared_from_this()](beast::error_code ec, std::size_t received) {
                              if (self->closedForRoom_) return;
                              if (received > 0) self->heard();
                              if (ec) {
                                beast::error_code ignored;
                                self->socket_.close(ignored);
                                return;
                              }
                              self->drain();
                            }));
  }

  // Asked by the table: unless the peer has spoken or an answer has begun since, the connection ends
  // here, its descriptor at once; what it had pending ends with it.
  void closeForRoom(std::int64_t heardAt) {
    if (closedForRoom_ || activity() == Activity::Writing || this->heardAt() != heardAt) {
      table_.notClosed(*this);
      return;
    }
    closedForRoom_ = true;
    beast::error_code ignored;
    socket_.close(ignored);
  }

  Socket socket_;
  const Router& router_;
  ConnectionTable& table_;
  std::shared_ptr<const std::string> peer_;
  GuardedExecutor executor_;
  MemoryShare share_;
  RequestBuffer buffer_;
  std::optional<RequestReader> reader_;
  bool answerMade_ = false;
  std::optional<RoutedAnswer> routed_;
  std::optional<LoggedRequest> logged_;
  std::string head_;
  std::size_t answerHeld_ = 0;
  OutgoingAnswer outgoing_;
  Clock::time_point started_;
  bool keepAlive_ = false;
  bool withBody_ = true;
  bool closedForRoom_ = false;
};

}  // namespace

void serveConnection(Socket socket, const Router& router, MemoryBudget& budget, ConnectionTable& table) {
  // Started on the thread that owns the socket's io_context.
  const auto executor = socket.get_executor();
  auto connection = std::make_shared<Connection>(std::move(socket), router, budget, table);
  asio::post(executor, [connection] { connection->start(); });
}

}  // namespace zolk
