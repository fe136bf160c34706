#pragma once

#include "http_message.hpp"
#include "sealed_tree.hpp"

#include <sys/types.h>
#include <sys/uio.h>

#include <string_view>
#include <system_error>
#include <vector>

namespace zolk {

// One answer's bytes on their way into a non-blocking socket, in order: runs of memory (the head, small
// bodies, part headers) go out with one gathering write each, pieces that lie in the sealed copy with
// sendfile from it. A run of memory that a piece from the copy follows is sent with MSG_MORE, so the
// head and the body leave in full segments.
class OutgoingAnswer {
 public:
  enum class Progress { Done, WouldBlock, Failed };

  // Starts a new answer: `head`, then the body of `response` (none for HEAD) with its large pieces
  // taken from `sealed` where given. The bytes are viewed, not copied, and must outlive the sending.
  void start(std::string_view head, const Response& response, bool withBody, const SealedTree* sealed);

  // Sends what the socket takes now. Failed sets `error`.
  Progress sendSome(int socket, std::error_code& error);

 private:
  struct Segment {
    const char* data;  // nullptr for a piece from the sealed copy
    std::size_t size;
    off_t offset;  // in the sealed copy
  };

  void add(std::string_view bytes);
  void advance(std::size_t sent);

  const SealedTree* sealed_ = nullptr;
  std::vector<Segment> segments_;
  std::size_t next_ = 0;
  std::vector<iovec> gathered_;
};

}  // namespace zolk
