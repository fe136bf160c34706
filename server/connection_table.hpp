#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace zolk {

// The server's open connections, seen from the descriptors they take. Once there are more than there is
// room for, the table makes room for new peers as common servers do with their idle connections: it
// closes those that have gone longest without a byte from their peer (silent since they opened, idle
// between requests, or draining after their last answer), oldest first; only when none of those is
// left, those in the middle of a request. A connection writing an answer is never closed, and nothing
// is closed while there is room.
class ConnectionTable {
 public:
  enum class Activity : std::uint8_t { Waiting, Draining, Reading, Writing };

  // One connection as the table sees it. Its own thread tells it what the connection does; the table
  // reads that from the accepting thread.
  class Member {
   public:
    Member() = default;
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    // A byte came from the peer.
    void heard() { heardAt_.store(now(), std::memory_order_relaxed); }
    void set(Activity activity) { activity_.store(activity, std::memory_order_relaxed); }
    std::int64_t heardAt() const { return heardAt_.load(std::memory_order_relaxed); }
    Activity activity() const { return activity_.load(std::memory_order_relaxed); }

    // Asked from the accepting thread, under the table's lock: close the connection from its own thread
    // unless by then it has heard from its peer since `heardAt` or is writing (notClosed, then).
    virtual void closeIfStill(std::int64_t heardAt) = 0;

   protected:
    ~Member() = default;

   private:
    friend class ConnectionTable;
    std::atomic<std::int64_t> heardAt_{now()};
    std::atomic<Activity> activity_{Activity::Waiting};
    std::size_t index_ = 0;
    bool closing_ = false;
  };

  // Room for `room` connections; past that each accepted connection makes room, `batch` at a time.
  ConnectionTable(std::size_t room, std::size_t batch) : room_(room), batch_(batch) {}

  void add(Member& member);
  void remove(Member& member);

  // A connection has been accepted and is about to join: where the open ones with it are more than there
  // is room for, closes enough of the others to leave a batch of room.
  void makeRoomForOneMore();
  // Accepting failed for want of descriptors: closes a batch whatever the count says, unless closes are
  // under way already. True while any are.
  bool makeRoomNow();
  // A member asked to close itself did not, having heard from its peer or begun an answer meanwhile.
  void notClosed(Member& member);

  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  // Under the lock: asks the `count` best candidates to close.
  void closeSome(std::size_t count);

  const std::size_t room_;
  const std::size_t batch_;
  std::mutex mutex_;
  std::vector<Member*> members_;
  // Members asked to close that have not yet left the table.
  std::size_t closing_ = 0;
  std::vector<std::pair<std::pair<int, std::int64_t>, Member*>> candidates_;
};

}  // namespace zolk
