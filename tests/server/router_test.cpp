// The router: its one route, the redirects of the route's folder, its own 404 and its recovery layer.
#include "router.hpp"
#include "recovery.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

namespace http = boost::beast::http;

const char* const methods[] = {"GET",     "POST",   "PUT",     "PATCH", "HEAD",
                               "OPTIONS", "DELETE", "CONNECT", "TRACE"};

const zolk::Router& router() {
  static const zolk::Router instance = [] {
    zolk::Router r;
    for (const auto* method : methods) {
      r.handle(method, "/html/*filepath", "test", [](const zolk::Request& request) {
        if (request.path == "/html/fail") throw std::runtime_error("handler broke on purpose");
        zolk::Response response;
        response.text = "handled " + std::string(request.method) + " " + std::string(request.path);
        return response;
      });
    }
    return r;
  }();
  return instance;
}

zolk::RoutedAnswer answer(std::string_view method, std::string_view path, std::string_view query = {},
                          const http::fields& headers = {}) {
  return router().answer(zolk::Request{method, path, query, headers, "127.0.0.1"});
}

TEST(Router, EveryMethodReachesTheHandlerUnderTheRoute) {
  for (const auto* method : methods) {
    for (const auto* path : {"/html/", "/html/x/y", "/html/../z", "/html//"}) {
      const auto routed = answer(method, path);
      EXPECT_EQ(routed.response.text, std::string("handled ") + method + " " + path);
      EXPECT_TRUE(routed.logged);
    }
  }
}

TEST(Router, RedirectsTheFolderWithoutItsSlash) {
  for (const auto* method : methods) {
    if (std::string_view(method) == "CONNECT") continue;
    for (const auto* query : {"", "v=1"}) {
      const auto routed = answer(method, "/html", query);
      const bool get = std::string_view(method) == "GET";
      const std::string location = *query ? std::string("/html/?") + query : "/html/";
      EXPECT_EQ(routed.response.status, get ? 301u : 307u) << method;
      EXPECT_EQ(routed.response.header("Location"), location);
      EXPECT_FALSE(routed.logged);
      if (get) {
        EXPECT_EQ(routed.response.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(routed.response.text, "<a href=\"" + location + "\">Moved Permanently</a>.\n\n");
      } else {
        EXPECT_EQ(routed.response.text, "");
      }
    }
  }
  EXPECT_EQ(answer("GET", "/html", "a=<b>&c").response.text,
            "<a href=\"/html/?a=&lt;b&gt;&amp;c\">Moved Permanently</a>.\n\n");
}

TEST(Router, AnswersItsOwn404ForEverythingElse) {
  struct Case {
    const char* method;
    const char* path;
  };
  for (const Case c :
       {Case{"GET", "/"}, Case{"GET", "/favicon.ico"}, Case{"GET", "/HTML/"}, Case{"GET", "/Html"},
        Case{"GET", "/htm"}, Case{"GET", "/html.css"}, Case{"GET", "//html/"}, Case{"GET", ""},
        Case{"GET", "*"}, Case{"CONNECT", "/html"}, Case{"BREW", "/html/"}, Case{"get", "/html/"},
        Case{"BREW", "/html"}, Case{"OPTIONS", "*"}}) {
    const auto routed = answer(c.method, c.path);
    EXPECT_EQ(routed.response.status, 404u) << c.method << ' ' << c.path;
    EXPECT_EQ(routed.response.header("Content-Type"), "text/plain");
    EXPECT_EQ(routed.response.text, "404 page not found");
    EXPECT_TRUE(routed.logged);
  }
}

TEST(Recovery, AFailingHandlerGives500AndAReport) {
  http::fields headers;
  headers.set(http::field::host, "example");
  headers.set(http::field::authorization, "Basic c2VjcmV0OnNlY3JldA==");
  headers.set("X-Note", "line\r\nforged");
  testing::internal::CaptureStderr();
  const auto routed = answer("GET", "/html/fail", "", headers);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(routed.response.status, 500u);
  EXPECT_EQ(routed.response.bodySize(), 0u);
  EXPECT_TRUE(routed.logged);
  EXPECT_NE(report.find("handler broke on purpose"), std::string::npos) << report;
  EXPECT_NE(report.find("\nHost: example\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nAuthorization: *\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("c2VjcmV0"), std::string::npos) << report;
  EXPECT_NE(report.find("X-Note: line\\r\\nforged\n"), std::string::npos) << report;
  // A call stack follows the header lines.
  EXPECT_NE(report.find(" 0# "), std::string::npos) << report;
}

TEST(Recovery, NamesFailuresThatAreNotStandardExceptions) {
  const http::fields headers;
  const auto report = zolk::failureReport(zolk::Request{"GET", "/html/x", "", headers, "1.2.3.4"},
                                          std::make_exception_ptr(42));
  EXPECT_NE(report.find("unknown exception"), std::string::npos) << report;
}

}  // namespace
