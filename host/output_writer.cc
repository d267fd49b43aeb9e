/*
 * Keeps a queue of newline-ended lines, bounded in bytes, which one thread drains to a descriptor.
 * Posters append under the lock and notify. run waits, gathers, joins everything queued with any
 * drop notice, and writes it with the lock released. writing_ and the queue state tell finish when
 * all is out before it stops the thread.
 */
#include "output_writer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qz::host {

Output_Writer::Output_Writer(int fd, size_t bound)
    : fd_(fd), bound_(bound), thread_([this] { run(); }) {}

Output_Writer::~Output_Writer() {
  if (thread_.joinable()) finish(0);
}

bool Output_Writer::post_message(std::string line) {
  line += '\n';
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // With bound 1000 and 990 bytes queued, a 20-byte line is dropped and counted.
    if (bytes_ + line.size() > bound_) {
      ++dropped_;
      return false;
    }
    bytes_ += line.size();
    lines_.push_back(std::move(line));
    // Half full: no more gathering, whatever the thread is doing.
    wake = idle_ || bytes_ * 2 >= bound_;
    idle_ = false;
  }
  if (wake) changed_.notify_all();
  return true;
}

void Output_Writer::post_answer(const std::string& line) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Answers skip the bound, so bytes_ may exceed it; answers_paused then holds back further
    // commands.
    lines_.push_back(line + "\n");
    bytes_ += line.size() + 1;
    urgent_ = true;
    idle_ = false;
  }
  changed_.notify_all();
}

bool Output_Writer::answers_paused() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bytes_ >= bound_;
}

uint64_t Output_Writer::dropped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dropped_;
}

bool Output_Writer::write_all(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Output_Writer::run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    idle_ = true;
    // A pending drop count alone also wakes the thread, so the notice goes out without new lines.
    changed_.wait(guard, [this] { return stop_ || !lines_.empty() || dropped_ != dropped_told_; });
    idle_ = false;
    if (lines_.empty() && dropped_ == dropped_told_) return;  // stopping, all is out
    if (!urgent_ && !stop_) {
      changed_.wait_for(guard, std::chrono::milliseconds(k_gather_ms),
                        [this] { return stop_ || urgent_ || bytes_ * 2 >= bound_; });
    }
    urgent_ = false;
    std::string text;
    if (dropped_ != dropped_told_) {
      text = "host: dropped " + std::to_string(dropped_ - dropped_told_) + " message lines\n";
      dropped_told_ = dropped_;
    }
    // Whatever has gathered goes out in one write.
    while (!lines_.empty()) {
      text += lines_.front();
      bytes_ -= lines_.front().size();
      lines_.pop_front();
    }
    // Marks text in flight, so finish does not count an empty queue as drained while it is still
    // being written.
    writing_ = true;
    guard.unlock();
    const bool written = write_all(text);
    guard.lock();
    writing_ = false;
    changed_.notify_all();
    // An output that is gone takes nothing more; the lines are not kept.
    if (!written) {
      bytes_ = 0;
      lines_.clear();
    }
  }
}

bool Output_Writer::finish(int limit_ms) {
  std::unique_lock<std::mutex> guard(lock_);
  // The destructor passes 0, which only checks whether the queue has already drained.
  const bool drained = changed_.wait_for(guard, std::chrono::milliseconds(limit_ms), [this] {
    return lines_.empty() && !writing_ && dropped_ == dropped_told_;
  });
  stop_ = true;
  guard.unlock();
  changed_.notify_all();
  if (drained) {
    thread_.join();
  } else {
    thread_.detach();
  }
  return drained;
}

}  // namespace qz::host
