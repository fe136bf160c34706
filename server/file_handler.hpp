#pragma once

#include "http_message.hpp"
#include "tree_index.hpp"

namespace zolk {

// Answers a request from the tree by its full URL path: the redirects of "index.html", of folders
// without their slash and of files with one, a folder's index.html or listing, a file (whole or in
// byte ranges), else 404. Every method is answered alike; the request body is never read.
Response serveFromTree(const TreeIndex& tree, const Request& request);

}  // namespace zolk
