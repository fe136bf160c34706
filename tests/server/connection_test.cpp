// Connections as the table and the budget see them, each over a local socket pair served on one thread
// whose run loop the test turns by hand, so that what happens between a connection being picked and
// being closed is the test's to order. Picked to make room, a connection whose peer has made progress
// since stays; one writing an answer that its peer does not take goes, before one whose download moves;
// one not yet read goes last. Short of memory, a request closes the unfinished header that has held its
// room longest and is served, or is refused with 503 where nothing can be closed. A body is read in
// large reads.
#include "connection.hpp"
#include "served_router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::string_view treeFile(std::string_view path) { return servedTree().find(path)->bytes; }

// The client end of a connection: raw and non-blocking, so that the test alone decides when each side
// moves.
class Client {
 public:
  explicit Client(int socket) : socket_(socket) { ::fcntl(socket_, F_SETFL, O_NONBLOCK); }
  ~Client() { ::close(socket_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // What the socket takes of `bytes` now.
  std::size_t sendSome(std::string_view bytes) {
    const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
  }
  void send(std::string_view bytes) { ASSERT_EQ(sendSome(bytes), bytes.size()); }

  // Takes what has arrived; `ended` once the server has ended the connection.
  const std::string& receive() {
    char chunk[65536];
    while (true) {
      const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
      if (n > 0) {
        received_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) ended_ = true;
      if (n == 0 || errno != EINTR) return received_;
    }
  }
  bool ended() {
    receive();
    return ended_;
  }

 private:
  int socket_;
  std::string received_;
  bool ended_ = false;
};

struct Server {
  // Room for `room` connections, of which the last quarter count as the newest; a batch of one.
  explicit Server(std::size_t budget, std::size_t room = 1 << 20) : budget(budget), table(room, 1) {}
  ~Server() {
    // What is left is let go through the loops it belongs to.
    for (auto* loop : {&context, &paused}) {
      loop->restart();
      loop->poll();
    }
  }

  // A client of a new connection, served on `loop`: started once the loop turns.
  std::unique_ptr<Client> connect(asio::io_context& loop) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    zolk::serveConnection(
        asio::generic::stream_protocol::socket(loop, asio::generic::stream_protocol(AF_UNIX, 0), ends[0]),
        servedRouter(), budget, table);
    return std::make_unique<Client>(ends[1]);
  }
  std::unique_ptr<Client> connect() { return connect(context); }

  // Runs what is ready now; how many handlers that was.
  std::size_t turn() {
    context.restart();
    return context.poll();
  }
  void runFor(std::chrono::milliseconds time) {
    context.restart();
    context.run_for(time);
  }

  asio::io_context context{1};
  // A loop the test never turns until the end: its connections are never started.
  asio::io_context paused{1};
  zolk::MemoryBudget budget;
  zolk::ConnectionTable table;
};

constexpr std::size_t kLargeBudget = 64 << 20;
const std::string kStyleRequest = "GET /html/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

bool answered(Client& client, std::string_view file) {
  const std::string& received = client.receive();
  return received.starts_with("HTTP/1.1 200 OK\r\n") && received.ends_with(file);
}

TEST(Connection, PickedToMakeRoomItStaysWhereItsPeerSpokeBeforeTheCloseAndGoesWhereItDidNot) {
  Server s(kLargeBudget);
  auto silent = s.connect();
  auto speaking = s.connect();
  s.turn();

  // Picked while silent, closed silent.
  s.table.makeRoomNow();
  s.turn();
  EXPECT_TRUE(silent->ended());
  EXPECT_TRUE(silent->receive().empty());

  // Picked after its bytes came, but before the connection read them: the pick is made on the loop
  // ahead of the read, and the close it asks for comes after the read.
  speaking->send(std::string_view(kStyleRequest).substr(0, 13));
  asio::post(s.context, [&] { s.table.makeRoomNow(); });
  s.turn();
  speaking->send(std::string_view(kStyleRequest).substr(13));
  s.turn();
  EXPECT_TRUE(answered(*speaking, treeFile("/html/style.css")));
}

TEST(Connection, WritingToAPeerThatTakesNothingItGoesBeforeADownloadThatMoves) {
  Server s(kLargeBudget);
  const std::string vue = "GET /html/libs/vue.esm-browser.js HTTP/1.1\r\nHost: x\r\n\r\n";
  auto moving = s.connect();
  moving->send(vue);
  s.turn();
  auto stalled = s.connect();
  stalled->send(vue + vue);
  s.turn();
  // Each answer is larger than what the socket pair holds: both are writing, the stalled one since
  // after the other; then the moving one's peer takes what it was sent, and the server sends it more.
  ASSERT_FALSE(moving->receive().empty());
  s.turn();

  s.table.makeRoomNow();
  s.turn();
  EXPECT_TRUE(stalled->ended());
  EXPECT_FALSE(moving->ended());
  for (int i = 0; i < 100 && !moving->receive().ends_with(treeFile("/html/libs/vue.esm-browser.js")); ++i)
    s.turn();
  EXPECT_TRUE(moving->receive().ends_with(treeFile("/html/libs/vue.esm-browser.js")));
}

TEST(Connection, NotYetReadOnceItIsPickedLastThoughItCameFirst) {
  // Room for four: the one in use is the last to make progress alone.
  Server s(kLargeBudget, 4);
  auto unread = s.connect(s.paused);
  auto midRequest = s.connect();
  auto newest = s.connect();
  s.turn();
  midRequest->send("GET /html/sty");
  s.turn();
  newest->send("GET /html/sty");
  s.turn();
  s.table.makeRoomNow();
  s.turn();
  EXPECT_TRUE(midRequest->ended());
  EXPECT_FALSE(unread->ended());
  EXPECT_FALSE(newest->ended());
}

// An unfinished header whose read buffer has grown to 64 KiB: 60 KiB of it drawn on the budget.
std::unique_ptr<Client> unfinishedHeader(Server& s) {
  auto holder = s.connect();
  holder->send("GET /html/style.css HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(40000, 'p'));
  while (s.turn() > 0) {
  }
  return holder;
}

const std::string kCookieRequest =
    "GET /html/style.css HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(6000, 'c') +
    "\r\nConnection: close\r\n\r\n";

TEST(Connection, ShortOfMemoryARequestClosesTheUnfinishedHeaderHoldingTheBudgetAndIsServed) {
  Server s(62 << 10);
  auto holder = unfinishedHeader(s);
  auto fresh = s.connect();
  fresh->send(kCookieRequest);
  s.runFor(100ms);
  EXPECT_TRUE(answered(*fresh, treeFile("/html/style.css")));
  EXPECT_TRUE(holder->ended());
  EXPECT_TRUE(holder->receive().empty());
}

TEST(Connection, ShortOfMemoryWithNothingToCloseARequestIsRefusedWith503) {
  Server s(2 << 10);
  auto fresh = s.connect();
  fresh->send(kCookieRequest);
  s.runFor(100ms);
  EXPECT_EQ(
      fresh->receive(),
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nRetry-After: 1\r\n"
      "Connection: close\r\n\r\n503 Service Unavailable");
  EXPECT_TRUE(fresh->ended());
}

TEST(Connection, ABodyIsReadInLargeReads) {
  Server s(kLargeBudget);
  constexpr std::size_t kBody = 4 << 20;
  auto client = s.connect();
  client->send("POST /html/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
               std::to_string(kBody) + "\r\n\r\n");
  const std::string body(kBody, 'b');
  std::size_t sent = 0;
  std::size_t handlers = 0;
  while (sent < kBody) {
    sent += client->sendSome(std::string_view(body).substr(sent));
    handlers += s.turn();
  }
  for (int i = 0; i < 100 && !answered(*client, treeFile("/html/style.css")); ++i) handlers += s.turn();
  EXPECT_TRUE(answered(*client, treeFile("/html/style.css")));
  // Each handler that reads takes up to 16 reads of 64 KiB; reads of the 1 KiB buffer would take 4,096.
  EXPECT_LT(handlers, kBody / (16 << 10)) << handlers << " handlers";
}

}  // namespace
