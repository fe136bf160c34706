#include "output_log.hpp"

#include "text_helpers.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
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

// Never destroyed: connection threads may still log while the process exits. What is queued then is
// written by the exit-time flush.
class OutputQueue {
 public:
  OutputQueue() : writer_([this] { run(); }) { writer_.detach(); }

  void push(std::string_view line) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return pending_.size() < kBackLog; });
    const bool wasEmpty = pending_.empty();
    pending_ += line;
    pending_ += '\n';
    lock.unlock();
    if (wasEmpty) ready_.notify_one();
  }

  // Writes what is queued now, after the batch being written, unless that write is stuck (standard
  // output not drained), so the process can always end.
  void flush() {
    std::unique_lock writing(writeMutex_, std::chrono::seconds(1));
    if (!writing) return;
    std::string lines;
    {
      std::lock_guard lock(mutex_);
      lines.swap(pending_);
    }
    writeAll(STDOUT_FILENO, lines);
  }

 private:
  static constexpr std::size_t kBackLog = 8 << 20;

  void run() {
    std::string lines;
    while (true) {
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !pending_.empty(); });
      }
      // Let a busy server's lines gather, so they go out in a few large writes.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The write lock keeps the order of batches when the exit-time flush runs alongside.
      std::lock_guard writing(writeMutex_);
      {
        std::lock_guard lock(mutex_);
        lines.clear();
        lines.swap(pending_);
      }
      room_.notify_all();
      writeAll(STDOUT_FILENO, lines);
    }
  }

  std::mutex mutex_;
  std::timed_mutex writeMutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::string pending_;
  std::thread writer_;
};

OutputQueue& outputQueue() {
  static OutputQueue& queue = *new OutputQueue;
  static const struct FlushAtExit {
    ~FlushAtExit() { queue.flush(); }
  } flushAtExit;
  return queue;
}

}  // namespace

void writeOutputLine(std::string_view line) { outputQueue().push(line); }

void flushOutput() { outputQueue().flush(); }

void writeErrorReport(std::string_view report) { writeAll(STDERR_FILENO, report); }

std::string_view localTimestamp() {
  thread_local PerSecondTimeText text("%Y/%m/%d - %H:%M:%S", PerSecondTimeText::Zone::Local);
  return text.now();
}

}  // namespace zolk
