#pragma once

#include "http_message.hpp"

#include <sys/uio.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace zolk {

// One answer's bytes on their way into a non-blocking socket: the head, then the body's pieces, with
// as few gathering writes as the socket allows (the whole answer in one where it has room). Asio's
// async_write would hand the socket at most 64 KiB per write and go round the run loop between
// writes, which for the large files costs more than the copying itself. A many-part body is laid out a
// batch at a time, each once the one before has gone.
class OutgoingAnswer {
 public:
  enum class Progress { Done, WouldBlock, Failed };

  // Starts a new answer: `head`, then the body of `response` unless `withBody` is false (HEAD). The
  // bytes are viewed, not copied, and must outlive the sending, as must the response. Room for the
  // places of the pieces is taken at the start, as many as the response has at most at once.
  void start(std::string_view head, const Response& response, bool withBody);

  // Lets go of the answer, sent or not, and of what laying it out took.
  void clear();

  // Sends what the socket takes now. Failed sets `error`.
  Progress sendSome(int socket, std::error_code& error);
  // Bytes the socket has taken of the answers started so far.
  std::uint64_t sent() const { return sent_; }
  // The room the places of the pieces take now.
  std::size_t heldBytes() const { return buffers_.capacity() * sizeof(iovec); }

 private:
  void add(std::string_view bytes);
  // The next batch of a many-part body into the buffers; false once it is all out.
  bool addBatch();

  std::vector<iovec> buffers_;
  std::size_t next_ = 0;
  std::uint64_t sent_ = 0;
  std::optional<MultipartBody::Batches> batches_;
};

}  // namespace zolk
