#pragma once

#include <webkit2/webkit2.h>

namespace zolk {

// For the test program zolk-probed only, never part of the shell: where ZOLK_PAGE_PROBE names a path,
// a local socket there takes one script per connection (a function body, in bytes after its decimal
// length and a line feed), runs it in the web view's page and answers in the same framing with
// {"value": result} or {"error": text}.
void startPageProbe(WebKitWebView* view);

}  // namespace zolk
