#pragma once

#include "router.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace zolk {

// Serves one accepted connection until the peer leaves: HTTP/1.x requests one after another
// (pipelined ones too), each answered through the router. No time-outs.
void serveConnection(boost::asio::ip::tcp::socket socket, const Router& router);

}  // namespace zolk
