#include "listener.hpp"

#include "acceptor.hpp"
#include "adopted_descriptor.hpp"
#include "connection.hpp"
#include "drained_memory_trim.hpp"
#include "output_log.hpp"
#include "outward_texts.hpp"
#include "recovery.hpp"
#include "request_log.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace zolk {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What all connections may hold at once for their peers beyond each one's own small allowance: 64
// full-size headers. An ordinary request and its answer hold a few KiB; a request that would take more
// than is left has the connections that hold it longest without progress closed for it.
constexpr std::size_t kHeldBudget = 64 << 20;

// Mapping a block of its own for each large one, and unmapping it once freed, would cost a request of a
// few tens of KiB many times its bytes, as would giving an arena's top back to the system whenever 128
// KiB of it are free (the allocator's own threshold): each unmapping makes the system flush every other
// thread's view of the pages. So blocks of up to kLargestArenaBlock (the parts of a header of a few tens
// of KiB, and the answer made from them) come from the arenas, where a freed one serves the next
// request, and an arena's top goes back only from kArenaTopKept on. Larger blocks are mapped alone and go
// straight back to the system once freed, so that what the rare requests that make them leave is not
// kept. What the arenas keep of a burst of peers goes back once the burst has drained
// (DrainedMemoryTrim).
constexpr int kLargestArenaBlock = 48 << 10;
constexpr int kArenaTopKept = 1 << 20;

// Descriptors open now, the listening socket and each io_context's own among them.
std::size_t openDescriptors() {
  std::error_code ec;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  // The listing's own descriptor was among them.
  return count > 0 ? count - 1 : 0;
}

// How many connections may be open before the table makes room: what the descriptor limit leaves,
// less a reserve for the connections being accepted meanwhile and whatever else the process opens.
ConnectionTable connectionTable() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > std::numeric_limits<std::size_t>::max() / 2) {
    return ConnectionTable(std::numeric_limits<std::size_t>::max() / 2, 64);
  }
  const std::size_t open = openDescriptors();
  const std::size_t spare = limit.rlim_cur > open ? limit.rlim_cur - open : 0;
  const std::size_t reserve = std::clamp<std::size_t>(spare / 8, 1, 32);
  const std::size_t room = std::max<std::size_t>(spare > reserve ? spare - reserve : 0, 1);
  return ConnectionTable(room, std::clamp<std::size_t>(room / 32, 1, 64));
}

// Asio opens sockets without close-on-exec, and the shell's web engine starts helper processes from
// threads of its own: they would inherit the listening socket and hold the port after the program ends.
// So it is made with the flag already set, leaving no moment in which a starting helper could take it
// along. It is non-blocking too, so that accepting gives EAGAIN where a connection went before it was
// taken.
void openCloseOnExec(tcp::acceptor& acceptor, const tcp& protocol, boost::system::error_code& ec) {
  ec = adoptDescriptor(
      acceptor, protocol,
      ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol.protocol()));
}

boost::system::error_code openListening(tcp::acceptor& acceptor, std::uint16_t port) {
  boost::system::error_code ec;
  // One dual-stack socket answers IPv6 and IPv4 alike; a machine without IPv6 gets IPv4 alone.
  openCloseOnExec(acceptor, tcp::v6(), ec);
  if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
  tcp::endpoint endpoint(tcp::v6(), port);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    ec.clear();
    openCloseOnExec(acceptor, tcp::v4(), ec);
    endpoint = tcp::endpoint(tcp::v4(), port);
  }
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

// Runs the io_context for the life of the process. Connections guard their own handlers; a failure
// thrown anywhere else (accepting, say) is reported here and the loop goes on.
void runForever(asio::io_context& context) {
  while (true) {
    try {
      context.run();
      return;
    } catch (...) {
      const auto failure = std::current_exception();
      writeReport("failure while serving", [&] {
        return std::string(kRecoveryTag) + std::string(localTimestamp()) +
               " failure while serving: " + escapeForLog(describeFailure(failure)) + "\n";
      });
    }
  }
}

}  // namespace

std::error_code listenAndServe(const Router& router, std::uint16_t port) {
  ::mallopt(M_MMAP_THRESHOLD, kLargestArenaBlock);
  ::mallopt(M_TRIM_THRESHOLD, kArenaTopKept);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (unsigned i = 0; i < cores; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));

  tcp::acceptor acceptor(*contexts.front());
  if (const auto ec = openListening(acceptor, port)) {
    writeErrorReport(std::string(kDebugTag) + std::string(kListenFailure) + std::to_string(port) + ": " +
                     ec.message() + "\n");
    return std::error_code(ec.value(), std::system_category());
  }
  boost::system::error_code ignored;
  debugNotice(std::string(kListeningNotice) + std::to_string(acceptor.local_endpoint(ignored).port()));

  // Each io_context opens its reactor's descriptors with its first socket: opened now, they are counted
  // before the connections' room is worked out.
  for (auto& context : contexts) tcp::socket opensReactor(*context);
  ConnectionTable table = connectionTable();
  MemoryBudget budget(kHeldBudget);
  DrainedMemoryTrim trim(budget);
  std::vector<asio::io_context*> targets;
  for (auto& context : contexts) targets.push_back(context.get());
  Acceptor accepting(acceptor, std::move(targets), table,
                     [&router, &budget, &table](asio::generic::stream_protocol::socket socket) {
                       serveConnection(std::move(socket), router, budget, table);
                     });
  accepting.acceptNext();
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  for (auto& context : contexts) work.push_back(asio::make_work_guard(*context));
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < cores; ++i)
    threads.emplace_back([&context = *contexts[i]] { runForever(context); });
  runForever(*contexts.front());
  for (auto& thread : threads) thread.join();
  return {};
}

}  // namespace zolk
