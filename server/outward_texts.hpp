#pragma once

#include <string_view>

// The fixed texts the server puts out. Several look like slips that want tidying; they are not: each is
// read word for word by someone outside this code (named with it), and the server suites in tests/server
// match them as they stand. Change one only together with those who read it.

namespace zolk {

// Log tags, the first word of each line. People and scripts that read the server's output tell the
// request log, the router's notices and the failure reports apart by them; the request log's escaping
// exists so that no request can forge a line that starts with a tag.
inline constexpr std::string_view kRequestLogTag = "[ZOLK] ";
inline constexpr std::string_view kDebugTag = "[ZOLK-debug] ";
inline constexpr std::string_view kRecoveryTag = "[Recovery] ";

// Start-up notices, in the order they come. The first line of the server's own: operators look for this
// wording, and the shell and server suites wait for it as the sign that the server has started.
inline constexpr std::string_view kEmbeddedTreeNotice = "Use embed files";
// The router's debug-mode warnings, printed before it; the server suite counts them.
inline constexpr std::string_view kRouterLayersNotice =
    "[WARNING] Creating a router with the request log and the recovery layer attached.";
inline constexpr std::string_view kRouterDebugModeNotice =
    "[WARNING] Running in debug mode: the router prints these notices.";
// Ends each route's notice. Not counted but fixed: every route's chain is the request log, the recovery
// layer and the handler, so it is always three.
inline constexpr std::string_view kRouteChainNotice = " (3 handlers)";
// Tells whoever reads the request log that its client address may come from the request's headers.
inline constexpr std::string_view kTrustedProxiesNotice =
    "[WARNING] All proxies are trusted: the client address of the request log comes from "
    "X-Forwarded-For or X-Real-IP where a request carries one.";
// Followed by the port; the listen-failure suite reads the port from it.
inline constexpr std::string_view kListeningNotice = "Listening and serving HTTP on :";
// On standard error, after the debug tag, followed by the port, ": " and the system's error text.
inline constexpr std::string_view kListenFailure = "[ERROR] listen tcp :";

// The two 404 answers differ on purpose, so a client can tell "no such route" from "no such file": the
// router's is exactly these 18 bytes as "text/plain" without a charset or a line feed; the file handler's
// is the error form (charset, nosniff, and a line feed after the text).
inline constexpr std::string_view kRouterNotFoundBody = "404 page not found";
inline constexpr std::string_view kRouterNotFoundType = "text/plain";
inline constexpr std::string_view kFileNotFoundText = "404 page not found";

}  // namespace zolk
