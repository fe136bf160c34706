#pragma once

#include <boost/system/error_code.hpp>

#include <unistd.h>

#include <cerrno>

namespace zolk {

// Hands a descriptor the system just made (a socket, an accepted connection: -1 where that failed, with
// errno set) to the Asio object `into`, so that the flags it was made with are its from the start. On
// failure the descriptor is closed and the error given back.
template <class Object, class Protocol>
boost::system::error_code adoptDescriptor(Object& into, const Protocol& protocol, int descriptor) {
  if (descriptor < 0) return {errno, boost::system::system_category()};
  boost::system::error_code ec;
  into.assign(protocol, descriptor, ec);
  if (ec) ::close(descriptor);
  return ec;
}

}  // namespace zolk
