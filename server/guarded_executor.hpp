#pragma once

#include "escaped_failure.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace zolk {

// The executor of one connection's completion handlers, and through them of every intermediate step
// of the reads and writes they complete: runs them on the connection's io_context like its own
// executor, except that a failure thrown out of one is reported (reportEscapedFailure) instead of
// leaving the io_context's run loop. The operation and its handler are dropped then, and with them the
// connection, while the loop goes on serving the others.
template <class Inner>
class BasicGuardedExecutor {
 public:
  BasicGuardedExecutor(Inner inner, std::shared_ptr<const std::string> peer)
      : inner_(std::move(inner)), peer_(std::move(peer)) {}

  // The inner executor's properties, kept under the guard (asio::post asks for blocking.never).
  template <class Property>
  requires boost::asio::can_query<const Inner&, Property>::value auto query(const Property& property) const {
    return boost::asio::query(inner_, property);
  }

  template <class Property>
  requires boost::asio::can_require<const Inner&, Property>::value auto require(
      const Property& property) const {
    using Required = std::decay_t<decltype(boost::asio::require(inner_, property))>;
    return BasicGuardedExecutor<Required>(boost::asio::require(inner_, property), peer_);
  }

  template <class Function>
  void execute(Function&& function) const {
    inner_.execute([function = std::forward<Function>(function), peer = peer_]() mutable {
      try {
        function();
      } catch (...) {
        reportEscapedFailure(*peer, std::current_exception());
      }
    });
  }

  friend bool operator==(const BasicGuardedExecutor& a, const BasicGuardedExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.peer_ == b.peer_;
  }
  friend bool operator!=(const BasicGuardedExecutor& a, const BasicGuardedExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  Inner inner_;
  std::shared_ptr<const std::string> peer_;
};

using GuardedExecutor = BasicGuardedExecutor<boost::asio::io_context::executor_type>;

}  // namespace zolk
