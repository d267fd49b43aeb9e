/*
 * Checks Log_Manager through its public setters and through what it produces: the in-memory text,
 * standard output, files on disk and a fake debug viewer endpoint. Each test sets outputs, level
 * mask and decorations before init, because every write is judged against the settings in force
 * when it is made. Memory_Logger supplies a ready memory-only logger and File_Logger gives each
 * test its own temporary directory. Table-driven cases pin down the prefix format, the level
 * filter, message cutting, memory trimming, file rotation and the order of asynchronous posting.
 */
#include "common/log_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/debug_viewer.h"
#include "common/platform/fake_debug_viewer.h"

namespace qz::common {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode so comparisons see exactly the bytes the logger wrote, line
// ends included.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A logger into the memory text only, initialised.
class Memory_Logger : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.set_outputs(k_log_memory);
    // 0xFF lets levels 1 to 128 through. Decorations keep their default, which later tests show
    // adds no prefix, so each write appends exactly its formatted text.
    log_.set_level_mask(0xFF);
    ASSERT_EQ(log_.init(0, 0), 0);
  }
  Log_Manager log_;
};

// A fresh directory per test for log files.
class File_Logger : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and different tests out of each
    // other's directory, and anything left by an earlier run is removed before the directory is
    // made again.
    dir_ = fs::temp_directory_path() /
           ("zef-log-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "tov.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string path_;
};

// prefix is a pure static function. Bit 0x1 adds the level word and bit 0x2 adds the given time
// text. Any nonzero decorations open a bracket even when neither bit is set, as 0x4 shows with "[]
// ". Levels other than exactly 1, 2, 4 or 8, such as 3 or 16, get the unknown word, and
// decorations 0 give no prefix at all.
TEST(Log_Manager, PrefixFollowsTheDecorations) {
  static const struct {
    uint32_t decorations;
    int32_t level;
    const char* want;
  } k_cases[] = {
      {0, 2, ""},
      {0x1, 1, "[debg] "},
      {0x1, 2, "[info] "},
      {0x1, 4, "[warn] "},
      {0x1, 8, "[erro] "},
      {0x1, 16, "[unkown] "},
      {0x1, 3, "[unkown] "},
      {0x2, 2, "[TIME] "},
      {0x3, 4, "[warn TIME] "},
      {0x4, 2, "[] "},
      {0x5, 8, "[erro] "},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(Log_Manager::prefix(c.decorations, c.level, "TIME"), c.want)
        << "decorations " << c.decorations << " level " << c.level;
  }
}

TEST_F(Memory_Logger, LinesCarryLevelWordAndLocalTime) {
  log_.set_decorations(k_log_level_word | k_log_local_time);
  // "%%" becomes a single percent sign, and the caller's own line end is the only newline in the
  // result.
  ASSERT_EQ(log_.write_log(k_log_warn, "disk %s at %d%%\n", "full", 97), 0);
  // The date and time are matched only for their shape, so the result does not depend on the clock
  // or the time zone.
  const std::regex want(R"(\[warn \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] disk full at 97%\n)");
  EXPECT_TRUE(std::regex_match(log_.memory_text(), want)) << log_.memory_text();
}

// A level is written when it shares a bit with the mask. Mask 0x6 lets level 3 through because 3 &
// 0x6 is 2, while mask 0xF stops level 16. A filtered write returns -1 and leaves the memory text
// alone, and a written "x" adds exactly one character.
TEST_F(Memory_Logger, WritesOnlyLevelsInTheMask) {
  static const struct {
    uint32_t mask;
    int32_t level;
    int32_t want;
  } k_cases[] = {
      {0x1, 2, -1}, {0x1, 1, 0}, {0x0, 8, -1}, {0x10, 16, 0}, {0xF, 16, -1}, {0x6, 3, 0},
  };
  for (const auto& c : k_cases) {
    log_.set_level_mask(c.mask);
    const std::string before = log_.memory_text();
    EXPECT_EQ(log_.write_log(c.level, "x"), c.want) << "mask " << c.mask << " level " << c.level;
    EXPECT_EQ(log_.memory_text().size(), before.size() + (c.want == 0 ? 1 : 0));
  }
}

