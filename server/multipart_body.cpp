#include "multipart_body.hpp"

#include <algorithm>

namespace zolk {

namespace {

// Part heads per batch, in bytes: about 70 parts, each a head and a slice of the file.
constexpr std::size_t kBatchHeadBytes = 8 << 10;

// The fixed texts of a part's head and of the closing boundary.
constexpr std::size_t kHeadTexts =
    std::string_view("\r\n--\r\nContent-Range: \r\nContent-Type: \r\n\r\n").size();
constexpr std::size_t kClosingTexts = std::string_view("\r\n----\r\n").size();
// "bytes first-last/size" at its longest: three 64-bit numbers.
constexpr std::size_t kLongestRangeText = std::string_view("bytes -/").size() + 3 * 20;

}  // namespace

std::size_t MultipartBody::headsRoom() const {
  // The batch takes heads until it passes kBatchHeadBytes: by less than its longest head, or the closing.
  const std::size_t longestHead = kHeadTexts + boundary_.size() + kLongestRangeText + contentType_.size();
  return kBatchHeadBytes + std::max(longestHead, kClosingTexts + boundary_.size());
}

std::size_t MultipartBody::mostParts() const {
  // The first head is the shortest a head can be: no line end before it, a range of one digit each.
  const std::size_t shortestHead =
      kHeadTexts - 2 + boundary_.size() + rangeText({0, 0}, file_.size()).size() + contentType_.size();
  return (kBatchHeadBytes - 1) / shortestHead + 1;
}

std::size_t MultipartBody::batchRoom() const {
  return headsRoom() + 1 + mostParts() * sizeof(Part) + mostPieces() * sizeof(std::string_view);
}

std::size_t MultipartBody::heldBytes() const {
  return sizeof(MultipartBody) + rangeHeader_.capacity() + boundary_.capacity() + batchRoom();
}

std::size_t MultipartBody::Batches::heldBytes() const {
  return heads_.capacity() + 1 + parts_.capacity() * sizeof(Part) +
         pieces_.capacity() * sizeof(std::string_view);
}

MultipartBody::MultipartBody(std::string_view file, std::string_view contentType, std::string rangeHeader,
                             std::string boundary)
    : file_(file),
      contentType_(contentType),
      rangeHeader_(std::move(rangeHeader)),
      boundary_(std::move(boundary)) {
  std::string head;
  RangeCursor cursor(rangeHeader_, file_.size());
  bool first = true;
  while (const auto range = cursor.next()) {
    head.clear();
    appendHead(head, *range, first);
    first = false;
    size_ += head.size() + (range->last - range->first + 1);
  }
  head.clear();
  appendClosing(head);
  size_ += head.size();
}

void MultipartBody::appendHead(std::string& out, const ByteRange& range, bool first) const {
  if (!first) out += "\r\n";
  out += "--";
  out += boundary_;
  out += "\r\nContent-Range: ";
  out += rangeText(range, file_.size());
  out += "\r\nContent-Type: ";
  out += contentType_;
  out += "\r\n\r\n";
}

void MultipartBody::appendClosing(std::string& out) const {
  out += "\r\n--";
  out += boundary_;
  out += "--\r\n";
}

MultipartBody::Batches::Batches(const MultipartBody& body)
    : body_(body), cursor_(body.rangeHeader_, body.file_.size()) {
  heads_.reserve(body.headsRoom());
  parts_.reserve(body.mostParts());
  pieces_.reserve(body.mostPieces());
}

std::span<const std::string_view> MultipartBody::Batches::next() {
  heads_.clear();
  parts_.clear();
  pieces_.clear();
  if (closed_) return {};
  // The heads go into one text first, and are viewed once it has stopped growing.
  std::size_t closing = std::string::npos;
  while (heads_.size() < kBatchHeadBytes) {
    const auto range = cursor_.next();
    if (!range) {
      closing = heads_.size();
      body_.appendClosing(heads_);
      closed_ = true;
      break;
    }
    parts_.emplace_back(heads_.size(), *range);
    body_.appendHead(heads_, *range, first_);
    first_ = false;
  }
  const std::string_view heads = heads_;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const auto& [start, range] = parts_[i];
    const std::size_t end = i + 1 < parts_.size() ? parts_[i + 1].first : std::min(closing, heads.size());
    pieces_.push_back(heads.substr(start, end - start));
    pieces_.push_back(body_.file_.substr(range.first, range.last - range.first + 1));
  }
  if (closed_) pieces_.push_back(heads.substr(closing));
  return pieces_;
}

}  // namespace zolk
