#include "acceptor.hpp"

#include "adopted_descriptor.hpp"
#include "outward_texts.hpp"
#include "recovery.hpp"
#include "request_log.hpp"

#include <sys/socket.h>

#include <chrono>
#include <exception>
#include <string>

namespace zolk {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One waiting connection of the (non-blocking) listening socket, taken into `socket` with close-on-exec
// set from the start: Asio accepts without it, and the shell's web engine starts helper processes from
// threads of its own, which would inherit the connection and keep it open after the program ends.
boost::system::error_code acceptCloseOnExec(tcp::acceptor& acceptor, const tcp& protocol,
                                            tcp::socket& socket) {
  return adoptDescriptor(socket, protocol,
                         ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC));
}

// Connections taken at most in one run.
constexpr int kLongestRun = 32;

bool outOfResources(const boost::system::error_code& ec) {
  return ec == boost::system::errc::too_many_files_open ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::system::errc::no_buffer_space || ec == boost::system::errc::not_enough_memory;
}

void reportAcceptFailure(std::exception_ptr failure) noexcept {
  writeReport("failure while accepting a connection", [&] {
    return std::string(kRecoveryTag) + std::string(localTimestamp()) +
           " failure while accepting a connection: " + escapeForLog(describeFailure(failure)) + "\n";
  });
}

}  // namespace

Acceptor::Acceptor(tcp::acceptor& acceptor, std::vector<asio::io_context*> contexts, ConnectionTable& table,
                   Start start)
    : acceptor_(acceptor),
      protocol_(acceptor.local_endpoint().protocol()),
      contexts_(std::move(contexts)),
      table_(table),
      start_(std::move(start)),
      pause_(acceptor.get_executor()) {}

void Acceptor::acceptNext() noexcept {
  try {
    acceptor_.async_wait(tcp::acceptor::wait_read,
                         [this](const boost::system::error_code& ec) { onReady(ec); });
  } catch (...) {
    reportAcceptFailure(std::current_exception());
    pauseThenAccept(std::chrono::milliseconds(10));
  }
}

void Acceptor::onReady(boost::system::error_code ec) noexcept {
  // The connections waiting are taken in a run, so that a burst of new peers costs one wait rather than
  // one each; a run is short enough for this thread's own connections to be served between runs.
  for (int taken = 0; !ec && taken < kLongestRun; ++taken) {
    try {
      tcp::socket socket(*contexts_[next_]);
      ec = acceptCloseOnExec(acceptor_, protocol_, socket);
      if (ec) break;
      next_ = (next_ + 1) % contexts_.size();
      table_.makeRoomForOneMore();
      start_(asio::generic::stream_protocol::socket(std::move(socket)));
    } catch (...) {
      reportAcceptFailure(std::current_exception());
    }
  }
  if (outOfResources(ec)) {
    // The connections that the table closes give their descriptors back within moments.
    bool closing = false;
    try {
      closing = ec == boost::system::errc::too_many_files_open && table_.makeRoomNow();
    } catch (...) {
      reportAcceptFailure(std::current_exception());
    }
    return pauseThenAccept(std::chrono::milliseconds(closing ? 1 : 10));
  }
  acceptNext();
}

void Acceptor::pauseThenAccept(std::chrono::milliseconds pause) noexcept {
  try {
    pause_.expires_after(pause);
    pause_.async_wait([this](const boost::system::error_code&) { acceptNext(); });
  } catch (...) {
    // Not even the pause could be set up: accepting ends here, and says so.
    reportAcceptFailure(std::current_exception());
  }
}

}  // namespace zolk
