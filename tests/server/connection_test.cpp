// Connections as the table and the budget see them, each over a local socket pair served on one thread
// whose run loop the test turns by hand, so that what happens between a connection being picked and
// being closed is the test's to order. Picked to make room, a connection whose peer has made progress
// since stays; one writing an answer that its peer does not take goes, before one whose download moves;
// peers that trickle their headers or bodies go before a download whose peer takes its bytes, in the
// order their requests began; one not yet read goes last. An answer cut short to make room has no
// request-log line. Short of memory, a request closes the unfinished header that has held its room
// longest and is served, or is refused with 503 where nothing can be closed, or once it has waited its time,
// however many of its steps fell short. A keep-alive request gives back what its parsed header held. A body
// is read in large reads, and no further than its length. Every wait for the server has a deadline of its
// own, so that a hang fails the test at once.
#include "connection.hpp"
#include "memory_wait.hpp"
#include "output_log.hpp"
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
  // Runs the loop until `done` holds; a test whose server never gets there fails here, in seconds rather
  // than at the suite's time-out.
  template <class Done>
  void runUntil(Done done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "never " << what;
        return;
      }
      context.restart();
      context.run_for(5ms);
    }
  }

  zolk::MemoryBudget budget;
  zolk::ConnectionTable table;
  // Gone before the table and the budget, with the connections their handlers still hold.
  asio::io_context context{1};
  // A loop the test never turns until the end: its connections are never started.
  asio::io_context paused{1};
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

constexpr std::string_view kShortOfMemory =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nRetry-After: 1\r\n"
    "Connection: close\r\n\r\n503 Service Unavailable";

const std::string kCookieRequest =
    "GET /html/style.css HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(6000, 'c') +
    "\r\nConnection: close\r\n\r\n";

TEST(Connection, ShortOfMemoryARequestClosesTheUnfinishedHeaderHoldingTheBudgetAndIsServed) {
  Server s(62 << 10);
  auto holder = unfinishedHeader(s);
  auto fresh = s.connect();
  fresh->send(kCookieRequest);
  s.runUntil([&] { return fresh->ended(); }, "answered");
  EXPECT_TRUE(answered(*fresh, treeFile("/html/style.css")));
  EXPECT_TRUE(holder->ended());
  EXPECT_TRUE(holder->receive().empty());
}

TEST(Connection, ShortOfMemoryWithNothingToCloseARequestIsRefusedWith503) {
  Server s(2 << 10);
  auto fresh = s.connect();
  fresh->send(kCookieRequest);
  s.runUntil([&] { return fresh->ended(); }, "refused");
  EXPECT_EQ(fresh->receive(), kShortOfMemory);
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

TEST(Connection, ABodyIsReadNoFurtherThanItsLengthSoThatTheRequestAfterItIsServed) {
  Server s(kLargeBudget);
  constexpr std::size_t kBody = 300 << 10;
  auto client = s.connect();
  const std::string requests =
      "POST /html/style.css HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n" +
      std::string(kBody, 'b') + kStyleRequest;
  std::size_t sent = 0;
  s.runUntil(
      [&] {
        sent += client->sendSome(std::string_view(requests).substr(sent));
        return client->ended();
      },
      "answered both");
  const std::string& received = client->receive();
  const std::string style(treeFile("/html/style.css"));
  const std::size_t first = received.find(style);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(received.find(style, first + style.size()), std::string::npos) << "the request after the body";
}

const std::string kVueRequest = "GET /html/libs/vue.esm-browser.js HTTP/1.1\r\nHost: x\r\n\r\n";

// What a peer that trickles a request sends first, and then a byte at a time: a header's first bytes
// and a byte more of it; a whole header and a body's first byte, a byte more of the body; a whole header
// and a chunk's size unfinished, a digit more of it (read into the request buffer, not dropped).
struct Trickled {
  std::string_view first;
  std::string_view next;
};
constexpr Trickled kTrickledHeader{"GET /html/sty", "l"};
constexpr Trickled kTrickledBody{
    "POST /html/style.css HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nb", "b"};
constexpr Trickled kTrickledChunkSize{
    "POST /html/style.css HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1", "0"};

// Each trickling peer sends the start of its request, then a byte more after the download's peer last
// took its bytes, the one whose request began first last of all. Yet they never look fresher than their
// requests' first bytes: the table closes them, headers and bodies alike, in the order their requests
// began, and the download stays (with the header begun last, it is the quarter in use) and is sent whole.
TEST(Connection, PeersTricklingTheirHeadersOrBodiesGoInTheOrderTheirRequestsBeganBeforeADownloadThatMoves) {
  Server s(kLargeBudget, 8);
  auto download = s.connect();
  download->send(kVueRequest);
  s.turn();
  const std::vector<Trickled> trickled{kTrickledHeader, kTrickledBody, kTrickledHeader, kTrickledChunkSize,
                                       kTrickledHeader};
  std::vector<std::unique_ptr<Client>> tricklers;
  for (const Trickled& request : trickled) {
    tricklers.push_back(s.connect());
    tricklers.back()->send(request.first);
    s.turn();
  }
  ASSERT_FALSE(download->receive().empty());
  s.turn();
  for (std::size_t i = tricklers.size(); i-- > 0;) {
    tricklers[i]->send(trickled[i].next);
    s.turn();
  }

  for (std::size_t closed = 1; closed <= tricklers.size(); ++closed) {
    s.table.makeRoomNow();
    s.turn();
    for (std::size_t i = 0; i < tricklers.size(); ++i) {
      EXPECT_EQ(tricklers[i]->ended(), i < closed) << "trickler " << i << " after " << closed << " closes";
    }
  }
  const std::string_view vue = treeFile("/html/libs/vue.esm-browser.js");
  s.runUntil([&] { return download->receive().ends_with(vue) || download->ended(); }, "sent the download");
  EXPECT_TRUE(download->receive().ends_with(vue));
}

TEST(Connection, AnAnswerCutShortToMakeRoomHasNoRequestLogLine) {
  Server s(kLargeBudget);
  auto stalled = s.connect();
  testing::internal::CaptureStdout();
  stalled->send(kVueRequest);
  s.turn();
  s.table.makeRoomNow();
  s.turn();
  EXPECT_TRUE(stalled->ended());
  auto served = s.connect();
  served->send(kStyleRequest);
  s.runUntil([&] { return served->ended(); }, "answered");
  zolk::flushOutput();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find("vue.esm-browser.js"), std::string::npos) << log;
  EXPECT_NE(log.find("/html/style.css"), std::string::npos) << log;
}

