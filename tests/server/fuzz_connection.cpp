// libFuzzer target: arbitrary bytes as a client would send them on one connection, read and answered
// by the server's own connection code over a local socket pair, with the server's router and file
// handler. The client half-closes once it has sent the input, so every run
// ends with the connection. Whatever the bytes, no failure may escape a handler (this target's
// reportEscapedFailure stops the run) and every answer must carry one of the statuses the server gives,
// with the whole body it announces.
#include "connection.hpp"
#include "escaped_failure.hpp"
#include "served_router.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace zolk {

void reportEscapedFailure(std::string_view peer, std::exception_ptr failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failure escaped the handler of %.*s: %s\n", static_cast<int>(peer.size()),
                 peer.data(), e.what());
  } catch (...) {
    std::fprintf(stderr, "unknown failure escaped a handler\n");
  }
  std::abort();
}

}  // namespace zolk

namespace {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

struct Server {
  asio::io_context context{1};
  // One connection at a time: a budget that no one request can use up (a header at the limit, its parsed
  // fields and the largest answer counted for it), so that a 503 here would mean memory not given back.
  zolk::MemoryBudget budget{16 << 20};
  zolk::ConnectionTable table{1 << 20, 1};
};

Server& server() {
  static Server* const instance = new Server;
  return *instance;
}

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// The two answers that the connection writes itself for a request it cannot read, byte for byte: they
// carry no length, as the connection ends after them.
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request";
constexpr std::string_view kTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n431 Request Header Fields Too Large";

// Walks the answers received: each starts with a status line of HTTP/1.x and an allowed status. An
// answer with a Content-Length is followed by that many body bytes; only where the input holds a HEAD
// request may the next answer or the end come right after its head instead. The one answer without a
// length is the fixed 400 or 431 error, and the connection's last.
void checkAnswers(std::string_view received, bool headSent) {
  while (!received.empty()) {
    if (received == kBadRequest || received == kTooLarge) return;
    require(received.starts_with("HTTP/1.1 ") || received.starts_with("HTTP/1.0 "), "a status line");
    const std::string_view status = received.substr(9, 3);
    require(status == "200" || status == "206" || status == "301" || status == "307" || status == "400" ||
                status == "404" || status == "416" || status == "431",
            "a status the server gives");
    const std::size_t headEnd = received.find("\r\n\r\n");
    require(headEnd != std::string_view::npos, "a whole head");
    const std::string_view head = received.substr(0, headEnd + 2);
    received.remove_prefix(headEnd + 4);
    const std::size_t length = head.find("\r\nContent-Length: ");
    require(length != std::string_view::npos, "a Content-Length, or else the fixed 400 or 431 error");
    if (headSent && (received.empty() || received.starts_with("HTTP/1."))) continue;
    const std::size_t size = std::strtoull(head.data() + length + 18, nullptr, 10);
    require(size <= received.size(), "the whole body");
    received.remove_prefix(size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The request log would only flood the fuzzer's output.
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Server& s = server();
  Local::socket client(s.context);
  Local::socket served(s.context);
  asio::local::connect_pair(client, served);
  zolk::serveConnection(asio::generic::stream_protocol::socket(std::move(served)), servedRouter(), s.budget,
                        s.table);

  asio::async_write(client, asio::buffer(data, size), [&client](boost::system::error_code, std::size_t) {
    boost::system::error_code ignored;
    client.shutdown(Local::socket::shutdown_send, ignored);
  });
  std::string received;
  std::array<char, 65536> chunk;
  std::function<void()> readMore = [&] {
    client.async_read_some(asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
      received.append(chunk.data(), n);
      if (ec) {
        client.close(ec);
        return;
      }
      readMore();
    });
  };
  readMore();
  s.context.restart();
  s.context.run();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkAnswers(received, input.find("HEAD") != std::string_view::npos);
  return 0;
}
