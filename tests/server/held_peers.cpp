// zolk-held-peers PORT COUNT REQUEST_FILE [--receive-buffer BYTES] [--read-rate BYTES_PER_SECOND]
//                 [--repeat N] [--connect-every MILLISECONDS] [--keep-received PREFIX]
// TCP peers of a server on 127.0.0.1 that the server suites and the server benchmark hold open. Each sets
// its receive buffer (default 4096 bytes) and a small segment size before it connects, so that the kernel
// keeps only a few KiB of what the server sends it on the peer's side and about 100 KiB on the server's,
// and the rest stays with the server, which Node cannot do; writes the request file's bytes N times
// (default once); then reads at most the given number of bytes a second, or nothing (the default). The
// peers connect one after the other, at once or the given time apart. With --keep-received each peer
// writes what it reads to the file PREFIX followed by its index, so that its bytes can be compared.
// Prints "holding COUNT" once every peer has connected and written its requests. Each line "report" on
// standard input is answered with one line of JSON: {"open":.., "closedByServer":.., "received":[..]},
// the bytes each peer has received in the order they connected. Ends, closing every peer, when standard
// input ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Peer {
  int socket = -1;
  std::size_t written = 0;
  std::size_t received = 0;
  bool closedByServer = false;
  // Where it keeps what it reads, where asked.
  std::FILE* kept = nullptr;
};

// The segment size the peer announces. The server's kernel sizes the connection's send buffer from it: the
// 64 KiB of loopback make that 4 MB, which takes whole answers of megabytes off the server (and charges
// them to the kernel's TCP memory, which other programs share); this keeps it near 100 KiB.
constexpr int kSegment = 1024;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "zolk-held-peers: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

int connectPeer(std::uint16_t port, int receiveBuffer) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) fail("socket");
  // Set before connecting, so that the window the peer offers is small from the start.
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) {
    fail("SO_RCVBUF");
  }
  if (::setsockopt(socket, IPPROTO_TCP, TCP_MAXSEG, &kSegment, sizeof kSegment) != 0) fail("TCP_MAXSEG");
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) fail("connect");
  }
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
  return socket;
}

// What the peer's own reads or writes tell: the server ended the connection.
bool endedByServer(ssize_t result) {
  return result == 0 || (result < 0 && errno != EAGAIN && errno != EINTR);
}

void noteEnded(Peer& peer, int poller) {
  peer.closedByServer = true;
  ::epoll_ctl(poller, EPOLL_CTL_DEL, peer.socket, nullptr);
  ::close(peer.socket);
  peer.socket = -1;
}

// Writes what the socket takes of the requests; true once they are all out (or the peer has ended).
bool writeSome(Peer& peer, std::string_view requests, int poller) {
  while (peer.socket >= 0 && peer.written < requests.size()) {
    const ssize_t sent =
        ::send(peer.socket, requests.data() + peer.written, requests.size() - peer.written, MSG_NOSIGNAL);
    if (sent < 0 && errno == EAGAIN) return false;
    if (endedByServer(sent)) {
      noteEnded(peer, poller);
      break;
    }
    peer.written += static_cast<std::size_t>(sent);
  }
  return true;
}

