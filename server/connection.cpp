#include "connection.hpp"

#include "answer_bound.hpp"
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
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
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
constexpr std::size_t kHeaderLimit = 1 << 20;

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

// The answers for a request that is not served: the connection ends after each. Bytes that are not
// HTTP/1.x; a header (or a field) past the limits; and the server's own shortage, when it has no memory
// for a request even after closing others for it.
constexpr std::string_view kBadRequestAnswer =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request";
constexpr std::string_view kTooLargeAnswer =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n431 Request Header Fields Too Large";
constexpr std::string_view kShortOfMemoryAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nRetry-After: 1\r\n"
    "Connection: close\r\n\r\n503 Service Unavailable";

// What one read takes at most. A body is read in reads of this size into one scratch buffer per thread,
// this many at a time before the thread's other connections have their turn.
constexpr std::size_t kLongestRead = 64 << 10;
constexpr int kBodyReadsPerTurn = 16;

// A request short of memory looks again while the connections closed for it go: after a millisecond,
// then twice as long each time up to the longest pause, and gives up after this many looks (about a
// second in all). Many requests may wait at once, and each look takes the table's lock.
constexpr auto kFirstMemoryRetry = std::chrono::milliseconds(1);
constexpr auto kLongestMemoryRetry = std::chrono::milliseconds(64);
constexpr int kMostMemoryRetries = 20;

// An answer's head of this size or less keeps its room for the next answer.
constexpr std::size_t kKeptHeadCapacity = 512;

using Activity = ConnectionTable::Activity;