// The formatted message is cut to 8191 characters, so 8192 or 9000 'm's keep 8191 while shorter
// messages stay whole. The level prefix is added outside that limit. Each case uses a fresh
// logger, which also shows that memory output works without init.
TEST(Log_Manager, MessagesAreCutAt8191Characters) {
  static const struct {
    size_t length;
    size_t kept;
  } k_cases[] = {{0, 0}, {8190, 8190}, {8191, 8191}, {8192, 8191}, {9000, 8191}};
  for (const auto& c : k_cases) {
    Log_Manager log;
    log.set_outputs(k_log_memory);
    log.set_level_mask(0xFF);
    log.set_decorations(k_log_level_word);
    const std::string message(c.length, 'm');
    ASSERT_EQ(log.write_log(k_log_info, "%s", message.c_str()), 0);
    EXPECT_EQ(log.memory_text(), "[info] " + std::string(c.kept, 'm')) << c.length;
  }
}

TEST_F(Memory_Logger, MemoryTextDropsItsOldestThirdPast65535Characters) {
  std::string all;
  // Each call writes a line of exactly length characters, newline included, and mirrors it in all.
  auto write = [&](char fill, size_t length) {
    const std::string line(length - 1, fill);
    ASSERT_EQ(log_.write_log(k_log_info, "%s\n", line.c_str()), 0);
    all += line + "\n";
  };
  // Eight 8000-character lines and one 1000-character line make 65000 characters, still under the
  // limit, so nothing has been dropped yet.
  for (int i = 0; i < 8; ++i) write(static_cast<char>('a' + i), 8000);
  write('z', 1000);
  ASSERT_EQ(log_.memory_text(), all);
  ASSERT_EQ(all.size(), 65000u);
  // 65600 > 65535: the first 21845 characters go, 43755 remain.
  write('!', 600);
  const std::string kept = log_.memory_text();
  // 21845 is one third of 65535, so the cut is a third of the limit and not of the 65600
  // characters held. The cut falls inside the 'c' line, so it can split a line.
  EXPECT_EQ(kept.size(), 43755u);
  EXPECT_EQ(kept, all.substr(21845));
  EXPECT_EQ(kept.substr(kept.size() - 600), std::string(599, '!') + "\n");
}

TEST_F(Memory_Logger, ConcurrentWritersDoNotTearLines) {
  constexpr int k_threads = 4;
  constexpr int k_lines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < k_threads; ++t) {
    // Each thread writes 200 seven-character lines "<t:nnn>". A torn or interleaved line would
    // show up as a wrong length or an out-of-order number.
    writers.emplace_back([&, t] {
      for (int i = 0; i < k_lines; ++i) log_.write_log(k_log_info, "<%d:%03d>\n", t, i);
    });
  }
  for (auto& writer : writers) writer.join();
  std::istringstream lines(log_.memory_text());
  std::string line;
  int count = 0;
  int next[k_threads] = {};
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.size(), 7u) << line;
    // The writer number is the single digit after '<', and the sequence number is the three digits
    // after ':'.
    const int t = line[1] - '0';
    ASSERT_TRUE(t >= 0 && t < k_threads) << line;
    EXPECT_EQ(std::stoi(line.substr(3, 3)), next[t]++) << "each writer's lines stay in order";
    ++count;
  }
  EXPECT_EQ(count, k_threads * k_lines);
}

TEST(Log_Manager, StandardOutputGetsTheLineAsIs) {
  Log_Manager log;
  log.set_outputs(k_log_stdout);
  log.set_level_mask(k_log_error);
  log.set_decorations(k_log_level_word);
  ASSERT_EQ(log.init(0, 0), 0);
  ::testing::internal::CaptureStdout();
  // The logger adds no newline of its own, so the next prefix follows "no line end" directly. The
  // info line is dropped by the error-only mask.
  log.write_log(k_log_error, "no line end");
  log.write_log(k_log_info, "filtered\n");
  log.write_log(k_log_error, " %d\n", 7);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[erro] no line end[erro]  7\n");
}

TEST(Log_Manager, LibraryInstanceDiscardsEverything) {
  // The shared instance discards everything: it has no outputs, an empty mask and no decorations.
  // Every level, even -1, is refused with -1 and nothing reaches the memory text.
  Log_Manager* own = Log_Manager::instance();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->outputs(), 0u);
  EXPECT_EQ(own->level_mask(), 0u);
  EXPECT_EQ(own->decorations(), 0u);
  for (int32_t level : {1, 2, 4, 8, 16, -1}) EXPECT_EQ(own->write_log(level, "x"), -1) << level;
  EXPECT_EQ(own->memory_text(), "");
}

