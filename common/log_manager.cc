/*
 * Formats log lines and delivers them to the sinks selected by the outputs_ bitmask: stdout, the
 * debugger, a rotating file, an in-memory buffer and the debug viewer. A line gets an optional
 * bracketed prefix of level word and local time. init creates a strand over io_service_ when one
 * is set, and opens the file. With k_log_async and a strand, lines are posted to the strand;
 * otherwise they are written inline. sink_mutex_ guards the file, its byte count, the memory
 * buffer and the strand, both for inline writes and inside posted handlers.
 */
#include "common/log_manager.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>

#include "common/platform/debug_viewer.h"
#include "common/platform/debugger_output.h"

namespace qz::common {
namespace {

const char* level_word(int32_t level) {
  switch (level) {
    case k_log_debug:
      return "debg";
    case k_log_info:
      return "info";
    case k_log_warn:
      return "warn";
    case k_log_error:
      return "erro";
    default:
      return "unkown";
  }
}

// numbered("app.log", 3) gives "app.log.3".
std::filesystem::path numbered(const std::string& path, int n) {
  return std::filesystem::path(path + "." + std::to_string(n));
}

}  // namespace

Log_Manager::Log_Manager() = default;

Log_Manager::~Log_Manager() {
  std::lock_guard<std::mutex> hold(sink_mutex_);
  if (file_.is_open()) file_.close();
}

std::string Log_Manager::local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // When the clock or localtime_r fails, the time field is empty but its brackets remain.
  if (now == static_cast<std::time_t>(-1) || ::localtime_r(&now, &parts) == nullptr) return {};
  char buffer[200];
  // strftime returns 0 when the text does not fit, which also yields empty text.
  const size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %X", &parts);
  return std::string(buffer, length);
}

std::string Log_Manager::prefix(uint32_t decorations, int32_t level, const std::string& time_text) {
  // No decorations means no brackets at all. Both bits with warn and time T give "[warn T] "; time
  // alone gives "[T] ".
  if (decorations == 0) return {};
  std::string text = "[";
  if (decorations & k_log_level_word) text += level_word(level);
  if (decorations & k_log_local_time) {
    if (decorations & k_log_level_word) text += ' ';
    text += time_text;
  }
  text += "] ";
  return text;
}

int32_t Log_Manager::init(int32_t, int32_t) {
  // Only an uninitialised manager initialises; later calls return 0 without effect.
  if (get_state() != k_state_uninitialised) return 0;
  set_state(k_state_initialising);
  set_name("log");
  {
    std::lock_guard<std::mutex> hold(sink_mutex_);
    // The strand is made once, and only when io_service_ was set before init.
    if (io_service_ != nullptr && !strand_) {
      strand_ = std::make_unique<Strand>(boost::asio::make_strand(*io_service_));
    }
    if (!path_.empty() && (outputs_ & k_log_file)) open_file();
  }
  set_state(k_state_initialised);
  return 0;
}

int32_t Log_Manager::fini() {
  std::lock_guard<std::mutex> hold(sink_mutex_);
  // Lines already posted keep the strand's implementation alive and still
  // run; they find the file closed.
  strand_.reset();
  // A later init creates no strand unless a service is set again.
  io_service_ = nullptr;
  if (file_.is_open()) file_.close();
  // Clears failbits so that the next open starts clean.
  file_.clear();
  file_bytes_ = 0;
  set_state(k_state_uninitialised);
  return 0;
}

int32_t Log_Manager::idle_hook() { return 0; }

int32_t Log_Manager::write_log(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t result = vwrite_log(level, format, args);
  va_end(args);
  return result;
}

int32_t Log_Manager::vwrite_log(int32_t level, const char* format, va_list args) {
  // Levels are bits tested against level_mask_; a filtered line returns -1, a delivered or posted
  // one returns 0.
  if ((static_cast<uint32_t>(level) & level_mask_) == 0) return -1;

  const uint32_t decorations = decorations_;
  std::string line =
      prefix(decorations, level, (decorations & k_log_local_time) ? local_time_text() : "");
  // The zeroed buffer makes a null format an empty message; longer messages are cut to
  // k_message_limit characters.
  char message[k_message_limit + 1] = {};
  if (format != nullptr) std::vsnprintf(message, sizeof(message), format, args);
  line += message;

  std::lock_guard<std::mutex> hold(sink_mutex_);
  // Without a strand (never set, or reset by fini) even async lines are written inline.
  if ((outputs_ & k_log_async) && strand_) {
    // boost::asio::post never runs the handler inline, so the handler takes sink_mutex_ itself
    // when it later runs.
    boost::asio::post(*strand_, [this, line = std::move(line), level] {
      std::lock_guard<std::mutex> hold(sink_mutex_);
      output(line, level);
    });
    return 0;
  }
  output(line, level);
  return 0;
}

void Log_Manager::output(const std::string& line, int32_t level) {
  const uint32_t outputs = outputs_;
  if (outputs & k_log_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (outputs & k_log_debugger) platform::debugger_output(line);
  // A file that is not open (no path, a failed open, after fini) takes
  // nothing and counts nothing, so it never triggers a rotation.
  if ((outputs & k_log_file) && file_.is_open()) {
    file_.write(line.data(), static_cast<std::streamsize>(line.size()));
    file_.flush();
    file_bytes_ += line.size();
    // The line that reaches rotate_bytes_ stays in the old file; rotation then starts a new one.
    if (file_bytes_ >= rotate_bytes_) rotate();
  }
  if (outputs & k_log_memory) {
    memory_ += line;
    // Past k_memory_limit, only k_memory_keep characters starting at k_memory_drop remain.
    if (memory_.size() > k_memory_limit) memory_ = memory_.substr(k_memory_drop, k_memory_keep);
  }
  if (outputs & k_log_debug_viewer) platform::Debug_Viewer::process().send(level, line);
}

int32_t Log_Manager::open_file() {
  if (file_.is_open()) return 0;
  try {
    const std::filesystem::path path(path_);
    const bool append = (outputs_ & k_log_append) != 0;
    file_.clear();
    file_.open(path, std::ios::out | std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    // Appending continues a file that may already be near its limit; its
    // size counts, or restarts would let it grow without bound.
    file_bytes_ = 0;
    // An open failure that throws nothing leaves the file closed and still returns 0; output then
    // skips the file.
    if (append && file_.is_open()) {
      std::error_code error;
      const auto size = std::filesystem::file_size(path, error);
      if (!error) file_bytes_ = size;
    }
    return 0;
  } catch (const std::exception&) {
    std::cerr << "open log file error: " << path_ << std::endl;
    return -1;
  }
}

void Log_Manager::rotate() {
  file_.close();
  std::error_code error;
  // Removing .9 first lets the shift end at .9, so at most nine numbered files are kept.
  std::filesystem::remove(numbered(path_, 9), error);
  // Descending order vacates each target before it is renamed into; missing files are skipped and
  // errors ignored.
  for (int n = 9; n >= 0; --n) {
    const std::filesystem::path from = n == 0 ? std::filesystem::path(path_) : numbered(path_, n);
    if (std::filesystem::exists(from, error)) {
      std::filesystem::rename(from, numbered(path_, n + 1), error);
    }
  }
  file_bytes_ = 0;
  // The renamed path no longer exists, so the reopened file starts empty even in append mode.
  open_file();
}

std::string Log_Manager::memory_text() const {
  std::lock_guard<std::mutex> hold(sink_mutex_);
  return memory_;
}

uint64_t Log_Manager::file_bytes() const {
  std::lock_guard<std::mutex> hold(sink_mutex_);
  return file_bytes_;
}

}  // namespace qz::common