class Connection final : public std::enable_shared_from_this<Connection>,
                         public ConnectionTable::Member,
                         public MemoryShare::Watcher {
 public:
  Connection(Socket socket, const Router& router, MemoryBudget& budget, ConnectionTable& table)
      : socket_(std::move(socket)),
        router_(router),
        table_(table),
        peer_(std::make_shared<const std::string>(peerText(socket_))),
        executor_(*socket_.get_executor().target<asio::io_context::executor_type>(), peer_),
        share_(budget, this),
        buffer_(share_, kHeaderLimit) {
    table_.add(*this);
  }

  // What it held goes back before it leaves the table, so that a request waiting for that memory finds
  // it once the table no longer counts it as coming.
  ~Connection() {
    releaseRequest();
    table_.remove(*this);
  }

  void start() {
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);
    // A new client's request is usually here already: read at once, before the connection can rank with
    // those waiting for a request (which it does once it is no longer among those in use).
    std::size_t received = 0;
    if (buffer_.makeRoom() == RequestBuffer::Room::Ready) {
      const auto space = buffer_.space();
      received = socket_.read_some(asio::buffer(space.data(), space.size()), ec);
    }
    buffer_.commit(received);
    if (received > 0) progressed();
    if (ec && ec != asio::error::would_block) {
      return failed(ec == asio::error::eof ? beast::error_code(http::error::end_of_stream) : ec);
    }
    readRequest();
  }

  std::size_t drawn() const override { return share_.charged(); }
  void drawing(bool draws) override { table_.drawing(*this, draws); }

  void closeIfStill(std::int64_t progressAt) override {
    // Already on its way out: leaving the table settles it.
    auto self = weak_from_this().lock();
    if (!self) return;
    asio::post(executor_, [self = std::move(self), progressAt] { self->closeForRoom(progressAt); });
  }

 private:
  // Every completion runs through the guarded executor.
  template <class Handler>
  auto guarded(Handler handler) {
    return asio::bind_executor(executor_, std::move(handler));
  }

  void readRequest() {
    reader_.emplace(kHeaderLimit);
    memoryRetries_ = 0;
    set(buffer_.data().empty() ? Activity::Waiting : Activity::ReadingHeader);
    parse();
  }

  // Parses what has arrived, makes the answer once the header is read, and reads on while the request
  // is unfinished.
  void parse() {
    while (true) {
      if (!holdHeader()) return;
      if (reader_->is_header_done() && !answerMade_) {
        set(Activity::Answering);
        // The body is never used: where the client waits for leave to send it, answer and close instead.
        const bool awaitsLeave =
            !reader_->is_done() && beast::iequals(reader_->get()[http::field::expect], "100-continue");
        if (!makeAnswer(awaitsLeave)) return;
        if (awaitsLeave) return sendAnswer();
      }
      if (reader_->is_done()) return sendAnswer();
      const std::string_view pending = buffer_.data();
      if (pending.empty()) break;
      beast::error_code ec;
      const std::size_t used = reader_->take(pending, ec);
      buffer_.consume(used);
      if (ec && ec != http::error::need_more) return failed(ec);
      if (used == 0) break;
    }
    readMore();
  }

  // What the parsed header holds is in the share until the answer is made; Beast may store fields
  // before the header ends.
  bool holdHeader() {
    const std::size_t held = reader_->heldBytes();
    if (held <= headerHeld_) return true;
    if (!share_.hold(held - headerHeld_)) {
      awaitMemory(held - headerHeld_);
      return false;
    }
    headerHeld_ = held;
    memoryRetries_ = 0;
    return true;
  }

  void readMore() {
    // Once the answer is made, a body that has none of its bytes waiting here is read in large reads.
    if (answerMade_ && buffer_.data().empty()) return dropBody();
    readIntoBuffer();
  }

  void readIntoBuffer() {
    switch (buffer_.makeRoom()) {
      case RequestBuffer::Room::AtLimit:
        return failed(reader_->tooLarge(buffer_.data()));
      case RequestBuffer::Room::OverBudget:
        return awaitMemory(buffer_.nextGrowth());
      case RequestBuffer::Room::Ready:
        memoryRetries_ = 0;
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
      progressed();
      if (activity() == Activity::Waiting) set(Activity::ReadingHeader);
    }
    buffer_.commit(received);
    if (ec == asio::error::eof) return onEnd();
    if (ec) return failed(ec);
    parse();
  }

  // The peer has sent its last byte: what it sent may still end a request that has no length.
  void onEnd() {
    if (!reader_->got_some()) return failed(http::error::end_of_stream);
    beast::error_code ec;
    reader_->put_eof(ec);
    if (ec) return failed(ec);
    if (!answerMade_ && !makeAnswer(false)) return;
    sendAnswer();
  }

  // The body of a request already answered. Nothing keeps it, so it is read in large reads into the
  // thread's scratch buffer, which no other connection uses meanwhile. A length tells how much is the
  // body's; a chunked body is looked at first and only what the parser used is taken, so that what it
  // leaves (a chunk line or the trailers unfinished, or what follows the request) stays in the socket,
  // to be read into the connection's own buffer.
  void dropBody() {
    if (closedForRoom_) return;
    thread_local std::array<char, kLongestRead> scratch;
    const int socket = socket_.native_handle();
    for (int turn = 0; turn < kBodyReadsPerTurn; ++turn) {
      const bool chunked = reader_->chunked();
      const std::size_t wanted =
          chunked ? scratch.size()
                  : std::min<std::uint64_t>(scratch.size(), *reader_->content_length_remaining());
      const ssize_t received = ::recv(socket, scratch.data(), wanted, chunked ? MSG_PEEK : 0);
      if (received < 0 && errno == EINTR) continue;
      if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return awaitBody();
      if (received < 0) return failed(beast::error_code(errno, beast::system_category()));
      if (received == 0) return onEnd();
      progressed();
      const auto size = static_cast<std::size_t>(received);
      beast::error_code ec;
      const std::size_t used = reader_->take({scratch.data(), size}, ec);
      if (chunked && used > 0) ::recv(socket, scratch.data(), used, 0);
      if (ec && ec != http::error::need_more) return failed(ec);
      if (reader_->is_done()) return sendAnswer();
      if (used < size) return readIntoBuffer();
    }
    asio::post(executor_, [self = shared_from_this()] { self->dropBody(); });
  }

  void awaitBody() {
    socket_.async_wait(Socket::wait_read, guarded([self = shared_from_this()](beast::error_code ec) {
                         if (self->closedForRoom_) return;
                         if (ec) return self->failed(ec);
                         self->dropBody();
                       }));
  }

  // The header is read: the answer is made from it at once, so that neither its bytes nor its parsed
  // fields wait for a body that may be long in coming. What making it may take is held in the share
  // first; then only the answer and the request-log fields stay.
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
    const std::size_t bound = answerBound(request);
    if (!share_.hold(bound)) {
      awaitMemory(bound);
      return false;
    }
    memoryRetries_ = 0;
    started_ = Clock::now();
    routed_.emplace(router_.answer(request));
    if (routed_->logged) logged_.emplace(request);
    keepAlive_ = !closeAfter && message.keep_alive();
    withBody_ = message.method() != http::verb::head;
    writeResponseHead(head_, routed_->response, message.version(), keepAlive_);
    reader_->dropHeader();
    share_.release(headerHeld_);
    headerHeld_ = 0;
    answerHeld_ = answerHeld(head_, routed_->response, logged_ ? &*logged_ : nullptr);
    answerMade_ = true;
    if (answerHeld_ <= bound) {
      share_.release(bound - answerHeld_);
    } else if (!share_.hold(answerHeld_ - bound)) {
      // Never so: the bound is what the answer can take. Were it, the answer would go uncounted.
      share_.release(bound);
      answerHeld_ = 0;
      refuse(kShortOfMemoryAnswer);
      return false;
    }
    return true;
  }

  // `bytes` more than the share could take: the table closes connections that draw on the budget, and
  // the request goes on once they have gone. Where none can be closed, or they do not make the room, the
  // request is refused for the server's own shortage.
  void awaitMemory(std::size_t bytes) {
    if (memoryRetries_ >= kMostMemoryRetries || !table_.makeRoomForMemory(*this, bytes)) {
      return refuse(kShortOfMemoryAnswer);
    }
    if (!memoryRetry_) memoryRetry_.emplace(socket_.get_executor());
    memoryRetry_->expires_after(
        std::min<std::chrono::milliseconds>(kFirstMemoryRetry * (1 << memoryRetries_), kLongestMemoryRetry));
    ++memoryRetries_;
    memoryRetry_->async_wait(guarded([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closedForRoom_) return;
      self->parse();
    }));
  }

  void sendAnswer() {
    set(Activity::Answering);
    reader_.reset();
    outgoing_.start(head_, routed_->response, withBody_);
    send();
  }

  void send() {
    std::error_code error;
    const std::uint64_t before = outgoing_.sent();
    const auto progress = outgoing_.sendSome(socket_.native_handle(), error);
    if (outgoing_.sent() != before) progressed();
    switch (progress) {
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
    if (closedForRoom_) return;
    if (broken || !keepAlive_) return close();
    if (buffer_.data().empty()) return readRequest();
    // A pipelined request is already here: taken from the run loop, so that a long run of them does not
    // nest one call deeper each.
    asio::post(executor_, [self = shared_from_this()] {
      if (!self->closedForRoom_) self->readRequest();
    });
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
    share_.release(headerHeld_);
    headerHeld_ = 0;
    buffer_.clear();
    releaseAnswer();
  }

  // A request that could not be read: bytes that are not HTTP/1.x or too large a header (or field) get
  // a 4xx and the connection ends; a peer that left just ends it.
  void failed(beast::error_code ec) {
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      return close();
    }
    refuse(ec == http::error::header_limit ? kTooLargeAnswer : kBadRequestAnswer);
  }

  // What the connection held for the request goes at once; the refusal is written, then it ends.
  void refuse(std::string_view answer) {
    releaseRequest();
    set(Activity::Draining);
    asio::async_write(
        socket_, asio::buffer(answer),
        guarded([self = shared_from_this()](beast::error_code, std::size_t) { self->close(); }));
  }

  // Ends the connection without losing the answer just written: stop sending, then drop whatever the
  // peer still sends until it closes, so that no reset overtakes the answer.
  void close() {
    if (closedForRoom_) return;
    set(Activity::Draining);
    releaseRequest();
    beast::error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    drain();
  }

  void drain() {
    // Each io_context runs on one thread, and what is read here is dropped unread, so its connections
    // can share one scratch buffer.
    thread_local std::array<char, 4096> dropped;
    socket_.async_read_some(asio::buffer(dropped),
                            guarded([self = shared_from_this()](beast::error_code ec, std::size_t received) {
                              if (self->closedForRoom_) return;
                              if (received > 0) self->progressed();
                              if (ec) {
                                beast::error_code ignored;
                                self->socket_.close(ignored);
                                return;
                              }
                              self->drain();
                            }));
  }

  // Asked by the table: unless the peer has made progress since, the connection ends here, its
  // descriptor at once; what it had pending ends with it, and what it held goes as its handlers end. An
  // answer cut short ends with a reset, so that the peer knows at once and the system drops what it
  // still held of the answer rather than keep trying to send it to a peer that takes nothing.
  void closeForRoom(std::int64_t progressAt) {
    if (closedForRoom_ || this->progressAt() != progressAt) {
      table_.notClosed(*this);
      return;
    }
    closedForRoom_ = true;
    if (memoryRetry_) memoryRetry_->cancel();
    beast::error_code ignored;
    if (activity() == Activity::Answering) socket_.set_option(asio::socket_base::linger(true, 0), ignored);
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
  std::size_t headerHeld_ = 0;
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
  std::optional<asio::steady_timer> memoryRetry_;
  int memoryRetries_ = 0;
};

}  // namespace

void serveConnection(Socket socket, const Router& router, MemoryBudget& budget, ConnectionTable& table) {
  // Started on the thread that owns the socket's io_context.
  const auto executor = socket.get_executor();
  auto connection = std::make_shared<Connection>(std::move(socket), router, budget, table);
  asio::post(executor, [connection] { connection->start(); });
}

}  // namespace zolk
