#pragma once

#include "embedded_files.hpp"
#include "http_server.hpp"
#include "router.hpp"
#include "tree_index.hpp"

// The embedded tree and the router over it, as the server sets them up, for the tests and fuzzers that
// route requests without a server. Made once and never destroyed, as the server's are.
inline const zolk::TreeIndex& servedTree() {
  static const zolk::TreeIndex* const tree = new zolk::TreeIndex(zolk::embeddedFiles());
  return *tree;
}

inline const zolk::Router& servedRouter() {
  static const zolk::Router* const router = [] {
    auto* routes = new zolk::Router;
    zolk::routeTree(*routes, servedTree());
    return routes;
  }();
  return *router;
}
