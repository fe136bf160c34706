// zolk-serve <port>: the local server alone, for development and tests.
#include "http_server.hpp"

#include <charconv>
#include <cstdio>
#include <string_view>

// Needs exactly one argument that is entirely a decimal number fitting 16 bits; "80x" or "70000"
// gets the usage and 2. Gives 1 if the server returns.
int main(int argc, char** argv) {
  std::uint16_t port = 0;
  const std::string_view text = argc == 2 ? argv[1] : "";
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    std::fprintf(stderr, "usage: zolk-serve <port>\n");
    return 2;
  }
  zolk::serverPort = port;
  zolk::startHttpServer();
  return 1;
}
