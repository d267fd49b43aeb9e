// `pilko calc`, the window as the command shows it through libpilko.so.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "pilko/form/tov_form.h"
#include "pilko/form/twips.h"
#include "pilko/test_process.h"

namespace qz::pilko::form {
namespace {

using test::Process_Result;
using test::Temporary_Dir;

// Prepends the built binary's path to args and passes env through unchanged to run_process.
Process_Result pilko(std::vector<std::string> args, std::vector<std::string> env) {
  args.insert(args.begin(), test::build_dir() + "/bin/pilko");
  return test::run_process(std::move(args), env);
}

// Uses a fresh config home, so no stored settings change the default window size in the
// screenshot.
TEST(Pilko_Calc, ScreenshotShowsTheWholeWindow) {
  Temporary_Dir home;
  const std::string file = home.path() + "/calc.png";
  const Process_Result r =
      pilko({"calc", "--screenshot", file}, {"XDG_CONFIG_HOME=" + home.path(), "QT_QPA_PLATFORM"});
  ASSERT_EQ(r.status, 0) << r.err;
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(file)));

  // The offscreen screen has 96 logical DPI: 15 twips per pixel.
  const Twips twips(96);
  // The image holds the client area only, so the frame's twips come off the default 5190 width and
  // the full height before converting to pixels.
  EXPECT_EQ(image.width(), twips.to_pixels(5190 - Twips::k_frame_width));
  EXPECT_EQ(image.height(), twips.to_pixels(TovForm::k_full_height - Twips::k_frame_height));

  // The expression box (white inside) starts at (120, 120) twips and ends
  // 375 twips before the window's right edge; the window around it is not
  // white.
  const QColor white(Qt::white);
  // At 96 DPI the box starts at 120 / 15 = 8 pixels, so (2, 2) lies in the window background above
  // and left of it.
  EXPECT_NE(image.pixelColor(2, 2), white);
  // Inside the box near its top-left: (8 + 100, 8 + 8) = (108, 16) at 96 DPI.
  EXPECT_EQ(image.pixelColor(twips.to_pixels(120) + 100, twips.to_pixels(120) + 8), white);
  // The box's right edge lies at (5190 - 375) / 15 = 321 pixels at 96 DPI, so this samples x =
  // 317.
  EXPECT_EQ(image.pixelColor(twips.to_pixels(5190 - 375) - 4, twips.to_pixels(120) + 8), white);
  // The result box is white too, below the expression box.
  EXPECT_EQ(image.pixelColor(twips.to_pixels(1440) + 40, twips.to_pixels(480) + 12), white);
  // The bottom keypad row is drawn: the "0" key differs from the window.
  bool drawn = false;
  // Scans the "0" key's width (615 twips, 41 pixels at 96 DPI) along a row 12 pixels below its top
  // at 216 pixels. Any pixel that differs from the background proves the row was painted, without
  // depending on the glyph.
  for (int x = twips.to_pixels(2040); x < twips.to_pixels(2040 + 615); ++x) {
    drawn |= image.pixelColor(x, twips.to_pixels(3240) + 12) != image.pixelColor(2, 2);
  }
  EXPECT_TRUE(drawn);
}

// A stored width of "wide" cannot convert, so the command must exit with 1 and end its error
// output with the message and the number 13.
TEST(Pilko_Calc, SettingThatDoesNotConvertReachesTheCommand) {
  Temporary_Dir home;
  // The settings file sits at pilko/settings/MySection.ini under XDG_CONFIG_HOME, where the
  // stop-signal test below also reads it.
  test::run_process({"/bin/mkdir", "-p", home.path() + "/pilko/settings"});
  test::run_process(
      {"/bin/sh", "-c",
       "printf '[LTov]\\nFormWidth=wide\\n' > '" + home.path() + "/pilko/settings/MySection.ini'"});
  const Process_Result r = pilko({"calc", "--screenshot", home.path() + "/calc.png"},
                                 {"XDG_CONFIG_HOME=" + home.path()});
  EXPECT_EQ(r.status, 1);
  // substr from the message's position checks that nothing follows the message but its number.
  EXPECT_EQ(r.err.substr(r.err.find("Type mismatch")), "Type mismatch\n13\n");
}

// With every display variable removed, plain calc exits with 1 and says there is no display.
TEST(Pilko_Calc, NeedsADisplayUnlessItTakesAPicture) {
  const Process_Result r = pilko({"calc"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
  // --screenshot without a file and --window both exit with 2, a status distinct from the missing
  // display.
  EXPECT_EQ(pilko({"calc", "--screenshot"}, {}).status, 2);
  EXPECT_EQ(pilko({"calc", "--window"}, {}).status, 2);
}

// True once process `pid` catches `signal` (its handler is installed).
bool catches(pid_t pid, int signal) {
  // The SigCgt line of /proc/<pid>/status is a hex mask of caught signals, where signal n is bit
  // n-1. SIGTERM (15) is bit 14, i.e. 0x4000.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (signal - 1)) & 1;
    }
  }
  // An exited process or a status file without the line counts as not catching.
  return false;
}

// Spawns the command directly so the test knows its pid and can signal it, with stdout and stderr
// sent to /dev/null.
TEST(Pilko_Calc, StopSignalClosesTheWindowAndKeepsItsSettings) {
  Temporary_Dir home;
  const std::string program = test::build_dir() + "/bin/pilko";
  const std::string config = "XDG_CONFIG_HOME=" + home.path();
  const char* platform = "QT_QPA_PLATFORM=offscreen";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("calc"), nullptr};
  // The environment holds only the config home and the offscreen platform, so the window needs no
  // display.
  char* envp[] = {const_cast<char*>(config.c_str()), const_cast<char*>(platform), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);

  // The window is up once the command listens for SIGTERM.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 10 ms for up to 60 s. A SIGTERM sent before the handler is installed would end the
  // process by the default action, and the settings would never be written.
  while (!catches(pid, SIGTERM) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(catches(pid, SIGTERM));
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A normal exit with status 0, not death by the signal, shows the handler closed the window.
  // 4215 and 2 are the default height and decimals being saved.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string settings = test::read_file(home.path() + "/pilko/settings/MySection.ini");
  EXPECT_NE(settings.find("FormHeight=4215"), std::string::npos) << settings;
  EXPECT_NE(settings.find("DecNum=2"), std::string::npos) << settings;
}

}  // namespace
}  // namespace qz::pilko::form
