#include "connection.hpp"

#include "answer_bound.hpp"
#include "guarded_executor.hpp"
#include "memory_wait.hpp"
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
#include <span>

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

// What one read takes at most. A body is read in reads of this size into the thread's scratch buffer,
// this many at a time before the thread's other connections have their turn.
constexpr std::size_t kLongestRead = 64 << 10;
constexpr int kBodyReadsPerTurn = 16;

// An answer's head of this capacity or less is kept for the next answer.
constexpr std::size_t kKeptHeadCapacity = 512;

using Activity = ConnectionTable::Activity;

// The one scratch buffer of the calling thread: what a connection reads only to drop (a body, or what a
// peer sends to a connection that is ending) goes here. Each io_context runs on one thread and nothing
// reads what is there, so the thread's connections share it.
std::span<char> scratch() {
  thread_local std::array<char, kLongestRead> bytes;
  return bytes;
}

// The answer made from a request's header, kept until it has been sent: what the router answered, the
// head written for it, what the request log needs of the request, and what all that holds in the share.
struct MadeAnswer {
  RoutedAnswer routed;
  std::string head;
  std::optional<LoggedRequest> logged;
  Clock::time_point started;
  bool keepAlive = false;
  bool withBody = true;
  std::size_t held = 0;
};

// One connection's life, in the states the table ranks it by (connection_table.hpp):
//
//   Opening ── start ──► Waiting ── a header's first byte ──► ReadingHeader ── header read ──►
//     (a request already here goes straight on to ReadingHeader)
//   the answer made from the header, after AwaitingAnswerMemory where what making it takes is short ──►
//   ReadingBody while a body comes in (dropped) ──► SendingAnswer ──► its request-log line ──►
//     kept alive: Waiting, or ReadingHeader where the next request is here already;
//     else Draining: nothing more is sent, and what the peer sends is dropped until it leaves.
//
// Of a request only its first byte is progress (requestBegun): neither the rest of its header nor its
// body moves the connection's stamp; its answer's bytes taken do again.
//
// A request that cannot be read (400, 431) or finds no memory within its wait (503) is refused: it
// goes to Draining with its refusal. The peer leaving ends the connection wherever it is: a request left
// unfinished (a request without a length is complete at its header) goes with it. At any point the table
// may close the connection to make room (closeForRoom); nothing that was pending runs after that.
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
    if (ec == asio::error::eof) return close();
    if (ec && ec != asio::error::would_block) return failed(ec);
    readRequest();
  }

  std::size_t charged() const override { return share_.charged(); }
  void drawing(bool draws) override { table_.charging(*this, draws); }

  void closeIfStill(std::int64_t progressWhenPicked) override {
    // Already on its way out: leaving the table settles it.
    auto self = weak_from_this().lock();
    if (!self) return;
    asio::post(executor_,
               [self = std::move(self), progressWhenPicked] { self->closeForRoom(progressWhenPicked); });
  }

 private:
  // Every completion runs through the guarded executor, and none runs once the table has closed the
  // connection to make room: what it was waiting for went with the socket.
  template <class Handler>
  auto guarded(Handler handler) {
    return asio::bind_executor(
        executor_, [self = shared_from_this(), handler = std::move(handler)](auto&&... args) mutable {
          if (!self->closedForRoom_) handler(std::forward<decltype(args)>(args)...);
        });
  }

  void readRequest() {
    reader_.emplace(kHeaderLimit);
    memoryWait_.restart();
    if (buffer_.data().empty()) {
      set(Activity::Waiting);
    } else {
      requestBegun();
    }
    parse();
  }

  // A request's first byte: of its header and its body, the one byte that counts as progress.
  void requestBegun() {
    progressed();
    set(Activity::ReadingHeader);
  }

  // Parses what has arrived, makes the answer once the header is read, and reads on while the request
  // is unfinished.
  void parse() {
    while (true) {
      if (!holdHeader()) return;
      if (reader_->is_header_done() && !answer_) {
        // The body is never used: where the client waits to be told to send it, it is answered and the
        // connection closed instead.
        const bool expectsContinue =
            !reader_->is_done() && beast::iequals(reader_->get()[http::field::expect], "100-continue");
        if (!makeAnswer(expectsContinue)) return;
        if (expectsContinue) return sendAnswer();
        set(Activity::ReadingBody);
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
    return true;
  }

  void readMore() {
    // Once the answer is made, a body that has none of its bytes waiting here is read in large reads.
    if (answer_ && buffer_.data().empty()) return dropBody();
    readIntoBuffer();
  }

  void readIntoBuffer() {
    switch (buffer_.makeRoom()) {
      case RequestBuffer::Room::AtLimit:
        return failed(reader_->tooLarge(buffer_.data()));
      case RequestBuffer::Room::OverBudget:
        return awaitMemory(buffer_.nextGrowth());
      case RequestBuffer::Room::Ready:
        break;
    }
    // A read of a large header takes no more than its share of the thread at a time: the other
    // connections' requests are served between its reads.
    auto space = buffer_.space();
    space = space.first(std::min(space.size(), kLongestRead));
    socket_.async_read_some(
        asio::buffer(space.data(), space.size()),
        guarded([this](beast::error_code ec, std::size_t received) { onRead(ec, received); }));
  }

  // A read while Waiting brings a request's first byte; the others, more of a request under way.
  void onRead(beast::error_code ec, std::size_t received) {
    if (received > 0 && activity() == Activity::Waiting) requestBegun();
    buffer_.commit(received);
    // The peer has sent its last byte: it left its request unfinished.
    if (ec == asio::error::eof) return close();
    if (ec) return failed(ec);
    parse();
  }

  // The body of a request already answered. Nothing keeps it, so it is read in large reads into the
  // thread's scratch buffer. A length tells how much is the body's; a chunked body is looked at first and
  // only what the parser used is taken, so that what it leaves (a chunk line or the trailers unfinished,
  // or what follows the request) stays in the socket, to be read into the connection's own buffer. Its
  // bytes are no progress: the request counts from its first.
  void dropBody() {
    const std::span<char> dropped = scratch();
    const int socket = socket_.native_handle();
    for (int turn = 0; turn < kBodyReadsPerTurn; ++turn) {
      const bool chunked = reader_->chunked();
      const std::size_t wanted =
          chunked ? dropped.size()
                  : std::min<std::uint64_t>(dropped.size(), *reader_->content_length_remaining());
      const ssize_t received = ::recv(socket, dropped.data(), wanted, chunked ? MSG_PEEK : 0);
      if (received < 0 && errno == EINTR) continue;
      if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return awaitBody();
      if (received < 0) return failed(beast::error_code(errno, beast::system_category()));
      // The peer left with its body unfinished.
      if (received == 0) return close();
      const auto size = static_cast<std::size_t>(received);
      beast::error_code ec;
      const std::size_t used = reader_->take({dropped.data(), size}, ec);
      if (chunked && used > 0) ::recv(socket, dropped.data(), used, 0);
      if (ec && ec != http::error::need_more) return failed(ec);
      if (reader_->is_done()) return sendAnswer();
      if (used < size) return readIntoBuffer();
    }
    asio::post(executor_, guarded([this] { dropBody(); }));
  }

  void awaitBody() {
    socket_.async_wait(Socket::wait_read, guarded([this](beast::error_code ec) {
                         if (ec) return failed(ec);
                         dropBody();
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
      set(Activity::AwaitingAnswerMemory);
      awaitMemory(bound);
      return false;
    }
    const auto started = Clock::now();
    MadeAnswer& answer = answer_.emplace(MadeAnswer{.routed = router_.answer(request),
                                                    .head = std::move(spareHead_),
                                                    .logged = std::nullopt,
                                                    .started = started,
                                                    .keepAlive = !closeAfter && message.keep_alive(),
                                                    .withBody = message.method() != http::verb::head});
    if (answer.routed.logged) answer.logged.emplace(request);
    writeResponseHead(answer.head, answer.routed.response, message.version(), answer.keepAlive);
    reader_->dropHeader();
    share_.release(headerHeld_);
    headerHeld_ = 0;
    answer.held = answerHeld(answer.head, answer.routed.response, answer.logged ? &*answer.logged : nullptr);
    if (answer.held <= bound) {
      share_.release(bound - answer.held);
    } else if (!share_.hold(answer.held - bound)) {
      // Never so: the bound is what the answer can take. Were it, the answer would go uncounted.
      share_.release(bound);
      answer.held = 0;
      refuse(kShortOfMemoryAnswer);
      return false;
    }
    return true;
  }

  // `bytes` more than the share could take: the table closes connections charged to the budget, and the
  // request goes on once they have gone. Where none can be closed, or the request has waited its time
  // (memory_wait.hpp), it is refused for the server's own shortage.
  void awaitMemory(std::size_t bytes) {
    const auto pause = memoryWait_.nextPause();
    if (!pause || !table_.makeRoomForMemory(*this, bytes)) return refuse(kShortOfMemoryAnswer);
    if (!memoryRetry_) memoryRetry_.emplace(socket_.get_executor());
    memoryRetry_->expires_after(*pause);
    memoryRetry_->async_wait(guarded([this](beast::error_code ec) {
      if (!ec) parse();
    }));
  }

  void sendAnswer() {
    set(Activity::SendingAnswer);
    reader_.reset();
    outgoing_.start(answer_->head, answer_->routed.response, answer_->withBody);
    send();
  }

  void send() {
    std::error_code error;
    const std::uint64_t before = outgoing_.sent();
    const auto progress = outgoing_.sendSome(socket_.native_handle(), error);
    if (outgoing_.sent() != before) progressed();
    switch (progress) {
      case OutgoingAnswer::Progress::Done:
        return onSent(false);
      case OutgoingAnswer::Progress::Failed:
        return onSent(true);
      case OutgoingAnswer::Progress::WouldBlock:
        socket_.async_wait(Socket::wait_write, guarded([this](beast::error_code ec) {
                             if (ec) return onSent(true);
                             send();
                           }));
    }
  }

  // The answer is out, or its peer went while it was sent: either way it was given, and has its line in
  // the request log. An answer cut short to make room never comes here and has no line: the server took
  // it back (its peer sees a reset, not an answer), and a line, whose fields are those of an answer
  // given, could only show it as served.
  void onSent(bool broken) {
    const bool keepAlive = answer_->keepAlive && !broken;
    if (answer_->logged) {
      writeOutputLine(
          requestLogLine(*answer_->logged, answer_->routed.response.status, Clock::now() - answer_->started));
    }
    releaseAnswer();
    if (!keepAlive) return close();
    if (buffer_.data().empty()) return readRequest();
    // A pipelined request is already here: taken from the run loop, so that a long run of them does not
    // nest one call deeper each.
    asio::post(executor_, guarded([this] { readRequest(); }));
  }

  // After an answer, or once no answer will come: the connection keeps nothing of it but a short head's
  // capacity.
  void releaseAnswer() {
    outgoing_.clear();
    if (!answer_) return;
    share_.release(answer_->held);
    if (answer_->head.capacity() <= kKeptHeadCapacity) {
      spareHead_ = std::move(answer_->head);
      spareHead_.clear();
    }
    answer_.reset();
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
    asio::async_write(socket_, asio::buffer(answer),
                      guarded([this](beast::error_code, std::size_t) { close(); }));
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
    const std::span<char> dropped = scratch();
    socket_.async_read_some(asio::buffer(dropped.data(), dropped.size()),
                            guarded([this](beast::error_code ec, std::size_t received) {
                              if (received > 0) progressed();
                              if (ec) {
                                beast::error_code ignored;
                                socket_.close(ignored);
                                return;
                              }
                              drain();
                            }));
  }

  // Asked by the table: unless it has made progress since it was picked, the connection ends here, its
  // descriptor at once; what it had pending is dropped (guarded), and what it held goes as the pending
  // handlers let go of it. An answer under way ends with a reset, so that the peer knows at once and the
  // system drops what it still held of the answer rather than keep trying to send it to a peer that
  // takes nothing.
  void closeForRoom(std::int64_t progressWhenPicked) {
    if (progressAt() != progressWhenPicked) {
      table_.notClosed(*this);
      return;
    }
    closedForRoom_ = true;
    if (memoryRetry_) memoryRetry_->cancel();
    beast::error_code ignored;
    const Activity activity = this->activity();
    if (activity == Activity::AwaitingAnswerMemory || activity == Activity::ReadingBody ||
        activity == Activity::SendingAnswer) {
      socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    }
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
  // What the parsed header holds in the share.
  std::size_t headerHeld_ = 0;
  std::optional<MadeAnswer> answer_;
  // The last short head, emptied, for the next.
  std::string spareHead_;
  OutgoingAnswer outgoing_;
  MemoryWait memoryWait_;
  std::optional<asio::steady_timer> memoryRetry_;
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
