#include "multipart_body.hpp"

#include <algorithm>

namespace zolk {

namespace {

// Part heads per batch, in bytes: about 70 parts, each a head and a slice of the file.
constexpr std::size_t kBatchHeadBytes = 8 << 10;

}  // namespace

std::size_t MultipartBody::heldBytes() const {
  // A batch: its heads, and about 70 parts of two pieces each with their places.
  constexpr std::size_t kBatchBytes =
      2 * kBatchHeadBytes + 140 * sizeof(std::string_view) + 70 * sizeof(std::pair<std::size_t, ByteRange>);
  return sizeof(MultipartBody) + rangeHeader_.capacity() + boundary_.capacity() + kBatchBytes;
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
    : body_(body), cursor_(body.rangeHeader_, body.file_.size()) {}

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
