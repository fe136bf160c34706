#pragma once

#include "connection_table.hpp"
#include "memory_share.hpp"
#include "router.hpp"

#include <boost/asio/generic/stream_protocol.hpp>

namespace zolk {

// Serves one accepted connection until the peer leaves: HTTP/1.x requests one after another
// (pipelined ones too), each answered through the router. No time-outs. What it holds for its peer
// beyond a small allowance is drawn from `budget`, shared by all connections; it is one of `table`,
// which may close it to make room for new peers. The socket is an accepted TCP connection (or, for the
// fuzzer, one end of a local socket pair) of an io_context.
void serveConnection(boost::asio::generic::stream_protocol::socket socket, const Router& router,
                     MemoryBudget& budget, ConnectionTable& table);

}  // namespace zolk
