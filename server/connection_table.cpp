/*
 * Keeps two lists of members, all of them and those charged to the budget, and picks which ones to
 * ask to close when descriptors or memory run short. Each list is an unordered vector, and each
 * member keeps its own slot in it, so taking one out is a swap with the last element. Every public
 * method takes the mutex. The helpers run under that lock and share the scratch vectors
 * candidates_ and progress_. A member that has been asked stays counted in askedCount_, and its
 * charge in comingBack_, until remove or notClosed runs leaveAsked.
 */
#include "connection_table.hpp"

#include <algorithm>
#include <limits>

namespace zolk {

namespace {

// Takes `member` out of `members`, where `indexOf` keeps its place, the last one taking that place.
void takeOut(std::vector<ConnectionTable::Member*>& members, ConnectionTable::Member& member,
             std::size_t ConnectionTable::Member::*indexOf) {
  // The last member moves into the leaving member's slot and takes its index. When the leaving
  // member is the last one, it writes over itself and is then popped, which is also correct. The
  // member must be in `members`.
  ConnectionTable::Member* last = members.back();
  members[member.*indexOf] = last;
  last->*indexOf = member.*indexOf;
  members.pop_back();
}

using Activity = ConnectionTable::Activity;

// The tiers for descriptors, in the order they go (connection_table.hpp).
enum DescriptorTier { kWaiting, kUnfinishedRequest, kAnswerUnderWay, kInUseForDescriptors };
// The tiers for memory.
enum MemoryTier { kHoldsAHeader, kHoldsAnAnswer, kInUseForMemory };

}  // namespace

void ConnectionTable::add(Member& member) {
  std::lock_guard lock(mutex_);
  // The index is set before the push, so it equals the slot the pointer lands in.
  member.index_ = members_.size();
  members_.push_back(&member);
}

void ConnectionTable::remove(Member& member) {
  std::lock_guard lock(mutex_);
  takeOut(members_, member, &Member::index_);
  // A member that leaves while charged also leaves charged_. If it was asked, leaveAsked takes its
  // recorded charge out of comingBack_.
  if (member.chargedIndex_ != kNotCharged) takeOut(charged_, member, &Member::chargedIndex_);
  leaveAsked(member);
}

void ConnectionTable::charging(Member& member, bool charges) {
  std::lock_guard lock(mutex_);
  // The call returns early when the state already matches. So a repeated call does nothing, and
  // takeOut is never run for a member that is not in charged_.
  if (charges == (member.chargedIndex_ != kNotCharged)) return;
  if (charges) {
    member.chargedIndex_ = charged_.size();
    charged_.push_back(&member);
  } else {
    takeOut(charged_, member, &Member::chargedIndex_);
    // Reset to kNotCharged so that a later remove skips charged_.
    member.chargedIndex_ = kNotCharged;
  }
}

void ConnectionTable::notClosed(Member& member) {
  std::lock_guard lock(mutex_);
  leaveAsked(member);
}

void ConnectionTable::leaveAsked(Member& member) {
  // Both remove and notClosed come here, and this check keeps a member from being subtracted
  // twice.
  if (!member.asked_) return;
  member.asked_ = false;
  --askedCount_;
  // This subtracts the charge recorded when the member was asked, not its current one. So
  // comingBack_ loses exactly what ask added, even if the charge has changed since.
  comingBack_ -= member.chargedWhenAsked_;
}

void ConnectionTable::ask(const Candidate& candidate) {
  Member& member = *candidate.member;
  member.asked_ = true;
  member.chargedWhenAsked_ = member.charged();
  ++askedCount_;
  comingBack_ += member.chargedWhenAsked_;
  // The counts are set before closeIfStill runs, so they hold whatever that call does. The member
  // leaves them only through leaveAsked.
  member.closeIfStill(candidate.progressAt);
}

template <class TierOf, class OrderOf>
void ConnectionTable::rank(const std::vector<Member*>& members, TierOf tierOf, OrderOf orderOf,
                           std::size_t wanted) {
  candidates_.clear();
  for (Member* member : members) {
    if (member->asked_) continue;
    const int tier = tierOf(*member);
    // The progressAt snapshot taken here is what closeIfStill compares against. Progress made
    // after ranking lets the member decline.
    if (tier >= 0) candidates_.push_back({tier, orderOf(*member), member->progressAt(), member});
  }
  // Only the first `wanted` candidates come out in order. For example, with 10 candidates and
  // wanted 3, the first 3 are sorted and the other 7 are in no set order.
  const auto sorted = candidates_.begin() + static_cast<std::ptrdiff_t>(std::min(wanted, candidates_.size()));
  std::partial_sort(candidates_.begin(), sorted, candidates_.end(),
                    [](const Candidate& a, const Candidate& b) {
                      if (a.tier != b.tier) return a.tier < b.tier;
                      return a.order != b.order ? a.order < b.order : a.progressAt < b.progressAt;
                    });
}

std::int64_t ConnectionTable::firstInUseProgress(const std::vector<Member*>& members,
                                                 std::size_t inUseCount) {
  progress_.clear();
  for (const Member* member : members) {
    // Members already asked are left out, so the in-use quarter is counted among those still open.
    if (!member->asked_) progress_.push_back(member->progressAt());
  }
  // With no more members than inUseCount, every member is in use, because any progressAt is at
  // least the minimum value.
  if (progress_.size() <= inUseCount) return std::numeric_limits<std::int64_t>::min();
  const auto from = progress_.end() - static_cast<std::ptrdiff_t>(inUseCount);
  // nth_element places at `from` the value that has inUseCount values at or after it. For example,
  // with progress {5,1,9,3,7} and inUseCount 2, the result is 7, and the members at 7 and 9 are in
  // use.
  std::nth_element(progress_.begin(), from, progress_.end());
  return *from;
}

void ConnectionTable::closeForDescriptors(std::size_t count) {
  const std::int64_t inUseFrom = firstInUseProgress(members_, inUseCount_);
  rank(
      members_,
      [inUseFrom](const Member& member) {
        const Activity activity = member.activity();
        // Draining is checked before the in-use test, so a draining member goes in the first tier
        // however recent its progress.
        if (activity == Activity::Draining) return kWaiting;
        if (activity == Activity::Opening || member.progressAt() >= inUseFrom) return kInUseForDescriptors;
        switch (activity) {
          case Activity::Waiting:
            return kWaiting;
          case Activity::ReadingHeader:
          case Activity::ReadingBody:
            return kUnfinishedRequest;
          // This covers AwaitingAnswerMemory and SendingAnswer. Opening and Draining have already
          // returned.
          default:
            return kAnswerUnderWay;
        }
      },
      [](const Member& member) { return member.progressAt(); }, count);
  // At most `count` members are asked, and fewer if fewer are candidates.
  for (std::size_t i = 0; i < std::min(count, candidates_.size()); ++i) ask(candidates_[i]);
}

void ConnectionTable::makeRoomForOneMore() {
  std::lock_guard lock(mutex_);
  // This counts the open members that are not already asked, plus the one joining. For example,
  // with a limit of 100, 100 members and none asked, open is 101, so 1 + batch_ are asked.
  const std::size_t open = members_.size() - askedCount_ + 1;
  if (open > openLimit_) closeForDescriptors(open - openLimit_ + batch_);
}

bool ConnectionTable::makeRoomNow() {
  std::lock_guard lock(mutex_);
  // A new batch is asked only when no closes are pending. Otherwise the caller waits on those
  // already under way.
  if (askedCount_ == 0) closeForDescriptors(batch_);
  return askedCount_ > 0;
}

bool ConnectionTable::makeRoomForMemory(const Member& asking, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // At least a batch comes back for each pass, so that a run of small requests short of memory (a header's
  // fields as they come, a line at a time) makes one pass rather than one each.
  bytes = std::max(bytes, kMemoryBatch);
  // New candidates are picked only when what the asked members hold falls short of `bytes`.
  if (comingBack_ < bytes) {
    const std::int64_t inUseFrom =
        firstInUseProgress(charged_, std::max<std::size_t>(1, charged_.size() / 4));
    const std::int64_t now = ConnectionTable::now();
    rank(
        charged_,
        [&asking, inUseFrom](const Member& member) {
          // The member asking for memory is never its own candidate.
          if (&member == &asking) return -1;
          if (member.progressAt() >= inUseFrom) return int{kInUseForMemory};
          const Activity activity = member.activity();
          return int{activity == Activity::ReadingHeader || activity == Activity::AwaitingAnswerMemory
                         ? kHoldsAHeader
                         : kHoldsAnAnswer};
        },
        [now](const Member& member) {
          // In KiB charged and milliseconds without progress, so that the product never overflows.
          const auto kib = static_cast<std::int64_t>(member.charged() >> 10);
          // The value is negative so that the ascending sort puts the largest first. For example,
          // 2048 KiB held for 3 s gives -2048 × 3000. The floor of 1 ms keeps the size in play for
          // a member that progressed just now.
          return -kib * std::max<std::int64_t>(1, (now - member.progressAt()) / 1'000'000);
        },
        charged_.size());
    for (const Candidate& candidate : candidates_) {
      // Each ask adds its charge to comingBack_, so asking stops as soon as the pending charge
      // covers the request.
      if (comingBack_ >= bytes) break;
      ask(candidate);
    }
  }
  // A positive comingBack_ can still be less than `bytes`. It only says that something is on its
  // way back.
  return comingBack_ > 0;
}

}  // namespace zolk
