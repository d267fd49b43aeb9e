// Every form test runs with a widget application on the offscreen platform
// (no display needed) and with its own per-user configuration folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>

namespace {

class Qt_Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/pilko-form-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    std::filesystem::create_directories(home_ + "/runtime");
    std::filesystem::permissions(home_ + "/runtime", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (home_ + "/runtime").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "pilko_form_test";
    static char* argv[] = {name, nullptr};
    application_ = new QApplication(argc, argv);
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

 private:
  std::string home_;
  QApplication* application_ = nullptr;  // kept to the end of the process
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new Qt_Environment);

}  // namespace
