/*
 * Tests the whole-file reader, the file replacer and the path helpers against real files in a
 * fresh temporary folder for each test. A read returns the bytes and a File_State. That state can
 * be handed back to replace_file, which then refuses with changed if the file on disk no longer
 * matches it. The state replace_file reports compares equal, through same_file_state, to what a
 * later read observes, so reads and replaces can be chained. entries counts the folder's contents
 * to show that a replace leaves no extra file behind.
 */
#include "pilko/platform/file_access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace qz::pilko::platform {
namespace {

namespace fs = std::filesystem;

class File_Access : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    // A random suffix gives each fixture instance its own folder, so runs do not see each other's
    // files.
    folder_ = fs::temp_directory_path() / ("pilko-files-" + std::to_string(seed()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // The error_code overload of remove_all reports a failed cleanup through ec instead of
    // throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::string path(const char* name) const { return (folder_ / name).string(); }
  static void put(const std::string& path, const std::string& bytes) {
    // Binary and truncating, so the file holds exactly these bytes and nothing of its earlier
    // content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  size_t entries() const {
    // Counts the folder's direct entries; a default-constructed directory_iterator is the end
    // iterator.
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder_), {}));
  }

  fs::path folder_;
};

TEST_F(File_Access, ReadsWholeFilesAndSaysWhyNot) {
  const std::string file = path("a.dxf");
  put(file, std::string(1000, 'x'));
  std::string bytes;
  File_State state;
  std::string error;
  // A limit of 1001 admits the 1000-byte file, while the next call shows that a limit of 1000 does
  // not.
  ASSERT_EQ(read_whole_file(file, 1001, &bytes, &state, &error), File_Status::ok) << error;
  EXPECT_EQ(bytes, std::string(1000, 'x'));
  EXPECT_EQ(state.size, 1000u);
  // The limit is exclusive.
  EXPECT_EQ(read_whole_file(file, 1000, &bytes, &state, &error), File_Status::too_large);
  EXPECT_EQ(read_whole_file(path("missing.dxf"), 1000, &bytes, &state, &error),
            File_Status::not_found);
  EXPECT_FALSE(error.empty());
  // The test folder exists but is not a regular file, so the result is not_regular rather than
  // not_found.
  EXPECT_EQ(read_whole_file(folder_.string(), 1000, &bytes, &state, &error),
            File_Status::not_regular);
}

TEST_F(File_Access, ReplacesCompletelyAndLeavesNoTemporary) {
  const std::string file = path("b.dxf");
  std::string error;
  File_State written;
  // A file that does not exist yet is created.
  ASSERT_EQ(replace_file(file, "first", nullptr, &written, &error), Replace_Status::ok) << error;
  std::string bytes;
  File_State read;
  ASSERT_EQ(read_whole_file(file, 100, &bytes, &read, &error), File_Status::ok);
  EXPECT_EQ(bytes, "first");
  // The state reported by the replace equals the one a fresh read sees, so either can be passed as
  // the expected state of the next replace.
  EXPECT_TRUE(same_file_state(read, written));

  // Passing the state from the last read makes the replace conditional on the file still matching
  // it.
  ASSERT_EQ(replace_file(file, "second, longer", &read, &written, &error), Replace_Status::ok)
      << error;
  ASSERT_EQ(read_whole_file(file, 100, &bytes, &read, &error), File_Status::ok);
  EXPECT_EQ(bytes, "second, longer");
  EXPECT_TRUE(same_file_state(read, written));
  // Only b.dxf is left, so nothing written along the way remains in the folder.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(File_Access, SomeoneElsesChangeIsNotOverwritten) {
  const std::string file = path("c.dxf");
  put(file, "mine");
  std::string bytes;
  File_State state;
  std::string error;
  ASSERT_EQ(read_whole_file(file, 100, &bytes, &state, &error), File_Status::ok);
  // Another writer changes the content and size after the read, so the saved state no longer
  // matches.
  put(file, "theirs, changed");
  // nullptr for the written state is accepted when the caller does not need it.
  EXPECT_EQ(replace_file(file, "mine again", &state, nullptr, &error), Replace_Status::changed);
  ASSERT_EQ(read_whole_file(file, 100, &bytes, &state, &error), File_Status::ok);
  // The refused replace left the other writer's content in place.
  EXPECT_EQ(bytes, "theirs, changed");
  EXPECT_EQ(entries(), 1u);
  // Deleted meanwhile counts as changed too.
  fs::remove(file);
  EXPECT_EQ(replace_file(file, "mine again", &state, nullptr, &error), Replace_Status::changed);
  // A refused replace does not recreate the deleted file.
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(File_Access, AFolderThatCannotBeWrittenFails) {
  // The parent folder does not exist, and replace_file does not create it: the call fails.
  const std::string file = (folder_ / "no-such-folder" / "d.dxf").string();
  std::string error;
  EXPECT_EQ(replace_file(file, "x", nullptr, nullptr, &error), Replace_Status::failed);
  // The message names the folder that could not be written.
  EXPECT_NE(error.find("cannot write in"), std::string::npos) << error;
}

TEST(File_Names, LastComponentAndFolder) {
  static const struct {
    const char* path;
    const char* name;
    const char* folder;
  } k_cases[] = {
      {"a.dxf", "a.dxf", "."},
      {"/tmp/a.dxf", "a.dxf", "/tmp"},
      {"/a.dxf", "a.dxf", "/"},
      {"dir/sub/a.dxf", "a.dxf", "dir/sub"},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
    EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
  }
}

}  // namespace
}  // namespace qz::pilko::platform
