#include "connection_table.hpp"

#include <algorithm>
#include <limits>

namespace zolk {

namespace {

// Takes `member` out of `members`, where `indexOf` keeps its place, the last one taking that place.
void takeOut(std::vector<ConnectionTable::Member*>& members, ConnectionTable::Member& member,
             std::size_t ConnectionTable::Member::*indexOf) {
  ConnectionTable::Member* last = members.back();
  members[member.*indexOf] = last;
  last->*indexOf = member.*indexOf;
  members.pop_back();
}

}  // namespace

void ConnectionTable::add(Member& member) {
  std::lock_guard lock(mutex_);
  member.index_ = members_.size();
  members_.push_back(&member);
}

void ConnectionTable::remove(Member& member) {
  std::lock_guard lock(mutex_);
  takeOut(members_, member, &Member::index_);
  if (member.drawingIndex_ != kNotDrawing) takeOut(drawing_, member, &Member::drawingIndex_);
  leaveClosing(member);
}

void ConnectionTable::drawing(Member& member, bool draws) {
  std::lock_guard lock(mutex_);
  if (draws == (member.drawingIndex_ != kNotDrawing)) return;
  if (draws) {
    member.drawingIndex_ = drawing_.size();
    drawing_.push_back(&member);
  } else {
    takeOut(drawing_, member, &Member::drawingIndex_);
    member.drawingIndex_ = kNotDrawing;
  }
}

void ConnectionTable::notClosed(Member& member) {
  std::lock_guard lock(mutex_);
  leaveClosing(member);
}

void ConnectionTable::leaveClosing(Member& member) {
  if (!member.closing_) return;
  member.closing_ = false;
  --closing_;
  comingBack_ -= member.drawnWhenAsked_;
}

void ConnectionTable::ask(const Candidate& candidate) {
  Member& member = *candidate.member;
  member.closing_ = true;
  member.drawnWhenAsked_ = member.drawn();
  ++closing_;
  comingBack_ += member.drawnWhenAsked_;
  member.closeIfStill(candidate.progressAt);
}

template <class RankOf, class OrderOf>
void ConnectionTable::rank(const std::vector<Member*>& members, RankOf rankOf, OrderOf orderOf,
                           std::size_t wanted) {
  candidates_.clear();
  for (Member* member : members) {
    if (member->closing_) continue;
    const int rank = rankOf(*member);
    if (rank >= 0) candidates_.push_back({rank, orderOf(*member), member->progressAt(), member});
  }
  const auto sorted = candidates_.begin() + static_cast<std::ptrdiff_t>(std::min(wanted, candidates_.size()));
  std::partial_sort(candidates_.begin(), sorted, candidates_.end(),
                    [](const Candidate& a, const Candidate& b) {
                      if (a.rank != b.rank) return a.rank < b.rank;
                      return a.order != b.order ? a.order < b.order : a.progressAt < b.progressAt;
                    });
}

std::int64_t ConnectionTable::inUseFrom(const std::vector<Member*>& members, std::size_t inUse) {
  progress_.clear();
  for (const Member* member : members) {
    if (!member->closing_) progress_.push_back(member->progressAt());
  }
  if (progress_.size() <= inUse) return std::numeric_limits<std::int64_t>::min();
  const auto from = progress_.end() - static_cast<std::ptrdiff_t>(inUse);
  std::nth_element(progress_.begin(), from, progress_.end());
  return *from;
}

// Who gives up a descriptor first: a connection that waits loses nothing but its place, one in the middle
// of a request loses that request, and one in use is closed only when no other is left.
void ConnectionTable::closeForDescriptors(std::size_t count) {
  const std::int64_t inUse = inUseFrom(members_, inUse_);
  rank(
      members_,
      [inUse](const Member& member) {
        const Activity activity = member.activity();
        if (activity == Activity::Draining) return 0;
        if (activity == Activity::Opening || member.progressAt() >= inUse) return 2;
        return activity == Activity::Waiting ? 0 : 1;
      },
      [](const Member& member) { return member.progressAt(); }, count);
  for (std::size_t i = 0; i < std::min(count, candidates_.size()); ++i) ask(candidates_[i]);
}

void ConnectionTable::makeRoomForOneMore() {
  std::lock_guard lock(mutex_);
  const std::size_t open = members_.size() - closing_ + 1;
  if (open > room_) closeForDescriptors(open - room_ + batch_);
}

bool ConnectionTable::makeRoomNow() {
  std::lock_guard lock(mutex_);
  if (closing_ == 0) closeForDescriptors(batch_);
  return closing_ > 0;
}

bool ConnectionTable::makeRoomForMemory(const Member& asking, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // At least a batch comes back for each pass, so that a run of small requests short of memory (a header's
  // fields as they come, a line at a time) makes one pass rather than one each.
  bytes = std::max(bytes, kMemoryBatch);
  if (comingBack_ < bytes) {
    // An unfinished header holds its bytes for nothing yet, an answer has at least been made; those in
    // use (the quarter of them that made progress last) go only when no other is left. Within each, the
    // one that holds the most for longest without progress goes first.
    const std::int64_t inUse = inUseFrom(drawing_, std::max<std::size_t>(1, drawing_.size() / 4));
    const std::int64_t now = ConnectionTable::now();
    rank(
        drawing_,
        [&asking, inUse](const Member& member) {
          if (&member == &asking) return -1;
          if (member.progressAt() >= inUse) return 2;
          return member.activity() == Activity::ReadingHeader ? 0 : 1;
        },
        [now](const Member& member) {
          // In KiB held and milliseconds without progress, so that the product never overflows.
          const auto kib = static_cast<std::int64_t>(member.drawn() >> 10);
          return -kib * std::max<std::int64_t>(1, (now - member.progressAt()) / 1'000'000);
        },
        drawing_.size());
    for (const Candidate& candidate : candidates_) {
      if (comingBack_ >= bytes) break;
      ask(candidate);
    }
  }
  return comingBack_ > 0;
}

}  // namespace zolk