void report(const std::vector<Peer>& peers) {
  std::size_t open = 0;
  std::size_t closed = 0;
  std::string received;
  for (const Peer& peer : peers) {
    // What the report counts is in the peer's file by the time the report is read.
    if (peer.kept != nullptr) std::fflush(peer.kept);
    open += peer.socket >= 0;
    closed += peer.closedByServer;
    if (!received.empty()) received += ',';
    received += std::to_string(peer.received);
  }
  std::printf("{\"open\":%zu,\"closedByServer\":%zu,\"received\":[%s]}\n", open, closed, received.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: zolk-held-peers PORT COUNT REQUEST_FILE [--receive-buffer BYTES] "
                 "[--read-rate BYTES_PER_SECOND] [--repeat N] [--connect-every MILLISECONDS] "
                 "[--keep-received PREFIX]\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const auto count = static_cast<std::size_t>(std::atol(argv[2]));
  std::ifstream file(argv[3], std::ios::binary);
  if (!file) fail("the request file");
  const std::string request{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  int receiveBuffer = 4096;
  double readRate = 0;
  std::size_t repeat = 1;
  int connectEvery = 0;
  std::string keptPrefix;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--receive-buffer") {
      receiveBuffer = std::atoi(argv[i + 1]);
    } else if (option == "--read-rate") {
      readRate = std::atof(argv[i + 1]);
    } else if (option == "--repeat") {
      repeat = static_cast<std::size_t>(std::atol(argv[i + 1]));
    } else if (option == "--connect-every") {
      connectEvery = std::atoi(argv[i + 1]);
    } else if (option == "--keep-received") {
      keptPrefix = argv[i + 1];
    } else {
      std::fprintf(stderr, "zolk-held-peers: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::string requests;
  for (std::size_t i = 0; i < repeat; ++i) requests += request;
  // A peer that never reads hears of the server's end only through a reset or the end of its stream; one
  // that reads finds the end after the last byte.
  const std::uint32_t endSignals = readRate > 0 ? 0u : std::uint32_t{EPOLLRDHUP};

  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) fail("epoll_create1");
  std::vector<Peer> peers(count);
  if (!keptPrefix.empty()) {
    for (std::size_t i = 0; i < count; ++i) {
      peers[i].kept = std::fopen((keptPrefix + std::to_string(i)).c_str(), "wb");
      if (peers[i].kept == nullptr) fail("the file for the received bytes");
    }
  }
  std::size_t unwritten = count;
  const auto oneWritten = [&unwritten, count] {
    if (--unwritten > 0) return;
    std::printf("holding %zu\n", count);
    std::fflush(stdout);
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && connectEvery > 0) std::this_thread::sleep_for(std::chrono::milliseconds(connectEvery));
    // The requests go as soon as the peer has connected, as a client's do, so that the server finds them
    // there when it takes the connection; what the socket does not take at once goes when it has room.
    peers[i].socket = connectPeer(port, receiveBuffer);
    const bool written = writeSome(peers[i], requests, poller);
    if (written) oneWritten();
    if (peers[i].socket < 0) continue;
    epoll_event event{};
    event.events = (written ? 0u : std::uint32_t{EPOLLOUT}) | endSignals;
    event.data.u64 = i;
    if (::epoll_ctl(poller, EPOLL_CTL_ADD, peers[i].socket, &event) != 0) fail("epoll_ctl");
  }
  epoll_event input{};
  input.events = EPOLLIN;
  input.data.u64 = count;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, STDIN_FILENO, &input);

  std::string line;
  std::vector<char> scratch(1 << 16);
  auto lastRead = Clock::now();
  std::vector<epoll_event> events(256);
  while (true) {
    const int ready = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), 10);
    if (ready < 0 && errno != EINTR) fail("epoll_wait");
    for (int e = 0; e < ready; ++e) {
      const std::size_t index = events[e].data.u64;
      if (index == count) {
        char text[256];
        const ssize_t n = ::read(STDIN_FILENO, text, sizeof text);
        if (n <= 0) return 0;
        line.append(text, static_cast<std::size_t>(n));
        for (std::size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
          if (line.compare(0, end, "report") == 0) report(peers);
        }
        continue;
      }
      Peer& peer = peers[index];
      if (peer.socket < 0) continue;
      if (events[e].events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
        if (peer.written < requests.size()) oneWritten();
        noteEnded(peer, poller);
        continue;
      }
      if ((events[e].events & EPOLLOUT) && peer.written < requests.size() &&
          writeSome(peer, requests, poller)) {
        oneWritten();
        if (peer.socket >= 0) {
          epoll_event event{};
          event.events = endSignals;
          event.data.u64 = index;
          ::epoll_ctl(poller, EPOLL_CTL_MOD, peer.socket, &event);
        }
      }
    }
    // Reading peers take what their rate allows since the last round, each on its own.
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - lastRead).count();
    const auto allowed = static_cast<std::size_t>(readRate * seconds);
    if (readRate <= 0 || allowed == 0) continue;
    lastRead = now;
    for (Peer& peer : peers) {
      std::size_t left = allowed;
      while (peer.socket >= 0 && left > 0) {
        const ssize_t n = ::recv(peer.socket, scratch.data(), std::min(left, scratch.size()), 0);
        if (n < 0 && errno == EAGAIN) break;
        if (endedByServer(n)) {
          noteEnded(peer, poller);
          break;
        }
        peer.received += static_cast<std::size_t>(n);
        if (peer.kept != nullptr) std::fwrite(scratch.data(), 1, static_cast<std::size_t>(n), peer.kept);
        left -= static_cast<std::size_t>(n);
      }
    }
  }
}