// A member of the server's table that has charged the budget with memory of its own, and when asked to
// close declines (on the loop, as a connection whose peer made progress meanwhile does), giving back
// `givesBack` bytes every `every` asks.
class Decliner final : public zolk::ConnectionTable::Member {
 public:
  Decliner(Server& s, std::size_t charges, std::size_t givesBack = 0, int every = 1)
      : s_(s), charged_(charges), givesBack_(givesBack), every_(every) {
    EXPECT_TRUE(s_.budget.take(charges));
    set(zolk::ConnectionTable::Activity::ReadingHeader);
    s_.table.add(*this);
    s_.table.charging(*this, true);
  }
  ~Decliner() {
    s_.table.remove(*this);
    s_.budget.give(charged_);
  }
  std::size_t charged() const override { return charged_; }
  void closeIfStill(std::int64_t) override {
    asio::post(s_.context, [this, alive = std::weak_ptr<Decliner>(alive_)] {
      if (alive.expired()) return;
      if (++asks % every_ == 0) {
        const std::size_t given = std::min(givesBack_, charged_);
        charged_ -= given;
        s_.budget.give(given);
      }
      progressed();
      s_.table.notClosed(*this);
    });
  }

  int asks = 0;

 private:
  Server& s_;
  std::size_t charged_;
  std::size_t givesBack_;
  int every_;
  // A decline still on the loop once the test is done with it is dropped.
  std::shared_ptr<Decliner> alive_{this, [](Decliner*) {}};
};

TEST(Connection, ShortOfMemoryARequestIsRefusedWith503OnceItHasWaitedItsTime) {
  Server s(64 << 10);
  Decliner decliner(s, 64 << 10);
  auto client = s.connect();
  client->send(kCookieRequest);
  s.runUntil([&] { return client->ended(); }, "refused");
  EXPECT_EQ(client->receive(), kShortOfMemory);
  EXPECT_LE(decliner.asks, zolk::MemoryWait::kMostLooks);
}

// The header's read buffer grows step by step to 128 KiB and its fields take 100 KB more; memory comes
// back 16 KiB at a time every second look, enough for each step within a wait of its own but not for all
// of them within one.
TEST(Connection, ShortOfMemoryARequestWaitsItsTimeOnceHoweverManyOfItsStepsFallShort) {
  Server s(1 << 20);
  Decliner decliner(s, 1 << 20, 16 << 10, 2);
  auto client = s.connect();
  client->send("GET /html/style.css HTTP/1.1\r\nHost: x\r\nX-Pad-1: " + std::string(50000, 'p') +
               "\r\nX-Pad-2: " + std::string(50000, 'p') + "\r\nConnection: close\r\n\r\n");
  s.runUntil([&] { return client->ended(); }, "refused");
  EXPECT_EQ(client->receive(), kShortOfMemory);
  EXPECT_LE(decliner.asks, zolk::MemoryWait::kMostLooks);
}

