// zolk-serve-from-memory <port>: zolk-serve with every answer written from the program's memory, large
// files included, for the benchmark to measure against the sealed copy's sendfile.
#include "http_server.hpp"

#include <charconv>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  const std::string_view text = argc == 2 ? argv[1] : "";
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    std::fprintf(stderr, "usage: zolk-serve-from-memory <port>\n");
    return 2;
  }
  zolk::serverPort = port;
  zolk::startHttpServer(zolk::LargeFiles::FromMemory);
  return 1;
}
