#include "connection_table.hpp"

#include <algorithm>

namespace zolk {

void ConnectionTable::add(Member& member) {
  std::lock_guard lock(mutex_);
  member.index_ = members_.size();
  members_.push_back(&member);
}

void ConnectionTable::remove(Member& member) {
  std::lock_guard lock(mutex_);
  Member* last = members_.back();
  members_[member.index_] = last;
  last->index_ = member.index_;
  members_.pop_back();
  if (member.closing_) --closing_;
}

void ConnectionTable::notClosed(Member& member) {
  std::lock_guard lock(mutex_);
  if (!member.closing_) return;
  member.closing_ = false;
  --closing_;
}

void ConnectionTable::makeRoomForOneMore() {
  std::lock_guard lock(mutex_);
  const std::size_t open = members_.size() - closing_ + 1;
  if (open > room_) closeSome(open - room_ + batch_);
}

bool ConnectionTable::makeRoomNow() {
  std::lock_guard lock(mutex_);
  if (closing_ == 0) closeSome(batch_);
  return closing_ > 0;
}

void ConnectionTable::closeSome(std::size_t count) {
  // Ranked by what they do, then by how long they have been silent.
  candidates_.clear();
  for (Member* member : members_) {
    if (member->closing_) continue;
    const Activity activity = member->activity_.load(std::memory_order_relaxed);
    if (activity == Activity::Writing) continue;
    const int rank = activity == Activity::Reading ? 1 : 0;
    candidates_.push_back({{rank, member->heardAt_.load(std::memory_order_relaxed)}, member});
  }
  const std::size_t closed = std::min(count, candidates_.size());
  std::partial_sort(candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(closed),
                    candidates_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < closed; ++i) {
    Member& member = *candidates_[i].second;
    member.closing_ = true;
    ++closing_;
    member.closeIfStill(candidates_[i].first.second);
  }
}

}  // namespace zolk