TEST(Log_Manager, InitAndFiniFollowTheLifecycle) {
  Log_Manager log;
  EXPECT_EQ(log.get_state(), k_state_uninitialised);
  EXPECT_EQ(log.init(0, 0), 0);
  EXPECT_EQ(log.get_state(), k_state_initialised);
  EXPECT_STREQ(log.get_name(), "log");
  log.set_name("renamed");
  // init on a logger that is already initialised returns 0 and keeps what was set, such as the
  // name.
  EXPECT_EQ(log.init(0, 0), 0) << "a second init changes nothing";
  EXPECT_STREQ(log.get_name(), "renamed");
  EXPECT_EQ(log.idle_hook(), 0);
  // fini brings the logger back to the uninitialised state.
  EXPECT_EQ(log.fini(), 0);
  EXPECT_EQ(log.get_state(), k_state_uninitialised);
}

TEST_F(File_Logger, OpensByTruncatingOrAppending) {
  static const struct {
    uint32_t outputs;
    const char* want;
    uint64_t bytes;
  } k_cases[] = {
      {k_log_file, "new\n", 4},
      {k_log_file | k_log_append, "old\nnew\n", 8},
  };
  // Each case first leaves "old\n" in the file. Plain file output truncates it on init, while
  // k_log_append keeps it and file_bytes counts it, giving 8 rather than 4.
  for (const auto& c : k_cases) {
    { std::ofstream(path_) << "old\n"; }
    Log_Manager log;
    log.set_outputs(c.outputs);
    log.set_level_mask(0xFF);
    log.set_path(path_);
    ASSERT_EQ(log.init(0, 0), 0);
    ASSERT_EQ(log.write_log(k_log_info, "new\n"), 0);
    EXPECT_EQ(read_file(path_), c.want) << "outputs " << c.outputs;
    EXPECT_EQ(log.file_bytes(), c.bytes) << "outputs " << c.outputs;
    log.fini();
  }
}

// With a 20-byte threshold, each batch's second 10-byte line brings the file to 20 bytes and
// rotation follows that write, so file_bytes drops back to 0. Higher numbers hold older batches:
// after 11 batches, .1 holds batch 11 and .9 holds batch 3, and batches 1 and 2 are gone.
TEST_F(File_Logger, RotatesIntoNineNumberedFilesNewestFirst) {
  Log_Manager log;
  log.set_outputs(k_log_file);
  log.set_level_mask(0xFF);
  log.set_path(path_);
  log.set_rotate_bytes(20);
  ASSERT_EQ(log.init(0, 0), 0);
  // Each batch is two 10-byte lines: the second reaches the threshold.
  for (int batch = 1; batch <= 11; ++batch) {
    log.write_log(k_log_info, "b%02d-line1\n", batch);
    EXPECT_EQ(log.file_bytes(), 10u);
    log.write_log(k_log_info, "b%02d-line2\n", batch);
    EXPECT_EQ(log.file_bytes(), 0u) << "rotated";
  }
  log.write_log(k_log_info, "current\n");

  EXPECT_EQ(read_file(path_), "current\n");
  for (int n = 1; n <= 9; ++n) {
    char want[32];
    // For n from 1 to 9 the expected batch is 12 - n, so n = 1 gives batch 11 and n = 9 gives
    // batch 3. The 22-character text fits the 32-byte buffer.
    std::snprintf(want, sizeof(want), "b%02d-line1\nb%02d-line2\n", 12 - n, 12 - n);
    EXPECT_EQ(read_file(path_ + "." + std::to_string(n)), want) << n;
  }
  // Rotation creates neither a tenth file nor a file numbered 0.
  EXPECT_FALSE(fs::exists(path_ + ".10"));
  EXPECT_FALSE(fs::exists(path_ + ".0"));
}

TEST_F(File_Logger, AppendedFileCountsItsSizeTowardsRotation) {
  { std::ofstream(path_) << std::string(15, 'o'); }
  Log_Manager log;
  log.set_outputs(k_log_file | k_log_append);
  log.set_level_mask(0xFF);
  log.set_path(path_);
  log.set_rotate_bytes(20);
  ASSERT_EQ(log.init(0, 0), 0);
  // In append mode the 15 existing bytes count from init. One 5-byte write therefore reaches the
  // 20-byte threshold and rotates the old and new bytes together into .1, leaving the current file
  // empty.
  EXPECT_EQ(log.file_bytes(), 15u);
  log.write_log(k_log_info, "12345");
  EXPECT_EQ(read_file(path_ + ".1"), std::string(15, 'o') + "12345");
  EXPECT_EQ(read_file(path_), "");
}

TEST_F(File_Logger, FiniClosesTheFileAndInitOpensItAgain) {
  Log_Manager log;
  log.set_outputs(k_log_file | k_log_append);
  log.set_level_mask(0xFF);
  log.set_path(path_);
  ASSERT_EQ(log.init(0, 0), 0);
  log.write_log(k_log_info, "one\n");
  ASSERT_EQ(log.fini(), 0);
  // After fini this write is lost rather than reopening the file. The next init in append mode
  // continues after "one\n".
  log.write_log(k_log_info, "lost\n");
  EXPECT_EQ(log.file_bytes(), 0u);
  ASSERT_EQ(log.init(0, 0), 0);
  log.write_log(k_log_info, "two\n");
  EXPECT_EQ(read_file(path_), "one\ntwo\n");
}

