/*
 * Probes loopback ports for a listener and picks the first free one from a starting port on. The
 * picking takes the probe as a function, so a caller can pass checkPort or any other test.
 */
#include "port_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zolk {

bool checkPort(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // An interrupted connect goes on by itself; poll with no timeout waits for it, and SO_ERROR then
  // gives its outcome.
  if (!connected && errno == EINTR) {
    // The connection goes on in the background: wait for its outcome.
    pollfd watch{fd, POLLOUT, 0};
    while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

std::uint16_t findServerPort(std::uint16_t first, int maxProbes,
                             const std::function<bool(std::uint16_t)>& isTaken) {
  std::uint16_t port = first;
  for (int probe = 0; probe < maxProbes; ++probe) {
    if (!isTaken(port)) break;
    // At 65535 the search stops rather than wrap to 0, even if that port is taken.
    if (port == UINT16_MAX) break;  // nothing above to move to
    ++port;
  }
  // From 8330 with 8330 and 8331 taken, the third probe finds 8332 free; with maxProbes 0, `first`
  // comes back unprobed.
  return port;
}

}  // namespace zolk
