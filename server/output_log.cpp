#include "output_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace zolk {

namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to write to
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

class OutputQueue {
 public:
  OutputQueue() : writer_([this] { run(); }) {}

  ~OutputQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    writer_.join();
  }

  void push(std::string_view line) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return pending_.size() < kBackLog; });
    const bool wasEmpty = pending_.empty();
    pending_ += line;
    pending_ += '\n';
    lock.unlock();
    if (wasEmpty) ready_.notify_one();
  }

 private:
  static constexpr std::size_t kBackLog = 8 << 20;

  void run() {
    std::string writing;
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;
      if (!stopping_) {
        // Let a busy server's lines gather, so they go out in a few large writes.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
      }
      writing.clear();
      writing.swap(pending_);
      lock.unlock();
      room_.notify_all();
      writeAll(STDOUT_FILENO, writing);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::string pending_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace

void writeOutputLine(std::string_view line) {
  static OutputQueue queue;
  queue.push(line);
}

void writeErrorReport(std::string_view report) { writeAll(STDERR_FILENO, report); }

std::string_view localTimestamp() {
  thread_local std::time_t shown = -1;
  thread_local char text[32];
  const std::time_t now = std::time(nullptr);
  if (now != shown) {
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y/%m/%d - %H:%M:%S", &local);
    shown = now;
  }
  return text;
}

}  // namespace zolk