TEST_F(File_Logger, UnopenableFileLosesLinesButNotOtherOutputs) {
  Log_Manager log;
  log.set_outputs(k_log_file | k_log_memory);
  log.set_level_mask(0xFF);
  // The parent directory does not exist and is never created, not even with a 1-byte rotation
  // threshold. The write still returns 0, and the memory output still gets the line.
  log.set_path((dir_ / "missing" / "tov.log").string());
  log.set_rotate_bytes(1);
  ASSERT_EQ(log.init(0, 0), 0);
  EXPECT_EQ(log.write_log(k_log_info, "still here\n"), 0);
  EXPECT_EQ(log.memory_text(), "still here\n");
  EXPECT_EQ(log.file_bytes(), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST(Log_Manager, AsynchronousOutputKeepsPostingOrder) {
  // Four threads run the context, so handlers could run in parallel, yet the memory text must
  // still list 0 to 1999 in posting order.
  boost::asio::io_context io(4);
  // The work guard keeps run() from returning while the queue is briefly empty between posts.
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> runners;
  for (int i = 0; i < 4; ++i) runners.emplace_back([&io] { io.run(); });

  Log_Manager log;
  log.set_outputs(k_log_memory | k_log_async);
  log.set_level_mask(0xFF);
  log.set_io_service(&io);
  ASSERT_EQ(log.init(0, 0), 0);
  std::string want;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(log.write_log(k_log_info, "%d,", i), 0);
    want += std::to_string(i) + ",";
  }
  // The runners return once every posted line has been written.
  work.reset();
  for (auto& runner : runners) runner.join();
  EXPECT_EQ(log.memory_text(), want);
  // fini also detaches the io_context, so io_service() is null afterwards.
  EXPECT_EQ(log.fini(), 0);
  EXPECT_EQ(log.io_service(), nullptr);
}

// Lines are posted only once the logger is initialised and has an io_context. Before that, even
// with k_log_async set, writes go straight to memory. After init a line waits in the context until
// run() executes it, and with no work guard run() returns once the queue is empty.
TEST(Log_Manager, AsynchronousOutputWithoutAStrandWritesAtOnce) {
  boost::asio::io_context io;
  Log_Manager log;
  log.set_outputs(k_log_memory | k_log_async);
  log.set_level_mask(0xFF);
  EXPECT_EQ(log.write_log(k_log_info, "no service"), 0);
  log.set_io_service(&io);
  EXPECT_EQ(log.write_log(k_log_info, ", not yet initialised"), 0);
  EXPECT_EQ(log.memory_text(), "no service, not yet initialised");
  ASSERT_EQ(log.init(0, 0), 0);
  EXPECT_EQ(log.write_log(k_log_info, ", posted"), 0);
  EXPECT_EQ(log.memory_text(), "no service, not yet initialised") << "waits for the service";
  io.run();
  EXPECT_EQ(log.memory_text(), "no service, not yet initialised, posted");
}

TEST(Log_Manager, DebugViewerGetsEachLineWithItsLevel) {
  // The process-wide Debug_Viewer is pointed at the fake's bound endpoint, so sent records can be
  // read back with receive().
  test::Fake_Debug_Viewer viewer;
  ASSERT_TRUE(viewer.bound());
  platform::Debug_Viewer::process().use_endpoint(viewer.name());

  Log_Manager log;
  log.set_outputs(k_log_debug_viewer);
  log.set_level_mask(0xFF);
  log.set_decorations(k_log_level_word);
  ASSERT_EQ(log.init(0, 0), 0);
  ASSERT_EQ(log.write_log(k_log_error, "boom %d\n", 3), 0);
  EXPECT_EQ(viewer.receive(), platform::debug_viewer_record(k_log_error, "[erro] boom 3\n"));
  // Level 16 passes the 0xFF mask, gets the unknown level word and is still sent with its numeric
  // level.
  ASSERT_EQ(log.write_log(16, "odd"), 0);
  EXPECT_EQ(viewer.receive(), platform::debug_viewer_record(16, "[unkown] odd"));
  // The endpoint is process-wide and shared by every test, so it is set back to the default one.
  platform::Debug_Viewer::process().use_endpoint(platform::k_debug_viewer_endpoint);
}

}  // namespace
}  // namespace qz::common
