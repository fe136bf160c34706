/*
 * Sets up the server's one route and starts it. routeTree registers serveFromTree once for each of
 * nine methods, each registration capturing the tree by reference. startHttpServer reads the port,
 * builds the tree index from the embedded files on its first call only, writes its notices and
 * hands the router to listenAndServe, which blocks.
 */
#include "http_server.hpp"

#include "embedded_files.hpp"
#include "file_handler.hpp"
#include "listener.hpp"
#include "output_log.hpp"
#include "outward_texts.hpp"
#include "router.hpp"
#include "tree_index.hpp"

#include <array>
#include <string_view>

namespace zolk {

std::atomic<std::uint16_t> serverPort{0};

void routeTree(Router& router, const TreeIndex& tree) {
  static constexpr std::array<std::string_view, 9> methods{"GET",     "POST",   "PUT",     "PATCH", "HEAD",
                                                           "OPTIONS", "DELETE", "CONNECT", "TRACE"};
  for (const auto method : methods) {
    // Every method gets the same pattern and handler. The lambda holds only a reference to the
    // tree, so the tree must stay alive as long as the router can call it.
    router.handle(method, "/html/*filepath", "zolk::serveFromTree",
                  [&tree](const Request& request) { return serveFromTree(tree, request); });
  }
}

std::error_code startHttpServer() {
  // The port is read here, once; a later store to serverPort does not move a server already
  // listening.
  const std::uint16_t port = serverPort.load();
  // Never destroyed: connections may still read it while the process exits.
  static const TreeIndex& tree = *new TreeIndex(embeddedFiles());
  Router router;
  writeOutputLine(kEmbeddedTreeNotice);
  routeTree(router, tree);
  debugNotice(kTrustedProxiesNotice);
  return listenAndServe(router, port);
}

}  // namespace zolk
