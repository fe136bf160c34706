// A many-part answer's pieces as it is sent: the room their places take never passes what was counted
// for them, however many parts it has.
#include "outgoing_answer.hpp"
#include "many_ranges.hpp"
#include "served_router.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

namespace {

namespace http = boost::beast::http;

// A many-part answer sent whole through a socket pair whose reader takes what has come each time the
// socket is full: the places of its pieces never take more room than its count for them.
TEST(OutgoingAnswer, ThePlacesOfAManyPartAnswerNeverTakeMoreRoomThanCounted) {
  http::fields headers;
  headers.set(http::field::range, manyRanges(16000));
  const zolk::Request request{"GET", "/html/libs/vue.esm-browser.js", "", headers, "127.0.0.1"};
  const auto routed = servedRouter().answer(request);
  ASSERT_EQ(routed.response.status, 206u);
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
  zolk::OutgoingAnswer outgoing;
  outgoing.start("head", routed.response, true);
  const std::size_t counted = routed.response.mostPieces() * sizeof(iovec);
  std::size_t room = outgoing.heldBytes();
  std::uint64_t received = 0;
  const auto take = [&] {
    char chunk[65536];
    for (ssize_t n; (n = ::recv(ends[1], chunk, sizeof chunk, 0)) > 0;)
      received += static_cast<std::uint64_t>(n);
  };
  std::error_code error;
  for (auto progress = outgoing.sendSome(ends[0], error); progress != zolk::OutgoingAnswer::Progress::Done;
       progress = outgoing.sendSome(ends[0], error)) {
    ASSERT_EQ(progress, zolk::OutgoingAnswer::Progress::WouldBlock) << error.message();
    room = std::max(room, outgoing.heldBytes());
    take();
  }
  take();
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(received, 4 + routed.response.bodySize());
  EXPECT_LE(room, counted);
}

}  // namespace
