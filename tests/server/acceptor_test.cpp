// Accepting goes on whatever starting a connection throws: the failure is reported and the next
// connection is taken all the same. And a report that cannot be built is written in its short form.
#include "acceptor.hpp"
#include "recovery.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>

#include <new>
#include <regex>
#include <stdexcept>
#include <string>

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

TEST(Recovery, AReportThatCannotBeBuiltIsWrittenInItsShortForm) {
  testing::internal::CaptureStderr();
  zolk::writeReport("failure while serving a connection", []() -> std::string { throw std::bad_alloc(); });
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      report, std::regex(R"(\[Recovery\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d )"
                         R"(failure while serving a connection \(no memory for the full report\)\n)")))
      << report;
}

}  // namespace
