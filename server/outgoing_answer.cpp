#include "outgoing_answer.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace zolk {

void OutgoingAnswer::start(std::string_view head, const Response& response, bool withBody,
                           const SealedTree* sealed) {
  sealed_ = sealed;
  segments_.clear();
  next_ = 0;
  add(head);
  if (!withBody) return;
  if (response.pieces.empty()) return add(response.text);
  for (const auto piece : response.pieces) {
    const auto offset = sealed ? sealed->offsetOf(piece) : std::nullopt;
    if (offset) {
      segments_.push_back({nullptr, piece.size(), *offset});
    } else {
      add(piece);
    }
  }
}

void OutgoingAnswer::add(std::string_view bytes) {
  if (!bytes.empty()) segments_.push_back({bytes.data(), bytes.size(), 0});
}

void OutgoingAnswer::advance(std::size_t sent) {
  while (sent > 0) {
    Segment& segment = segments_[next_];
    const std::size_t taken = sent < segment.size ? sent : segment.size;
    if (segment.data) {
      segment.data += taken;
    } else {
      segment.offset += static_cast<off_t>(taken);
    }
    segment.size -= taken;
    sent -= taken;
    if (segment.size == 0) ++next_;
  }
}

OutgoingAnswer::Progress OutgoingAnswer::sendSome(int socket, std::error_code& error) {
  while (next_ < segments_.size()) {
    const Segment& first = segments_[next_];
    ssize_t sent;
    if (!first.data) {
      off_t offset = first.offset;
      sent = ::sendfile(socket, sealed_->fd(), &offset, first.size);
    } else {
      gathered_.clear();
      std::size_t i = next_;
      for (; i < segments_.size() && segments_[i].data && gathered_.size() < IOV_MAX; ++i) {
        gathered_.push_back({const_cast<char*>(segments_[i].data), segments_[i].size});
      }
      msghdr message{};
      message.msg_iov = gathered_.data();
      message.msg_iovlen = gathered_.size();
      const bool more = i < segments_.size();
      sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    }
    if (sent > 0) {
      advance(static_cast<std::size_t>(sent));
      continue;
    }
    // The copy never ends early and no segment is empty: nothing sent would only mean no progress.
    if (sent == 0) errno = EIO;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::WouldBlock;
    error = std::error_code(errno, std::system_category());
    return Progress::Failed;
  }
  return Progress::Done;
}

}  // namespace zolk
