// zolk-serve-failing <port>: the server's router and file handler, except that /html/fail throws.
#include "embedded_files.hpp"
#include "file_handler.hpp"
#include "listener.hpp"
#include "router.hpp"

#include <cstdlib>
#include <stdexcept>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // Static, so the capture-less handler lambdas below can use it; the index is built once from the
  // embedded files.
  static const zolk::TreeIndex tree(zolk::embeddedFiles());
  zolk::Router router;
  for (const auto* method : {"GET", "POST", "HEAD"}) {
    router.handle(method, "/html/*filepath", "failing", [](const zolk::Request& request) {
      // Only this exact decoded path throws; every other path under /html, for each method, is
      // served from the tree.
      if (request.path == "/html/fail") throw std::runtime_error("the handler failed on purpose");
      return zolk::serveFromTree(tree, request);
    });
  }
  zolk::listenAndServe(router, static_cast<std::uint16_t>(std::atoi(argv[1])));
  return 1;
}
