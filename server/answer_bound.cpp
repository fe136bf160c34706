#include "answer_bound.hpp"

#include <sys/uio.h>

#include <algorithm>

namespace zolk {

namespace {

namespace http = boost::beast::http;

constexpr std::size_t kAnswerFixed = 1 << 10;
constexpr std::size_t kCopiesOfPath = 3;
// In the Location, in the head, and in the page, whose references take up to five bytes for one.
constexpr std::size_t kCopiesOfQuery = 7;
// The redirect notice: the path and the Location, each escaped for the log (up to four bytes for one)
// and cut at the log's field limit.
constexpr std::size_t kNoticeField = kLoggedFieldLimit + 64;
// A many-part answer's batches and the places of their pieces, for the content types of the tree.
constexpr std::size_t kManyPartBatches = 24 << 10;

}  // namespace

std::size_t answerBound(const Request& request) {
  const std::size_t target = request.path.size() + request.rawQuery.size();
  std::size_t bound = kAnswerFixed + kCopiesOfPath * request.path.size() +
                      kCopiesOfQuery * request.rawQuery.size() + 2 * std::min(4 * target + 64, kNoticeField) +
                      LoggedRequest::heldFor(request);
  const auto range = request.headers.find(http::field::range);
  if (range != request.headers.end()) bound += range->value().size() + kManyPartBatches;
  return bound;
}

std::size_t answerHeld(const std::string& head, const Response& response, const LoggedRequest* logged) {
  return head.capacity() + response.heldBytes() + (logged ? logged->heldBytes() : 0) +
         response.mostPieces() * sizeof(iovec);
}

}  // namespace zolk
