// The last wall behind the request reader: a failure thrown out of a read's intermediate step (here
// Beast's own parser, whose field store throws on a 70,000-byte field) is reported with the peer and
// stays out of the run loop, which goes on to complete the reads of requests that come after it.
#include "guarded_executor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Socket = asio::local::stream_protocol::socket;

// Runs `action` once the last copy of the result is gone: held by a handler, it tells when the handler
// has been dropped unrun.
std::shared_ptr<void> onDrop(std::function<void()> action) {
  return {nullptr, [action = std::move(action)](void*) { action(); }};
}

// One server end reading a request header with Beast's standard parser, its handler guarded.
struct Reading {
  explicit Reading(asio::io_context& context, std::string peer)
      : server(context),
        client(context),
        executor(context.get_executor(), std::make_shared<std::string>(peer)) {
    asio::local::connect_pair(server, client);
    parser.header_limit(1 << 20);
  }

  // Reads a request; `held` rides along in the read's handler.
  void read(std::shared_ptr<void> held = nullptr) {
    http::async_read_header(server, buffer, parser,
                            asio::bind_executor(executor, [this, held](beast::error_code ec, std::size_t) {
                              completed = true;
                              error = ec;
                            }));
  }

  void send(const std::string& request) {
    sent = request;
    asio::async_write(client, asio::buffer(sent), [](beast::error_code, std::size_t) {});
  }

  Socket server;
  Socket client;
  zolk::GuardedExecutor executor;
  std::string sent;
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  bool completed = false;
  beast::error_code error;
};

TEST(GuardedExecutor, AFailureInsideAReadIsReportedAndTheOtherReadsGoOn) {
  asio::io_context context;
  Reading failing(context, "192.0.2.7");
  Reading ordinary(context, "192.0.2.8");
  // The ordinary request is sent only once the failing read has been dropped, so that it is read by
  // the run loop that the failure went through.
  ordinary.read();
  failing.read(onDrop([&] { ordinary.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"); }));
  failing.send("GET / HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n");

  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(context.run());
  const std::string report = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(failing.completed);
  EXPECT_TRUE(ordinary.completed);
  EXPECT_FALSE(ordinary.error);
  EXPECT_EQ(ordinary.parser.get().target(), "/");
  EXPECT_NE(report.find("failure while serving the connection from 192.0.2.7: field value too large\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("192.0.2.8"), std::string::npos) << report;
}

TEST(GuardedExecutor, RunsAndPostsLikeTheContextsOwnExecutor) {
  asio::io_context context;
  const zolk::GuardedExecutor executor(context.get_executor(), std::make_shared<std::string>("peer"));
  std::string order;
  asio::post(executor, [&] { order += "posted "; });
  asio::dispatch(executor, [&] { order += "dispatched "; });
  EXPECT_EQ(order, "");
  context.run();
  EXPECT_EQ(order, "posted dispatched ");
}

}  // namespace
