// libFuzzer target: a request target and a Range header, taken from the input (target, a line feed,
// then the Range value), answered through the router over the embedded tree. Whatever the input, the
// answer must be one of the statuses the router and the file handler give, only ever hold bytes of the
// tree, and hold no more than was counted before it was made.
#include "answer_bound.hpp"
#include "byte_ranges.hpp"
#include "embedded_files.hpp"
#include "mime_sniff.hpp"
#include "request_log.hpp"
#include "response_head.hpp"
#include "served_router.hpp"
#include "url_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace http = boost::beast::http;

void require(bool condition) {
  if (!condition) std::abort();
}

bool insideTheTree(std::string_view piece) {
  for (const auto& file : zolk::embeddedFiles()) {
    if (piece.data() >= file.bytes.data() &&
        piece.data() + piece.size() <= file.bytes.data() + file.bytes.size()) {
      return true;
    }
  }
  // Listings are built from the tree's names when the tree is indexed.
  return piece.find("<pre>") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The router's notices would only flood the fuzzer's output.
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view target = input.substr(0, newline);
  const std::string_view range =
      newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

  (void)zolk::sniffContentType(input);
  require(zolk::escapeForLog(input).find_first_of("\r\n") == std::string::npos);
  const auto selection = zolk::selectRanges(range, 1000);
  if (selection.outcome == zolk::RangeSelection::Outcome::Partial) {
    zolk::RangeCursor cursor(range, 1000);
    std::size_t count = 0;
    while (const auto r = cursor.next()) {
      require(r->first <= r->last && r->last < 1000);
      require(count++ > 0 || *r == selection.first);
    }
    require(count == selection.count);
  }

  // The HTTP parser lets no control character or blank into a request target.
  for (const char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return 0;
  }
  const zolk::TargetParts parts = zolk::splitTarget(target);
  const auto path = zolk::percentDecode(parts.rawPath);
  if (!path) return 0;
  http::fields headers;
  if (!range.empty()) headers.set(http::field::range, range);
  const zolk::Request request{"GET", *path, parts.rawQuery, headers, "fuzz"};
  const std::size_t bound = zolk::answerBound(request);
  const auto routed = servedRouter().answer(request);
  const zolk::Response& response = routed.response;
  std::string head;
  zolk::writeResponseHead(head, response, 11, true);
  const zolk::LoggedRequest logged(request);
  require(zolk::answerHeld(head, response, &logged) <= bound);

  switch (response.status) {
    case 200:
    case 206:
    case 301:
    case 404:
    case 416:
      break;
    default:
      std::abort();
  }
  for (const auto piece : response.pieces) require(insideTheTree(piece));
  if (response.status == 301)
    require(response.header("Location").find_first_of("\r\n") == std::string_view::npos);
  return 0;
}
