/*
 * Sends one answer through a non-blocking socket with gathering `sendmsg` calls over a list of
 * `iovec` places that view the head and the body's pieces. `start` fills the places, taking only
 * the first batch of a many-part body. `sendSome` sends from `next_` onward, shortening a partly
 * sent place, and when all are out it clears the list and refills it from the next batch until the
 * batches run dry. `clear` resets the places, the position and the batches between answers.
 */
#include "outgoing_answer.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace zolk {

void OutgoingAnswer::start(std::string_view head, const Response& response, bool withBody) {
  clear();
  buffers_.reserve(response.mostPieces());
  add(head);
  if (!withBody) return;
  if (response.multipart) {
    batches_.emplace(*response.multipart);
    addBatch();
    return;
  }
  // A body without pieces goes out as its text, in one place.
  if (response.pieces.empty()) return add(response.text);
  for (const auto piece : response.pieces) add(piece);
}

void OutgoingAnswer::clear() {
  // A file's answer takes two places, which stay for the next; a many-part one's go.
  constexpr std::size_t kKeptPlaces = 4;
  if (buffers_.capacity() > kKeptPlaces) {
    buffers_ = {};
  } else {
    buffers_.clear();
  }
  next_ = 0;
  batches_.reset();
}

bool OutgoingAnswer::addBatch() {
  if (!batches_) return false;
  for (const auto piece : batches_->next()) add(piece);
  // A batch that added nothing means the body is out; the batches and their room are let go at
  // once.
  if (next_ < buffers_.size()) return true;
  batches_.reset();
  return false;
}

void OutgoingAnswer::add(std::string_view bytes) {
  if (!bytes.empty()) buffers_.push_back({const_cast<char*>(bytes.data()), bytes.size()});
}

OutgoingAnswer::Progress OutgoingAnswer::sendSome(int socket, std::error_code& error) {
  while (true) {
    if (next_ == buffers_.size()) {
      buffers_.clear();
      next_ = 0;
      if (!addBatch()) return Progress::Done;
    }
    msghdr message{};
    message.msg_iov = buffers_.data() + next_;
    // At most IOV_MAX places per call; the rest go on later turns of the loop.
    message.msg_iovlen = std::min<std::size_t>(buffers_.size() - next_, IOV_MAX);
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent > 0) {
      sent_ += static_cast<std::uint64_t>(sent);
      // Walks the sent count over the places: with places of 10 and 20 bytes and 15 sent, the
      // first is used up (`next_` moves on) and the second starts 5 bytes later, with 15 left.
      auto left = static_cast<std::size_t>(sent);
      while (left > 0) {
        iovec& buffer = buffers_[next_];
        const std::size_t taken = left < buffer.iov_len ? left : buffer.iov_len;
        buffer.iov_base = static_cast<char*>(buffer.iov_base) + taken;
        buffer.iov_len -= taken;
        left -= taken;
        if (buffer.iov_len == 0) ++next_;
      }
      continue;
    }
    // A call cut short by a signal is simply repeated.
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::WouldBlock;
    // No buffer is empty, so nothing sent would only mean no progress.
    error = std::error_code(sent < 0 ? errno : EIO, std::system_category());
    return Progress::Failed;
  }
}

}  // namespace zolk
