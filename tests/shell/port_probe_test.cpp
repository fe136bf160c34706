#include "port_probe.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace {

// A listening socket on 127.0.0.1, closed on destruction.
class HeldPort {
 public:
  static std::optional<HeldPort> bind(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
      if (fd >= 0) ::close(fd);
      return std::nullopt;
    }
    return HeldPort(fd);
  }
  HeldPort(HeldPort&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  explicit HeldPort(int fd) : fd_(fd) {}
  int fd_;
};

// `count` held ports in a row, with the port after them free, somewhere outside the fixed ports of the
// test setup; the first of them is `first`.
struct HeldRange {
  std::uint16_t first = 0;
  std::vector<HeldPort> ports;
};

std::optional<HeldRange> holdRange(int count) {
  for (std::uint16_t first = 20000; first < 30000; first += 97) {
    HeldRange range{first, {}};
    for (int i = 0; i < count; ++i) {
      auto held = HeldPort::bind(static_cast<std::uint16_t>(first + i));
      if (!held) break;
      range.ports.push_back(std::move(*held));
    }
    if (static_cast<int>(range.ports.size()) != count) continue;
    // The next port must be free, which binding and releasing it shows.
    if (!HeldPort::bind(static_cast<std::uint16_t>(first + count))) continue;
    return range;
  }
  return std::nullopt;
}

TEST(CheckPort, HeldPortIsTakenAndFreePortIsNot) {
  auto range = holdRange(1);
  ASSERT_TRUE(range);
  EXPECT_TRUE(zolk::checkPort(range->first));
  EXPECT_FALSE(zolk::checkPort(static_cast<std::uint16_t>(range->first + 1)));
}

TEST(CheckPort, ClosesItsConnectionAtOnce) {
  auto range = holdRange(1);
  ASSERT_TRUE(range);
  ASSERT_TRUE(zolk::checkPort(range->first));
  const int accepted = ::accept(range->ports[0].fd(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  char byte;
  // The probe's side is already closed: the holder reads the end of the stream, not a hanging connection.
  EXPECT_EQ(::read(accepted, &byte, 1), 0);
  ::close(accepted);
}

TEST(FindServerPort, TakesTheFirstFreePortAboveHeldOnes) {
  for (int held : {0, 1, 2, 5}) {
    auto range = holdRange(held + 1);
    ASSERT_TRUE(range);
    range->ports.pop_back();  // the last one free again
    EXPECT_EQ(zolk::findServerPort(range->first, zolk::kMaxPortProbes, zolk::checkPort), range->first + held)
        << held << " held";
  }
}

// The probe counts and stops; which ports a test may hold does not matter here.
TEST(FindServerPort, ProbesAtMostTheLimitAndTakesTheNextPortUnprobed) {
  struct Case {
    int takenCount;
    std::uint16_t expectedPort;
    int expectedProbes;
  };
  const Case cases[] = {
      {0, 8330, 1}, {2, 8332, 3}, {999, 9329, 1000}, {1000, 9330, 1000}, {5000, 9330, 1000},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> probed;
    const auto port =
        zolk::findServerPort(zolk::kFirstServerPort, zolk::kMaxPortProbes, [&](std::uint16_t p) {
          probed.push_back(p);
          return p < zolk::kFirstServerPort + c.takenCount;
        });
    EXPECT_EQ(port, c.expectedPort) << c.takenCount << " taken";
    ASSERT_EQ(static_cast<int>(probed.size()), c.expectedProbes) << c.takenCount << " taken";
    for (std::size_t i = 0; i < probed.size(); ++i) EXPECT_EQ(probed[i], zolk::kFirstServerPort + i);
  }
}

TEST(FindServerPort, StopsAtTheTopPort) {
  EXPECT_EQ(zolk::findServerPort(65534, 10, [](std::uint16_t) { return true; }), 65535);
}

}  // namespace
