#pragma once

#include "http_message.hpp"
#include "request_log.hpp"

#include <cstddef>
#include <string>

namespace zolk {

// What making the answer to `request` takes at its height, counted before it is made, so that a peer
// cannot have the server build a large answer (a redirect of a long query and its escaped page) before
// the connection's share has room for it: a fixed part for the answer's own small texts and head lines;
// the copies of the path that routing makes at once (decoded, rooted and cleaned; a Location names a
// folder or file of the tree, never the path itself); the copies of the query (a Location, the page that
// escapes it as markup, the head that repeats it); the debug notice's escaped fields; a many-part
// answer's Range value and batches; and the request-log fields.
std::size_t answerBound(const Request& request);

// What a made answer holds until it is written: its head, the response's own texts, the request-log
// fields where it has them, and the places of its pieces while they are sent. Never more than its bound.
std::size_t answerHeld(const std::string& head, const Response& response, const LoggedRequest* logged);

}  // namespace zolk
