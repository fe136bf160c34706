// Time of the server-port probe when every one of its 1000 ports is held: 1000 loopback connections,
// each one set up and closed at once, before the port after them is taken unprobed.
//
//   build/test/bench/shell/zolk-bench-probe [runs]      (default 21 timed runs, after one warm-up)
//
// The ports held are a free run of 1001 found from 20000 upward, not the shell's own 8330 to 9330, so the
// benchmark needs no lock against the tests of other builds; the probe does the same work on either.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "port_probe.hpp"

namespace {

int listenOn(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(fd, 64) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// `count` held ports in a row with the next one free; empty where no such run is found.
std::vector<int> holdRun(int count, std::uint16_t& first) {
  for (first = 20000; first < 30000; first += 1009) {
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
      const int fd = listenOn(static_cast<std::uint16_t>(first + i));
      if (fd < 0) break;
      held.push_back(fd);
    }
    const int next =
        static_cast<int>(held.size()) == count ? listenOn(static_cast<std::uint16_t>(first + count)) : -1;
    if (next >= 0) {
      ::close(next);
      return held;
    }
    for (int fd : held) ::close(fd);
  }
  return {};
}

// Takes the probes' finished connections off the listeners, so that their queues never fill up.
void drain(const std::vector<int>& held) {
  for (int fd : held) {
    for (int connection; (connection = ::accept(fd, nullptr, nullptr)) >= 0;) ::close(connection);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  std::uint16_t first = 0;
  const auto held = holdRun(zolk::kMaxPortProbes, first);
  if (held.empty()) {
    std::fprintf(stderr, "no free run of %d ports found\n", zolk::kMaxPortProbes + 1);
    return 1;
  }
  std::vector<double> times;
  for (int run = 0; run <= runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto port = zolk::findServerPort(first, zolk::kMaxPortProbes, zolk::checkPort);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    drain(held);
    if (port != first + zolk::kMaxPortProbes) {
      std::fprintf(stderr, "probe ended on %u, expected %u\n", port, first + zolk::kMaxPortProbes);
      return 1;
    }
    if (run > 0) times.push_back(ms);  // the first run warms up
  }
  std::sort(times.begin(), times.end());
  std::printf("probe over %d held ports (%u-%u): median %.2f ms, min %.2f ms, max %.2f ms over %d runs\n",
              zolk::kMaxPortProbes, first, first + zolk::kMaxPortProbes - 1, times[times.size() / 2],
              times.front(), times.back(), runs);
}
