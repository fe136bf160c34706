// A port that cannot be listened on: startHttpServer says so on standard error and returns, and the
// program goes on.
#include "http_server.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace {

using tcp = boost::asio::ip::tcp;

TEST(ListenFailure, IsReportedAndStartHttpServerReturns) {
  boost::asio::io_context io;
  // Another program holds the port on the IPv4 wildcard address.
  tcp::acceptor holder(io, tcp::endpoint(tcp::v4(), 0));
  const auto port = holder.local_endpoint().port();
  zolk::serverPort = port;

  testing::internal::CaptureStderr();
  const std::error_code result = zolk::startHttpServer();
  const std::string errors = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(result);
  EXPECT_EQ(result, std::errc::address_in_use);
  EXPECT_NE(errors.find("[ERROR] listen tcp :" + std::to_string(port) + ": "), std::string::npos) << errors;
  EXPECT_NE(errors.find(result.message()), std::string::npos) << errors;
  // Nothing else was taken over: the holder still has its port.
  EXPECT_EQ(holder.local_endpoint().port(), port);
}

}  // namespace
