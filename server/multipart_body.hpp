#pragma once

#include "byte_ranges.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolk {

// The body of a many-part byte-range answer, laid out a batch of parts at a time as the socket takes
// it. A Range header may ask for many thousands of parts; a peer that asks and never reads must not make
// the server hold all their heads at once, so only the header's text is kept and each batch's part heads
// are written when the batch is due.
class MultipartBody {
 public:
  // `file` and `contentType` must outlive the body (the tree's bytes and types do).
  MultipartBody(std::string_view file, std::string_view contentType, std::string rangeHeader,
                std::string boundary);

  const std::string& boundary() const { return boundary_; }
  std::uint64_t size() const { return size_; }
  // The body's own texts and what its batches take while it is written.
  std::size_t heldBytes() const;
  // What the batches take: their room is taken whole when the writing starts and never grows.
  std::size_t batchRoom() const;
  // The most pieces a batch has.
  std::size_t mostPieces() const { return 2 * mostParts() + 1; }

  // The body's pieces in order, a batch at a time: part heads (in a text of its own) and slices of the
  // file, then the closing boundary.
  class Batches {
   public:
    explicit Batches(const MultipartBody& body);

    // The next batch; empty once the body is out. Valid until the next call.
    std::span<const std::string_view> next();
    // The room its texts and lists take now.
    std::size_t heldBytes() const;

   private:
    const MultipartBody& body_;
    RangeCursor cursor_;
    bool first_ = true;
    bool closed_ = false;
    std::string heads_;
    std::vector<std::pair<std::size_t, ByteRange>> parts_;
    std::vector<std::string_view> pieces_;
  };

 private:
  using Part = std::pair<std::size_t, ByteRange>;
  void appendHead(std::string& out, const ByteRange& range, bool first) const;
  void appendClosing(std::string& out) const;
  // A batch's heads take up to this much room; and it has at most this many parts.
  std::size_t headsRoom() const;
  std::size_t mostParts() const;

  std::string_view file_;
  std::string_view contentType_;
  std::string rangeHeader_;
  std::string boundary_;
  std::uint64_t size_ = 0;
};

}  // namespace zolk
