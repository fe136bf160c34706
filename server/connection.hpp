#pragma once

#include "request_buffer.hpp"
#include "router.hpp"

#include <boost/asio/generic/stream_protocol.hpp>

namespace zolk {

// Serves one accepted connection until the peer leaves: HTTP/1.x requests one after another
// (pipelined ones too), each answered through the router. No time-outs. What it holds of a request it
// has not finished reading beyond a small allowance is drawn from `budget`, shared by all connections.
// The socket is an accepted TCP connection (or, for the fuzzer, one end of a local socket pair) of an
// io_context.
void serveConnection(boost::asio::generic::stream_protocol::socket socket, const Router& router,
                     ReadBudget& budget);

}  // namespace zolk
