#include "acceptor.hpp"

#include "outward_texts.hpp"
#include "recovery.hpp"
#include "request_log.hpp"

#include <fcntl.h>

#include <chrono>
#include <exception>
#include <string>

namespace zolk {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Asio opens sockets without close-on-exec, and the shell's web engine starts helper processes: they
// would inherit open connections, and keep them open after the program ends.
void closeOnExec(int descriptor) { ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC); }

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

Acceptor::Acceptor(tcp::acceptor& acceptor, std::vector<asio::io_context*> contexts, Start start)
    : acceptor_(acceptor),
      contexts_(std::move(contexts)),
      start_(std::move(start)),
      pause_(acceptor.get_executor()) {}

void Acceptor::acceptNext() noexcept {
  try {
    asio::io_context& target = *contexts_[next_];
    next_ = (next_ + 1) % contexts_.size();
    acceptor_.async_accept(target, [this](const boost::system::error_code& ec, tcp::socket socket) {
      onAccepted(ec, std::move(socket));
    });
  } catch (...) {
    reportAcceptFailure(std::current_exception());
    pauseThenAccept();
  }
}

void Acceptor::onAccepted(const boost::system::error_code& ec, tcp::socket socket) noexcept {
  if (outOfResources(ec)) return pauseThenAccept();
  if (!ec) {
    try {
      closeOnExec(socket.native_handle());
      start_(asio::generic::stream_protocol::socket(std::move(socket)));
    } catch (...) {
      reportAcceptFailure(std::current_exception());
    }
  }
  acceptNext();
}

void Acceptor::pauseThenAccept() noexcept {
  try {
    pause_.expires_after(std::chrono::milliseconds(10));
    pause_.async_wait([this](const boost::system::error_code&) { acceptNext(); });
  } catch (...) {
    // Not even the pause could be set up: accepting ends here, and says so.
    reportAcceptFailure(std::current_exception());
  }
}

}  // namespace zolk
