// The logging module shared by the host and its service modules.
//
// One instance formats a message with an optional prefix and sends the line
// to any combination of outputs. The owner sets the outputs, decorations,
// level mask, file path and I/O service before init(); the library's own
// instance keeps the initial values (every output off, level mask 0) and so
// discards everything. The host may replace the singleton with its own
// instance through Log_Manager::link() ("internal.logm"); the library never
// destroys that object.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "common/module.h"
#include "common/singleton.h"

namespace qz::common {

// Bits of outputs().
enum Log_Output : uint32_t {
  k_log_stdout = 0x1,
  k_log_append = 0x2,  // open the file for appending instead of truncating it
  k_log_file = 0x4,
  k_log_debugger = 0x10,
  k_log_memory = 0x20,
  k_log_debug_viewer = 0x40,
  k_log_async = 0x80,
};

// Bits of decorations(); any non-zero value adds the brackets.
enum Log_Decoration : uint32_t {
  k_log_level_word = 0x1,
  k_log_local_time = 0x2,
};

// Levels are single bits: 1 "debg", 2 "info", 4 "warn", 8 "erro"; any other
// value prints "unkown".
enum Log_Level : int32_t {
  k_log_debug = 1,
  k_log_info = 2,
  k_log_warn = 4,
  k_log_error = 8,
};

class Log_Manager : public Module, public Singleton<Log_Manager> {
 public:
  // A file reaching this many bytes is rotated to ".1" ... ".9".
  static constexpr uint64_t k_rotate_bytes = 0x6400000;  // 100 MiB
  // Longest message text; longer output of the format is cut.
  static constexpr size_t k_message_limit = 8191;
  // The memory text keeps recent lines: past k_memory_limit characters its
  // oldest k_memory_drop characters go.
  static constexpr size_t k_memory_limit = 65535;
  static constexpr size_t k_memory_drop = 21845;
  static constexpr size_t k_memory_keep = 65536;

  Log_Manager();
  ~Log_Manager() override;

  // State 8 -> 1: names the module "log", creates the strand when an I/O
  // service is set, opens the file when a path is set and the file output is
  // on. In any other state returns 0 without change. Always 0.
  int32_t init(int32_t a, int32_t b) override;
  // Drops the strand, forgets the I/O service, closes the file and returns to
  // state 8, so that a later init() starts afresh. 0.
  int32_t fini() override;

  virtual int32_t idle_hook();

  // Formats and writes one line: 0 when the line was produced (written now,
  // or posted for asynchronous output), -1 when `level` is not in the mask.
  // No line end is added. Safe from any thread: outputs are written one line
  // at a time.
  virtual int32_t write_log(int32_t level, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // write_log with an argument list.
  int32_t vwrite_log(int32_t level, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));

  // Settings for the owner, read at init() and by every write.
  void set_outputs(uint32_t outputs) { outputs_ = outputs; }
  uint32_t outputs() const { return outputs_; }
  void set_decorations(uint32_t decorations) { decorations_ = decorations; }
  uint32_t decorations() const { return decorations_; }
  void set_level_mask(uint32_t mask) { level_mask_ = mask; }
  uint32_t level_mask() const { return level_mask_; }
  void set_path(std::string path) { path_ = std::move(path); }
  const std::string& path() const { return path_; }
  // The I/O service that runs asynchronous output; borrowed, it must outlive
  // its use here. Asynchronous output also needs the strand that init()
  // creates; without it lines are written at once. Lines posted to the
  // service refer to this object: keep it alive until the service has run
  // or destroyed them.
  void set_io_service(boost::asio::io_context* io_service) { io_service_ = io_service; }
  boost::asio::io_context* io_service() const { return io_service_; }
  // Rotation threshold in bytes; k_rotate_bytes unless changed.
  void set_rotate_bytes(uint64_t bytes) { rotate_bytes_ = bytes; }

  // The recent lines kept by the memory output.
  std::string memory_text() const;
  // Bytes in the current log file, counting what it held when opened for
  // appending.
  uint64_t file_bytes() const;

  // The prefix of a line at `level` under `decorations`; `time_text` is the
  // local time as the prefix shows it.
  static std::string prefix(uint32_t decorations, int32_t level, const std::string& time_text);
  // The current local time as "%Y-%m-%d %X"; empty when it cannot be had.
  static std::string local_time_text();

 private:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  void output(const std::string& line, int32_t level);  // with sink_mutex_ held
  int32_t open_file();                                  // with sink_mutex_ held
  void rotate();                                        // with sink_mutex_ held

  uint32_t outputs_ = 0;
  uint32_t decorations_ = 0;
  uint32_t level_mask_ = 0;
  std::string path_;
  std::ofstream file_;
  std::string memory_;
  uint64_t file_bytes_ = 0;
  boost::asio::io_context* io_service_ = nullptr;
  std::unique_ptr<Strand> strand_;
  uint64_t rotate_bytes_ = k_rotate_bytes;
  // Serialises the outputs, so that lines from several threads do not
  // corrupt the file stream or the memory text.
  mutable std::mutex sink_mutex_;
};

}  // namespace qz::common
