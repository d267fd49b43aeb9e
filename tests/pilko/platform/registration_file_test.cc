/*
 * Tests Guid's text form and Registration_File, which stores class registrations (clsid, ProgID,
 * server path, threading model) as ini sections headed by the braced GUID. Each fixture test works
 * in a fresh mkdtemp folder whose sub/dir subfolders do not yet exist, so add must create them.
 * contents reads the raw file back to show that re-adding replaces a section and that removal
 * keeps text the file does not own. default_path is checked against XDG_CONFIG_HOME.
 */
#include "pilko/platform/registration_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qz::pilko::platform {
namespace {

// Repeating, distinct bytes in each field make the position of each field in the text form easy to
// see.
constexpr Guid k_one = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr Guid k_two = {
    0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pilko-registration-XXXXXX";
    // mkdtemp rewrites the XXXXXX of pattern in place, so pattern then names the created folder.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // sub/dir does not exist yet, so the first add has to create it.
    path_ = dir_ + "/sub/dir/com-classes.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  std::string path_;
};

TEST(Guid, TextForm) {
  EXPECT_EQ(k_one.to_string(), "{11111111-2222-3333-4444-555555555555}");
  const auto parsed = Guid::parse("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, k_two);
  // One hex digit short in the last group.
  EXPECT_FALSE(Guid::parse("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeee}"));
  // No braces, and the last group is too long.
  EXPECT_FALSE(Guid::parse("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeeeee"));
  // 'g' is not a hex digit.
  EXPECT_FALSE(Guid::parse("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeeg}"));
}

TEST_F(Registration, AddFindReplaceRemove) {
  const Registration_File file(path_);
  EXPECT_FALSE(file.find("LTov.clsTov"));
  std::string error;
  ASSERT_TRUE(file.add({k_one, "LTov.clsTov", "/a/libpilko.so", "Apartment"}, &error)) << error;
  ASSERT_TRUE(file.add({k_two, "Other.Thing", "/b/libother.so", "Both"}, &error)) << error;
  // Lookup by ProgID ignores case.
  auto found = file.find("ltov.CLSTOV");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->clsid, k_one);
  EXPECT_EQ(found->server_path, "/a/libpilko.so");
  EXPECT_EQ(found->threading_model, "Apartment");

  // Registering again replaces the section instead of adding one.
  ASSERT_TRUE(file.add({k_one, "LTov.clsTov", "/c/libpilko.so", "Apartment"}, &error));
  EXPECT_EQ(file.find("LTov.clsTov")->server_path, "/c/libpilko.so");
  const std::string text = contents();
  // Equal first and last positions mean the GUID text occurs at most once, so no second section
  // was added.
  EXPECT_EQ(text.find(k_one.to_string()), text.rfind(k_one.to_string()));

  ASSERT_TRUE(file.remove(k_one, &error));
  EXPECT_FALSE(file.find("LTov.clsTov"));
  EXPECT_EQ(file.find("Other.Thing")->server_path, "/b/libother.so");
  // Removing what is not there is no failure.
  EXPECT_TRUE(file.remove(k_one, &error));
}

TEST_F(Registration, KeepsWhatItDoesNotOwn) {
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  {
    std::ofstream out(path_);
    // A hand-written file: a comment, a foreign section, then a section for k_one.
    out << "; written by hand\n[General]\nkey = value\n\n[" << k_one.to_string()
        << "]\nProgID=LTov.clsTov\nInprocServer=/old\n";
  }
  std::string error;
  ASSERT_TRUE(Registration_File(path_).remove(k_one, &error)) << error;
  // Only the k_one section goes; the comment, [General] and the blank line stay byte for byte.
  EXPECT_EQ(contents(), "; written by hand\n[General]\nkey = value\n\n");
}

TEST_F(Registration, ReportsAnUnwritableLocation) {
  std::filesystem::create_directories(dir_ + "/sub");
  { std::ofstream(dir_ + "/sub/dir") << "a file where the folder should be"; }
  std::string error;
  EXPECT_FALSE(Registration_File(path_).add({k_one, "LTov.clsTov", "/a", "Apartment"}, &error));
  EXPECT_FALSE(error.empty());
}

TEST(Registration_Default, FollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old != nullptr ? old : "";
  // The final 1 overwrites any existing value.
  setenv("XDG_CONFIG_HOME", "/somewhere", 1);
  EXPECT_EQ(Registration_File::default_path(), "/somewhere/pilko/com-classes.ini");
  // Restores or removes the variable so later tests see the original environment.
  if (old != nullptr) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace qz::pilko::platform
