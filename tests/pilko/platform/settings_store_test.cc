/*
 * Tests Settings_Store, which keeps settings in one ini file per application name under a base
 * folder, addressed by section and key. get returns an optional, or a given fallback when the
 * value is missing. save writes a set of keys into one section and leaves every other line as it
 * was. The fixture gives each test a fresh temporary folder, and write puts text straight into the
 * MySection file.
 */
#include "pilko/platform/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pilko/test_process.h"

namespace qz::pilko::platform {
namespace {

class Settings : public ::testing::Test {
 protected:
  std::string file() const { return dir_.path() + "/settings/MySection.ini"; }
  void write(const std::string& text) {
    std::filesystem::create_directories(dir_.path() + "/settings");
    std::ofstream(file()) << text;
  }

  test::Temporary_Dir dir_;
  // Declared after dir_, so it is built after the folder exists and can use dir_.path().
  Settings_Store store_{dir_.path() + "/settings"};
};

TEST_F(Settings, MissingValuesFallBack) {
  EXPECT_FALSE(store_.get("MySection", "LTov", "FormTop"));
  EXPECT_EQ(store_.get("MySection", "LTov", "FormTop", "0"), "0");
  write("[Other]\nFormTop=5\n");
  // A key in another section does not count.
  EXPECT_FALSE(store_.get("MySection", "LTov", "FormTop"));
}

TEST_F(Settings, SavedValuesReadBackWithoutRegardToCase) {
  std::string error;
  ASSERT_TRUE(store_.save("MySection", "LTov", {{"FormTop", "120"}, {"DecNum", "3"}}, &error))
      << error;
  EXPECT_EQ(store_.get("MySection", "ltov", "formtop", "0"), "120");
  EXPECT_EQ(store_.get("MySection", "LTov", "DecNum", "2"), "3");
  ASSERT_TRUE(store_.save("MySection", "LTOV", {{"FORMTOP", "240"}}, &error));
  EXPECT_EQ(store_.get("MySection", "LTov", "FormTop", "0"), "240");
  // Section and key match without regard to case. The section keeps its first spelling, the key
  // takes the newest one, and the untouched DecNum stays after it.
  EXPECT_EQ(test::read_file(file()), "[LTov]\nFORMTOP=240\nDecNum=3\n");
}

TEST_F(Settings, KeepsEverythingElse) {
  write("; mine\n[First]\na=1\n[LTov]\nkeep = me\nFormTop=1\nFormTop=2\n[Last]\nz=9\n");
  std::string error;
  ASSERT_TRUE(store_.save("MySection", "LTov", {{"FormTop", "7"}, {"FormLeft", "8"}}, &error));
  // The duplicate FormTop lines become one line with the new value, and the new FormLeft goes at
  // the end of its section, before [Last]. "keep = me" keeps its spaces.
  EXPECT_EQ(test::read_file(file()),
            "; mine\n[First]\na=1\n[LTov]\nkeep = me\nFormTop=7\nFormLeft=8\n[Last]\nz=9\n");
  EXPECT_EQ(store_.get("MySection", "First", "a", ""), "1");
}

TEST_F(Settings, AnyTextRoundTrips) {
  // Surrounding spaces, a line feed, a backslash, '=' and '\r' must all survive a save and get.
  const std::string value = " two\nlines\\ and = signs\r ";
  std::string error;
  ASSERT_TRUE(store_.save("My/App", "S", {{"k", value}}, &error)) << error;
  EXPECT_EQ(store_.get("My/App", "S", "k", ""), value);
  // The '/' in the application name becomes '_' in the file name.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/settings/My_App.ini"));
}

TEST_F(Settings, ReportsWhatCannotBeSaved) {
  std::string error;
  // An empty base folder cannot be saved to.
  EXPECT_FALSE(Settings_Store("").save("MySection", "LTov", {{"a", "1"}}, &error));
  EXPECT_FALSE(error.empty());
  // A file stands where the base folder's parent must be, so the folder cannot be created.
  std::ofstream(dir_.path() + "/blocked") << "a file, not a folder";
  error.clear();
  EXPECT_FALSE(Settings_Store(dir_.path() + "/blocked/settings")
                   .save("MySection", "LTov", {{"a", "1"}}, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qz::pilko::platform
