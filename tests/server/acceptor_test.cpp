// Accepting goes on whatever starting a connection throws: the failure is reported and the next
// connection is taken all the same. Out of descriptors, it has the table make room once and waits for
// that room, however often accepting fails meanwhile.
#include "acceptor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(Acceptor, GoesOnAfterStartingAConnectionFails) {
  asio::io_context context;
  tcp::acceptor listening(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  int started = 0;
  zolk::ConnectionTable table(100, 1);
  zolk::Acceptor acceptor(listening, {&context}, table, [&](asio::generic::stream_protocol::socket) {
    if (++started == 1) throw std::runtime_error("no room for the connection");
    if (started == 2) context.stop();
  });
  acceptor.acceptNext();

  tcp::socket first(context);
  tcp::socket second(context);
  first.connect(listening.local_endpoint());
  second.connect(listening.local_endpoint());
  testing::internal::CaptureStderr();
  context.run_for(std::chrono::seconds(10));
  const std::string report = testing::internal::GetCapturedStderr();

  EXPECT_EQ(started, 2);
  EXPECT_NE(report.find("failure while accepting a connection: no room for the connection\n"),
            std::string::npos)
      << report;
}

// A connection that takes its time to close when asked: it only counts the asks.
class SlowToClose final : public zolk::ConnectionTable::Member {
 public:
  explicit SlowToClose(int& asked) : asked_(asked) { set(zolk::ConnectionTable::Activity::Waiting); }
  std::size_t charged() const override { return 0; }
  void closeIfStill(std::int64_t) override { ++asked_; }

 private:
  int& asked_;
};

TEST(Acceptor, OutOfDescriptorsItAsksForABatchOfRoomOnceAndWaitsForIt) {
  asio::io_context context;
  tcp::acceptor listening(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  zolk::ConnectionTable table(100, 2);
  int asked = 0;
  std::vector<std::unique_ptr<SlowToClose>> members;
  for (int i = 0; i < 5; ++i) {
    members.push_back(std::make_unique<SlowToClose>(asked));
    table.add(*members.back());
  }
  int started = 0;
  zolk::Acceptor acceptor(listening, {&context}, table,
                          [&](asio::generic::stream_protocol::socket) { ++started; });
  acceptor.acceptNext();
  // The sanitizers open a pipe the first time they check a virtual call, which they could not do below:
  // each call made there is made once first, and what it asked is undone.
  asio::steady_timer pause(context, std::chrono::milliseconds(1));
  pause.async_wait([](boost::system::error_code) {});
  context.run_for(std::chrono::milliseconds(20));
  table.makeRoomNow();
  for (auto& member : members) table.notClosed(*member);
  asked = 0;
  (void)(boost::system::error_code(EMFILE, boost::system::system_category()) ==
         boost::system::errc::too_many_files_open);
  tcp::socket first(context);
  tcp::socket second(context);
  first.connect(listening.local_endpoint());
  second.connect(listening.local_endpoint());

  // No descriptor left for the connections waiting: every accept fails until the limit is raised.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit before = limit;
  limit.rlim_cur = static_cast<rlim_t>(::dup(0));
  ::close(static_cast<int>(limit.rlim_cur));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  context.run_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(asked, 2) << "one batch, however many accepts failed";

  // The room it waited for comes: the connections waiting are taken.
  for (auto& member : members) table.notClosed(*member);
  context.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(started, 2);
  for (auto& member : members) table.remove(*member);
}

}  // namespace
