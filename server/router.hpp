#pragma once

#include "http_message.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zolk {

// The result of routing one request: the answer, and whether it goes into the request log (the
// redirects of a route's folder do not).
struct RoutedAnswer {
  Response response;
  bool logged = true;
};

// Routes of the form "<prefix>/*name" (a fixed prefix and a catch-all rest), each for a list of methods.
// A request for the prefix without its slash is redirected to it (301 for GET, 307 otherwise); every
// other request gets the router's own 404. A handler that throws gives 500 and a report on standard
// error. The table is built before serving and only read afterwards.
class Router {
 public:
  using Handler = std::function<Response(const Request&)>;

  Router();

  // Registers a "/prefix/*name" pattern for one method; `handlerName` is for the debug notice.
  void handle(std::string_view method, std::string_view pattern, std::string_view handlerName,
              Handler handler);

  RoutedAnswer answer(const Request& request) const;

 private:
  struct Route {
    std::string method;
    std::string prefix;  // with its trailing "/"
    Handler handler;
  };
  std::vector<Route> routes_;
};

// A line on standard output with the router's debug tag.
void debugNotice(std::string_view text);

}  // namespace zolk