// Each request's parsed header, 6 KB of cookie, holds more than what the budget has left once it would
// count a second; each is given back with its answer, so one connection's requests are all served.
TEST(Connection, AKeptAliveRequestGivesBackWhatItsParsedHeaderHeld) {
  Server s(20 << 10);
  auto client = s.connect();
  const std::string request =
      "GET /html/style.css HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(6000, 'c') + "\r\n\r\n";
  const std::string_view style = treeFile("/html/style.css");
  for (int i = 1; i <= 8; ++i) {
    client->send(request);
    std::size_t answers = 0;
    s.runUntil(
        [&] {
          const std::string& received = client->receive();
          answers = 0;
          for (std::size_t at = received.find(style); at != std::string::npos;
               at = received.find(style, at + style.size()))
            ++answers;
          return answers == static_cast<std::size_t>(i) || client->ended();
        },
        "answered");
    ASSERT_EQ(answers, static_cast<std::size_t>(i)) << client->receive().substr(0, 200);
  }
}

// A member of the server's table writing an answer, charged for it, its peer's last progress `idle` ago;
// it only notes that it was asked to close.
class Writer final : public zolk::ConnectionTable::Member {
 public:
  Writer(Server& s, std::size_t charges, std::chrono::seconds idle) : s_(s), charged_(charges) {
    set(zolk::ConnectionTable::Activity::SendingAnswer);
    progressed(zolk::ConnectionTable::now() - std::chrono::nanoseconds(idle).count());
    s_.table.add(*this);
    s_.table.charging(*this, true);
  }
  ~Writer() { s_.table.remove(*this); }
  std::size_t charged() const override { return charged_; }
  void closeIfStill(std::int64_t) override { asked = true; }

  bool asked = false;

 private:
  Server& s_;
  std::size_t charged_;
};

// A request whose header is read and whose answer (a redirect that repeats a 600 KB query) waits for
// memory holds its parsed header and no answer yet: when another request falls short, it goes before an
// answer that has held more for longer.
TEST(Connection, AHeaderWhoseAnswerAwaitsMemoryGoesBeforeAnAnswerMadeWhenAnotherRequestFallsShort) {
  Server s(3 << 20);
  // Keeps the waiting request waiting: it declines each time it is asked.
  Decliner decliner(s, 64 << 10);
  auto waiting = s.connect();
  const std::string request = "GET /html?" + std::string(600000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::size_t sent = 0;
  s.runUntil(
      [&] {
        sent += waiting->sendSome(std::string_view(request).substr(sent));
        return decliner.asks > 0;
      },
      "waited for memory");
  // The rest of the budget goes elsewhere; an answer that has held 1 MiB for ten seconds joins, and one
  // whose peer has just taken its bytes, the one in use.
  std::size_t taken = 0;
  for (std::size_t chunk = std::size_t{1} << 30; chunk > 0; chunk /= 2) {
    while (s.budget.take(chunk)) taken += chunk;
  }
  Writer longWriter(s, 1 << 20, 10s);
  Writer moving(s, 64 << 10, 0s);

  asio::io_context other{1};
  auto shortOfMemory = s.connect(other);
  shortOfMemory->send(kCookieRequest);
  other.poll();
  s.turn();
  EXPECT_TRUE(waiting->ended());
  EXPECT_TRUE(waiting->receive().empty()) << "closed to make room, not refused";
  s.budget.give(taken);
}

// Under a churn of peers that each send a header's first byte and nothing more, every accepted one
// making room: a fresh client whose request comes with its connection is served at once, and a download
// whose peer takes its bytes goes on; those that only began a header go.
TEST(Connection, UnderAChurnOfOneBytePeersAFreshClientIsServedAndADownloadGoesOn) {
  Server s(kLargeBudget, 8);
  // Forty copies, pipelined: the download lasts the whole churn.
  auto download = s.connect();
  std::string downloads;
  for (int i = 0; i < 40; ++i) downloads += kVueRequest;
  download->send(downloads);
  s.turn();
  std::vector<std::unique_ptr<Client>> churn;
  const auto oneBytePeer = [&] {
    s.table.makeRoomForOneMore();
    churn.push_back(s.connect());
    churn.back()->send("G");
  };
  for (int round = 1; round <= 30; ++round) {
    oneBytePeer();
    s.turn();
    download->receive();
    s.turn();
    if (round % 5 == 0) {
      // Others join before the fresh client's connection is first read.
      s.table.makeRoomForOneMore();
      auto fresh = s.connect();
      fresh->send(kStyleRequest);
      oneBytePeer();
      oneBytePeer();
      s.turn();
      EXPECT_TRUE(answered(*fresh, treeFile("/html/style.css"))) << "round " << round;
    }
    ASSERT_FALSE(download->ended()) << "round " << round;
  }
  std::size_t closed = 0;
  for (auto& peer : churn) closed += peer->ended();
  EXPECT_GE(closed, churn.size() - 8) << "at most a limit's worth open";
  const std::string_view vue = treeFile("/html/libs/vue.esm-browser.js");
  s.runUntil([&] { return download->receive().ends_with(vue) || download->ended(); }, "sent the download");
  EXPECT_TRUE(download->receive().ends_with(vue));
}

}  // namespace
