/*
 * Matches requests to routes registered with handle, each a method and the prefix of its pattern
 * up to the slash before the star. answer tries the routes in order of registration, and the first
 * whose method and prefix fit answers. A route whose prefix is the path plus a slash only marks a
 * redirect, taken when no route fits; otherwise the answer is the 404.
 */
#include "router.hpp"

#include "output_log.hpp"
#include "outward_texts.hpp"
#include "recovery.hpp"
#include "request_log.hpp"
#include "text_helpers.hpp"

#include <stdexcept>

namespace zolk {

void debugNotice(std::string_view text) {
  std::string line(kDebugTag);
  line += text;
  writeOutputLine(line);
}

Router::Router() {
  debugNotice(kRouterLayersNotice);
  debugNotice(kRouterDebugModeNotice);
}

void Router::handle(std::string_view method, std::string_view pattern, std::string_view handlerName,
                    Handler handler) {
  const std::size_t star = pattern.find("/*");
  if (star == std::string_view::npos) throw std::invalid_argument("a route needs a catch-all rest");
  routes_.push_back({std::string(method), std::string(pattern.substr(0, star + 1)), std::move(handler)});
  std::string notice(method);
  // The method is padded to 8 columns, with one space at least after a longer one.
  notice.append(method.size() < 8 ? 8 - method.size() : 1, ' ');
  notice += pattern;
  notice += " --> ";
  notice += handlerName;
  notice += kRouteChainNotice;
  debugNotice(notice);
}

RoutedAnswer Router::answer(const Request& request) const {
  bool folderWithoutSlash = false;
  for (const auto& route : routes_) {
    if (route.method != request.method) continue;
    if (request.path.starts_with(route.prefix)) {
      try {
        return {route.handler(request), true};
      } catch (...) {
        const auto failure = std::current_exception();
        writeReport("failure while answering a request", [&] { return failureReport(request, failure); });
        Response failed;
        failed.status = 500;
        return {std::move(failed), true};
      }
    }
    // CONNECT names an authority, never a folder, so it is not redirected.
    if (request.method != "CONNECT" &&
        request.path == std::string_view(route.prefix).substr(0, route.prefix.size() - 1)) {
      // The path "/files" against the prefix "/files/" marks it; a later route that does fit still
      // wins.
      folderWithoutSlash = true;
    }
  }
  if (folderWithoutSlash) {
    Response redirect;
    // A 307 keeps the method and body when the client follows it.
    redirect.status = request.method == "GET" ? 301 : 307;
    std::string location = redirectLocation({request.path, "/"}, request.rawQuery);
    if (redirect.status == 301) {
      redirect.set("Content-Type", "text/html; charset=utf-8");
      constexpr std::string_view kOpening = "<a href=\"";
      constexpr std::string_view kClosing = "\">Moved Permanently</a>.\n\n";
      redirect.text.reserve(kOpening.size() + escapedHtmlSize(location) + kClosing.size());
      redirect.text += kOpening;
      // Path and query come from the client, so the link is escaped.
      appendEscapedHtml(redirect.text, location);
      redirect.text += kClosing;
    }
    std::string notice(kDebugTag);
    notice += "redirecting request ";
    notice += std::to_string(redirect.status);
    notice += ": ";
    appendLoggedField(notice, request.path);
    notice += " --> ";
    appendLoggedField(notice, location);
    writeOutputLine(notice);
    redirect.set("Location", std::move(location));
    // Redirects are not request-logged.
    return {std::move(redirect), false};
  }
  Response notFound;
  notFound.status = 404;
  notFound.set("Content-Type", std::string(kRouterNotFoundType));
  notFound.text = kRouterNotFoundBody;
  return {std::move(notFound), true};
}

}  // namespace zolk
