#pragma once

#include "connection_table.hpp"

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <vector>

namespace zolk {

// Takes the connections of a listening socket for as long as it listens, and hands each to `start` on
// the next io_context in turn, then has `table` make room where the connections are near the descriptor
// limit. Nothing stops it: a failure while accepting or while starting a connection is reported on
// standard error and the next accept is made all the same; out of descriptors or memory, it waits a
// moment first, to give the connections that the table closes, or others, time to end.
class Acceptor {
 public:
  using Start = std::function<void(boost::asio::generic::stream_protocol::socket)>;

  Acceptor(boost::asio::ip::tcp::acceptor& acceptor, std::vector<boost::asio::io_context*> contexts,
           ConnectionTable& table, Start start);

  void acceptNext() noexcept;

 private:
  // The listening socket has connections waiting (or failed): take them and start them.
  void onReady(boost::system::error_code ec) noexcept;
  void pauseThenAccept(std::chrono::milliseconds pause) noexcept;

  boost::asio::ip::tcp::acceptor& acceptor_;
  const boost::asio::ip::tcp protocol_;
  std::vector<boost::asio::io_context*> contexts_;
  ConnectionTable& table_;
  Start start_;
  boost::asio::steady_timer pause_;
  std::size_t next_ = 0;
};

}  // namespace zolk
